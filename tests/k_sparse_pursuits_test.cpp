// SP, COSOMP, IHT and OMPR through the reference model: planted recovery, a
// sweep of K over degenerate and ordinary signals, OMPR's coefficients
// against least squares on its support, and what each solver prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "engine/third_model.hpp"
#include "gateway/third_gateway.hpp"
#include "host/test_host.hpp"
#include "tests/planted_codes.hpp"
#include "tests/row_set.hpp"

namespace {

using sparse::feature_node;
using sparse::solver_parameter;
using testing_codes::code_t;
using testing_codes::gaussian_unit_rows;
using testing_codes::orthonormal_rows;
using testing_codes::planted_codes;
using testing_codes::signals_of;
using testing_codes::synthesize;
using testing_rows::row_set;
using testing_rows::rows_t;

struct solver_case {
    const char* name;
    int type;
};
const solver_case k_sparse_solvers[] = {
    {"SP", third::SP}, {"COSOMP", third::COSOMP}, {"IHT", third::IHT}, {"OMPR", third::OMPR}};

solver_parameter parameters(int type, int K, double e) {
    solver_parameter p{};
    p.solver_type = type;
    p.K = K;
    p.n_iter = 20;
    p.e = e;
    return p;
}

// Codes every signal and returns the merged result rows (SP's lines dropped).
std::vector<code_t> run(int type, const row_set& atoms, const row_set& signals, int K, double e) {
    solver_parameter p = parameters(type, K, e);
    third::solver_model model(atoms.array, atoms.dim(), atoms.count(), signals.array,
                              signals.count(), &p, nullptr);
    model.solve_all_signals();
    test_host::clear_printed();
    return testing_codes::result_codes(model, signals.count());
}

// min ||y - D_S x|| in double: the normal equations of the support, solved
// by Gaussian elimination with partial pivoting.
std::vector<double> least_squares(const rows_t& atoms, const std::vector<int>& support,
                                  const std::vector<float>& y) {
    const std::size_t n = support.size();
    std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t t = 0; t < y.size(); ++t)
                a[i][j] += double(atoms[support[i]][t]) * atoms[support[j]][t];
        for (std::size_t t = 0; t < y.size(); ++t) a[i][n] += double(atoms[support[i]][t]) * y[t];
    }
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        for (std::size_t r = c + 1; r < n; ++r) {
            const double f = a[r][c] / a[c][c];
            for (std::size_t j = c; j <= n; ++j) a[r][j] -= f * a[c][j];
        }
    }
    std::vector<double> x(n);
    for (std::size_t c = n; c-- > 0;) {
        double v = a[c][n];
        for (std::size_t j = c + 1; j < n; ++j) v -= a[c][j] * x[j];
        x[c] = v / a[c][c];
    }
    return x;
}

std::vector<int> indices_of(const code_t& code) {
    std::vector<int> out;
    for (const feature_node& node : code) out.push_back(node.index);
    return out;
}

// Exact planted codes: each solver names exactly the planted atoms, with the
// least-squares values of that support (the planted values) to within 1e-4;
// IHT also with eps = 0, where no stop test fires and its fit stalls exactly.
TEST(KSparsePursuits, RecoverPlantedCodes) {
    struct dictionary_case {
        const char* name;
        rows_t atoms;
        int K;
    };
    const std::vector<dictionary_case> dictionaries = {
        {"orthonormal 32 x 32, K = 4", orthonormal_rows(32, 61), 4},
        {"orthonormal 32 x 32, K = 8", orthonormal_rows(32, 62), 8},
        {"Gaussian 256 x 64, K = 4", gaussian_unit_rows(256, 64, 63), 4},
    };
    for (const dictionary_case& d : dictionaries) {
        const row_set atoms(d.atoms);
        const std::vector<code_t> planted = planted_codes(10, d.K, atoms.count(), 64);
        rows_t ys = signals_of(d.atoms, planted);
        const row_set signals(ys);
        for (const solver_case& solver : k_sparse_solvers) {
            for (double e : {1e-7, 0.0}) {
                // Without a tolerance the others fit rounding noise with extra atoms.
                if (e == 0.0 && solver.type != third::IHT) continue;
                const std::vector<code_t> got = run(solver.type, atoms, signals, d.K, e);
                for (std::size_t s = 0; s < planted.size(); ++s) {
                    SCOPED_TRACE(::testing::Message() << solver.name << ", " << d.name
                                                      << ", eps = " << e << ", signal " << s);
                    ASSERT_EQ(indices_of(got[s]), indices_of(planted[s]));
                    const std::vector<double> x =
                        least_squares(d.atoms, indices_of(got[s]), ys[s]);
                    for (std::size_t t = 0; t < x.size(); ++t)
                        EXPECT_NEAR(got[s][t].value, x[t], 1e-4);
                }
            }
        }
    }
}

// The raw code of one signal as the solver leaves it, before the run merges it.
code_t raw_code(third::solver_model& model, const std::vector<float>& y, int type) {
    model.solve_signal(y.data(), type);
    code_t code;
    if (model.solution == nullptr) return code;
    for (const feature_node* node = model.solution; node->index != -1; ++node)
        code.push_back(*node);
    return code;
}

// K from 1 to 24 against dictionaries where 2K and 3K pass n_atoms and K
// passes 4 * dim; zero, single-atom, planted and random signals; eps 0 (no
// stop test can fire early) and 1e-5. Every code stays within its bound
// (K nodes; OMPR: min(n_atoms, 4 * dim) + max(1, K/6)) with atoms in range and
// finite values, a zero signal gives an empty code, and the result rows hold
// the merged codes whole.
TEST(KSparsePursuits, CodesStayFiniteAndBoundedForEveryK) {
    struct dictionary_case {
        int n_atoms, dim;
    };
    for (const dictionary_case d : {dictionary_case{40, 16}, dictionary_case{12, 4}}) {
        const rows_t dictionary = gaussian_unit_rows(d.n_atoms, d.dim, 71);
        rows_t ys = {std::vector<float>(d.dim, 0.0f), dictionary[3],
                     synthesize(dictionary, {{1, 1.5f}, {5, -2.0f}, {7, 1.0f}})};
        for (float& v : ys[1]) v *= -2.5f;
        ys.push_back(gaussian_unit_rows(1, d.dim, 72)[0]);
        const row_set atoms(dictionary), signals(ys);
        for (const solver_case& solver : k_sparse_solvers) {
            for (int K = 1; K <= 24; ++K) {
                for (double e : {0.0, 1e-5}) {
                    SCOPED_TRACE(::testing::Message() << solver.name << ", " << d.n_atoms
                                                      << " atoms of " << d.dim << ", K = " << K
                                                      << ", eps = " << e);
                    solver_parameter p = parameters(solver.type, K, e);
                    third::solver_model model(atoms.array, d.dim, d.n_atoms, signals.array,
                                              signals.count(), &p, nullptr);
                    model.solve_all_signals();
                    const int bound = solver.type == third::OMPR
                                          ? std::min(d.n_atoms, 4 * d.dim) + std::max(1, K / 6)
                                          : K;
                    for (int s = 0; s < signals.count(); ++s) {
                        const code_t code = raw_code(model, ys[s], solver.type);
                        EXPECT_LE(static_cast<int>(code.size()), bound) << "signal " << s;
                        std::vector<int> distinct;
                        for (const feature_node& node : code) {
                            ASSERT_GE(node.index, 0);
                            ASSERT_LT(node.index, d.n_atoms);
                            EXPECT_TRUE(std::isfinite(node.value)) << "signal " << s;
                            distinct.push_back(node.index);
                        }
                        std::sort(distinct.begin(), distinct.end());
                        distinct.erase(std::unique(distinct.begin(), distinct.end()),
                                       distinct.end());
                        std::vector<int> row;
                        for (const feature_node* node = model.result_rows[s]; node->index != -1;
                             ++node)
                            row.push_back(node->index);
                        EXPECT_EQ(row, distinct) << "signal " << s;
                        if (s == 0) {
                            EXPECT_TRUE(code.empty()) << "zero signal";
                        }
                    }
                    test_host::clear_printed();
                }
            }
        }
    }
}

// Each returned atom carries its own coefficient: the code solves the normal
// equations of its support, D_S^T (y - D_S x) = 0, and where the support has
// full rank (at most dim atoms) it equals the least-squares fit. Ordinary
// signals at K = 12 and 24 grow the support past 2K atoms.
TEST(Ompr, CodeIsTheLeastSquaresFitOfItsSupport) {
    const int dim = 64;
    const rows_t dictionary = gaussian_unit_rows(256, dim, 81);
    const rows_t ys = gaussian_unit_rows(8, dim, 82);
    const row_set atoms(dictionary), signals(ys);
    for (int K : {6, 12, 24}) {
        const std::vector<code_t> got = run(third::OMPR, atoms, signals, K, 1e-6);
        std::size_t longest = 0;
        for (std::size_t s = 0; s < ys.size(); ++s) {
            SCOPED_TRACE(::testing::Message() << "K = " << K << ", signal " << s);
            ASSERT_FALSE(got[s].empty());
            longest = std::max(longest, got[s].size());
            std::vector<double> r(ys[s].begin(), ys[s].end());
            for (const feature_node& node : got[s])
                for (int i = 0; i < dim; ++i) r[i] -= double(node.value) * dictionary[node.index][i];
            for (const feature_node& node : got[s]) {
                double g = 0;
                for (int i = 0; i < dim; ++i) g += dictionary[node.index][i] * r[i];
                EXPECT_LT(std::fabs(g), 1e-3) << "atom " << node.index;
            }
            if (got[s].size() > static_cast<std::size_t>(dim)) continue;
            const std::vector<double> x = least_squares(dictionary, indices_of(got[s]), ys[s]);
            for (std::size_t t = 0; t < x.size(); ++t)
                EXPECT_NEAR(got[s][t].value, x[t], 2e-3 * (1 + std::fabs(x[t])));
        }
        if (K >= 12) {
            EXPECT_GT(longest, static_cast<std::size_t>(2 * K)) << "K = " << K;
        }
    }
}

// IHT returns its accepted iterate: every node holds the coefficient of its
// atom in the iterate and every nonzero coefficient is in the code, also
// where the over-relaxation's last candidate was rejected (common at small K).
TEST(Iht, CodeIsTheAcceptedIterate) {
    const int n_atoms = 64, dim = 16;
    const rows_t dictionary = gaussian_unit_rows(n_atoms, dim, 101);
    const rows_t ys = gaussian_unit_rows(40, dim, 102);
    const row_set atoms(dictionary), no_signals(rows_t{});
    for (int K : {2, 3}) {
        solver_parameter p = parameters(third::IHT, K, 1e-5);
        third::solver_model model(atoms.array, dim, n_atoms, no_signals.array, 0, &p, nullptr);
        for (std::size_t s = 0; s < ys.size(); ++s) {
            SCOPED_TRACE(::testing::Message() << "K = " << K << ", signal " << s);
            const code_t code = raw_code(model, ys[s], third::IHT);
            ASSERT_EQ(code.size(), static_cast<std::size_t>(K));
            for (const feature_node& node : code)
                EXPECT_EQ(node.value, model.coefficients[node.index]) << "atom " << node.index;
            const std::vector<int> named = indices_of(code);
            for (int a = 0; a < n_atoms; ++a)
                if (model.coefficients[a] != 0.0f) {
                    EXPECT_NE(std::find(named.begin(), named.end(), a), named.end()) << a;
                }
        }
    }
}

// Degenerate dictionaries: a zero atom is picked (as atom 0) when no atom
// correlates with y; it starts from 0, not 0/0, and the code stays finite.
TEST(KSparsePursuits, ZeroAtomStartsFromZero) {
    const rows_t dictionary = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const row_set atoms(dictionary), signals(rows_t{{0, 0, 2}});
    struct case_t {
        int type;
        code_t want;
    };
    const case_t cases[] = {{third::SP, {{0, 0.0f}}},
                            {third::COSOMP, {{0, 0.0f}}},
                            {third::IHT, {{0, 0.0f}}},
                            {third::OMPR, {}}};
    for (const case_t& c : cases) {
        for (int K : {1, 2}) {
            const std::vector<code_t> got = run(c.type, atoms, signals, K, 1e-5);
            ASSERT_EQ(got[0].size(), c.want.size()) << c.type << ", K = " << K;
            for (std::size_t t = 0; t < c.want.size(); ++t) {
                EXPECT_EQ(got[0][t].index, c.want[t].index);
                EXPECT_EQ(got[0][t].value, c.want[t].value);
            }
        }
    }
}

// SP prints "iter = %d, Obj = %f\n" for every iteration it starts (the norm
// it tests), whatever the model's verbose flag; the others print nothing.
TEST(KSparsePursuits, OnlySpPrintsItsIterations) {
    const rows_t dictionary = gaussian_unit_rows(40, 16, 91);
    std::vector<float> exact(dictionary[5]);
    for (float& v : exact) v *= 3.0f;
    const row_set atoms(dictionary);
    struct signal_case {
        const char* name;
        std::vector<float> y;
        int K;
    };
    const signal_case signals_cases[] = {
        {"first fit meets the tolerance", exact, 1},
        {"random signal", gaussian_unit_rows(1, 16, 92)[0], 3},
    };
    for (const signal_case& c : signals_cases) {
        const row_set signals(rows_t{c.y});
        for (const solver_case& solver : k_sparse_solvers) {
            SCOPED_TRACE(std::string(solver.name) + ", " + c.name);
            test_host::clear_printed();
            solver_parameter p = parameters(solver.type, c.K, 1e-5);
            third::solver_model model(atoms.array, 16, 40, signals.array, 1, &p, nullptr);
            model.solve_all_signals();
            const std::string printed = test_host::printed();
            if (solver.type != third::SP) {
                EXPECT_EQ(printed, "");
                continue;
            }
            // Lines 0, 1, ... in order; the last shows the norm the run ended on.
            const std::regex line("iter = (\\d+), Obj = (\\d+\\.\\d{6})\n");
            int lines = 0;
            std::string last_obj;
            for (std::sregex_iterator it(printed.begin(), printed.end(), line), end; it != end;
                 ++it, ++lines) {
                EXPECT_EQ((*it)[1].str(), std::to_string(lines));
                last_obj = (*it)[2].str();
            }
            char expected_obj[64];
            std::snprintf(expected_obj, sizeof expected_obj, "%f",
                          static_cast<double>(model.residual_norm));
            EXPECT_EQ(last_obj, expected_obj);
            EXPECT_EQ(std::regex_replace(printed, line, ""), "") << "only SP's lines";
            if (c.K == 1)
                EXPECT_EQ(lines, 1);
            else
                EXPECT_GT(lines, 1);
        }
    }
}

}  // namespace
