// The seventh edition's changed pursuit solvers, run through its plug-in
// entry: atom counts, messages, planted recovery and degenerate signals.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "editions/seventh/seventh_gateway.hpp"
#include "host/test_host.hpp"

namespace {

using test_host::array;
using test_host::call;
using test_host::make_empty;
using test_host::make_matrix;
using test_host::make_scalar;

// Column-major host matrix of m unit-norm Gaussian rows of length n.
std::vector<double> unit_rows(int m, int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    std::vector<double> v(static_cast<std::size_t>(m) * n);
    for (int i = 0; i < m; ++i) {
        double sq = 0;
        for (int j = 0; j < n; ++j) {
            v[i + j * m] = normal(rng);
            sq += v[i + j * m] * v[i + j * m];
        }
        for (int j = 0; j < n; ++j) v[i + j * m] /= std::sqrt(sq);
    }
    return v;
}

struct run {
    test_host::call_result result;
    std::vector<test_host::triplet> codes;
};

// One seventh-edition call on D (m x n) and signals Y (s x n) with solver
// `type`, K and Para_e.
run seventh_run(const std::vector<double>& d, int m, const std::vector<double>& y, int s, int n,
                int type, int k, double e) {
    array empty(make_empty()), dm(make_matrix(m, n, d)), ym(make_matrix(s, n, y)),
        km(make_scalar(k)), tm(make_scalar(type)), em(make_scalar(e));
    std::vector<const mxArray*> args(14, empty.get());
    args[0] = dm.get();
    args[1] = ym.get();
    args[2] = km.get();
    args[6] = tm.get();
    args[7] = em.get();
    run r{call(seventh::mex_entry, 1, args), {}};
    EXPECT_FALSE(r.result.failed) << r.result.error;
    EXPECT_EQ(r.result.sparse_problem, "");
    if (!r.result.failed) r.codes = test_host::sparse_triplets(r.result.outputs[0]);
    return r;
}

// The "%f\n" lines between the run's name and its time line.
int norm_lines(const std::string& printed) {
    const std::regex line("\n[0-9]+\\.[0-9]{6}(?=\n)");
    return static_cast<int>(std::distance(
        std::sregex_iterator(printed.begin(), printed.end(), line), std::sregex_iterator()));
}

TEST(SeventhOmpCon, SelectsUpToOneAndAHalfKAtomsAndPrintsEachNorm) {
    const int m = 60, n = 32;
    const auto d = unit_rows(m, n, 11);
    // A generic signal never meets the residual stop: floor(1.5 * 4) = 6 atoms
    // and six norms, each below the one before.
    const auto y = unit_rows(1, n, 12);
    const run r = seventh_run(d, m, y, 1, n, 1, 4, 1e-5);
    EXPECT_EQ(r.codes.size(), 6u);
    EXPECT_EQ(norm_lines(r.result.printed), 6);
    for (int k : {1, 2, 3, 5, 7}) {
        const run rk = seventh_run(d, m, y, 1, n, 1, k, 1e-5);
        EXPECT_EQ(rk.codes.size(), static_cast<std::size_t>(1.5 * k)) << "K " << k;
    }

    // y = 3 * atom 5: one refit fits it exactly, the next iteration stops.
    std::vector<double> y5(n);
    for (int j = 0; j < n; ++j) y5[j] = 3.0 * d[5 + j * m];
    const run r5 = seventh_run(d, m, y5, 1, n, 1, 4, 1e-5);
    ASSERT_EQ(r5.codes.size(), 1u);
    EXPECT_EQ(r5.codes[0].row, 5u);
    EXPECT_NEAR(r5.codes[0].value, 3.0, 1e-5);
    EXPECT_EQ(norm_lines(r5.result.printed), 1);
}

TEST(SeventhOmpCon, RecoversPlantedCodesAndStopsOnZeroSignals) {
    const int m = 150, n = 64, s = 5, k = 4;
    const auto d = unit_rows(m, n, 21);
    std::mt19937 rng(22);
    std::vector<double> y(static_cast<std::size_t>(s) * n, 0.0);
    std::vector<std::vector<int>> support(s);
    for (int i = 0; i < s; ++i) {
        for (int a = 0; a < k; ++a) {
            const int atom = static_cast<int>(rng() % m);
            support[i].push_back(atom);
            for (int j = 0; j < n; ++j) y[i + j * s] += (1.0 + a) * d[atom + j * m];
        }
    }
    const run r = seventh_run(d, m, y, s, n, 1, k, 1e-6);
    // Every planted atom carries a coefficient near its own; the extra atoms
    // the longer run may add carry almost nothing.
    for (int i = 0; i < s; ++i) {
        std::vector<double> code(m, 0.0);
        for (const auto& t : r.codes)
            if (static_cast<int>(t.col) == i) code[t.row] = t.value;
        std::vector<double> planted(m, 0.0);
        for (int a = 0; a < k; ++a) planted[support[i][a]] += 1.0 + a;
        for (int atom = 0; atom < m; ++atom) EXPECT_NEAR(code[atom], planted[atom], 1e-3);
    }

    // A zero signal with eps = 0 stops at once: an empty code, never NaN.
    const run z = seventh_run(d, m, std::vector<double>(n, 0.0), 1, n, 1, k, 0.0);
    EXPECT_TRUE(z.codes.empty());
    EXPECT_EQ(norm_lines(z.result.printed), 0);
}

}  // namespace
