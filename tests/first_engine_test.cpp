// The first edition's engine: its double-intermediate kernels, its normal-
// equations refit, its model with the model file and the forced OMP_CON run,
// and its OMP_CON, SP/COSOMP and IHT.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "editions/first/conjugate_gradient_solver.hpp"
#include "editions/first/data_layer.hpp"
#include "editions/first/float_vector_ops.hpp"
#include "editions/first/solver_model.hpp"
#include "engine/types.hpp"
#include "tests/planted_codes.hpp"
#include "tests/row_set.hpp"

namespace {

using first::feature_node;
using testing_codes::gaussian_unit_rows;
using testing_codes::orthonormal_rows;
using testing_codes::signals_of;
using testing_codes::synthesize;
using testing_rows::row_set;
using testing_rows::rows_t;

std::uint32_t bits_of(float x) {
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Rounds a double to float at a store, as the kernels do.
float stored(double x) { return static_cast<float>(x); }

std::vector<float> random_floats(std::mt19937& rng, int n) {
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    std::vector<float> v(n);
    for (float& x : v) x = value(rng);
    return v;
}

// A code as (atom, value) pairs with the first edition's double values.
using code_t = std::vector<feature_node>;

// The nodes of `solution` before its terminator, sorted by atom.
code_t sorted_code(const std::vector<feature_node>& solution) {
    code_t code;
    for (const feature_node& node : solution) {
        if (node.index == -1) break;
        code.push_back(node);
    }
    std::sort(code.begin(), code.end(),
              [](const feature_node& a, const feature_node& b) { return a.index < b.index; });
    return code;
}

void expect_code_near(const code_t& got, const code_t& want, double tolerance) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t t = 0; t < want.size(); ++t) {
        EXPECT_EQ(got[t].index, want[t].index) << "entry " << t;
        EXPECT_NEAR(got[t].value, want[t].value, tolerance) << "entry " << t;
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string temp_path(const std::string& name) { return ::testing::TempDir() + name; }

// ---- kernels ----

TEST(FirstKernels, AxpyRoundsOnlyWhenItStores) {
    // s*a = 1 + 2^-11 + 2^-24 is exact in double; float arithmetic would round
    // it to 1 + 2^-11 before adding -1.
    const float s = 1.0f + std::ldexp(1.0f, -12);
    const float a = s;
    float out = -1.0f;
    first::float_vector_ops ops;
    ops.axpy(&out, &a, s, 1);
    EXPECT_EQ(out, std::ldexp(1.0f, -11) + std::ldexp(1.0f, -24));
    EXPECT_NE(out, std::ldexp(1.0f, -11));
}

TEST(FirstKernels, RowProductsUseInterleavedLanesAndOneRoundingPerStore) {
    // For m rows, lane k holds the terms k, k + 4, ... of the blocked part
    // (steps while i + 4 < m), each addition of an exact double product
    // rounded once; the lanes are combined in double and rounded once; the
    // tail adds product + sum, rounded once each.
    const auto oracle = [](const std::vector<double>& terms) {
        const int m = static_cast<int>(terms.size());
        float lane[4] = {0, 0, 0, 0};
        int i = 0;
        for (; i + 4 < m; i += 4)
            for (int k = 0; k < 4; ++k) lane[k] = stored(double(lane[k]) + terms[i + k]);
        float sum = stored(((double(lane[0]) + lane[1]) + lane[2]) + lane[3]);
        for (; i < m; ++i) sum = stored(terms[i] + double(sum));
        return sum;
    };
    // The same order in float arithmetic, which the first edition must not use.
    const auto float_order = [](const std::vector<double>& terms) {
        const int m = static_cast<int>(terms.size());
        float lane[4] = {0, 0, 0, 0};
        int i = 0;
        for (; i + 4 < m; i += 4)
            for (int k = 0; k < 4; ++k) lane[k] = lane[k] + stored(terms[i + k]);
        float sum = ((lane[0] + lane[1]) + lane[2]) + lane[3];
        for (; i < m; ++i) sum = stored(terms[i]) + sum;
        return sum;
    };

    std::mt19937 rng(17);
    first::float_vector_ops ops;
    int differs_from_float = 0;
    for (int m : {4, 9, 12}) {
        for (int trial = 0; trial < 200; ++trial) {
            SCOPED_TRACE("m=" + std::to_string(m) + " trial " + std::to_string(trial));
            const int n = 3;
            rows_t data(m);
            for (auto& row : data) row = random_floats(rng, n);
            std::vector<const float*> rows;
            for (auto& row : data) rows.push_back(row.data());
            const std::vector<float> x = random_floats(rng, m);
            std::vector<feature_node> nodes(m);
            std::uniform_real_distribution<double> weight(-2.0, 2.0);
            for (int i = 0; i < m; ++i) nodes[i] = {i, weight(rng)};

            std::vector<float> by_x(n), by_nodes(n);
            ops.combine_rows(by_x.data(), rows.data(), x.data(), m, n);
            ops.combine_rows_by_nodes(by_nodes.data(), rows.data(), nodes.data(), m, n);
            for (int j = 0; j < n; ++j) {
                std::vector<double> tx(m), tn(m);
                for (int i = 0; i < m; ++i) {
                    tx[i] = double(data[i][j]) * x[i];
                    tn[i] = double(data[i][j]) * nodes[i].value;
                }
                EXPECT_EQ(bits_of(by_x[j]), bits_of(oracle(tx))) << "combine_rows j=" << j;
                EXPECT_EQ(bits_of(by_nodes[j]), bits_of(oracle(tn))) << "by nodes j=" << j;
                if (bits_of(oracle(tx)) != bits_of(float_order(tx))) ++differs_from_float;
            }

            // dot_rows sums a row exactly as dot does, over m columns.
            const std::vector<float> row = random_floats(rng, m);
            const float* row_pointer = row.data();
            float correlation = 0;
            ops.dot_rows(&correlation, &row_pointer, x.data(), 1, m);
            std::vector<double> terms(m);
            for (int i = 0; i < m; ++i) terms[i] = double(row[i]) * x[i];
            EXPECT_EQ(bits_of(correlation), bits_of(oracle(terms)));
            EXPECT_EQ(bits_of(ops.dot(row.data(), x.data(), m)), bits_of(correlation));
        }
    }
    // The cases do tell the two arithmetics apart.
    EXPECT_GT(differs_from_float, 50);
}

TEST(FirstKernels, NormsAndNodeValuesStayDouble) {
    first::float_vector_ops ops;
    const float v[2] = {3.0f, 4.0f};
    EXPECT_EQ(ops.norm2(v, 2), 5.0);
    // sqrt(2) is returned as the double square root of the float 2.
    const float ones[2] = {1.0f, 1.0f};
    EXPECT_EQ(ops.norm2(ones, 2), std::sqrt(2.0));
    EXPECT_NE(ops.norm2(ones, 2), double(std::sqrt(2.0f)));

    feature_node node{4, 1.0};
    const float tenth = 0.1f;
    ops.node_add(&node, &tenth, 1);
    EXPECT_EQ(node.value, 1.0 + double(0.1f));
    EXPECT_NE(node.value, double(1.0f + 0.1f));
    EXPECT_EQ(node.index, 4);

    // Empty reductions give 0 with every lane cleared.
    ops.acc[0] = ops.acc[1] = ops.acc[2] = ops.acc[3] = 7.0f;
    EXPECT_EQ(ops.dot(v, v, 0), 0.0f);
    for (float lane : ops.acc) EXPECT_EQ(lane, 0.0f);
}

// ---- normal-equations refit ----

struct refit_problem {
    rows_t data;
    std::vector<const float*> rows;
    std::vector<float> y, rhs;
    int n, dim;
};

refit_problem make_refit_problem(rows_t data, std::vector<float> y) {
    refit_problem p{std::move(data), {}, std::move(y), {}, 0, 0};
    p.n = static_cast<int>(p.data.size());
    p.dim = static_cast<int>(p.y.size());
    for (auto& row : p.data) p.rows.push_back(row.data());
    p.rhs.resize(p.n);
    first::float_vector_ops ops;
    ops.dot_rows(p.rhs.data(), p.rows.data(), p.y.data(), p.n, p.dim);
    return p;
}

TEST(FirstRefit, StartBelowEpsMakesNoUpdate) {
    // An exact integer fit: x = (2, -1) solves it, so ||r|| = 0 < eps at once.
    refit_problem p = make_refit_problem({{1, 0, 2, 1}, {0, 1, 1, -1}}, {2, -1, 3, 3});
    std::vector<feature_node> nodes = {{5, 2.0}, {8, -1.0}, {-1, 0.0}};
    const std::vector<feature_node> before = nodes;
    first::conjugate_gradient_solver cg(2, p.dim);
    cg.solve_normal_equations(p.rows.data(), p.rhs.data(), nodes.data(), 2, p.dim, 0.001);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(nodes[i].index, before[i].index);
        EXPECT_EQ(nodes[i].value, before[i].value);
    }
    // A start away from it converges to it.
    nodes[0].value = 0;
    nodes[1].value = 0;
    cg.solve_normal_equations(p.rows.data(), p.rhs.data(), nodes.data(), 2, p.dim, 1e-6);
    EXPECT_NEAR(nodes[0].value, 2.0, 1e-5);
    EXPECT_NEAR(nodes[1].value, -1.0, 1e-5);
}

TEST(FirstRefit, MakesAtMostFiveHundredUpdates) {
    // Fifty diagonal atoms whose squared norms span six decades, with an
    // unreachable tolerance: every update still moves x, so the result shows
    // how many updates were made.
    const int n = 50;
    rows_t data(n, std::vector<float>(n, 0.0f));
    for (int i = 0; i < n; ++i) data[i][i] = stored(std::pow(10.0, -3.0 * i / n));
    refit_problem p = make_refit_problem(data, std::vector<float>(n, 1.0f));

    const auto solve_with_cap = [&](int cap) {
        first::conjugate_gradient_solver cg(n, n);
        if (cap > 0) cg.max_iterations = cap;
        std::vector<feature_node> nodes(n + 1, feature_node{0, 0.0});
        cg.solve_normal_equations(p.rows.data(), p.rhs.data(), nodes.data(), n, n, 1e-30);
        std::vector<double> x(n);
        for (int i = 0; i < n; ++i) x[i] = nodes[i].value;
        return x;
    };
    EXPECT_EQ(first::conjugate_gradient_solver(1, 1).max_iterations, 500);
    EXPECT_EQ(first::conjugate_gradient_solver(1, 1, 7).max_iterations, 500);
    const std::vector<double> by_default = solve_with_cap(0);
    EXPECT_EQ(by_default, solve_with_cap(500));
    EXPECT_NE(by_default, solve_with_cap(499));  // the 500th update was made
    EXPECT_NE(by_default, solve_with_cap(501));  // and would not have been the last
}

// ---- the model ----

// Ten identity atoms of length 10 and the signals 0.5*e3 and 0.
struct identity_fixture {
    row_set atoms{rows_t(10, std::vector<float>(10, 0.0f))};
    row_set signals{rows_t(2, std::vector<float>(10, 0.0f))};
    identity_fixture() {
        for (int a = 0; a < 10; ++a) atoms.data[a][a] = 1.0f;
        signals.data[0][3] = 0.5f;
    }
};

const char* const identity_model_file =
    "solver_type OMP_CON\n"
    "alpha_matrix_rows 2\n"
    "alpha_matrix_cols 10\n"
    "0 3:0.5000000000000000 -1:0.0000000000000000 \n"
    "1 -1:0.0000000000000000 \n";

TEST(FirstModel, ModelFileAndTranscriptOfTheIdentityFixture) {
    identity_fixture f;
    const std::string path = temp_path("first_model_identity");
    std::remove(path.c_str());
    ::testing::internal::CaptureStdout();
    {
        first::solver_model model(f.atoms.array, 10, 10, f.signals.array, 2, 2, first::OMP_CON,
                                  path.c_str());
        model.solve_all_signals();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "iteration = 0,norm resedual = 0.500000!\n"
              "iteration = 1,norm resedual = 0.000000!\n"
              "OMP finished!\n"
              "iteration = 0,norm resedual = 0.000000!\n"
              "OMP finished!\n");
    EXPECT_EQ(read_file(path), identity_model_file);
}

TEST(FirstModel, EveryTypeRunsOmpConAndWritesItsFile) {
    // Types without a routine, and IHT whose workspace lacks OMP_CON's
    // arrays, still run OMP_CON and record it.
    identity_fixture f;
    const std::string path = temp_path("first_model_types");
    for (int type : {0, 1, 2, 3, 4, 5, 7, 11, 15, -1, 99}) {
        SCOPED_TRACE("type " + std::to_string(type));
        std::remove(path.c_str());
        ::testing::internal::CaptureStdout();
        {
            first::solver_model model(f.atoms.array, 10, 10, f.signals.array, 2, 2, type,
                                      path.c_str());
            model.solve_all_signals();
        }
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(read_file(path), identity_model_file);
    }
}

TEST(FirstModel, UnrunModelWritesEmptyRowsUnderItsTypeName) {
    identity_fixture f;
    const std::string path = temp_path("first_model_unrun");
    for (const auto& [type, name] : std::vector<std::pair<int, std::string>>{
             {first::IHT, "IHT"}, {first::TruncatedL1, "TruncatedL1"}, {12, ""}, {-3, ""}}) {
        std::remove(path.c_str());
        { first::solver_model model(f.atoms.array, 10, 10, f.signals.array, 2, 3, type, path.c_str()); }
        EXPECT_EQ(read_file(path), "solver_type " + name +
                                       "\nalpha_matrix_rows 2\nalpha_matrix_cols 10\n"
                                       "0 -1:0.0000000000000000 \n1 -1:0.0000000000000000 \n");
    }
    // A null name writes no file.
    std::remove(path.c_str());
    { first::solver_model model(f.atoms.array, 10, 10, f.signals.array, 2, 3, 1, nullptr); }
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST(FirstModel, RowsKeepRepeatsUnsortedAndHoldKAboveTheAtomCount) {
    // Two atoms that cannot span y: every OMP_CON iteration after the second
    // picks one of them again, so K = 5 gives five nodes over two atoms.
    row_set atoms(rows_t{{1, 0, 0}, {0.6f, 0.8f, 0}});
    row_set signals(rows_t{{0.2f, 1.0f, 2.0f}});
    first::solver_model model(atoms.array, 3, 2, signals.array, 1, 5, first::OMP_CON, nullptr);
    ::testing::internal::CaptureStdout();
    model.solve_all_signals();
    const std::string transcript = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(transcript.begin(), transcript.end(), '\n'), 6);

    const feature_node* row = model.result_rows[0];
    std::vector<int> atoms_in_order;
    for (const feature_node* node = row; node->index != -1; ++node)
        atoms_in_order.push_back(node->index);
    ASSERT_EQ(atoms_in_order.size(), 5u);
    EXPECT_EQ(atoms_in_order[0], 1);  // the one closer to y comes first: unsorted
    EXPECT_EQ(atoms_in_order[1], 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(row[i].index, model.solution[i].index);

    // store_solution_row stays within its rows.
    model.row_slot = 1;
    model.store_solution_row();
    model.row_slot = 0;
    model.solution[0].index = -1;
    model.store_solution_row();
    EXPECT_EQ(model.result_rows[0][0].index, -1);
}

TEST(FirstModel, ZeroAndNegativeKGiveEmptyCodes) {
    identity_fixture f;
    for (int K : {0, -4}) {
        first::solver_model model(f.atoms.array, 10, 10, f.signals.array, 2, K, first::SP, nullptr);
        ::testing::internal::CaptureStdout();
        model.solve_all_signals();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "OMP finished!\nOMP finished!\n");
        EXPECT_EQ(model.result_rows[0][0].index, -1);
        EXPECT_EQ(model.result_rows[1][0].index, -1);
        for (int type : {first::SP, first::COSOMP}) {
            model.solve_signal(f.signals.data[0].data(), type);
            EXPECT_EQ(model.solution[0].index, -1);
        }
    }
    // A K whose row length (K + 1) leaves the int range is refused before
    // anything is allocated.
    EXPECT_THROW(first::solver_model(f.atoms.array, 10, 10, f.signals.array, 2, INT_MAX,
                                     first::OMP_CON, nullptr),
                 std::length_error);
}

TEST(FirstModel, ZeroAtomStartsFromZeroNotNaN) {
    // y is orthogonal to every atom, so every correlation is 0 and the heap's
    // unfilled slot names atom 0, which is all zeros: its start coefficient
    // <d, y> / <d, d> would be 0/0, and the refit cannot mend a NaN.
    row_set atoms(rows_t{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    row_set signals(rows_t{{0, 0, 1}});
    const std::string path = temp_path("first_model_zero_atom");
    std::remove(path.c_str());
    ::testing::internal::CaptureStdout();
    {
        first::solver_model model(atoms.array, 3, 3, signals.array, 1, 2, first::OMP_CON,
                                  path.c_str());
        model.solve_all_signals();
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(path),
              "solver_type OMP_CON\nalpha_matrix_rows 1\nalpha_matrix_cols 3\n"
              "0 0:0.0000000000000000 0:0.0000000000000000 -1:0.0000000000000000 \n");

    // SP and COSOMP take the same start for their first K atoms.
    for (int type : {first::SP, first::COSOMP}) {
        SCOPED_TRACE("type " + std::to_string(type));
        first::solver_model model(atoms.array, 3, 3, signals.array, 1, 1, type, nullptr);
        model.solve_signal(signals.data[0].data(), type);
        EXPECT_EQ(model.solution[0].index, 0);
        EXPECT_EQ(model.solution[0].value, 0.0);
        EXPECT_EQ(model.solution[1].index, -1);
    }
}

// ---- selection ----

TEST(FirstSelection, HeapKeepsMagnitudesAndKeepLargestWritesOnlyIndices) {
    identity_fixture f;
    first::solver_model model(f.atoms.array, 10, 10, f.signals.array, 2, 2, 1, nullptr);
    std::vector<sparse::heap_entry> heap(3, sparse::heap_entry{0, 0.0});
    model.top_k_heap_insert(heap.data(), -5.0, 2, 7);
    EXPECT_EQ(heap[0].index, 0);  // -5 entered and sank below the empty slot
    EXPECT_EQ(heap[1].index, 7);
    EXPECT_EQ(heap[1].value, 5.0);
    model.top_k_heap_insert(heap.data(), std::nan(""), 2, 9);
    EXPECT_EQ(heap[0].index, 0);

    std::vector<feature_node> nodes = {{4, 0.1}, {7, -2.0}, {9, 1.5}};
    const std::vector<feature_node> before = nodes;
    int out[3] = {11, 11, 11};
    model.keep_largest(nodes.data(), out, 2, 3);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[1], 7);
    EXPECT_EQ(out[2], -1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(nodes[i].value, before[i].value);

    // select_atoms: scores 3, -5, 5, 1 with K = 2 give [2, 1] in heap order.
    row_set four(rows_t{{3, 0}, {-5, 0}, {5, 0}, {1, 0}});
    const float r[2] = {1, 0};
    int chosen[3];
    model.select_atoms(four.array, r, chosen, 2);
    EXPECT_EQ(chosen[0], 2);
    EXPECT_EQ(chosen[1], 1);
    EXPECT_EQ(chosen[2], -1);

    int changes[4] = {5, 5, 5, 5};
    const int a[] = {1, 4, -1}, b[] = {4, 6, -1};
    EXPECT_EQ(model.support_changes(changes, a, b, 8), 0);
    EXPECT_EQ(changes[0], -1);
}

// ---- pursuits ----

TEST(FirstPursuits, OmpConAndSpRecoverPlantedCodes) {
    const int n_atoms = 96, dim = 48, K = 4;
    const rows_t dictionary = gaussian_unit_rows(n_atoms, dim, 3);
    row_set atoms(dictionary);
    const std::vector<code_t> codes = testing_codes::planted_codes<feature_node>(6, K, n_atoms, 8);
    row_set signals(signals_of(dictionary, codes));

    ::testing::internal::CaptureStdout();
    {
        first::solver_model model(atoms.array, dim, n_atoms, signals.array, 6, K, first::OMP_CON,
                                  nullptr);
        model.solve_all_signals();
        for (int s = 0; s < 6; ++s) {
            SCOPED_TRACE("OMP_CON signal " + std::to_string(s));
            code_t row;
            for (const feature_node* node = model.result_rows[s]; node->index != -1; ++node)
                row.push_back(*node);
            std::vector<feature_node> terminated = row;
            terminated.push_back({-1, 0.0});
            expect_code_near(sorted_code(terminated), codes[s], 1e-3);
        }
    }
    for (int type : {first::SP, first::COSOMP}) {
        first::solver_model model(atoms.array, dim, n_atoms, signals.array, 6, K, type, nullptr);
        for (int s = 0; s < 6; ++s) {
            SCOPED_TRACE("type " + std::to_string(type) + " signal " + std::to_string(s));
            model.solve_signal(signals.data[s].data(), type);
            EXPECT_EQ(model.solution[K].index, -1);  // exactly K kept atoms
            expect_code_near(sorted_code(model.solution), codes[s], 1e-3);
        }
    }
    const std::string transcript = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(transcript.find("iteration = 0,norm resedual = "), 0u);
}

TEST(FirstPursuits, SpAndCosompAgreeAndStopWithinOneHundredIterations) {
    // Noise keeps the residual above 0.001, so only the change test or the
    // cap ends the run; the code is K atoms either way.
    const int n_atoms = 40, dim = 20, K = 5;
    row_set atoms(gaussian_unit_rows(n_atoms, dim, 21));
    std::mt19937 rng(4);
    row_set signals(rows_t{random_floats(rng, dim)});
    first::solver_model sp(atoms.array, dim, n_atoms, signals.array, 1, K, first::SP, nullptr);
    first::solver_model cosomp(atoms.array, dim, n_atoms, signals.array, 1, K, first::COSOMP,
                               nullptr);
    ::testing::internal::CaptureStdout();
    sp.solve_signal(signals.data[0].data(), first::SP);
    cosomp.solve_signal(signals.data[0].data(), first::COSOMP);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // SP prints nothing here
    for (int i = 0; i <= K; ++i) {
        EXPECT_EQ(sp.solution[i].index, cosomp.solution[i].index);
        EXPECT_EQ(sp.solution[i].value, cosomp.solution[i].value);
    }
    EXPECT_EQ(sp.solution[K].index, -1);
    EXPECT_GT(sp.residual_norm, 0.001);
}

TEST(FirstPursuits, IhtRecoversCodesOnAnOrthonormalDictionary) {
    const int dim = 16, K = 3;
    const rows_t basis = orthonormal_rows(dim, 6);
    row_set atoms(basis);
    const code_t code = {{2, 1.5}, {7, -1.25}, {11, 1.0}};
    row_set signals(rows_t{synthesize(basis, code)});
    first::solver_model model(atoms.array, dim, dim, signals.array, 1, K, first::IHT, nullptr);
    ::testing::internal::CaptureStdout();
    model.solve_signal(signals.data[0].data(), first::IHT);
    const std::string transcript = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(transcript.find("Iter = 1, norm_resedual ="), 0u);
    EXPECT_EQ(model.solution[K].index, -1);
    expect_code_near(sorted_code(model.solution), code, 1e-5);
    EXPECT_LT(model.residual_norm, 0.001);

    // K above the atom count fills the extra places with atom 0 and stays
    // within its arrays.
    first::solver_model wide(atoms.array, dim, dim, signals.array, 1, dim + 3, first::IHT,
                             nullptr);
    ::testing::internal::CaptureStdout();
    wide.solve_signal(signals.data[0].data(), first::IHT);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(wide.solution[dim + 3].index, -1);
    for (int i = 0; i < dim + 3; ++i) EXPECT_GE(wide.solution[i].index, 0);
}

// ---- the double-valued data layer ----

TEST(FirstDataLayer, SparseReaderKeepsValuesAsDoubles) {
    const std::string path = temp_path("first_sparse_1e300");
    std::ofstream(path) << "1 3:1e300\n1 2:0.1 5:-2\n";
    first::feature_node** rows = nullptr;
    int count = 0;
    ASSERT_EQ(sparse::read_sparse_file(path.c_str(), &rows, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(rows[0][0].index, 3);
    EXPECT_EQ(rows[0][0].value, 1e300);
    EXPECT_EQ(rows[1][0].value, 0.1);  // the double nearest 0.1, not the float
    EXPECT_EQ(rows[1][1].value, -2.0);
    EXPECT_EQ(rows[1][2].index, -1);
    std::free(rows[0]);  // the node block, then the row table
    std::free(rows);

    // The reference's float nodes read the same line as an infinity.
    sparse::feature_node** float_rows = nullptr;
    ASSERT_EQ(sparse::read_sparse_file(path.c_str(), &float_rows, &count), 0);
    EXPECT_TRUE(std::isinf(float_rows[0][0].value));
    std::free(float_rows[0]);
    std::free(float_rows);
}

TEST(FirstDataLayer, DoubleWeightsMeetFloatRowsInDouble) {
    // A weight 0.1 (double) times a coordinate 3 (float) is the float nearest
    // 0.1 * 3 computed in double, not 0.1f * 3 rounded in float.
    const float coordinate = 3.0f;
    const float* row = &coordinate;
    const first::feature_node weight{0, 0.1};
    float out = 0;
    sparse::rows_combine_nodes(&row, &out, &weight, 1, 1);
    EXPECT_EQ(out, static_cast<float>(0.1 * 3.0));
    sparse::rows_combine_nodes_by_column(&row, &out, &weight, 1, 1);
    EXPECT_EQ(out, static_cast<float>(0.1 * 3.0));

    // Each term is added as one double expression, rounded once: with a
    // running sum of -1 and the product (1 + 2^-12)^2, float arithmetic would
    // round the product first and lose the 2^-24.
    const float s = 1.0f + std::ldexp(1.0f, -12);
    const float column_0 = -1.0f, column_1 = s;
    const float* two_rows[2] = {&column_0, &column_1};
    const first::feature_node weights[2] = {{0, 1.0}, {1, double(s)}};
    for (auto combine : {&sparse::rows_combine_nodes<first::feature_node>,
                         &sparse::rows_combine_nodes_by_column<first::feature_node>}) {
        combine(two_rows, &out, weights, 2, 1);
        EXPECT_EQ(out, std::ldexp(1.0f, -11) + std::ldexp(1.0f, -24));
    }

    // nodes_add_vector keeps the sum in double; the node heap stores the
    // offered float widened.
    first::feature_node node{0, 1.0};
    const float tenth = 0.1f;
    sparse::nodes_add_vector(&node, &tenth, 1);
    EXPECT_EQ(node.value, 1.0 + double(0.1f));
    first::feature_node heap[2] = {{0, 0.0}, {0, 0.0}};
    sparse::node_heap_insert(heap, 5.0f, 2, 4);
    EXPECT_EQ(heap[1].index, 4);
    EXPECT_EQ(heap[1].value, 5.0);
}

TEST(FirstDataLayer, ProjectionsAndVotesUseDoubleValues) {
    // Projection rows {1: 0.1} and {2: 0.1} of the point (3, 4): before the
    // normalisation the coordinates are the floats nearest 0.1 * 3 and
    // 0.1 * 4 computed in double.
    first::feature_node row_0[] = {{1, 0.1}, {-1, 0.0}};
    first::feature_node row_1[] = {{2, 0.1}, {-1, 0.0}};
    first::feature_node* matrix[] = {row_0, row_1};
    first::feature_node* const* projections[] = {matrix};
    row_set points(rows_t{{3.0f, 4.0f}});
    const auto sets = sparse::project_point_array(projections, points.array, 1, 1, 2);
    const float raw[2] = {static_cast<float>(0.1 * 3.0), static_cast<float>(0.1 * 4.0)};
    const float norm = static_cast<float>(sparse::vector_norm2(raw, 2));
    EXPECT_EQ(sets[0].rows[0][0], raw[0] / norm);
    EXPECT_EQ(sets[0].rows[0][1], raw[1] / norm);

    // A number found five times gets the double 5.0; unfilled places keep
    // their placeholders {j, 0.0}.
    const int list[] = {7, 7, 7, 7, 7};
    const int* lists[] = {list};
    const int lengths[] = {5};
    first::feature_node ranked[3];
    sparse::rank_by_votes(ranked, lists, lengths, 1, 3);
    int with_seven = 0;
    for (int j = 0; j < 3; ++j) {
        if (ranked[j].index == 7) {
            EXPECT_EQ(ranked[j].value, 5.0);
            ++with_seven;
        } else {
            EXPECT_EQ(ranked[j].value, 0.0);  // a placeholder, moved by the heap
            EXPECT_LT(ranked[j].index, 3);
        }
    }
    EXPECT_EQ(with_seven, 1);
}

}  // namespace
