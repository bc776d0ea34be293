#!/bin/sh
# A scripted run over every system in systems/: nothing is asked, each data
# file gets its own Gauss-Seidel and Jacobi reports in reports/, and the
# Gauss-Seidel iterates of each are kept in full precision as CSV.  The
# programs' closing lines tell which system met the tolerance.
set -eu
mkdir -p reports
for data in systems/*.dat; do
    name=$(basename "$data" .dat)
    echo "== $name"
    succdisp -q -i "$data" -o "reports/$name.gauss_seidel.txt" --tol 1e-4 --maxit 40 --criterion 1 \
        --iterates "reports/$name.gauss_seidel.csv"
    simdisp -q --input="$data" --output="reports/$name.jacobi.txt" --tol=1e-4 --maxit=40 --criterion=2
done
