#!/usr/bin/python3
"""Compares the plug-in's OMP_CON with scikit-learn's OMP on planted data.

For each size (dim, atoms, K) it draws a dictionary of unit-norm Gaussian
atoms and signals that are exact K-atom combinations of it (distinct atoms,
random signs, magnitudes uniform in [1, 2], fixed seed), then codes the same
signals three ways, each on one thread:

  plug-in   Voskel(D, Y, K, [], [], [], 1) in octave-cli, wall time by tic/toc
            around the call (the input conversion and the sparse output are
            part of it);
  omp       sklearn.linear_model.orthogonal_mp(D^T, Y^T, n_nonzero_coefs=K);
  gram      sklearn.linear_model.orthogonal_mp_gram(D D^T, D Y^T, ...), i.e.
            Batch-OMP; the Gram matrix is computed once per dictionary and
            left out of the time, the products D Y^T are timed.

At 256x1024x20 it also times the K-sparse pursuits SP, COSOMP, IHT and OMPR
(solvers 3, 4, 5 and 17) on the same signals and prints them in a second
table against the same peer times (--no-pursuits skips them).

The methods take turns in each of the repeated rounds. It prints signals per
second (median over the rounds), the ratio of the plug-in's rate to each
peer's (median of the rounds' ratios; above 1: the plug-in is faster) and the
support agreement: the fraction of signals whose found atoms are exactly the
planted ones.

Run it with Debian's Python, which has python3-sklearn:
  /usr/bin/python3 bench/compare_peers.py [--mex-dir DIR] [--sizes ...] [--quick]
"""

import os

# One thread everywhere: numpy's BLAS here, Octave's in the child. This must
# happen before numpy is imported. OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE are
# left as they are.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = "1"

import argparse
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import warnings

PROG = "compare_peers.py"
BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH_DIR)
SEED = 20240611

# (dim, atoms, K) -> signals coded at that size by default.
DEFAULT_SIZES = {(64, 256, 10): 2000, (256, 1024, 20): 500, (1024, 4096, 50): 50}
# The K-sparse pursuits are timed at this size only, by solver number.
PURSUIT_SHAPE = (256, 1024, 20)
PURSUITS = {3: "SP", 4: "COSOMP", 5: "IHT", 17: "OMPR"}


def fail(message):
    print(f"{PROG}: {message}", file=sys.stderr)
    sys.exit(2)


try:
    import numpy as np
    import scipy.io
    import scipy.sparse
    from sklearn.linear_model import orthogonal_mp, orthogonal_mp_gram
except ImportError as error:
    fail(f"scikit-learn, numpy or scipy is missing for {sys.executable} ({error}).\n"
         "Run this script with Debian's /usr/bin/python3 and install python3-sklearn "
         "(apt-get install python3-sklearn).")


def parse_size(text):
    """DIMxATOMSxK, optionally :SIGNALS."""
    shape, _, signals = text.partition(":")
    try:
        dim, atoms, k = (int(v) for v in shape.lower().split("x"))
        n = int(signals) if signals else DEFAULT_SIZES.get((dim, atoms, k), 100)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"bad size '{text}': expected DIMxATOMSxK or DIMxATOMSxK:SIGNALS")
    if min(dim, atoms, k, n) < 1 or k > atoms or k > dim:
        raise argparse.ArgumentTypeError(
            f"bad size '{text}': all values must be positive and K at most dim and atoms")
    return dim, atoms, k, n


def planted_problem(dim, n_atoms, k, n_signals):
    """Dictionary rows D, signal rows Y and the sorted planted supports."""
    rng = np.random.default_rng([SEED, dim, n_atoms, k])
    D = rng.standard_normal((n_atoms, dim))
    D /= np.linalg.norm(D, axis=1, keepdims=True)
    supports = np.array([np.sort(rng.choice(n_atoms, k, replace=False))
                         for _ in range(n_signals)])
    coefs = rng.choice([-1.0, 1.0], (n_signals, k)) * rng.uniform(1.0, 2.0, (n_signals, k))
    Y = np.einsum("sk,skd->sd", coefs, D[supports])
    return D, Y, supports


def agreement(codes, supports):
    """Fraction of columns of `codes` (atoms x signals) whose nonzero rows are
    exactly the planted support."""
    codes = scipy.sparse.csc_matrix(codes)
    codes.eliminate_zeros()
    hits = sum(np.array_equal(np.sort(codes.indices[codes.indptr[s]:codes.indptr[s + 1]]),
                              support)
               for s, support in enumerate(supports))
    return hits / len(supports)


def run_plugin(octave, mex_dir, folder):
    """One timed Voskel call on <folder>/input.mat in a fresh octave-cli: wall
    seconds, the plug-in's own seconds per signal, and the codes."""
    command = [octave, "--no-gui", "--norc", "--silent", "--no-window-system",
               os.path.join(BENCH_DIR, "time_voskel.m"), folder, mex_dir]
    # SP prints a line per iteration; its cost is part of the time, its text is not kept.
    done = subprocess.run(command, env=os.environ, capture_output=True, text=True)
    if done.returncode != 0:
        fail(f"octave-cli failed (exit {done.returncode}):\n{done.stderr.strip()}")
    out = scipy.io.loadmat(os.path.join(folder, "output.mat"))
    return float(out["elapsed"].ravel()[0]), float(out["internal"].ravel()[0]), out["alpha"]


def timed(solve):
    start = time.perf_counter()
    result = solve()
    return time.perf_counter() - start, result


def machine_facts():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    facts = f"{os.cpu_count()} logical CPUs, {model}"
    try:
        from threadpoolctl import threadpool_info
        for pool in threadpool_info():
            if pool.get("user_api") == "blas":
                facts += (f"; numpy BLAS {pool.get('internal_api')} {pool.get('version')} "
                          f"({pool.get('architecture')}, {pool.get('num_threads')} thread(s))")
    except ImportError:
        pass
    return facts


# The group pursuits, compared at one size with scikit-learn's OMP.
GROUP_SIZE = (256, 1024, 20)
GROUP_SOLVERS = ((2, "OMP_CH"), (6, "CMP"), (7, "ECMP"), (16, "OMP_PROX"))


def relative_residual(D, Y, codes):
    """Mean over signals of ||y - D^T x|| / ||y|| (codes: atoms x signals)."""
    X = scipy.sparse.csc_matrix(codes).toarray()
    R = Y - (D.T @ X).T
    return float(np.mean(np.linalg.norm(R, axis=1) / np.linalg.norm(Y, axis=1)))


def compare_group_pursuits(octave, mex_dir, n_signals, dtype):
    """Signals per second, support agreement and relative residual of the
    plug-in's group pursuits (defaults: groups of K atoms, n_group 6) next to
    scikit-learn's OMP, one round each."""
    dim, n_atoms, k = GROUP_SIZE
    D, Y, supports = planted_problem(dim, n_atoms, k, n_signals)
    X = np.asfortranarray(D.T, dtype=dtype)
    rows = []
    with tempfile.TemporaryDirectory(prefix="compare_peers_") as folder:
        for number, name in GROUP_SOLVERS:
            scipy.io.savemat(os.path.join(folder, "input.mat"),
                             {"D": D, "Y": Y, "K": float(k), "solver": float(number)})
            wall, _, alpha = run_plugin(octave, mex_dir, folder)
            rows.append((name, f"{n_signals / wall:.1f}", f"{agreement(alpha, supports):.3f}",
                         f"{relative_residual(D, Y, alpha):.2e}"))
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="Orthogonal matching pursuit ended prematurely")
        seconds, codes = timed(lambda: orthogonal_mp(X, np.asarray(Y.T, dtype=dtype),
                                                     n_nonzero_coefs=k))
    rows.append(("sklearn omp", f"{n_signals / seconds:.1f}", f"{agreement(codes, supports):.3f}",
                 f"{relative_residual(D, Y, codes):.2e}"))
    print(f"\nGroup pursuits at {dim}x{n_atoms}x{k}, {n_signals} signals, one round:")
    print_table(("solver", "sig/s", "agreement", "relative residual"), rows)


def print_table(header, rows):
    widths = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(header)]
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print("| " + " | ".join(v.rjust(w) for v, w in zip(r, widths)) + " |")


# ---- L1 solvers against scikit-learn's Lasso and LassoLars ----

# (dim, atoms, K) -> signals coded at that size by the --l1 comparison.
L1_SIZES = {(64, 256, 10): 200, (256, 1024, 20): 20}
# Plug-in solver number, name and the lambda of its problem
# min ||y - D^T x||^2 / 2 + lambda ||x||_1 for a signal with correlations c = D y.
L1_SOLVERS = (
    (10, "FISTA", "0.004*max|Dy|", lambda c: 0.004 * np.abs(c).max()),
    (12, "ADM", "0.004*max|Dy|", lambda c: 0.004 * np.abs(c).max()),
    (11, "DALM", "0.01", lambda c: 0.01),
)


def lasso_objective(D, y, x, lam):
    r = y - x @ D
    return 0.5 * r @ r + lam * np.abs(x).sum()


def support_agreement(codes, supports, floor=0.01):
    """Fraction of signals (rows of `codes`) whose entries above `floor` in
    magnitude are exactly the planted atoms."""
    return np.mean([np.array_equal(np.flatnonzero(np.abs(row) > floor), support)
                    for row, support in zip(codes, supports)])


def compare_l1(args, octave, mex_dir):
    """FISTA, ADM and DALM against Lasso (coordinate descent) and LassoLars at
    each signal's lambda: objective reached relative to Lasso's, support
    agreement, time per signal. FISTA's and ADM's codes are debiased by a
    least-squares refit after their iteration, so their objective at the
    LASSO lambda is not the iterate's; DALM's is."""
    from sklearn.exceptions import ConvergenceWarning
    from sklearn.linear_model import Lasso, LassoLars

    sizes = args.sizes or [(d, a, k, n) for (d, a, k), n in L1_SIZES.items()]
    if args.quick:
        sizes = [(d, a, k, max(5, n // 5)) for d, a, k, n in sizes]
    print(f"{machine_facts()}; one thread; LASSO objective 0.5*||y - x D||^2 + lambda*||x||_1")
    header = ("size dimxatomsxK", "solver", "lambda", "signals", "plug-in ms/sig",
              "Lasso ms/sig", "Lars ms/sig", "obj plug-in/Lasso", "obj Lars/Lasso",
              "agree plug-in", "agree Lasso", "agree Lars")
    rows = []
    for dim, n_atoms, k, n in sizes:
        D, Y, supports = planted_problem(dim, n_atoms, k, n)
        C = Y @ D.T  # correlations of every signal with every atom
        X = np.asfortranarray(D.T)
        with tempfile.TemporaryDirectory(prefix="compare_peers_l1_") as folder:
            for number, name, lam_text, lam_of in L1_SOLVERS:
                scipy.io.savemat(os.path.join(folder, "input.mat"),
                                 {"D": D, "Y": Y, "K": float(k), "solver": float(number)})
                wall, _, alpha = run_plugin(octave, mex_dir, folder)
                codes = scipy.sparse.csc_matrix(alpha).toarray().T
                lams = [lam_of(c) for c in C]
                peers = {}
                for label, make in (("Lasso", lambda a: Lasso(alpha=a, fit_intercept=False,
                                                              tol=1e-6, max_iter=10000)),
                                    ("Lars", lambda a: LassoLars(alpha=a, fit_intercept=False))):
                    found = np.zeros((n, n_atoms))
                    start = time.perf_counter()
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore", ConvergenceWarning)
                        for s in range(n):
                            found[s] = make(lams[s] / dim).fit(X, Y[s]).coef_
                    peers[label] = (time.perf_counter() - start, found)
                objective = {label: np.array([lasso_objective(D, Y[s], codes_[s], lams[s])
                                              for s in range(n)])
                             for label, codes_ in (("plug-in", codes),
                                                   ("Lasso", peers["Lasso"][1]),
                                                   ("Lars", peers["Lars"][1]))}
                rows.append((f"{dim}x{n_atoms}x{k}", name, lam_text, str(n),
                             f"{wall / n * 1e3:.3f}",
                             f"{peers['Lasso'][0] / n * 1e3:.3f}",
                             f"{peers['Lars'][0] / n * 1e3:.3f}",
                             f"{np.median(objective['plug-in'] / objective['Lasso']):.6f}",
                             f"{np.median(objective['Lars'] / objective['Lasso']):.6f}",
                             f"{support_agreement(codes, supports):.3f}",
                             f"{support_agreement(peers['Lasso'][1], supports):.3f}",
                             f"{support_agreement(peers['Lars'][1], supports):.3f}"))
    print_table(header, rows)
    print("obj columns: median over the signals of the objective ratio; agreement counts "
          "entries above 0.01 in magnitude.")


def main():
    parser = argparse.ArgumentParser(
        description="Signals per second and support agreement of the plug-in's OMP_CON "
                    "against scikit-learn's orthogonal_mp and orthogonal_mp_gram.")
    parser.add_argument("--mex-dir", default=os.path.join(REPO, "build", "mex", "third"),
                        help="folder holding Voskel.mex (default: build/mex/third in the repo)")
    parser.add_argument("--sizes", nargs="+", type=parse_size, metavar="DIMxATOMSxK[:N]",
                        help="sizes to run (default: 64x256x10:2000 256x1024x20:500 "
                             "1024x4096x50:50)")
    parser.add_argument("--quick", action="store_true",
                        help="a fifth of the signals and one round: a smoke run")
    parser.add_argument("--repeats", type=int, default=3,
                        help="timed rounds per size, each running every method once; medians are "
                             "shown (default 3)")
    parser.add_argument("--no-pursuits", action="store_true",
                        help="skip SP, COSOMP, IHT and OMPR at 256x1024x20")
    parser.add_argument("--peer-dtype", choices=("float64", "float32"), default="float64",
                        help="precision of scikit-learn's input (the plug-in works in float32 "
                             "on double input); default float64")
    parser.add_argument("--no-group", action="store_true",
                        help="skip the group pursuits' table (OMP_CH, CMP, ECMP, OMP_PROX at "
                             "256x1024x20)")
    parser.add_argument("--l1", action="store_true",
                        help="compare the L1 solvers FISTA, ADM and DALM with Lasso and "
                             "LassoLars instead (default sizes 64x256x10:200 256x1024x20:20)")
    args = parser.parse_args()

    octave = shutil.which("octave-cli")
    if octave is None:
        fail("octave-cli is not on PATH; install Debian's octave package.")
    mex_dir = os.path.abspath(args.mex_dir)
    if not os.path.isfile(os.path.join(mex_dir, "Voskel.mex")):
        fail(f"no Voskel.mex in {mex_dir}; build it first:\n"
             "  cmake -S . -B build && cmake --build build -j8\n"
             "or point --mex-dir at the folder that holds it.")
    if args.l1:
        compare_l1(args, octave, mex_dir)
        return
    sizes = args.sizes or [(d, a, k, n) for (d, a, k), n in DEFAULT_SIZES.items()]
    repeats = max(1, args.repeats)
    if args.quick:
        sizes = [(d, a, k, max(10, n // 5)) for d, a, k, n in sizes]
        repeats = 1
    dtype = np.dtype(args.peer_dtype)

    print(f"{machine_facts()}; one thread; median of {repeats} round(s); "
          f"peers on {dtype.name} input")
    rows = []
    pursuit_rows = []
    notes = []
    empty_codes = False
    for dim, n_atoms, k, n in sizes:
        D, Y, supports = planted_problem(dim, n_atoms, k, n)
        X = np.asfortranarray(D.T, dtype=dtype)
        y = np.asarray(Y.T, dtype=dtype)
        gram = np.asfortranarray(X.T @ X)
        # The three methods take turns in each round, so a drift in the
        # machine's speed during the run reaches all of them alike.
        walls, owns, omp_times, gram_times = [], [], [], []
        pursuits = ({} if args.no_pursuits or (dim, n_atoms, k) != PURSUIT_SHAPE
                    else {number: [] for number in PURSUITS})
        pursuit_codes = {}
        with tempfile.TemporaryDirectory(prefix="compare_peers_") as folder:
            scipy.io.savemat(os.path.join(folder, "input.mat"),
                             {"D": D, "Y": Y, "K": float(k)})
            for _ in range(repeats):
                wall, own, alpha = run_plugin(octave, mex_dir, folder)
                walls.append(wall)
                owns.append(own)
                if pursuits:
                    for number, times in pursuits.items():
                        pursuit_folder = os.path.join(folder, PURSUITS[number])
                        os.makedirs(pursuit_folder, exist_ok=True)
                        scipy.io.savemat(os.path.join(pursuit_folder, "input.mat"),
                                         {"D": D, "Y": Y, "K": float(k),
                                          "solver": float(number)})
                        seconds, _, pursuit_codes[number] = run_plugin(octave, mex_dir,
                                                                       pursuit_folder)
                        times.append(seconds)
                with warnings.catch_warnings():
                    # sklearn's note when a residual vanishes before K atoms.
                    warnings.filterwarnings("ignore", message="Orthogonal matching pursuit "
                                            "ended prematurely")
                    seconds, omp_codes = timed(lambda: orthogonal_mp(X, y, n_nonzero_coefs=k))
                    omp_times.append(seconds)
                    seconds, gram_codes = timed(
                        lambda: orthogonal_mp_gram(gram, X.T @ y, n_nonzero_coefs=k))
                    gram_times.append(seconds)
        if scipy.sparse.csc_matrix(alpha).nnz == 0:
            empty_codes = True

        median = statistics.median
        wall, own = median(walls), median(owns)
        plugin_rate, omp_rate, gram_rate = n / wall, n / median(omp_times), n / median(gram_times)
        omp_ratio = median(p / w for p, w in zip(omp_times, walls))
        gram_ratio = median(g / w for g, w in zip(gram_times, walls))
        rows.append((f"{dim}x{n_atoms}x{k}", str(n),
                     f"{plugin_rate:.1f}", f"{omp_rate:.1f}", f"{gram_rate:.1f}",
                     f"{omp_ratio:.2f}", f"{gram_ratio:.2f}",
                     f"{agreement(alpha, supports):.3f}",
                     f"{agreement(omp_codes, supports):.3f}",
                     f"{agreement(gram_codes, supports):.3f}"))
        for number, times in pursuits.items():
            pursuit_rows.append((PURSUITS[number], f"{dim}x{n_atoms}x{k}", str(n),
                                 f"{n / median(times):.1f}",
                                 f"{median(p / w for p, w in zip(omp_times, times)):.2f}",
                                 f"{median(g / w for g, w in zip(gram_times, times)):.2f}",
                                 f"{agreement(pursuit_codes[number], supports):.3f}"))
        notes.append(f"{dim}x{n_atoms}x{k}: plug-in's own time per signal (CPU clock, "
                     f"inside the call) {own * 1e3:.3f} ms = {1 / own if own > 0 else 0:.1f} "
                     f"signals/s; tic/toc {wall / n * 1e3:.3f} ms")

    header = ("size dimxatomsxK", "signals", "plug-in sig/s", "omp sig/s", "gram sig/s",
              "plug-in/omp", "plug-in/gram", "agree plug-in", "agree omp", "agree gram")
    print_table(header, rows)
    if pursuit_rows:
        print()
        print_table(("solver", "size dimxatomsxK", "signals", "sig/s", "solver/omp",
                     "solver/gram", "agree"), pursuit_rows)
    for note in notes:
        print(note)
    if not args.no_group:
        compare_group_pursuits(octave, mex_dir, 20 if args.quick else 100, dtype)
    if empty_codes:
        fail(f"the plug-in in {mex_dir} returned only empty codes at some size, so its "
             "figures measure nothing; rebuild it with OMP_CON in it.")


if __name__ == "__main__":
    main()
