#!/usr/bin/env bash
# Builds the stage benchmarks in release mode, runs them and prints one table:
# the processor, then stage, N, the times of the plain transcription, of the
# competent baseline (bench/baselines.hpp; Gauss-Seidel has none beyond the
# plain loop, which already runs at the floor) and of the optimised code, the
# optimised code's ratio to the baseline (wall clock and processor time) and
# to the plain transcription, and for the iteration stages the time of one
# correction next to the measured latency of one dependent correction
# (subtract in double precision, round to single, widen).
# Then times whole runs of succdisp and simdisp on N = 2000, MAXIT = 50,
# TOL = 0 against the sum of their stages, and what a user of NumPy and SciPy
# would pick instead on the same system (bench/numpy_stages.py) against the
# optimised stages; and the sweeps over stored entries of the sparse stages'
# matrices beside SciPy's CSR Jacobi sweep on them (bench/scipy_sparse.py) and
# the floor.
#
#   bash bench/run.sh [build-folder]      (default: build-bench)
#   REPETITIONS=5 FILTER='jacobi|gauss' bash bench/run.sh
#
# Times are medians over the repetitions, which run interleaved in random
# order so that a slow spell of the machine falls on all stages alike, on the
# wall clock; the single-threaded stages run on one processor and are
# compared on processor time as well.  Run it on an otherwise idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash setup/install-packages.sh programs benchmarks
build=${1:-build-bench}
reps=${REPETITIONS:-5}
filter=${FILTER:-.}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DITERSOLVE_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target itersolve_bench succdisp simdisp >/dev/null

json=$(mktemp)
trap 'rm -rf "$json" "${work:-}"' EXIT
"$build/bench/itersolve_bench" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$json" --benchmark_out_format=json >/dev/null 2>&1

# Whole runs: the programs on the benchmarks' 2000 x 2000 system.
work=$(mktemp -d)
"$build/bench/itersolve_bench" --data-file 2000 >"$work/Input.dat"
printf '0\n50\n1\n' >"$work/answers"
whole=()
if [ "$filter" = "." ]; then
  for program in succdisp simdisp; do
    times=()
    for _ in $(seq "$reps"); do
      start=$(date +%s%N)
      (cd "$work" && "$OLDPWD/$build/$program" <answers >/dev/null)
      end=$(date +%s%N)
      times+=("$(( (end - start) / 1000 ))e-6")
    done
    whole+=("$program=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')")
  done
  # NumPy's and SciPy's stages, single-threaded, 5 sweeps as the stage
  # benchmarks take at N = 2000.
  OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 /usr/bin/python3 bench/numpy_stages.py "$work/Input.dat" 5 "$reps" \
    >"$work/numpy.txt"
fi
export NUMPY_STAGES="${work}/numpy.txt"

# SciPy's CSR Jacobi sweep on the sparse stages' matrices, on one processor.
if [ "$filter" = "." ] || [[ sparse =~ $filter ]]; then
  matrices=()
  for name in grid tridiagonal dense; do
    "$build/bench/itersolve_bench" --sparse-matrix "$name" >"$work/$name.bin"
    matrices+=("$name=$work/$name.bin")
  done
  OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 taskset -c "$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')" \
    /usr/bin/python3 bench/scipy_sparse.py "$reps" "${matrices[@]}" >"$work/scipy.txt"
fi
export SCIPY_SPARSE="${work}/scipy.txt"

python3 - "$json" "${whole[@]}" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
wall, cpu, extra = {}, {}, {}
have_medians = any(b.get("aggregate_name") == "median" for b in data["benchmarks"])
for b in data["benchmarks"]:
    if have_medians and b.get("aggregate_name") != "median":
        continue
    name = b["run_name"].replace("/real_time", "").replace("/iterations:1", "")
    unit = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9}[b["time_unit"]]
    wall[name] = b["real_time"] * unit
    cpu[name] = b["cpu_time"] * unit
    extra[name] = b
# The floor and the single-threaded stages are also given on the thread's
# processor time, which other load on the machine disturbs far less than the
# wall clock; the two-thread stage has only the wall clock.
floor_ns = cpu["floor/chain"] / extra["floor/chain"]["corrections"] * 1e9 if "floor/chain" in cpu else None

def fmt(t):
    return "-" if t is None else (f"{t*1e3:9.3f} ms" if t >= 1e-3 else f"{t*1e6:9.1f} us")

context = data.get("context", {})
print(f"processor: {context.get('processor', 'unknown')}; the programs' sweeps: {context.get('programs_sweeps', '?')}")
print(f"{'stage':33} {'N':>5} {'plain':>12} {'baseline':>12} {'optimised':>12} {'/base':>8} {'cpu /base':>9}"
      f" {'/plain':>8}  per unit (processor time)")
# The stages as the programs run them, then the iteration stages on each
# instruction-set path and quotient method.
rows = [("jacobi 1 thread", "jacobi", "opt_t1"), ("jacobi 2 threads", "jacobi", "opt_t2"),
        ("gauss-seidel", "gauss", "opt")]
paths = sorted({name.split("/")[2].rsplit("_t", 1)[0] for name in wall
                if name.startswith("jacobi/") and "-" in name.split("/")[2]},
               key=lambda v: (["portable", "avx2", "avx512"].index(v.split("-")[0]), v))
for variant in paths:
    rows += [(f"jacobi 1 thread, {variant}", "jacobi", f"{variant}_t1"),
             (f"jacobi 2 threads, {variant}", "jacobi", f"{variant}_t2"), (f"gauss-seidel, {variant}", "gauss", variant)]
rows += [("read data file", "read", "opt"), ("read, 2 threads", "read", "opt_t2"), ("echo A", "echo", "opt"),
         ("echo A, 2 threads", "echo", "opt_t2"), ("echo A near 3.4E+38", "echo_wide", "opt"),
         ("iteration table", "table", "opt"), ("screening (full)", "screen", "opt"),
         ("  tridiagonal", "screen_tridiagonal", "opt"), ("  constant off-diag", "screen_constant", "opt")]
def baseline_of(prefix, n, variant):
    name = f"{prefix}/{n}/baseline"
    if prefix == "jacobi":
        name += "_t2" if variant.endswith("_t2") else "_t1"
    return name if name in wall else f"{prefix}/{n}/plain"

for stage, prefix, variant in rows:
    for n in (100, 500, 2000):
        p, o = f"{prefix}/{n}/plain", f"{prefix}/{n}/{variant}"
        if p not in wall or o not in wall:
            continue
        b = baseline_of(prefix, n, variant)
        threaded = variant.endswith("_t2")
        cpu_ratio = "-" if threaded else f"{cpu[b] / cpu[o]:8.2f}x"
        note = ""
        info = extra[o]
        base_t = wall[b] if threaded else cpu[b]
        if "corrections" in info:
            t = wall[o] if threaded else cpu[o]
            per = lambda seconds: seconds / info['corrections'] * 1e9
            note = f"{per(t):6.3f} ns/corr (baseline {per(base_t):5.3f}, plain {per(cpu[p]):5.3f}"
            note += f", floor {floor_ns:5.3f})" if floor_ns else ")"
        elif "bytes_per_second" in info:
            size = info["bytes_per_second"] * wall[o]
            t = wall[o] if threaded else cpu[o]
            note = f"{size / t / 1e6:7.1f} MB/s (baseline {size / base_t / 1e6:6.1f}, plain {size / cpu[p] / 1e6:5.1f})"
        base = "  (plain)" if b == p else fmt(wall[b])
        print(f"{stage:33} {n:>5} {fmt(wall[p]):>12} {base:>12} {fmt(wall[o]):>12} {wall[b] / wall[o]:7.2f}x"
              f" {cpu_ratio:>9} {wall[p] / wall[o]:7.2f}x  {note}")
if floor_ns:
    print(f"\nfloor: one dependent correction (subtract, round to single, widen) = {floor_ns:.3f} ns")

# Whole runs against the sum of their stages at N = 2000, MAXIT = 50; both
# programs read and echo A on two threads.
for item in sys.argv[2:]:
    program, seconds = item.split("=")
    method, variant = ("gauss", "opt") if program == "succdisp" else ("jacobi", "opt_t2")
    names = ["read/2000/opt_t2", "echo/2000/opt_t2", "screen/2000/opt_dominant", f"{method}/2000/{variant}",
             "table/2000/opt"]
    if any(n not in wall for n in names):
        continue
    sweeps = extra[names[3]]["corrections"] / (2000 * 1999)
    parts = [wall[n] for n in names]
    stages = parts[0] + parts[1] + parts[2] + parts[3] / sweeps * 50 + parts[4]
    print(f"whole run {program:9} N=2000 MAXIT=50: {float(seconds)*1e3:8.1f} ms, sum of stages {stages*1e3:8.1f} ms,"
          f" ratio {float(seconds)/stages:5.2f}")

# NumPy and SciPy on the same system, N = 2000, against the optimised stages
# (one thread, wall clock).
import os
numpy_file = os.environ.get("NUMPY_STAGES", "")
if os.path.exists(numpy_file):
    print()
    ours = {"numpy read (fromstring)": "read/2000/opt", "numpy read (loadtxt)": "read/2000/opt",
            "numpy jacobi": "jacobi/2000/opt_t1", "numpy echo (savetxt)": "echo/2000/opt"}
    for line in open(numpy_file):
        name, n, seconds = line[:24].strip(), line[24:30].strip(), float(line[30:].split()[0])
        note = line[30:].split(" s ", 1)[1].strip() if " s " in line[30:] else ""
        versus = f", optimised {fmt(wall[ours[name]])}, {seconds / wall[ours[name]]:6.1f}x" if ours.get(name) in wall else ""
        print(f"{name:24} N={n}: {fmt(seconds)}{versus}  {note}")

# The sweeps over stored entries beside SciPy's CSR sweep and the floor, per
# stored entry off the diagonal: the one-thread stages and SciPy on processor
# time and on the wall clock, the two-thread stage on the wall clock.
scipy_file = os.environ.get("SCIPY_SPARSE", "")
scipy = {}
if os.path.exists(scipy_file):
    for line in open(scipy_file):
        name, n, stored, seconds, wall_per_entry, cpu_per_entry = line.split()
        scipy[name] = (float(cpu_per_entry), float(wall_per_entry))
if any(name.startswith("sparse/") for name in wall):
    print(f"\n{'sparse sweeps, ns per stored entry':36} {'jacobi t1':>10} {'SciPy':>7} {'t1/SciPy':>9}"
          f" {'t1 wall':>8} {'SciPy wall':>10} {'t2 wall':>8} {'gauss':>7} {'/floor':>7} {'own chain':>9} {'/own':>6}")
    for name in ("grid", "tridiagonal", "dense"):
        j1, j2, g = (f"sparse/{name}/{v}" for v in ("jacobi_t1", "jacobi_t2", "gauss"))
        if any(v not in wall for v in (j1, j2, g)):
            continue
        entries = extra[j1]["entries"]
        per = lambda seconds: seconds / entries * 1e9
        s_cpu, s_wall = scipy.get(name, (float("nan"), float("nan")))
        floor = f"{per(cpu[g]) / floor_ns:6.2f}x" if floor_ns else "-"
        # The matrix's own chain: the dependent correction's product and
        # division on top of the floor's links (sparse/NAME/structural_floor).
        own = f"sparse/{name}/structural_floor"
        own_ns, versus_own = (f"{per(cpu[own]):9.3f}", f"{cpu[g] / cpu[own]:5.2f}x") if own in cpu else ("-", "-")
        print(f"  {name:34} {per(cpu[j1]):10.3f} {s_cpu:7.3f} {per(cpu[j1]) / s_cpu:8.2f}x"
              f" {per(wall[j1]):8.3f} {s_wall:10.3f} {per(wall[j2]):8.3f} {per(cpu[g]):7.3f} {floor:>7}"
              f" {own_ns:>9} {versus_own:>6}")
PY
