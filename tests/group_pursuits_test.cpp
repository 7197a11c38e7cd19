// The group pursuits CMP, OMP_CH, ECMP and OMP_PROX: planted recovery, the
// final pass of CMP and ECMP, the parameter-block write, the messages of one
// run through the plug-in entry, and the sizes and parameters at the edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "editions/second/second_model.hpp"
#include "editions/seventh/seventh_model.hpp"
#include "engine/third_model.hpp"
#include "gateway/third_gateway.hpp"
#include "host/test_host.hpp"
#include "tests/group_test_models.hpp"
#include "tests/host_matrices.hpp"

namespace {

using group_testing::gaussian_unit_rows;
using group_testing::group_parameters;
using group_testing::reference_model;
using sparse::feature_node;
using sparse::solver_parameter;
using testing_rows::row_set;
using testing_rows::rows_t;
using testing_codes::code_t;
using testing_codes::planted_codes;
using testing_codes::relative_residual;
using testing_codes::signals_of;
using testing_codes::solve_codes;

const int group_types[] = {third::OMP_CH, third::CMP, third::ECMP, third::OMP_PROX};

std::vector<code_t> run(int type, const row_set& atoms, const row_set& signals,
                        solver_parameter p) {
    p.solver_type = type;
    third::solver_model model(atoms.array, atoms.dim(), atoms.count(), signals.array,
                              signals.count(), &p, nullptr);
    return solve_codes(model, signals.count());
}

const char* name_of(int type) { return third::solver_model::solver_name(type); }

// Planted codes of one group each over an incoherent dictionary: OMP_CH and
// OMP_PROX find exactly the planted atoms and values; CMP and ECMP (whose
// penalty biases the values) code every planted atom with a small error.
TEST(GroupPursuits, RecoverPlantedCodes) {
    const int n_atoms = 128, dim = 64, K = 4;
    const rows_t dictionary = gaussian_unit_rows(n_atoms, dim, 91);
    const std::vector<code_t> planted = planted_codes(8, K, n_atoms, 92);
    rows_t ys = signals_of(dictionary, planted);
    const row_set atoms(dictionary), signals(ys);
    for (int G : {1, 6}) {
        for (int type : group_types) {
            SCOPED_TRACE(::testing::Message() << name_of(type) << ", n_group = " << G);
            const std::vector<code_t> got =
                run(type, atoms, signals, group_parameters(type, K, G));
            for (std::size_t s = 0; s < planted.size(); ++s) {
                const code_t& want = planted[s];
                if (type == third::OMP_CH || type == third::OMP_PROX) {
                    // With G = 1 a group of wrong candidates may join the code
                    // before the planted atoms are all in; the fit gives them 0.
                    const double tolerance = type == third::OMP_CH ? 1e-4 : 1e-3;
                    std::vector<double> dense(n_atoms, 0.0);
                    for (const feature_node& node : got[s]) dense[node.index] = node.value;
                    for (const feature_node& node : want) {
                        EXPECT_NEAR(dense[node.index], node.value, tolerance)
                            << "signal " << s << " atom " << node.index;
                        dense[node.index] = 0;
                    }
                    for (int a = 0; a < n_atoms; ++a)
                        EXPECT_NEAR(dense[a], 0.0, tolerance) << "signal " << s << " atom " << a;
                    if (G > 1) {
                        EXPECT_EQ(got[s].size(), want.size()) << "signal " << s;
                    }
                } else {
                    for (const feature_node& node : want) {
                        const auto hit = std::find_if(got[s].begin(), got[s].end(),
                                                      [&](const feature_node& g) {
                                                          return g.index == node.index;
                                                      });
                        EXPECT_NE(hit, got[s].end()) << "signal " << s << " atom " << node.index;
                    }
                    EXPECT_LT(relative_residual(dictionary, ys[s], got[s]), 0.05) << "signal " << s;
                }
            }
        }
    }
}

// Signals no few atoms fit: CMP and ECMP run several outer iterations and end
// with a final pass, under the reference, second and seventh editions'
// pursuit and inner policies. The pass refits every group the code holds
// (also the one placed in the iteration that stopped on a decrease test), and
// its values are the code returned, also where it leaves a larger residual
// than the loop's code: the pass lowers the penalised objective, which weighs
// the group penalty against C times the squared residual.
template <class Model>
void check_final_passes(const char* edition, bool residual_can_rise) {
    const int n_atoms = 96, dim = 32, K = 3;
    const rows_t dictionary = gaussian_unit_rows(n_atoms, dim, 101);
    const rows_t ys = gaussian_unit_rows(10, dim, 102);
    const row_set atoms(dictionary), no_signals(rows_t{});
    int residual_rises = 0;
    for (int type : {third::CMP, third::ECMP}) {
        SCOPED_TRACE(::testing::Message() << edition << " " << name_of(type));
        solver_parameter p = group_parameters(type, K, 3);
        p.n_iter = 100;  // the seventh edition's ECMP runs min(n_iter, 100) - 20 iterations
        Model model(atoms.array, dim, n_atoms, no_signals.array, 0, &p);
        for (std::size_t s = 0; s < ys.size(); ++s) {
            const std::size_t passes = model.final_passes.size();
            model.solve_signal(ys[s].data(), type);
            EXPECT_TRUE(sparse::code_is_finite(model.solution)) << "signal " << s;
            if (model.final_passes.size() == passes) continue;  // t < 2: no final pass
            ASSERT_EQ(model.final_passes.size(), passes + 1);
            const auto& pass = model.final_passes.back();
            EXPECT_EQ(pass.groups * K, pass.code_length) << "signal " << s;
            EXPECT_LE(pass.objective_after, pass.objective_before * (1 + 1e-6)) << "signal " << s;
            if (pass.residual_after > pass.residual_before) {
                ++residual_rises;
                EXPECT_LT(pass.objective_after, pass.objective_before) << "signal " << s;
            }
            ASSERT_EQ(model.code_length(model.solution), pass.code_length) << "signal " << s;
            for (int i = 0; i < pass.code_length; ++i) {
                EXPECT_EQ(model.solution[i].index, pass.code_after[i].index);
                EXPECT_EQ(model.solution[i].value, pass.code_after[i].value)
                    << "signal " << s << " node " << i;
            }
        }
        EXPECT_GE(model.final_passes.size(), 5u);
    }
    if (residual_can_rise) {
        EXPECT_GE(residual_rises, 1);
    }
}

TEST(GroupPursuits, FinalPassValuesAreTheCode) {
    check_final_passes<reference_model>("third", true);
    check_final_passes<group_testing::policy_model<second::solver_model::group_inner,
                                                   second::solver_model::group_pursuit>>("second",
                                                                                        true);
    // The seventh edition's pass weighs the residual 100 times more (C := 100
    // C): on these signals its residual never rises.
    check_final_passes<group_testing::policy_model<seventh::solver_model::group_inner,
                                                   seventh::solver_model::group_pursuit>>(
        "seventh", false);
}

// CMP, OMP_CH and ECMP write C := 5000 / dim into the parameter block, which
// later runs of the call read; OMP_PROX leaves it.
TEST(GroupPursuits, WriteCIntoTheParameterBlock) {
    const rows_t dictionary = gaussian_unit_rows(40, 16, 111);
    const rows_t ys = gaussian_unit_rows(2, 16, 112);
    const row_set atoms(dictionary), signals(ys);
    for (int type : group_types) {
        solver_parameter p = group_parameters(type, 2, 2);
        third::solver_model model(atoms.array, 16, 40, signals.array, 2, &p, nullptr);
        model.solve_all_signals();
        EXPECT_EQ(p.C, type == third::OMP_PROX ? 100.0 : 5000.0 / 16) << name_of(type);
    }
}

// A residual orthogonal to every atom but one: the selection fills its other
// slots with atom 0 at score 0, and after the candidate fit only one
// candidate has a value. The group is completed from selected atoms (here a
// repeat of the one atom), never from atom 0.
TEST(GroupPursuits, UnfilledSlotsNeverAddAtomZero) {
    rows_t identity(16, std::vector<float>(16, 0.0f));
    for (int i = 0; i < 16; ++i) identity[i][i] = 1.0f;
    std::vector<float> y(16, 0.0f);
    y[5] = 3.0f;
    const row_set atoms(identity), signals(rows_t{y});
    for (int type : {third::OMP_CH, third::ECMP, third::OMP_PROX}) {
        SCOPED_TRACE(name_of(type));
        const std::vector<code_t> got = run(type, atoms, signals, group_parameters(type, 2, 2));
        ASSERT_EQ(got[0].size(), 1u);
        EXPECT_EQ(got[0][0].index, 5);
        if (type != third::ECMP) {
            EXPECT_NEAR(got[0][0].value, 3.0f, 1e-3);
        }
    }
}

// One captured run of the four solvers through the plug-in entry: the
// always-printed lines and nothing else, in the numbers each loop implies.
TEST(GroupPursuits, MessagesOfOneRun) {
    const int n_atoms = 64, dim = 16, n_signals = 3;
    const rows_t dictionary = gaussian_unit_rows(n_atoms, dim, 121);
    const rows_t ys = gaussian_unit_rows(n_signals, dim, 122);
    test_host::array dm(testing_rows::host_matrix(dictionary));
    test_host::array ym(testing_rows::host_matrix(ys));
    test_host::array km(test_host::make_scalar(2)), empty(test_host::make_empty());
    test_host::array types(test_host::make_matrix(1, 4, {2, 6, 7, 16}));
    test_host::array groups(test_host::make_scalar(2));
    auto r = test_host::call(third::mex_entry, 1,
                             {dm.get(), ym.get(), km.get(), empty.get(), empty.get(), empty.get(),
                              types.get(), empty.get(), empty.get(), empty.get(), groups.get()});
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_EQ(r.sparse_problem, "");

    const std::vector<std::string> lines = testing_rows::printed_lines(r.printed);
    std::size_t at = 0;
    const auto next_is = [&](const char* prefix) {
        return at < lines.size() && lines[at].rfind(prefix, 0) == 0;
    };
    const auto count_run = [&](const char* prefix) {
        int n = 0;
        while (next_is(prefix)) ++at, ++n;
        return n;
    };
    const auto number = [&]() {
        int v = -1;
        std::sscanf(lines[at].c_str(), "%*[^=]= %d", &v);
        ++at;
        return v;
    };
    while (at < lines.size() && lines[at] != "OMP_CH") ++at;
    const auto end_of_run = [&]() {
        ASSERT_TRUE(next_is("Decoding time per signal = "));
        ++at;
        ASSERT_TRUE(at < lines.size() && lines[at].empty());
        ++at;
    };

    // OMP_CH and OMP_PROX: per outer iteration two solves (CG fits, or
    // gradient solves printing "Iter = "), then "OMP objective" unless the
    // decrease test ends the loop; "OMP iterations" prints the t at exit.
    const auto two_solves_per_iteration = [&](const char* name, const char* solve_line) {
        ASSERT_TRUE(next_is(name));
        ++at;
        for (int s = 0; s < n_signals; ++s) {
            int fits = 0, objectives = 0;
            for (;;) {
                const int solves = count_run(solve_line);
                if (solves == 0) break;
                EXPECT_EQ(solves, 2);
                ++fits;
                objectives += count_run("OMP objective = ");
            }
            ASSERT_TRUE(next_is("OMP iterations = "));
            const int t = number();
            EXPECT_EQ(objectives, t);
            EXPECT_TRUE(fits == t || fits == t + 1) << fits << " fits, t = " << t;
        }
        end_of_run();
    };

    two_solves_per_iteration("OMP_CH", "conjugate_solver iterations = ");

    // CMP: one "t = " line per group solve, nothing else (its own lines need
    // verbose).
    ASSERT_TRUE(next_is("CMP"));
    ++at;
    EXPECT_GE(count_run("t = "), n_signals);
    end_of_run();

    // ECMP: two group solves per outer iteration, "ECMP iterations", then the
    // final pass's solve when t >= 2.
    ASSERT_TRUE(next_is("ECMP"));
    ++at;
    for (int s = 0; s < n_signals; ++s) {
        const int solves = count_run("t = ");
        ASSERT_TRUE(next_is("ECMP iterations = "));
        const int t = number();
        EXPECT_TRUE(solves == 2 * t || solves == 2 * t + 2) << solves << " solves, t = " << t;
        if (t >= 2) {
            EXPECT_TRUE(next_is("t = "));
            ++at;
        }
    }
    end_of_run();

    two_solves_per_iteration("OMP_PROX", "Iter = ");
    EXPECT_EQ(at, lines.size());
}

// Sizes and parameters at the edges: more candidates than atoms, fewer atoms
// than 4 * dim, more candidates than a code holds, and K, n_group or n_iter of
// zero or less. Every code is well formed (atoms in range, ascending, finite,
// at most 4 * dim entries); the parameters that leave nothing to select give
// empty codes.
TEST(GroupPursuits, EdgeSizesAndParameters) {
    struct case_t {
        const char* name;
        int n_atoms, dim, K, n_group, n_iter;
        bool empty_for_candidates;  // OMP_CH, ECMP, OMP_PROX give empty codes
        bool empty_for_cmp;
    };
    const std::vector<case_t> cases = {
        {"G*B above the atoms", 16, 16, 4, 6, 20, false, false},
        {"fewer atoms than 4 * dim", 8, 16, 4, 1, 20, false, false},
        {"G*B above 4 * dim", 64, 4, 4, 6, 20, true, false},
        {"K above 4 * dim", 64, 4, 17, 1, 20, true, true},
        // No workspace array grows with a K that no group can use.
        {"K far above 4 * dim", 64, 4, 50000000, 1, 20, true, true},
        {"K = 0", 32, 8, 0, 2, 20, true, true},
        {"K < 0", 32, 8, -3, 2, 20, true, true},
        {"n_group = 0", 32, 8, 2, 0, 20, true, false},
        {"n_group < 0", 32, 8, 2, -4, 20, true, false},
        {"n_iter = 0", 32, 8, 2, 2, 0, false, true},
        {"n_iter < 0", 32, 8, 2, 2, -7, false, true},
        {"n_iter huge", 32, 8, 2, 2, 2000000000, false, false},
    };
    for (const case_t& c : cases) {
        const rows_t dictionary = gaussian_unit_rows(c.n_atoms, c.dim, 131);
        const rows_t ys = gaussian_unit_rows(3, c.dim, 132);
        const row_set atoms(dictionary), signals(ys);
        for (int type : group_types) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << name_of(type));
            const std::vector<code_t> got =
                run(type, atoms, signals, [&] {
                    solver_parameter p = group_parameters(type, c.K, c.n_group);
                    p.n_iter = c.n_iter;
                    return p;
                }());
            // OMP_PROX runs twenty iterations whatever n_iter is.
            bool want_empty = c.empty_for_candidates;
            if (type == third::CMP) want_empty = c.empty_for_cmp;
            if (type == third::OMP_CH || type == third::ECMP) want_empty |= c.n_iter <= 0;
            for (const code_t& code : got) {
                EXPECT_EQ(code.empty(), want_empty);
                EXPECT_LE(code.size(), static_cast<std::size_t>(4 * c.dim));
                for (std::size_t t = 0; t < code.size(); ++t) {
                    EXPECT_GE(code[t].index, 0);
                    EXPECT_LT(code[t].index, c.n_atoms);
                    if (t > 0) {
                        EXPECT_GT(code[t].index, code[t - 1].index);
                    }
                    EXPECT_TRUE(std::isfinite(code[t].value));
                }
            }
        }
    }
}

// A code holds 4 * dim entries, and CMP places a group whose last atom takes
// the last of them: K = 16 at dim 4 fills the code with one group, K = 8 with
// two (and then the final pass runs on both).
TEST(GroupPursuits, CmpPlacesTheGroupThatExactlyFillsTheCode) {
    const int dim = 4, n_atoms = 64;
    const rows_t dictionary = gaussian_unit_rows(n_atoms, dim, 141);
    const rows_t ys = gaussian_unit_rows(3, dim, 142);
    const row_set atoms(dictionary), signals(ys);
    for (const auto& [K, groups] : {std::pair<int, int>{16, 1}, {8, 2}}) {
        SCOPED_TRACE(::testing::Message() << "K = " << K);
        solver_parameter p = group_parameters(third::CMP, K, 1);
        p.e = 0;  // no residual stop
        reference_model model(atoms.array, dim, n_atoms, signals.array, signals.count(), &p);
        for (int s = 0; s < signals.count(); ++s) {
            model.solve_signal(signals.data[s].data(), third::CMP);
            EXPECT_EQ(model.solution_length(), 4 * dim) << "signal " << s;
        }
        ASSERT_EQ(model.final_passes.size(), groups > 1 ? 3u : 0u);
        for (const auto& pass : model.final_passes) EXPECT_EQ(pass.groups, groups);
    }
}

// The workspace is sized by what a group can hold: a K beyond 4 * dim, which
// the capacity test turns into an empty code, allocates no K-entry arrays.
TEST(GroupPursuits, WorkspaceDoesNotGrowWithUnusableK) {
    const rows_t dictionary = gaussian_unit_rows(64, 4, 131);
    const row_set atoms(dictionary), signals(gaussian_unit_rows(1, 4, 132));
    for (int type : group_types) {
        solver_parameter p = group_parameters(type, 50000000, 1);
        third::solver_model model(atoms.array, 4, 64, signals.array, 1, &p, nullptr);
        EXPECT_LE(model.group_heap.size(), 17u) << name_of(type);
        EXPECT_EQ(model.row_stride, 17) << name_of(type);
    }
}

// NaN or Inf in a signal never reaches a code.
TEST(GroupPursuits, NonFiniteSignalsGiveEmptyCodes) {
    const rows_t dictionary = gaussian_unit_rows(40, 8, 141);
    rows_t ys = gaussian_unit_rows(2, 8, 142);
    ys[0][3] = std::numeric_limits<float>::quiet_NaN();
    ys[1][6] = std::numeric_limits<float>::infinity();
    const row_set atoms(dictionary), signals(ys);
    for (int type : group_types) {
        const std::vector<code_t> got = run(type, atoms, signals, group_parameters(type, 2, 2));
        for (const code_t& code : got) EXPECT_TRUE(code.empty()) << name_of(type);
    }
}

}  // namespace
