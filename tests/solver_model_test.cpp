// The model's run over all signals: sorting and merging of codes, collection,
// the results text file, and numbers without a routine.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/third_model.hpp"
#include "host/test_host.hpp"
#include "tests/probe_model.hpp"
#include "tests/row_set.hpp"

namespace {

using sparse::feature_node;
using sparse::point_array;
using sparse::solver_parameter;

using rows = testing_rows::row_set;

// Value-initialises the struct, so a field not named here is zero. K, n_iter and e are small fixed
// values that suit the tiny inputs; a test that depends on one of them changes its own copy, as
// the row-size test does with K.
solver_parameter parameters(int type) {
    solver_parameter p{};
    p.solver_type = type;
    p.K = 3;
    p.n_iter = 20;
    p.e = 1e-5;
    return p;
}

// Collects into fresh buffers and copies the nodes out, because the table and the block die when
// this returns. Terminators are dropped, so an empty code comes back as an empty vector and a
// row's size is its number of nonzero entries.
std::vector<std::vector<feature_node>> collect(probe::solver_model& model, int n) {
    std::vector<feature_node*> table(n);
    // Room for 4 * dim nodes and a terminator per signal, plus one spare node: dim 4 and 4 signals
    // give 64 + 4 + 1 = 69. A script whose merged codes are longer than 4 * dim would not fit this
    // helper.
    std::vector<feature_node> block(4 * model.dim * n + n + 1);
    EXPECT_EQ(model.collect_results(table.data(), block.data(), 0, n), n);
    std::vector<std::vector<feature_node>> out(n);
    for (int i = 0; i < n; ++i)
        for (const feature_node* node = table[i]; node->index != -1; ++node) out[i].push_back(*node);
    return out;
}

// Signal i is answered with cases[i].code, so what is checked is only what the run does
// afterwards: sorting by index, adding up values of equal indices and counting. The values are
// sums of powers of two, which float holds exactly, so plain equality works.
TEST(SolverModel, SortsMergesAndCountsEachCode) {
    struct case_t {
        std::vector<feature_node> code;
        std::vector<feature_node> row;
    };
    const std::vector<case_t> cases = {
        {{}, {}},
        {{{7, 1.0f}, {2, 2.0f}, {5, 3.0f}}, {{2, 2.0f}, {5, 3.0f}, {7, 1.0f}}},
        {{{4, 0.5f}, {1, 1.0f}, {4, 0.25f}}, {{1, 1.0f}, {4, 0.75f}}},
        {{{3, 1.0f}, {3, 2.0f}, {3, 4.0f}}, {{3, 7.0f}}},
    };
    // The script is static and refers to the local cases, so it must not be called once this test
    // has ended. A later test that solves any signals has to install its own script first.
    probe::solver_model::script = [&](int i, const float*) { return cases[i].code; };
    rows atoms(10, 4), signals(static_cast<int>(cases.size()), 4);
    solver_parameter p = parameters(1);
    probe::solver_model model(atoms.array, 4, 10, signals.array, signals.array.index, &p, nullptr);
    // The run returns the number of nodes left after merging: the raw codes hold 0 + 3 + 3 + 3 = 9
    // nodes, but the repeated indices 4 and 3 shrink the last two to 2 and 1, which gives 6.
    EXPECT_EQ(model.solve_all_signals(), 0 + 3 + 2 + 1);
    const auto got = collect(model, signals.array.index);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_EQ(got[i].size(), cases[i].row.size()) << "signal " << i;
        for (std::size_t j = 0; j < got[i].size(); ++j) {
            EXPECT_EQ(got[i][j].index, cases[i].row[j].index);
            EXPECT_EQ(got[i][j].value, cases[i].row[j].value);
        }
    }
}

// Pins the order of ties, which a stable sort would change. Comparing each slot with the later
// ones, the 0 at the end trades places with the first 1 (value 0.1), which so lands behind the
// other 1 (value 0.2). Values must travel with their indices through every exchange.
TEST(SolverModel, ExchangeSortMovesWholeNodes) {
    rows atoms(1, 4), signals(0, 4);
    solver_parameter p = parameters(0);
    probe::solver_model model(atoms.array, 4, 1, signals.array, 0, &p, nullptr);
    std::vector<feature_node> nodes = {{9, 0.9f}, {1, 0.1f}, {5, 0.5f}, {1, 0.2f}, {0, 0.0f}};
    model.sort_nodes_by_index(nodes.data(), 5);
    const std::vector<int> order = {0, 1, 1, 5, 9};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(nodes[i].index, order[i]);
    // Equal indices keep the order the exchanges leave them in: 0.2 before 0.1.
    EXPECT_EQ(nodes[1].value, 0.2f);
    EXPECT_EQ(nodes[2].value, 0.1f);
    EXPECT_EQ(nodes[3].value, 0.5f);
}

TEST(SolverModel, ZeroSignalsRunAndCollectNothing) {
    rows atoms(3, 4), signals(0, 4);
    solver_parameter p = parameters(1);
    probe::solver_model model(atoms.array, 4, 3, signals.array, 0, &p, nullptr);
    EXPECT_EQ(model.solve_all_signals(), 0);
    // With no rows to collect, the null table and block must not be touched, and the starting
    // position 5 comes back unchanged.
    EXPECT_EQ(model.collect_results(nullptr, nullptr, 5, 0), 5);
}

// Numbers without a routine, and numbers outside the table, give empty codes
// and have no name.
TEST(SolverModel, NumbersWithoutRoutineGiveEmptyCodes) {
    // Covers both ends of the table, the gaps inside it and the smallest int, which is written as
    // a subtraction because 2147483648 does not fit an int literal. Each must leave the run with a
    // count of 0 rather than index outside the table.
    for (int type : {0, 9, 15, 18, 99, -1, -2147483647 - 1}) {
        rows atoms(5, 4), signals(2, 4);
        solver_parameter p = parameters(type);
        third::solver_model model(atoms.array, 4, 5, signals.array, 2, &p, nullptr);
        EXPECT_EQ(model.solve_all_signals(), 0) << type;
        EXPECT_EQ(model.result_rows[0][0].index, -1);
        EXPECT_EQ(model.result_rows[1][0].index, -1);
    }
    EXPECT_STREQ(third::solver_model::solver_name(17), "OMPR");
    // 9 is in the list above and still has a name: a number can be named in the table without
    // having a routine. 17 is the last named number, so 18 and -1 test the bounds on either side.
    EXPECT_STREQ(third::solver_model::solver_name(9), "COORL1");
    EXPECT_EQ(third::solver_model::solver_name(18), nullptr);
    EXPECT_EQ(third::solver_model::solver_name(-1), nullptr);
}

// A code longer than 4 * dim is kept whole: the result rows fit the longest
// code the workspace can hold.
TEST(SolverModel, ResultRowsFitTheWholeSolution) {
    // The capacity is static and must be set before the model is built. With dim 2, 4 * dim is
    // only 8, so a 40-node code shows that the rows follow the capacity. The indices run down from
    // 39 to 0, so after sorting node 39 holds index 39 and the terminator sits in slot 40.
    probe::solver_model::capacity = 40;
    probe::solver_model::script = [](int, const float*) {
        std::vector<feature_node> code;
        for (int a = 0; a < 40; ++a) code.push_back({39 - a, 1.0f});
        return code;
    };
    rows atoms(40, 2), signals(2, 2);
    solver_parameter p = parameters(1);
    {
        probe::solver_model model(atoms.array, 2, 40, signals.array, 2, &p, nullptr);
        EXPECT_EQ(model.solve_all_signals(), 80);
        EXPECT_EQ(model.result_rows[1][39].index, 39);
        EXPECT_EQ(model.result_rows[1][40].index, -1);
    }
    // Put back for the tests that follow in the same process; the inner scope has already
    // destroyed the model that was built with 40.
    probe::solver_model::capacity = 64;
}

// Rows are sized by the longest code a solver returns, not by its work arrays:
// OMP_CON over 4096 atoms of length 64 with K = 2 keeps 4 * 64 + 1 nodes a
// row although its solution array holds 4097; a K above 4 * dim widens them.
TEST(SolverModel, ResultRowsAreSizedByTheLongestCode) {
    rows atoms(4096, 64), signals(3, 64);
    solver_parameter p = parameters(1);
    p.K = 2;
    {
        third::solver_model model(atoms.array, 64, 4096, signals.array, 3, &p, nullptr);
        EXPECT_EQ(model.row_stride, 257);
        EXPECT_EQ(model.result_block.size(), 3u * 257u);
    }
    p.K = 300;
    {
        third::solver_model model(atoms.array, 64, 4096, signals.array, 3, &p, nullptr);
        // The stride is the larger of 4 * dim and K, plus one for the terminator: max(256, 300) +
        // 1 = 301, where K = 2 above gave 256 + 1 = 257.
        EXPECT_EQ(model.row_stride, 301);
    }
}

// A model destroyed before its run writes empty codes, never reading past the
// block: every row starts as a terminator.
TEST(SolverModel, RowsStartAsEmptyCodes) {
    const std::string path = ::testing::TempDir() + "unrun_results_test.txt";
    rows atoms(4, 2), signals(2, 2);
    solver_parameter p = parameters(1);
    {
        // The results file is written when the model is destroyed, so the inner scope has to close
        // before the file is read back.
        probe::solver_model model(atoms.array, 2, 4, signals.array, 2, &p, path.c_str());
        for (feature_node* row : model.result_rows) EXPECT_EQ(row[0].index, -1);
    }
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "solver_type SCRIPT\nalpha_matrix_rows 2\nalpha_matrix_cols 4\n"
                    "0 -1:0.0000000000000000 \n1 -1:0.0000000000000000 \n");
    std::remove(path.c_str());
}

// Reads in binary so that line ends are compared as stored. A file that cannot be opened gives an
// empty string, which then fails the comparison with the expected text.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SolverModel, ResultsFileIsWrittenByteForByte) {
    const std::string path = ::testing::TempDir() + "results_file_test.txt";
    probe::solver_model::script = [](int i, const float*) {
        return i == 0 ? std::vector<feature_node>{{3, 0.5f}} : std::vector<feature_node>{};
    };
    rows atoms(10, 4), signals(2, 4);
    solver_parameter p = parameters(1);
    {
        probe::solver_model model(atoms.array, 4, 10, signals.array, 2, &p, path.c_str());
        model.solve_all_signals();
    }
    EXPECT_EQ(read_file(path),
              "solver_type SCRIPT\n"
              "alpha_matrix_rows 2\n"
              "alpha_matrix_cols 10\n"
              "0 3:0.5000000000000000 -1:0.0000000000000000 \n"
              "1 -1:0.0000000000000000 \n");
    std::remove(path.c_str());

    // A number outside the table writes the empty name.
    p = parameters(7);
    {
        probe::solver_model model(atoms.array, 4, 10, signals.array, 2, &p, path.c_str());
        model.solve_all_signals();
    }
    // The 13 characters are "solver_type", the space and the line end, so the comparison proves
    // that nothing stands where the name would be.
    EXPECT_EQ(read_file(path).substr(0, 13), "solver_type \n");
    std::remove(path.c_str());

    // The writer says whether the file was written: a folder cannot be.
    probe::solver_model model(atoms.array, 4, 10, signals.array, 2, &p, nullptr);
    model.solve_all_signals();
    // This model was built without a path, so the file comes from the direct call alone and its
    // return value can be checked. The second call passes the temporary folder itself, which
    // cannot be opened for writing.
    EXPECT_TRUE(model.write_results_file(path.c_str(), model.result_rows.data()));
    std::remove(path.c_str());
    EXPECT_FALSE(model.write_results_file(::testing::TempDir().c_str(), model.result_rows.data()));
}

TEST(SolverModel, CollectPrintsValuesOnlyWhenVerbose) {
    probe::solver_model::script = [](int, const float*) { return std::vector<feature_node>{{1, 0.25f}}; };
    rows atoms(3, 4), signals(1, 4);
    solver_parameter p = parameters(1);
    probe::solver_model model(atoms.array, 4, 3, signals.array, 1, &p, nullptr);
    model.solve_all_signals();
    // Printed text accumulates in the test host, so it is cleared once before the quiet
    // collection. That one adds nothing, which is why the verbose one can be compared without
    // clearing again.
    test_host::clear_printed();
    collect(model, 1);
    EXPECT_EQ(test_host::printed(), "");
    model.verbose = 1;
    collect(model, 1);
    EXPECT_EQ(test_host::printed(), "value = 0.250000\n");
}

// The same request for 6 gives a cap of 7 from the probe model and 1000 from the third one, so the
// cap belongs to the model and not to the request. The gradient has one element more than asked
// for, 7 for 6.
TEST(SolverModel, RefitSolversTakeTheEditionsCap) {
    rows atoms(3, 4), signals(1, 4);
    solver_parameter p = parameters(0);
    probe::solver_model probe_model(atoms.array, 4, 3, signals.array, 1, &p, nullptr);
    third::solver_model reference(atoms.array, 4, 3, signals.array, 1, &p, nullptr);
    EXPECT_EQ(probe_model.new_refit_solver(6).max_iterations, 7);
    EXPECT_EQ(reference.new_refit_solver(6).max_iterations, 1000);
    EXPECT_EQ(reference.new_refit_solver(6).gradient.size(), 7u);
}

TEST(SolverModel, InitSolutionNodesLeavesTheLastNode) {
    rows atoms(8, 4), signals(1, 4);
    solver_parameter p = parameters(1);
    probe::solver_model model(atoms.array, 4, 8, signals.array, 1, &p, nullptr);
    // No signal is solved here, so solution is pointed at the node storage by hand. Slot 4 then
    // gets a marker: a call for 5 nodes may write slots 0 to 3 only, and the 123 must not show up
    // in any value.
    model.solution = model.solution_nodes.data();
    model.solution[4] = {77, 7.0f};
    model.init_solution_nodes(5, 123);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(model.solution[i].index, i);
        EXPECT_EQ(model.solution[i].value, 0.0f);
    }
    EXPECT_EQ(model.solution[4].index, 77);
}

}  // namespace
