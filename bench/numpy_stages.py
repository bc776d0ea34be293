"""What a user of Python would pick instead of the programs' stages, timed on
the benchmarks' own N x N system (the data file itersolve_bench --data-file N
prints), on one processor (the caller confines the process; NumPy's
matrix-vector product is then single-threaded):

  read       numpy.fromstring(text, sep=" ") over the whole data file, the
             fastest NumPy reader of free-form numbers (numpy.loadtxt is
             given too); values parsed to double, then rounded to single
  jacobi     the Jacobi sweep in single precision, vectorised:
             x = (B - (A @ x - d * x)) / d; BLAS sums each row in its own order,
             so this is not the programs' arithmetic and not their bits
  echo       A written as F10.3 fields, 100 to a record, through
             numpy.savetxt(fmt="%10.3f")
  solve      scipy.linalg.solve(A, B) in single precision (LU with partial
             pivoting): the direct solution a user might pick instead of
             iterating at all

Prints one line per stage: name, N, median seconds of REPETITIONS runs, and
what each time covers (MB of text, sweeps).  Usage:
  python3 bench/numpy_stages.py DATA_FILE SWEEPS [REPETITIONS]
"""
import io
import statistics
import sys
import time

import numpy as np
import scipy.linalg


def median_time(fn, repetitions):
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    path, sweeps = sys.argv[1], int(sys.argv[2])
    repetitions = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    text = open(path).read()
    n = int(text.split(None, 1)[0])

    def read_fromstring():
        values = np.fromstring(text, dtype=np.float64, sep=" ")
        return values[1:1 + n * n].astype(np.float32).reshape(n, n), values[1 + n * n:].astype(np.float32)

    def read_loadtxt():
        return np.loadtxt(io.StringIO(text), dtype=np.float32, skiprows=1, max_rows=n)

    A, B = read_fromstring()
    d = np.diag(A).copy()

    def jacobi():
        x = np.zeros(n, dtype=np.float32)
        for _ in range(sweeps):
            x_new = (B - (A @ x - d * x)) / d
            change = np.max(np.abs(x - x_new))
            x = x_new
        return x, change

    def echo():
        out = io.StringIO()
        # 100 fields to a record, as the value layout writes them.
        np.savetxt(out, A.reshape(-1, 100) if n % 100 == 0 else A, fmt="%10.3f", delimiter="")
        return out.getvalue()

    megabytes = len(text) / 1e6
    print(f"numpy read (fromstring)  {n:5} {median_time(read_fromstring, repetitions):.6f} s  {megabytes:.1f} MB")
    print(f"numpy read (loadtxt)     {n:5} {median_time(read_loadtxt, 1):.6f} s  {megabytes:.1f} MB, A only, 1 run")
    print(f"numpy jacobi             {n:5} {median_time(jacobi, repetitions):.6f} s  {sweeps} sweeps")
    print(f"numpy echo (savetxt)     {n:5} {median_time(echo, repetitions):.6f} s  {len(echo()) / 1e6:.1f} MB")
    print(f"scipy solve              {n:5} {median_time(lambda: scipy.linalg.solve(A, B), repetitions):.6f} s")


if __name__ == "__main__":
    main()
