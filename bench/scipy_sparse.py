"""The Jacobi sweep a user of SciPy would write for a sparse matrix, timed on
the matrices of the benchmark's sparse stages (itersolve_bench
--sparse-matrix NAME writes each), on one thread:

  x = (b - R @ x) / d      float32, R the CSR matrix of the entries off the
                           diagonal, d the diagonal

one division per row and SciPy's own order of summing: not the programs'
arithmetic and not their bits.  Prints one line per matrix: the name, N, the
stored entries off the diagonal, the median seconds of one sweep over
REPETITIONS timings of many sweeps on the wall clock and on processor time
(which other load on the machine disturbs far less), and each per stored
entry.  Usage:
  python3 bench/scipy_sparse.py REPETITIONS NAME=FILE...
"""
import statistics
import sys
import time

import numpy as np
import scipy.sparse


def read_matrix(path):
    raw = open(path, "rb").read()
    n, count = np.frombuffer(raw, dtype="<i8", count=2)
    entries = np.frombuffer(raw, dtype=[("row", "<i4"), ("column", "<i4"), ("value", "<f4")], count=count, offset=16)
    b = np.frombuffer(raw, dtype="<f4", count=n, offset=16 + 12 * int(count)).copy()
    return int(n), entries, b


def sweep_time(n, entries, b, repetitions):
    off = entries["row"] != entries["column"]
    R = scipy.sparse.csr_matrix((entries["value"][off], (entries["row"][off], entries["column"][off])),
                                shape=(n, n), dtype=np.float32)
    d = np.zeros(n, dtype=np.float32)
    diagonal = ~off
    d[entries["row"][diagonal]] = entries["value"][diagonal]
    x = np.zeros(n, dtype=np.float32)
    # Enough sweeps per timing to take about 0.2 s.
    start = time.perf_counter()
    x = (b - R @ x) / d
    once = max(time.perf_counter() - start, 1e-6)
    sweeps = max(1, int(0.2 / once))
    times, cpu_times = [], []
    for _ in range(repetitions):
        start, cpu_start = time.perf_counter(), time.process_time()
        for _ in range(sweeps):
            x = (b - R @ x) / d
        times.append((time.perf_counter() - start) / sweeps)
        cpu_times.append((time.process_time() - cpu_start) / sweeps)
    return statistics.median(times), statistics.median(cpu_times), R.nnz


def main():
    repetitions = int(sys.argv[1])
    for item in sys.argv[2:]:
        name, path = item.split("=", 1)
        n, entries, b = read_matrix(path)
        seconds, cpu_seconds, stored = sweep_time(n, entries, b, repetitions)
        print(f"{name} {n} {stored} {seconds:.9f} {seconds / stored * 1e9:.3f} {cpu_seconds / stored * 1e9:.3f}")


main()
