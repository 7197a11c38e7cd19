// The seventh edition's block pursuits: the stop rule, the batch run's merge
// and count, planted recovery and degenerate signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "editions/seventh/seventh_model.hpp"
#include "host/test_host.hpp"
#include "tests/planted_codes.hpp"
#include "tests/row_set.hpp"

namespace {

using sparse::feature_node;
using sparse::solver_parameter;
using testing_rows::row_set;
using testing_codes::gaussian_unit_rows;
using testing_rows::rows_t;

TEST(SeventhBlockPursuits, ChangeStopRule) {
    struct case_t {
        int t;
        float change, first_before;
        bool stops;
        float first_after;
    };
    const std::vector<case_t> cases = {
        {0, 5.0f, 0.0f, false, 0.0f},    // pass 0 neither tests nor sets
        {1, 10.0f, 0.0f, false, 10.0f},  // pass 1 sets the first change
        {1, 0.01f, 3.0f, false, 0.01f},  // ... and never stops
        {2, 0.05f, 10.0f, true, 10.0f},  // below 1 % of it: stop
        {2, 0.2f, 10.0f, false, 10.0f},
        {7, 0.0f, 0.0f, false, 0.0f},  // a first change of 0 never stops
        {3, NAN, 10.0f, false, 10.0f},  // NaN never stops
    };
    for (const auto& c : cases) {
        float first = c.first_before;
        EXPECT_EQ(seventh::solver_model::change_stops(c.t, c.change, first), c.stops) << c.t;
        EXPECT_EQ(first, c.first_after);
    }
}

struct batch_result {
    int total;
    std::vector<std::vector<feature_node>> codes;
    std::string printed;
};

batch_result run_model(const rows_t& atoms, const rows_t& signals, int type, int K, int n_group) {
    row_set a(atoms), s(signals);
    solver_parameter p{};
    p.solver_type = type;
    p.K = K;
    p.n_group = n_group;
    p.n_iter = 100;
    p.e = 1e-5;
    p.e_inner = 1e-5;
    p.C = 100;
    test_host::clear_printed();
    batch_result out;
    {
        seventh::solver_model model(a.array, a.dim(), a.count(), s.array, s.count(), &p);
        out.total = model.solve_all_signals();
        for (int i = 0; i < s.count(); ++i) {
            out.codes.emplace_back();
            for (const feature_node* n = model.result_rows[i]; n->index != -1; ++n)
                out.codes.back().push_back(*n);
        }
    }
    out.printed = test_host::printed();
    return out;
}

// One block (dim 150) leaves BP_GMP no block to correlate on: every candidate
// is atom 0, and the merged code is atom 0 alone with its projection.
TEST(SeventhBlockPursuits, OneBlockMergesEverythingIntoAtomZero) {
    const rows_t atoms = gaussian_unit_rows(20, 150, 1), signals = gaussian_unit_rows(4, 150, 2);
    const batch_result r = run_model(atoms, signals, seventh::BP_GMP, 2, 3);
    EXPECT_EQ(r.total, 4);
    for (std::size_t i = 0; i < signals.size(); ++i) {
        ASSERT_EQ(r.codes[i].size(), 1u);
        EXPECT_EQ(r.codes[i][0].index, 0);
        double projection = 0;
        for (int j = 0; j < 150; ++j) projection += double(atoms[0][j]) * signals[i][j];
        EXPECT_NEAR(r.codes[i][0].value, projection, 1e-4);
    }
    EXPECT_NE(r.printed.find("OMP iterations = "), std::string::npos);
}

TEST(SeventhBlockPursuits, RecoversPlantedBlockSparseCodes) {
    const int dim = 400, n_atoms = 300, B = 3, n_signals = 6;
    const rows_t atoms = gaussian_unit_rows(n_atoms, dim, 3);
    std::mt19937 rng(4);
    rows_t signals(n_signals, std::vector<float>(dim, 0.0f));
    std::vector<std::vector<int>> support(n_signals);
    for (int i = 0; i < n_signals; ++i) {
        while (static_cast<int>(support[i].size()) < B) {
            const int a = static_cast<int>(rng() % n_atoms);
            if (std::find(support[i].begin(), support[i].end(), a) == support[i].end())
                support[i].push_back(a);
        }
        for (int k = 0; k < B; ++k)
            for (int j = 0; j < dim; ++j) signals[i][j] += (2.0f + k) * atoms[support[i][k]][j];
    }
    for (int type : {seventh::OMP_GROUP, seventh::P_GMP, seventh::BP_GMP, seventh::CBP_GMP}) {
        SCOPED_TRACE(type);
        const batch_result r = run_model(atoms, signals, type, B, 6);
        for (int i = 0; i < n_signals; ++i) {
            std::vector<double> code(n_atoms, 0.0);
            for (const auto& n : r.codes[i]) code[n.index] += n.value;
            for (int k = 0; k < B; ++k) EXPECT_NEAR(code[support[i][k]], 2.0 + k, 1e-4);
            double rest = 0;
            for (int a = 0; a < n_atoms; ++a)
                if (std::find(support[i].begin(), support[i].end(), a) == support[i].end())
                    rest = std::max(rest, std::fabs(code[a]));
            EXPECT_LT(rest, 1e-4);
        }
    }
}

// A zero signal and one orthogonal to every atom end with an empty code,
// never NaN, while the other signals of the batch are coded.
TEST(SeventhBlockPursuits, ZeroAndOrthogonalSignalsGiveEmptyCodes) {
    const int dim = 400;
    rows_t atoms = gaussian_unit_rows(30, dim, 5);
    for (auto& row : atoms) row[dim - 1] = 0.0f;
    rows_t signals = gaussian_unit_rows(3, dim, 6);
    std::fill(signals[0].begin(), signals[0].end(), 0.0f);
    std::fill(signals[1].begin(), signals[1].end(), 0.0f);
    signals[1][dim - 1] = 1.0f;  // orthogonal to every atom
    for (int type : {seventh::OMP_GROUP, seventh::P_GMP, seventh::BP_GMP, seventh::CBP_GMP}) {
        SCOPED_TRACE(type);
        const batch_result r = run_model(atoms, signals, type, 2, 6);
        EXPECT_TRUE(r.codes[0].empty());
        EXPECT_TRUE(r.codes[1].empty());
        EXPECT_FALSE(r.codes[2].empty());
        for (const auto& n : r.codes[2]) EXPECT_TRUE(std::isfinite(n.value));
    }
    // ECMP keeps every value finite on both.
    const batch_result e = run_model(atoms, signals, seventh::ECMP, 2, 6);
    for (const auto& code : e.codes)
        for (const auto& n : code) EXPECT_TRUE(std::isfinite(n.value));
}

// More candidates than a row holds, K or n_group of zero or less: every code
// is empty and nothing is written out of bounds (a sanitizer run checks it).
TEST(SeventhBlockPursuits, SizingEdges) {
    const rows_t atoms = gaussian_unit_rows(5, 100, 7), signals = gaussian_unit_rows(2, 100, 8);
    struct case_t {
        int K, n_group;
        bool empty;
    };
    for (const case_t c : {case_t{0, 6, true}, case_t{3, 0, true}, case_t{-2, -3, true},
                           case_t{101, 6, true}, case_t{1, 6, false}, case_t{8, 6, false}}) {
        SCOPED_TRACE(c.K);
        for (int type : {seventh::P_GMP, seventh::BP_GMP, seventh::CBP_GMP}) {
            const batch_result r = run_model(atoms, signals, type, c.K, c.n_group);
            for (const auto& code : r.codes) {
                EXPECT_EQ(code.empty(), c.empty) << type;
                for (const auto& n : code) EXPECT_TRUE(n.index >= 0 && n.index < 5);
            }
        }
    }
}

}  // namespace

namespace {

// The changed group solvers' parameter writes and always-printed lines.
TEST(SeventhGroupSolvers, ParameterWritesAndMessages) {
    const int dim = 128;
    const rows_t atoms = gaussian_unit_rows(60, dim, 9), signals = gaussian_unit_rows(1, dim, 10);
    row_set a(atoms), s(signals);
    struct case_t {
        int type, n_iter;
        double C;
        std::vector<std::string> lines;
    };
    const std::vector<case_t> cases = {
        {seventh::OMP_GROUP, 5, 10000.0 / dim, {"OMP iterations = "}},
        {seventh::P_GMP, 100, 10000.0 / dim, {"OMP iterations = "}},
        {seventh::CMP, 100, 1000.0 / dim, {}},
        {seventh::ECMP, 100, 1000.0 / dim, {"ECMP objective = ", "ECMP iterations = "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        solver_parameter p{};
        p.solver_type = c.type;
        p.K = 2;
        p.n_group = 3;
        p.n_iter = c.n_iter;
        p.e = 1e-5;
        p.e_inner = 1e-5;
        p.C = 100;
        test_host::clear_printed();
        seventh::solver_model model(a.array, dim, a.count(), s.array, 1, &p);
        model.solve_all_signals();
        EXPECT_DOUBLE_EQ(p.C, c.C);
        const std::string printed = test_host::printed();
        for (const auto& line : c.lines) EXPECT_NE(printed.find(line), std::string::npos) << printed;
        EXPECT_EQ(printed.find("t = "), std::string::npos) << "the inner solver prints nothing";
        EXPECT_EQ(printed.find("conjugate_solver iterations"), std::string::npos);
    }

    // ECMP with n_iter 20 runs no iteration: an empty code.
    solver_parameter p{};
    p.solver_type = seventh::ECMP;
    p.K = 2;
    p.n_group = 3;
    p.n_iter = 20;
    p.e = 1e-5;
    p.e_inner = 1e-5;
    test_host::clear_printed();
    seventh::solver_model model(a.array, dim, a.count(), s.array, 1, &p);
    EXPECT_EQ(model.solve_all_signals(), 0);
    EXPECT_NE(test_host::printed().find("ECMP iterations = 0\n"), std::string::npos);
}

}  // namespace

namespace {

int draw_zero() { return 0; }

// BP_GMP with the block order never shuffled (every draw 0: block 0 is the
// one block used at dim 200).
std::vector<std::vector<feature_node>> bp_gmp_unshuffled(const rows_t& atoms,
                                                         const rows_t& signals, int K,
                                                         int n_group) {
    row_set a(atoms), s(signals);
    solver_parameter p{};
    p.solver_type = seventh::BP_GMP;
    p.K = K;
    p.n_group = n_group;
    p.n_iter = 100;
    p.e = 1e-5;
    p.e_inner = 1e-5;
    p.C = 100;
    seventh::solver_model model(a.array, a.dim(), a.count(), s.array, s.count(), &p);
    model.draw_random = &draw_zero;
    model.solve_all_signals();
    std::vector<std::vector<feature_node>> codes(s.count());
    for (int i = 0; i < s.count(); ++i)
        for (const feature_node* n = model.result_rows[i]; n->index != -1; ++n)
            codes[i].push_back(*n);
    return codes;
}

// The identity dictionary at dim 200 (two blocks, BP_GMP correlates on block
// 0). Signal 1 = 3 e5 + 2 e7 with groups of 3: its candidates are 5, 7 and
// atom-0 placeholders, and the group is completed from candidates that score
// against this signal's own residual (a repeat of 5 or 7), never from atom 0,
// which the residual another signal left in the model would score. Its next
// pass, and signal 2's (3 e5 + 2 e150, whose rest lies outside block 0),
// find nothing to fill a group with: the signal stops with the groups it has.
// Each code is the same alone and in the batch.
TEST(SeventhBlockPursuits, GrowthStepUsesEachSignalsOwnResidual) {
    const int dim = 200;
    rows_t identity(dim, std::vector<float>(dim, 0.0f));
    for (int i = 0; i < dim; ++i) identity[i][i] = 1.0f;
    rows_t signals = gaussian_unit_rows(3, dim, 11);  // signal 0: dense
    std::fill(signals[1].begin(), signals[1].end(), 0.0f);
    signals[1][5] = 3.0f;
    signals[1][7] = 2.0f;
    std::fill(signals[2].begin(), signals[2].end(), 0.0f);
    signals[2][5] = 3.0f;
    signals[2][150] = 2.0f;

    struct case_t {
        int K, n_group, signal;
        std::vector<feature_node> code;
    };
    const std::vector<case_t> cases = {
        {3, 2, 1, {{5, 3.0f}, {7, 2.0f}}},
        {1, 1, 1, {{5, 3.0f}, {7, 2.0f}}},
        {1, 1, 2, {{5, 3.0f}}},
        {3, 2, 2, {{5, 3.0f}}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(::testing::Message() << "K " << c.K << ", n_group " << c.n_group
                                          << ", signal " << c.signal);
        const auto batch = bp_gmp_unshuffled(identity, signals, c.K, c.n_group);
        const auto alone = bp_gmp_unshuffled(identity, rows_t{signals[c.signal]}, c.K, c.n_group);
        for (const auto& code : {batch[c.signal], alone[0]}) {
            ASSERT_EQ(code.size(), c.code.size());
            for (std::size_t j = 0; j < code.size(); ++j) {
                EXPECT_EQ(code[j].index, c.code[j].index);
                EXPECT_NEAR(code[j].value, c.code[j].value, 1e-5);
            }
        }
        for (const auto& n : batch[0]) EXPECT_TRUE(std::isfinite(n.value));
    }
}

}  // namespace

namespace {

// The vote over the blocks: the count numbers of most votes, ties at the
// lowest kept count to the number seen first (lists in block order, each
// from its start); slots no number fills keep placeholders naming existing
// atoms (j mod n_atoms).
TEST(SeventhBlockPursuits, VoteTiesGoToTheNumberSeenFirst) {
    const rows_t atoms = gaussian_unit_rows(12, 200, 13), signals = gaussian_unit_rows(1, 200, 14);
    row_set a(atoms), s(signals);
    solver_parameter p{};
    p.solver_type = seventh::CBP_GMP;
    p.K = 1;
    p.n_group = 2;
    p.n_iter = 100;
    seventh::solver_model model(a.array, a.dim(), a.count(), s.array, s.count(), &p);
    struct case_t {
        std::vector<std::vector<int>> lists;  // one list of `count` numbers per block
        std::vector<std::pair<int, float>> kept;  // {atom, votes}, ascending atom
    };
    const std::vector<case_t> cases = {
        {{{5, 9}, {9, 7}, {7, 5}}, {{5, 2.0f}, {9, 2.0f}}},  // three-way tie
        {{{3, 4}, {4, 8}, {8, 1}}, {{4, 2.0f}, {8, 2.0f}}},
        {{{1, 2}, {3, 4}, {5, 6}}, {{1, 1.0f}, {2, 1.0f}}},
        {{{6, 2}, {3, 6}, {3, 11}}, {{3, 2.0f}, {6, 2.0f}}},
        {{{11, 11}, {11, 11}, {11, 11}}, {{1, 0.0f}, {11, 6.0f}}},  // placeholder 1
    };
    for (const case_t& c : cases) {
        model.n_blocks = static_cast<int>(c.lists.size());
        std::vector<const int*> lists;
        for (const auto& list : c.lists) lists.push_back(list.data());
        std::vector<feature_node> row(2);
        model.rank_by_votes(row.data(), lists.data(), 2);
        std::sort(row.begin(), row.end(),
                  [](const feature_node& x, const feature_node& y) { return x.index < y.index; });
        for (std::size_t j = 0; j < row.size(); ++j) {
            EXPECT_EQ(row[j].index, c.kept[j].first) << c.lists[0][0];
            EXPECT_EQ(row[j].value, c.kept[j].second) << c.lists[0][0];
        }
    }
    model.n_blocks = 2;  // as allocated, for the release of the workspace
}

// A negative n_iter sizes nothing: the changed group solvers and the block
// pursuits give well-formed codes (CMP and ECMP run no iteration: empty).
TEST(SeventhBlockPursuits, NegativeIterationCount) {
    const rows_t atoms = gaussian_unit_rows(40, 200, 15), signals = gaussian_unit_rows(2, 200, 16);
    row_set a(atoms), s(signals);
    for (int type : {seventh::OMP_GROUP, seventh::CMP, seventh::ECMP, seventh::P_GMP,
                     seventh::BP_GMP, seventh::CBP_GMP}) {
        SCOPED_TRACE(type);
        solver_parameter p{};
        p.solver_type = type;
        p.K = 2;
        p.n_group = 3;
        p.n_iter = -5;
        p.e = 1e-5;
        p.e_inner = 1e-5;
        seventh::solver_model model(a.array, a.dim(), a.count(), s.array, s.count(), &p);
        model.solve_all_signals();
        for (int i = 0; i < s.count(); ++i) {
            int length = 0;
            for (const feature_node* n = model.result_rows[i]; n->index != -1; ++n, ++length) {
                EXPECT_TRUE(n->index >= 0 && n->index < 40);
                EXPECT_TRUE(std::isfinite(n->value));
            }
            if (type == seventh::CMP || type == seventh::ECMP) {
                EXPECT_EQ(length, 0);
            } else {
                EXPECT_GT(length, 0);
            }
        }
    }
}

}  // namespace
