#!/usr/bin/env bash
# Writes the data file of a diagonally dominant N x N system to standard
# output, the same bytes on any machine: the values come from a
# multiplicative congruential generator (48271 modulo 2^31 - 1, exact in
# any awk), so no awk's own random numbers are used.
#
#   bash tests/cases/large_system.sh N SEED > Input.dat
#
# The rows of A hold small integers, every eighth value one of a few
# decimal and exponent forms; the diagonal, 150 to 249 with either sign,
# outweighs the rest of its row.  B holds integers of up to five digits, so
# that the solution's components are in the hundreds and the report's
# three decimals show six of their digits.
#
# The fixtures made with it (tests/cases/*_large_*): Input.dat from this
# script; expected.console, expected.report and expected.status as the
# programs of the release build wrote them, and the same bytes checked on
# every kernel path (ITERSOLVE_ISA=portable, avx2, avx512), in the build
# without the vector kernels and on aarch64.
set -euo pipefail
[ "$#" -eq 2 ] || { echo "usage: bash tests/cases/large_system.sh N SEED" >&2; exit 2; }
awk -v n="$1" -v seed="$2" '
  function next_value() { state = (state * 48271) % 2147483647; return state }
  function below(k) { return next_value() % k }
  BEGIN {
    state = seed % 2147483646 + 1
    split("0.5 -0.25 1e-1 -2.5E0", forms, " ")
    print n
    for (i = 1; i <= n; ++i) {
      line = ""
      for (j = 1; j <= n; ++j) {
        if (i == j) value = (below(2) ? "-" : "") (150 + below(100))
        else if (below(8) == 0) value = forms[1 + below(4)]
        else value = below(5) - 2
        line = line (j > 1 ? " " : "") value
      }
      print line
    }
    for (i = 1; i <= n; ++i) print below(199999) - 99999
  }'
