#!/usr/bin/python3
"""Times scikit-learn's BallTree and brute-force NearestNeighbors on the cover
tree benchmark's recipe: n unit vectors (uniform, or around 64 centres with
per-coordinate spread 0.2/sqrt(dim)), 1,000 queries of the same kind, k = 5,
one thread. numpy draws the numbers, so the data follow the recipe of
bench/cover_tree_bench.cpp but are not the same numbers. Prints build and
query times in ms, to set next to cover_tree_bench's.

Run with Debian's Python, which has python3-sklearn:
  /usr/bin/python3 bench/compare_tree_peers.py [--quick]
"""

import os

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = "1"

import argparse
import sys
import time

try:
    import numpy as np
    from sklearn.neighbors import BallTree, NearestNeighbors
except ImportError as error:
    print(f"compare_tree_peers.py: needs numpy and scikit-learn ({error})", file=sys.stderr)
    sys.exit(2)


def unit_vectors(n, dim, clustered, seed):
    rng = np.random.default_rng(seed)
    centres = np.random.default_rng(7).standard_normal((64, dim)) / np.sqrt(dim)
    if clustered:
        x = centres[np.arange(n) % 64] + 0.2 * rng.standard_normal((n, dim)) / np.sqrt(dim)
    else:
        x = rng.standard_normal((n, dim))
    return (x / np.linalg.norm(x, axis=1, keepdims=True)).astype(np.float32)


def timed(f):
    start = time.perf_counter()
    result = f()
    return result, 1000.0 * (time.perf_counter() - start)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="n up to 10,000 only")
    args = parser.parse_args()
    sizes = (1000, 10000) if args.quick else (1000, 10000, 100000)
    print(f"{'data':>9} {'dim':>4} {'n':>7} | {'BallTree build':>14} {'query':>9} | {'brute query':>11}")
    for clustered in (False, True):
        for dim in (8, 16, 64, 256):
            for n in sizes:
                if not clustered and dim >= 64 and n == 100000:
                    continue
                data = unit_vectors(n, dim, clustered, 1)
                queries = unit_vectors(1000, dim, clustered, 2)
                tree, build_ms = timed(lambda: BallTree(data))
                _, query_ms = timed(lambda: tree.query(queries, k=5))
                brute = NearestNeighbors(n_neighbors=5, algorithm="brute").fit(data)
                _, brute_ms = timed(lambda: brute.kneighbors(queries))
                kind = "clustered" if clustered else "uniform"
                print(f"{kind:>9} {dim:>4} {n:>7} | {build_ms:>14.1f} {query_ms:>9.1f} | {brute_ms:>11.1f}")
                sys.stdout.flush()


if __name__ == "__main__":
    main()
