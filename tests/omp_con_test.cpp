// OMP_CON through the reference model: planted recovery, the normal equations
// at the final refit, the stop tests, the K bounds and degenerate signals, and
// one run through the plug-in entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/third_model.hpp"
#include "gateway/third_gateway.hpp"
#include "host/test_host.hpp"
#include "tests/host_matrices.hpp"
#include "tests/planted_codes.hpp"
#include "tests/row_set.hpp"

namespace {

using sparse::feature_node;
using sparse::point_array;
using sparse::solver_parameter;

using testing_codes::code_t;
using testing_codes::gaussian_unit_rows;
using testing_codes::orthonormal_rows;
using testing_codes::planted_codes;
using testing_codes::signals_of;
using testing_codes::synthesize;
using testing_rows::row_set;
using testing_rows::rows_t;

solver_parameter omp_con_parameters(int K, double e) {
    solver_parameter p{};
    p.solver_type = third::OMP_CON;
    p.K = K;
    p.n_iter = 20;
    p.e = e;
    return p;
}

// Codes every signal with OMP_CON and returns the merged result rows.
std::vector<code_t> run_omp_con(const row_set& atoms, const row_set& signals, int K, double e) {
    solver_parameter p = omp_con_parameters(K, e);
    third::solver_model model(atoms.array, atoms.dim(), atoms.count(), signals.array,
                              signals.count(), &p, nullptr);
    return testing_codes::solve_codes(model, signals.count());
}

void expect_code(const code_t& got, const code_t& want, double relative, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t t = 0; t < want.size(); ++t) {
        EXPECT_EQ(got[t].index, want[t].index) << what << " entry " << t;
        EXPECT_NEAR(got[t].value, want[t].value, relative * std::fabs(want[t].value))
            << what << " entry " << t;
    }
}

TEST(OmpCon, RecoversPlantedCodes) {
    struct case_t {
        const char* name;
        rows_t atoms;
        int K;
    };
    const std::vector<case_t> cases = {
        {"orthonormal 32 x 32, K = 6", orthonormal_rows(32, 11), 6},
        {"Gaussian 256 x 64, K = 5", gaussian_unit_rows(256, 64, 12), 5},
    };
    for (const case_t& c : cases) {
        const row_set atoms(c.atoms);
        const std::vector<code_t> planted = planted_codes(12, c.K, atoms.count(), 13);
        rows_t ys = signals_of(c.atoms, planted);
        const row_set signals(ys);
        const std::vector<code_t> got = run_omp_con(atoms, signals, c.K, 1e-7);
        for (std::size_t s = 0; s < planted.size(); ++s)
            expect_code(got[s], planted[s], 1e-5, c.name);
    }
}

// On a signal no K atoms fit exactly, the last refit solves the normal
// equations of its support: D_S^T (y - D_S x) = 0, checked in double.
TEST(OmpCon, FinalRefitSolvesTheNormalEquations) {
    const int K = 8;
    const rows_t dictionary = gaussian_unit_rows(256, 64, 21);
    const rows_t ys = gaussian_unit_rows(6, 64, 22);
    const row_set atoms(dictionary), signals(ys);
    const std::vector<code_t> got = run_omp_con(atoms, signals, K, 1e-5);
    for (std::size_t s = 0; s < ys.size(); ++s) {
        ASSERT_EQ(got[s].size(), static_cast<std::size_t>(K)) << "signal " << s;
        std::vector<double> r(ys[s].begin(), ys[s].end());
        for (const feature_node& node : got[s])
            for (std::size_t i = 0; i < r.size(); ++i)
                r[i] -= static_cast<double>(node.value) * dictionary[node.index][i];
        for (const feature_node& node : got[s]) {
            double g = 0;
            for (std::size_t i = 0; i < r.size(); ++i) g += dictionary[node.index][i] * r[i];
            EXPECT_LT(std::fabs(g), 2e-5) << "signal " << s << " atom " << node.index;
        }
    }
}

// A model on a small Gaussian dictionary whose raw solution (before the run
// sorts and merges it) can be inspected signal by signal.
class OmpConSignal : public ::testing::Test {
protected:
    static constexpr int dim = 16;
    rows_t dictionary = gaussian_unit_rows(40, dim, 31);
    row_set atoms{dictionary};
    row_set no_signals{rows_t{}};

    // The raw code solve_omp_con leaves for y, up to its terminator.
    code_t raw_code(const std::vector<float>& y, int K, double e, float* residual_norm = nullptr) {
        solver_parameter p = omp_con_parameters(K, e);
        third::solver_model model(atoms.array, dim, atoms.count(), no_signals.array, 0, &p,
                                  nullptr);
        model.solve_signal(y.data(), third::OMP_CON);
        if (residual_norm != nullptr) *residual_norm = model.residual_norm;
        code_t code;
        for (const feature_node* node = model.solution; node->index != -1; ++node)
            code.push_back(*node);
        return code;
    }
    std::vector<float> scaled_atom(int a, float s) const {
        std::vector<float> y(dictionary[a]);
        for (float& x : y) x *= s;
        return y;
    }
};

TEST_F(OmpConSignal, ExactMultipleOfOneAtomStopsAfterIt) {
    float norm = -1;
    const code_t code = raw_code(scaled_atom(5, 3.0f), 3, 1e-5, &norm);
    ASSERT_EQ(code.size(), 1u);
    EXPECT_EQ(code[0].index, 5);
    EXPECT_NEAR(code[0].value, 3.0f, 3e-6);
    EXPECT_LT(norm, 1e-5f * dim);  // the second iteration's test stopped it
}

// The stop test eps * dim > ||r|| is strict, with the product in float; K
// bounds the code, and K <= 0 leaves it empty.
TEST_F(OmpConSignal, StopTestAndKBoundTheCode) {
    const float eps = 1e-3f;
    const float threshold = eps * static_cast<float>(dim);
    std::vector<float> at_threshold(dim, 0.0f);
    at_threshold[0] = threshold;  // norm2 gives exactly |x| for one nonzero
    std::vector<float> below(at_threshold);
    below[0] = std::nextafter(threshold, 0.0f);
    const std::vector<float> generic = synthesize(dictionary, {{2, 1.5f}, {9, -1.0f}, {30, 0.75f}});
    struct case_t {
        const char* name;
        std::vector<float> y;
        int K;
        std::size_t want_nodes;
    };
    const std::vector<case_t> cases = {
        {"norm just below eps * dim", below, 4, 0},
        {"norm equal to eps * dim", at_threshold, 1, 1},
        {"K = 1", generic, 1, 1},
        {"K = 2 of 3 atoms", generic, 2, 2},
        {"K = 0", generic, 0, 0},
        {"K = -3", generic, -3, 0},
    };
    for (const case_t& c : cases) {
        const code_t code = raw_code(c.y, c.K, eps);
        EXPECT_EQ(code.size(), c.want_nodes) << c.name;
    }
    // K = 1: the one atom keeps its refitted (here: projection) value.
    const code_t one = raw_code(generic, 1, eps);
    ASSERT_EQ(one.size(), 1u);
    double projection = 0;
    for (int i = 0; i < dim; ++i) projection += double(dictionary[one[0].index][i]) * generic[i];
    EXPECT_NEAR(one[0].value, projection, 1e-5);
}

// Signals that would make the loop divide 0 by 0 or run on Inf/NaN: the code
// stays empty and the loop stops at once.
TEST_F(OmpConSignal, DegenerateSignalsGiveFiniteCodes) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> with_nan(dictionary[3]), with_inf(dictionary[3]);
    with_nan[7] = std::numeric_limits<float>::quiet_NaN();
    with_inf[2] = -inf;
    struct case_t {
        const char* name;
        std::vector<float> y;
        double e;
    };
    const std::vector<case_t> cases = {
        {"zero signal, eps = 0", std::vector<float>(dim, 0.0f), 0.0},
        {"NaN entry", with_nan, 1e-5},
        {"Inf entry", with_inf, 1e-5},
    };
    for (const case_t& c : cases) {
        float norm = -1;
        EXPECT_TRUE(raw_code(c.y, 4, c.e, &norm).empty()) << c.name;
        EXPECT_FALSE(norm > 0.0f && std::isfinite(norm)) << c.name;
    }
}

// Dictionaries that give 0/0 or Inf coefficients. A zero atom is picked (as
// atom 0) when every correlation is 0; its projection coefficient would be 0/0
// and starts from 0 instead. A coefficient that overflows float makes the
// residual Inf: the code is dropped, whether that happens in the last refit or
// before another iteration.
TEST(OmpCon, DegenerateDictionariesGiveFiniteCodes) {
    struct case_t {
        const char* name;
        rows_t atoms;
        std::vector<float> y;
        int K;
        code_t want;
    };
    const std::vector<case_t> cases = {
        {"zero atom, y orthogonal to the rest", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0, 2}, 3,
         {{0, 0.0f}}},
        {"overflowing coefficient, K = 1", {{1e-20f}}, {1e19f}, 1, {}},
        {"overflowing coefficient, K = 2", {{1e-20f}}, {1e19f}, 2, {}},
    };
    for (const case_t& c : cases) {
        const row_set atoms(c.atoms), signals(rows_t{c.y});
        const std::vector<code_t> got = run_omp_con(atoms, signals, c.K, 0.0);
        ASSERT_EQ(got[0].size(), c.want.size()) << c.name;
        for (std::size_t t = 0; t < c.want.size(); ++t) {
            EXPECT_EQ(got[0][t].index, c.want[t].index) << c.name;
            EXPECT_EQ(got[0][t].value, c.want[t].value) << c.name;
        }
    }
}

// A finite signal whose squared norm overflows float (norm above about
// 1.8e19) is still coded: the residual's direction is found without its norm.
TEST(OmpCon, SignalsBeyondTheFloatSquareRangeAreCoded) {
    rows_t identity(8, std::vector<float>(8, 0.0f));
    for (int i = 0; i < 8; ++i) identity[i][i] = 1.0f;
    const row_set atoms(identity);
    std::vector<float> big(8, 0.0f), big_pair(8, 0.0f);
    big[0] = 1e20f;
    big_pair[2] = 3e19f;
    big_pair[6] = -2e19f;
    const row_set signals(rows_t{big, big_pair});
    const std::vector<code_t> got = run_omp_con(atoms, signals, 2, 1e-5);
    expect_code(got[0], {{0, 1e20f}}, 0.0, "one entry of 1e20");
    expect_code(got[1], {{2, 3e19f}, {6, -2e19f}}, 0.0, "3e19 and -2e19");
}

// K above n_atoms and above the 4 * dim a result row normally holds: the loop
// repeats atoms, the run merges them, and every distinct atom reaches the row.
// With eps > 0 the merged code solves the normal equations of its support;
// with eps = 0 the refits of a rank-deficient support may overflow, and the
// code then stays empty rather than carrying Inf or NaN.
TEST(OmpCon, KAboveAtomsAndRowCapacityRunsWhole) {
    struct case_t {
        int n_atoms, dim, K;
        double e;
    };
    const std::vector<case_t> cases = {
        {6, 4, 40, 1e-5}, {6, 16, 40, 1e-5}, {40, 2, 30, 1e-5}, {3, 1, 9, 1e-5},
        {6, 4, 40, 0.0},  {40, 2, 30, 0.0},  {6, 16, 40, 0.0},
    };
    for (const case_t& c : cases) {
        const rows_t dictionary = gaussian_unit_rows(c.n_atoms, c.dim, 41);
        const rows_t ys = gaussian_unit_rows(3, c.dim, 42);
        const row_set atoms(dictionary), signals(ys);
        solver_parameter p = omp_con_parameters(c.K, c.e);
        third::solver_model model(atoms.array, c.dim, c.n_atoms, signals.array, 3, &p, nullptr);
        model.solve_all_signals();
        for (int s = 0; s < 3; ++s) {
            SCOPED_TRACE(::testing::Message() << c.n_atoms << " atoms of " << c.dim << ", K = "
                                              << c.K << ", eps = " << c.e << ", signal " << s);
            model.solve_signal(ys[s].data(), third::OMP_CON);
            int raw = 0;
            std::vector<int> distinct;
            for (const feature_node* node = model.solution; node->index != -1; ++node, ++raw) {
                ASSERT_GE(node->index, 0);
                ASSERT_LT(node->index, c.n_atoms);
                EXPECT_TRUE(std::isfinite(node->value));
                distinct.push_back(node->index);
            }
            EXPECT_LE(raw, c.K);
            std::sort(distinct.begin(), distinct.end());
            distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
            code_t row;
            for (const feature_node* node = model.result_rows[s]; node->index != -1; ++node)
                row.push_back(*node);
            ASSERT_EQ(row.size(), distinct.size());
            for (std::size_t t = 0; t < row.size(); ++t) EXPECT_EQ(row[t].index, distinct[t]);
            if (c.e == 0.0) continue;
            std::vector<double> r(ys[s].begin(), ys[s].end());
            for (const feature_node& node : row)
                for (int i = 0; i < c.dim; ++i)
                    r[i] -= double(node.value) * dictionary[node.index][i];
            for (const feature_node& node : row) {
                double g = 0;
                for (int i = 0; i < c.dim; ++i) g += dictionary[node.index][i] * r[i];
                EXPECT_LT(std::fabs(g), 2e-5) << "atom " << node.index;
            }
        }
    }
}

TEST(OmpCon, PlantedCodesThroughThePluginEntry) {
    const int n_atoms = 128, dim = 64, K = 4, n_signals = 5;
    const rows_t dictionary = gaussian_unit_rows(n_atoms, dim, 51);
    const std::vector<code_t> planted = planted_codes(n_signals, K, n_atoms, 52);
    rows_t signals;
    for (const code_t& code : planted) signals.push_back(synthesize(dictionary, code));
    test_host::array dm(testing_rows::host_matrix(dictionary));
    test_host::array ym(testing_rows::host_matrix(signals));
    test_host::array km(test_host::make_scalar(K)), type(test_host::make_scalar(1));
    test_host::array e(test_host::make_scalar(1e-7)), empty(test_host::make_empty());
    auto r = test_host::call(third::mex_entry, 1,
                             {dm.get(), ym.get(), km.get(), empty.get(), empty.get(), empty.get(),
                              type.get(), e.get()});
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_NE(r.printed.find("OMP_CON\n"), std::string::npos);
    EXPECT_EQ(r.leaked_allocations, 0);
    EXPECT_EQ(r.sparse_problem, "");
    const std::vector<test_host::triplet> got = test_host::sparse_triplets(r.outputs[0]);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(n_signals * K));
    for (int s = 0; s < n_signals; ++s)
        for (int t = 0; t < K; ++t) {
            const test_host::triplet& entry = got[s * K + t];
            EXPECT_EQ(entry.col, static_cast<mwIndex>(s));
            EXPECT_EQ(entry.row, static_cast<mwIndex>(planted[s][t].index));
            EXPECT_NEAR(entry.value, planted[s][t].value, 1e-5 * std::fabs(planted[s][t].value));
        }
}

}  // namespace
