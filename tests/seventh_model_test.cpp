// The seventh edition's model and road: its numbering through the in-process
// host, its defaults, the point-file reader's message, the batch run's merge,
// and reference solvers that must code exactly as in the third edition.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "editions/seventh/seventh_gateway.hpp"
#include "editions/seventh/seventh_model.hpp"
#include "gateway/gateway.hpp"
#include "gateway/third_gateway.hpp"
#include "host/test_host.hpp"
#include "index/point_dim.hpp"
#include "tests/probe_model.hpp"
#include "tests/row_set.hpp"

namespace {

using sparse::feature_node;
using sparse::solver_parameter;
using test_host::array;
using test_host::call;
using test_host::make_empty;
using test_host::make_matrix;
using test_host::make_row;
using test_host::make_scalar;
using test_host::make_string;

// The seventh road over the probe model, to see the parameter block it fills.
struct probe_edition : seventh::gateway_edition {
    using model = probe::solver_model;
};
// Has the shape test_host::call expects of an entry point, so a test can run the seventh edition's
// gateway with the probe as its model. The parameter block of each run can then be read from
// probe::solver_model::runs.
void probe_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    sparse::run_entry<probe_edition>(nlhs, plhs, nrhs, prhs);
}

// m-by-n host matrix of Gaussian values (column-major).
array gaussian_matrix(int m, int n, unsigned seed) {
    // A fixed seed gives the same matrix on every run. Values are drawn in storage order, so they
    // fill the first column top to bottom before the second starts.
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    std::vector<double> v(static_cast<std::size_t>(m) * n);
    for (double& x : v) x = normal(rng);
    return array(make_matrix(m, n, v));
}

// Builds a full list of 14 arguments in which each position not named in set holds the shared
// empty matrix. Positions count from 0 and must stay below 14, since the index is not checked; a
// position given twice keeps the last array. Only pointers are stored, so the caller's arrays must
// outlive the call.
std::vector<const mxArray*> arguments(const mxArray* empty,
                                      const std::vector<std::pair<int, const mxArray*>>& set) {
    std::vector<const mxArray*> out(14, empty);
    for (const auto& [position, a] : set) out[position] = a;
    return out;
}

// Also used after a call that failed on purpose, so it checks only what the call left behind and
// not r.failed.
void expect_clean(const test_host::call_result& r) {
    EXPECT_EQ(r.leaked_allocations, 0);
    EXPECT_EQ(r.leaked_arrays, 0);
    EXPECT_EQ(r.sparse_problem, "");
}

TEST(SeventhModel, NameTableHas21NamesAndANullSlot) {
    using m = seventh::solver_model;
    EXPECT_STREQ(m::solver_name(0), "ALL");
    EXPECT_STREQ(m::solver_name(2), "OMP_GROUP");
    EXPECT_STREQ(m::solver_name(17), "OMPR");
    EXPECT_STREQ(m::solver_name(18), "P_GMP");
    EXPECT_STREQ(m::solver_name(19), "BP_GMP");
    EXPECT_STREQ(m::solver_name(20), "CBP_GMP");
    EXPECT_EQ(m::solver_type_table[21], nullptr);
    // Slot 21 is the table's null entry, but the other numbers lie outside the table on both
    // sides. The lookup has to answer null for them without indexing; the huge values would make
    // an unchecked read land far away.
    for (int type : {21, 22, -1, 1 << 30, -(1 << 30)}) EXPECT_EQ(m::solver_name(type), nullptr);
}

// Each run prints its name (nothing for a number without one) and gets one
// column per signal and one time.
TEST(SeventhGateway, NumberingThroughTheHost) {
    struct case_t {
        std::vector<double> solvers;
        std::vector<std::string> names;
    };
    // Covers a single name, the last three names, the null slot, a negative number, and a nameless
    // run between two named ones, which shows that it does not end the list.
    const std::vector<case_t> cases = {
        {{2}, {"OMP_GROUP"}},
        {{18, 19, 20}, {"P_GMP", "BP_GMP", "CBP_GMP"}},
        {{21}, {""}},
        {{-1}, {""}},
        {{1, 21, 3}, {"OMP_CON", "", "SP"}},
    };
    array empty(make_empty());
    array d = gaussian_matrix(40, 16, 1), y = gaussian_matrix(3, 16, 2), k(make_scalar(2));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.front());
        array s(make_row(c.solvers));
        auto r = call(seventh::mex_entry, 2,
                      arguments(empty.get(), {{0, d.get()}, {1, y.get()}, {2, k.get()},
                                              {6, s.get()}}));
        ASSERT_FALSE(r.failed) << r.error;
        expect_clean(r);
        // Rows of the output are atoms, 40 here. Columns are signals times runs, so the case with
        // three solvers gives 3 * 3 = 9.
        EXPECT_EQ(mxGetM(r.outputs[0]), 40u);
        EXPECT_EQ(mxGetN(r.outputs[0]), 3u * c.solvers.size());
        const auto times = test_host::dense_values(r.outputs[1]);
        ASSERT_EQ(times.size(), c.solvers.size());
        for (double t : times) EXPECT_GE(t, 0.0);

        // The line before each run's output is its name (empty for none).
        std::string pattern = "Success in reading data; num of signal = 3\n";
        // The lazy group skips whatever lines a solver prints itself, up to the nearest timing
        // line. For a nameless run the appended name is empty, so the pattern wants a blank line
        // there. regex_match must consume the whole output, so extra text after the last run fails
        // too.
        for (const std::string& name : c.names)
            pattern += name + "\n(?:.*\n)*?Decoding time per signal = [0-9]+\\.[0-9]{6} seconds!\n\n";
        EXPECT_TRUE(std::regex_match(r.printed, std::regex(pattern))) << r.printed;
    }
    // A number without a routine leaves its columns empty.
    array s(make_row({21, -1, 0, 9, 15}));
    // K is left empty here. Five solver numbers over three signals still give 15 columns, although
    // no run stores a coefficient.
    auto r = call(seventh::mex_entry, 1,
                  arguments(empty.get(), {{0, d.get()}, {1, y.get()}, {6, s.get()}}));
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_TRUE(test_host::sparse_triplets(r.outputs[0]).empty());
    EXPECT_EQ(mxGetN(r.outputs[0]), 15u);
}

TEST(SeventhGateway, DefaultsAreTheReferenceOnesWithNIter100) {
    sparse::reset_point_dim();
    // The list of runs is static and outlives a test, so it is emptied first; otherwise runs[0]
    // and runs[1] below might belong to earlier calls.
    probe::solver_model::runs.clear();
    array empty(make_empty());
    array d = gaussian_matrix(100, 64, 3), y = gaussian_matrix(1, 64, 4), s(make_scalar(1)),
          it(make_scalar(5.995));
    auto r = call(probe_entry, 2, arguments(empty.get(), {{0, d.get()}, {1, y.get()}, {6, s.get()}}));
    ASSERT_FALSE(r.failed) << r.error;
    auto r2 = call(probe_entry, 2,
                   arguments(empty.get(), {{0, d.get()}, {1, y.get()}, {6, s.get()}, {8, it.get()}}));
    ASSERT_FALSE(r2.failed) << r2.error;
    ASSERT_EQ(probe::solver_model::runs.size(), 2u);
    const auto& p = probe::solver_model::runs[0].param;
    EXPECT_EQ(p.n_iter, 100);
    EXPECT_EQ(p.K, 13);
    EXPECT_EQ(p.n_group, 6);
    EXPECT_EQ(p.C, 100.0);
    EXPECT_EQ(p.e_outer, 0.01);
    // The second call passed 5.995 as n_iter; it arrives as 6, where plain truncation would give
    // 5.
    EXPECT_EQ(probe::solver_model::runs[1].param.n_iter, 6);

    // An empty solver list falls back to ECMP with the reference's lines.
    auto r3 = call(seventh::mex_entry, 1, {d.get(), y.get()});
    ASSERT_FALSE(r3.failed) << r3.error;
    EXPECT_NE(r3.printed.find("Please specify the correct solver\nUsing ECMP as default solver!\nECMP\n"),
              std::string::npos);
}

// The reader's "differing length" message goes to the command window in this
// edition, not to standard output; the call still fails cleanly.
TEST(SeventhGateway, PointFileMessageGoesThroughTheHost) {
    sparse::reset_point_dim();
    const std::string short8 = ::testing::TempDir() + "s7_8.txt";
    const std::string long16 = ::testing::TempDir() + "s7_16.txt";
    // The lines of this file hold three values and the line of the other holds nine.
    std::ofstream(short8) << "1 2 3\n4 5 6\n";
    std::ofstream(long16) << "1 2 3 4 5 6 7 8 9\n";
    array empty(make_empty()), dn(make_string(short8)), yn(make_string(long16));
    testing::internal::CaptureStdout();
    auto r = call(seventh::mex_entry, 2, arguments(empty.get(), {{3, dn.get()}, {4, yn.get()}}));
    // Fetching the text also ends the capture, so it happens before the first ASSERT, which could
    // leave the test early.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(r.printed, "Can't handle vectors of differing length, bailing\n");
    expect_clean(r);
    std::remove(short8.c_str());
    std::remove(long16.c_str());
    sparse::reset_point_dim();
}

// A reference solver the seventh edition keeps codes bit for bit as in the
// third edition.
TEST(SeventhGateway, ReferenceSolversCodeAsInTheThirdEdition) {
    array empty(make_empty());
    // The same parameters in both: the editions' default n_iter differ.
    array d = gaussian_matrix(120, 48, 5), y = gaussian_matrix(6, 48, 6), k(make_scalar(5)),
          it(make_scalar(20));
    // The numbers are doubles because that is how the host passes them. OMP_CON, OMP_GROUP, CMP
    // and ECMP (1, 2, 6, 7) are not in the list.
    for (double type : {3.0, 4.0, 5.0, 8.0, 10.0, 11.0, 12.0, 13.0, 14.0, 17.0}) {
        SCOPED_TRACE(type);
        array s(make_scalar(type));
        const auto args =
            arguments(empty.get(), {{0, d.get()}, {1, y.get()}, {2, k.get()}, {6, s.get()},
                                    {8, it.get()}});
        auto third_run = call(third::mex_entry, 1, args);
        auto seventh_run = call(seventh::mex_entry, 1, args);
        ASSERT_FALSE(third_run.failed) << third_run.error;
        ASSERT_FALSE(seventh_run.failed) << seventh_run.error;
        const auto codes = test_host::sparse_triplets(third_run.outputs[0]);
        // Without this check two empty results would compare equal and the test would pass with
        // nothing coded.
        EXPECT_FALSE(codes.empty());
        EXPECT_EQ(test_host::sparse_triplets(seventh_run.outputs[0]), codes);
    }
}

// A model whose batch routine writes scripted, unsorted rows straight into
// the result rows, as the block pursuits do.
class batch_probe : public sparse::model_base<batch_probe> {
public:
    static const char* const solver_type_table[];
    static constexpr int named_solver_slots = 1;
    static std::vector<std::vector<feature_node>> rows_to_write;

    batch_probe(sparse::point_array atoms, int dim, int n_atoms, sparse::point_array signals,
                int n_signals, solver_parameter* param)
        : model_base(atoms, dim, n_atoms, signals, n_signals, param, nullptr) {
        start();
    }
    ~batch_probe() { finish(); }
    // The longest scripted row has four entries plus its end mark, which stays below 8.
    void allocate_workspace() { longest_code = 8; }
    void free_workspace() {}
    void solve_signal(const float*, int) { ADD_FAILURE() << "a batch run codes no single signal"; }
    bool runs_as_batch() const { return true; }
    // Writes the entries in script order with duplicates kept, and closes each row with index -1.
    // Sorting and merging are left to the caller. An empty script row gets the end mark in its
    // first slot. There must be no more scripted rows than signals.
    void solve_batch() {
        for (std::size_t i = 0; i < rows_to_write.size(); ++i) {
            std::size_t j = 0;
            for (; j < rows_to_write[i].size(); ++j) result_rows[i][j] = rows_to_write[i][j];
            result_rows[i][j].index = -1;
        }
    }
};
inline const char* const batch_probe::solver_type_table[] = {"BATCH"};
std::vector<std::vector<feature_node>> batch_probe::rows_to_write;

TEST(SeventhModel, BatchRunSortsAndMergesEveryRowInPlace) {
    // The first row has index 5 twice, around a smaller index: 1 + 0.25 = 1.25, placed after index
    // 2. The third adds three equal indices, 1 + 2 + 4 = 7, and moves index 0 to the front. These
    // sums are exact in float, so the test can compare with EXPECT_EQ.
    batch_probe::rows_to_write = {
        {{5, 1.0f}, {2, 0.5f}, {5, 0.25f}},
        {},
        {{3, 1.0f}, {3, 2.0f}, {3, 4.0f}, {0, -1.0f}},
        {{7, 2.0f}},
    };
    testing_rows::row_set atoms(10, 2), signals(4, 2);
    solver_parameter p{};
    batch_probe model(atoms.array, 2, 10, signals.array, 4, &p);
    // The return value counts entries after merging: 5, although 8 were written.
    EXPECT_EQ(model.solve_all_signals(), 2 + 0 + 2 + 1);
    const std::vector<std::vector<feature_node>> want = {
        {{2, 0.5f}, {5, 1.25f}}, {}, {{0, -1.0f}, {3, 7.0f}}, {{7, 2.0f}}};
    for (int i = 0; i < 4; ++i) {
        std::size_t j = 0;
        // The walk relies on the -1 mark having moved up behind the merged entries. A row that is
        // too long stops at the ASSERT before want is read past its end; one that is too short is
        // caught by the size check after the loop.
        for (; model.result_rows[i][j].index != -1; ++j) {
            ASSERT_LT(j, want[i].size());
            EXPECT_EQ(model.result_rows[i][j].index, want[i][j].index);
            EXPECT_EQ(model.result_rows[i][j].value, want[i][j].value);
        }
        EXPECT_EQ(j, want[i].size()) << "row " << i;
    }
}

}  // namespace
