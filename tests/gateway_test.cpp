// The plug-in road, driven through the in-process host: usage text, defaults
// and rounding, K lists, output layout, messages, and bad arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "gateway/gateway.hpp"
#include "gateway/third_gateway.hpp"
#include "gateway/usage_text.hpp"
#include "host/test_host.hpp"
#include "index/point_dim.hpp"
#include "tests/probe_model.hpp"

namespace {

using sparse::feature_node;
using test_host::array;
using test_host::call;
using test_host::make_empty;
using test_host::make_matrix;
using test_host::make_row;
using test_host::make_scalar;
using test_host::make_string;

// The third edition's road over the probe model, so that tests can see what
// each run was given.
struct probe_edition : third::gateway_edition {
    using model = probe::solver_model;
};

// Has the signature that call() takes for an entry, so tests can pass it where others pass
// third::mex_entry. The alias in probe_edition hides any model name inherited from the base, and
// it takes effect because the edition is handed over as a template argument.
void probe_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    sparse::run_entry<probe_edition>(nlhs, plhs, nrhs, prhs);
}

// The same road with rows bounded at 20 values.
void short_rows_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    // The road is built inside the lambda, so an error thrown by its constructor is caught by the
    // same guard as one thrown by run().
    sparse::run_guarded(
        [&] { sparse::gateway_road<probe_edition, 20>(nlhs, plhs, nrhs, prhs).run(); });
}

// m-by-n matrix with entries value(i, j).
array matrix(int m, int n, double (*value)(int, int)) {
    // The cast comes before the multiplication so that the element count is computed as size_t and
    // not as int.
    std::vector<double> v(static_cast<std::size_t>(m) * n);
    // Storage is column by column, as MATLAB matrices are, so row i of column j sits at i + j * m.
    // In a 2-by-3 matrix, entry (1, 2) lands at 1 + 2 * 2 = 5, the last slot.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) v[i + j * m] = value(i, j);
    return array(make_matrix(m, n, v));
}
// Every value is a multiple of 0.25, which a float holds exactly at these sizes. Expected values
// computed here in double therefore still compare equal after a trip through single precision, for
// example ramp(1, 0) = 1.25.
double ramp(int i, int j) { return 0.25 * i - 0.5 * j + 1.0; }

// Fixture for calls through an entry. The point length and the probe's run log and script are
// static state that outlives a call, so SetUp clears them before each test. Without that, a script
// set by one test would still answer in the next.
class Gateway : public ::testing::Test {
protected:
    void SetUp() override {
        sparse::reset_point_dim();
        probe::solver_model::runs.clear();
        probe::solver_model::script = nullptr;
    }
    // Arguments 0..13 with the given ones set; the rest empty matrices.
    std::vector<const mxArray*> args(const std::vector<std::pair<int, const mxArray*>>& set,
                                     int count = 14) {
        // Unset positions all share the one empty matrix owned by the fixture. The vector borrows
        // its pointers, so the arrays in the list must outlive the call, and each position must be
        // below count because the index is not checked. If a position is listed twice, the later
        // entry wins.
        std::vector<const mxArray*> out(count, empty_.get());
        for (const auto& [position, a] : set) out[position] = a;
        return out;
    }
    static void expect_clean(const test_host::call_result& r) {
        // Used after successful and refused calls alike, so an error text as such is accepted
        // here. What fails is a leak, a malformed sparse output, or an error that carries the
        // words "unexpected exception".
        EXPECT_EQ(r.leaked_allocations, 0);
        EXPECT_EQ(r.leaked_arrays, 0);
        EXPECT_EQ(r.sparse_problem, "");
        EXPECT_EQ(r.error.find("unexpected exception"), std::string::npos) << r.error;
    }
    // A call through `entry` that must end with exactly `error`, having run no
    // solver and left nothing behind.
    void expect_refused(test_host::mex_entry entry, const std::vector<const mxArray*>& in,
                        const std::string& error) {
        // The log is emptied first so that the check below speaks for this call alone. A failing
        // ASSERT leaves just this helper, not the test that called it, so a loop over cases goes
        // on to its next case.
        probe::solver_model::runs.clear();
        auto r = call(entry, 2, in);
        ASSERT_TRUE(r.failed);
        EXPECT_EQ(r.error, error);
        EXPECT_TRUE(probe::solver_model::runs.empty());
        expect_clean(r);
    }
    // GoogleTest builds a new fixture object for each test, so this matrix lives exactly as long
    // as the test whose argument lists point to it.
    array empty_{make_empty()};
};

// With no argument or one, the call counts as a request for help and not as an error: it must
// succeed, print the text unchanged and still fill the first output, with a 0-by-0 matrix.
TEST_F(Gateway, FewerThanTwoArgumentsPrintTheUsageText) {
    array d = matrix(3, 4, ramp);
    for (int nrhs : {0, 1}) {
        std::vector<const mxArray*> a;
        if (nrhs == 1) a.push_back(d.get());
        auto r = call(third::mex_entry, 1, a);
        ASSERT_FALSE(r.failed) << r.error;
        EXPECT_EQ(r.printed, sparse::usage_text);
        ASSERT_NE(r.outputs[0], nullptr);
        EXPECT_EQ(mxGetM(r.outputs[0]), 0u);
        EXPECT_EQ(mxGetN(r.outputs[0]), 0u);
        expect_clean(r);
    }
    // The literal is exactly 41 characters long and stops inside the fourth argument's name. Its
    // length and the count must change together, or the comparison fails on length alone.
    EXPECT_EQ(std::string(sparse::usage_text).substr(0, 41),
              "Usage: [alpha, time] = Voskel(D, Y, K,D_a");
    EXPECT_NE(std::string(sparse::usage_text).find("\n8:  ProxL12. \n9:  COORL1;\n"),
              std::string::npos);
}

TEST_F(Gateway, TwoArgumentsRunTheDefaultSolverWithItsMessages) {
    array d = matrix(100, 64, ramp), y = matrix(2, 64, ramp);
    auto r = call(third::mex_entry, 2, {d.get(), y.get()});
    ASSERT_FALSE(r.failed) << r.error;
    // regex_match has to consume the whole output, so a stray line before, between or after these
    // fails the test. The repeated group accepts timing and iteration lines in any number and
    // order, because their values depend on the run, while the per-signal time must show exactly
    // six decimals.
    const std::regex expected(
        "Success in reading data; num of signal = 2\n"
        "Please specify the correct solver\n"
        "Using ECMP as default solver!\n"
        "ECMP\n"
        "(t = [0-9]+ \n|ECMP iterations = [0-9]+\n)+"
        "Decoding time per signal = [0-9]+\\.[0-9]{6} seconds!\n\n");
    EXPECT_TRUE(std::regex_match(r.printed, expected)) << r.printed;
    EXPECT_TRUE(mxIsSparse(r.outputs[0]));
    EXPECT_EQ(mxGetM(r.outputs[0]), 100u);
    EXPECT_EQ(mxGetN(r.outputs[0]), 2u);
    // The second output holds one time per solver run, not one per signal: two signals and one
    // default solver give a single value.
    EXPECT_EQ(test_host::dense_values(r.outputs[1]).size(), 1u);
    expect_clean(r);
}

TEST_F(Gateway, DefaultsFillTheParameterBlock) {
    array d = matrix(100, 64, ramp), y = matrix(1, 64, ramp), s = array(make_scalar(1));
    auto r = call(probe_entry, 2, args({{0, d.get()}, {1, y.get()}, {6, s.get()}}));
    ASSERT_FALSE(r.failed) << r.error;
    ASSERT_EQ(probe::solver_model::runs.size(), 1u);
    const auto& p = probe::solver_model::runs[0].param;
    EXPECT_EQ(p.solver_type, 1);
    // D has 100 atoms of 64 values: ln 100 is about 4.605 and 64 / 4.605 about 13.9, which
    // truncates to 13. With one atom the logarithm is 0 and the formula gives no usable K, which
    // is why an empty K is refused in that case by a later test.
    EXPECT_EQ(p.K, 13);  // (int)(64 / ln 100)
    EXPECT_EQ(p.n_iter, 20);
    EXPECT_EQ(p.n_group, 6);
    EXPECT_EQ(p.e, 1e-5);
    EXPECT_EQ(p.C, 100.0);
    EXPECT_EQ(p.lambda, 0.05);
    EXPECT_EQ(p.e_inner, 1e-5);
    EXPECT_EQ(p.e_outer, 0.01);
    EXPECT_EQ(p.spare_ratio, 0.7);
    // eps reaches the solver in single precision while param.e stays double, so each is compared
    // with a literal of its own type. 1e-5f widened to double does not equal 1e-5.
    EXPECT_EQ(probe::solver_model::runs[0].eps, 1e-5f);
}

TEST_F(Gateway, ScalarsAndKListsAreRoundedAsDocumented) {
    struct case_t {
        std::vector<double> solvers, k;
        double n_iter, n_group;
        std::vector<int> want_k;
        int want_n_iter, want_n_group;
    };
    // Conversion adds 0.01 and then truncates toward zero. One K for two solvers gets the addition
    // twice, so 4.985 becomes 5.005 and gives 5; as a list of one it becomes 4.995 and gives 4.
    // Likewise 19.995 iterations become 20.005 and give 20, and a K of -3 ends at -2.98 and gives
    // -2.
    const std::vector<case_t> cases = {
        {{1, 1}, {4.985}, 19.995, 2.9, {5, 5}, 20, 2},  // one K for two: +0.01 twice
        {{1}, {4.985}, 20, 6, {4}, 20, 6},              // a list of one: +0.01 once
        {{1, 1}, {4, 6}, 7, -2.5, {4, 6}, 7, -2},
        {{1, 1}, {4, 6, 8}, 1, 0, {4, 4}, 1, 0},  // neither 1 nor S values: the first
        {{1, 2, 1}, {-3}, -0.5, 1, {-2, -2, -2}, 0, 1},
    };
    array d = matrix(5, 8, ramp), y = matrix(1, 8, ramp);
    for (const auto& c : cases) {
        // The run log keeps growing across calls, so without this the size check below would also
        // count the runs of earlier cases.
        probe::solver_model::runs.clear();
        array s(make_row(c.solvers)), k(make_row(c.k)), it(make_scalar(c.n_iter)),
            g(make_scalar(c.n_group));
        auto r = call(probe_entry, 2,
                      args({{0, d.get()}, {1, y.get()}, {2, k.get()}, {6, s.get()},
                            {8, it.get()}, {10, g.get()}}));
        ASSERT_FALSE(r.failed) << r.error;
        // The number of expected K values equals the number of solvers in the case. This must be
        // an ASSERT, since the loop below indexes the log by it.
        ASSERT_EQ(probe::solver_model::runs.size(), c.want_k.size());
        for (std::size_t p = 0; p < c.want_k.size(); ++p) {
            EXPECT_EQ(probe::solver_model::runs[p].K, c.want_k[p]) << "run " << p;
            EXPECT_EQ(probe::solver_model::runs[p].param.n_iter, c.want_n_iter);
            EXPECT_EQ(probe::solver_model::runs[p].param.n_group, c.want_n_group);
        }
    }
}

// All runs of one call share a single parameter block. The argument gives C = 3.5, and the value
// 42 that the second run must see is not an argument at all: it is what the run of solver 2 leaves
// in the block. Refilling the block before each run would show 3.5 twice.
TEST_F(Gateway, WrittenParametersReachLaterRuns) {
    array d = matrix(5, 8, ramp), y = matrix(1, 8, ramp), s(make_row({2, 1})),
        c(make_scalar(3.5));
    auto r = call(probe_entry, 2, args({{0, d.get()}, {1, y.get()}, {6, s.get()}, {9, c.get()}}));
    ASSERT_FALSE(r.failed) << r.error;
    ASSERT_EQ(probe::solver_model::runs.size(), 2u);
    EXPECT_EQ(probe::solver_model::runs[0].param.C, 3.5);
    EXPECT_EQ(probe::solver_model::runs[1].param.C, 42.0);
}

TEST_F(Gateway, CodesBecomeSolverMajorSparseColumns) {
    // Signal i gets code {i: y[0], (i + 2): -1} from the probe; solver 3 has no
    // routine and leaves its columns empty.
    probe::solver_model::script = [](int i, const float* y) {
        // The larger index is returned first on purpose. The sparse output needs ascending rows
        // within a column, so the test passes only if the entries are put in order on their way to
        // the matrix.
        return std::vector<feature_node>{{i + 2, -1.0f}, {i, y[0]}};
    };
    array d = matrix(6, 4, ramp), y = matrix(3, 4, ramp), s(make_row({1, 3, 1}));
    auto r = call(probe_entry, 2, args({{0, d.get()}, {1, y.get()}, {6, s.get()}}));
    ASSERT_FALSE(r.failed) << r.error;
    expect_clean(r);
    EXPECT_EQ(mxGetM(r.outputs[0]), 6u);
    // Three solvers times three signals. A solver without a routine still takes up its columns, so
    // the position of later solvers does not depend on which ones ran.
    EXPECT_EQ(mxGetN(r.outputs[0]), 9u);
    std::vector<test_host::triplet> want;
    // Columns are grouped by solver, then by signal. Run 2 with signal 1 gives column 2 * 3 + 1 =
    // 7, holding ramp(1, 0) = 1.25 in row 1 and -1 in row 3. Columns 3 to 5 belong to solver 3 and
    // have no entries.
    for (int run : {0, 2})
        for (int i = 0; i < 3; ++i) {
            const mwIndex col = run * 3 + i;
            want.push_back({static_cast<mwIndex>(i), col, static_cast<float>(ramp(i, 0))});
            want.push_back({static_cast<mwIndex>(i + 2), col, -1.0});
        }
    EXPECT_EQ(test_host::sparse_triplets(r.outputs[0]), want);
    // The solver without a routine also gets its time slot, so there are three values. Zero is
    // allowed, as its run may take no measurable time.
    const auto times = test_host::dense_values(r.outputs[1]);
    ASSERT_EQ(times.size(), 3u);
    for (double t : times) EXPECT_TRUE(std::isfinite(t) && t >= 0);
    EXPECT_NE(r.printed.find("SCRIPT\n"), std::string::npos);
}

// Dividing by the number of signals would be 0 / 0 here, and a NaN in the output would fail the
// comparison because NaN equals nothing. Y keeps its 8 columns, so it still agrees with D in
// width.
TEST_F(Gateway, ZeroSignalsGiveZeroTimeAndNoColumns) {
    array d = matrix(5, 8, ramp), y(make_matrix(0, 8)), s(make_scalar(1));
    auto r = call(probe_entry, 2, args({{0, d.get()}, {1, y.get()}, {6, s.get()}}));
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_EQ(mxGetN(r.outputs[0]), 0u);
    EXPECT_EQ(test_host::dense_values(r.outputs[1]), std::vector<double>{0.0});
    EXPECT_NE(r.printed.find("Decoding time per signal = 0.000000 seconds!\n"), std::string::npos);
}

// The time output and line are per signal: one signal and fifty copies of it,
// each taking about 2 ms of processor time, give times of the same order.
TEST_F(Gateway, TimeIsPerSignal) {
    // The script spins instead of sleeping because std::clock counts processor time, which hardly
    // moves while a process sleeps. CLOCKS_PER_SEC / 500 is 2 ms; with a million ticks per second
    // that is 2000 ticks.
    probe::solver_model::script = [](int, const float*) {
        const std::clock_t start = std::clock();
        while (std::clock() - start < CLOCKS_PER_SEC / 500) {
        }
        return std::vector<feature_node>{};
    };
    array d = matrix(5, 8, ramp), s(make_scalar(1));
    std::vector<double> per_signal;
    for (int n : {1, 50}) {
        // The generator ignores the row number, so every signal is the same and the two calls
        // differ in nothing but how many there are.
        array y = matrix(n, 8, [](int, int j) { return ramp(0, j); });
        auto r = call(probe_entry, 2, args({{0, d.get()}, {1, y.get()}, {6, s.get()}}));
        ASSERT_FALSE(r.failed) << r.error;
        const std::vector<double> times = test_host::dense_values(r.outputs[1]);
        ASSERT_EQ(times.size(), 1u);
        char line[80];
        // The line is built from the returned value, so the printed time and the second output
        // must be the same number to six decimals.
        std::snprintf(line, sizeof line, "Decoding time per signal = %f seconds!\n", times[0]);
        EXPECT_NE(r.printed.find(line), std::string::npos) << r.printed;
        per_signal.push_back(times[0]);
    }
    // Each signal spins for at least 2 ms of processor time, which makes this a firm lower bound.
    // The factor of 5 used next leaves room for a noisy machine.
    EXPECT_GE(per_signal[0], 0.002);
    // If one signal takes 2 ms, fifty must average between 0.4 and 10 ms. A total reported without
    // dividing would be about 100 ms and break the upper bound; dividing by the count twice would
    // give about 0.04 ms and break this one.
    EXPECT_GT(per_signal[1], per_signal[0] / 5) << "fifty signals: " << per_signal[1] << " s each";
    EXPECT_LT(per_signal[1], per_signal[0] * 5) << "fifty signals: " << per_signal[1] << " s each";
}

// With one output requested there is no slot for the times. The leak check at the end matters
// here: a time array that was created but not handed over would be counted.
TEST_F(Gateway, SecondOutputOnlyWhenAskedFor) {
    array d = matrix(5, 8, ramp), y = matrix(2, 8, ramp), s(make_scalar(1));
    auto r = call(probe_entry, 1, args({{0, d.get()}, {1, y.get()}, {6, s.get()}}));
    ASSERT_FALSE(r.failed) << r.error;
    ASSERT_EQ(r.outputs.size(), 1u);
    expect_clean(r);
}

// Writes a point file and returns its path.
std::string point_file(const std::string& name, const std::string& text) {
    // The stream in the next statement is a temporary, so the file is flushed and closed before
    // the path is returned. Binary mode keeps the newlines as given. A second call with the same
    // name overwrites the file, and removing it is left to the caller.
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST_F(Gateway, FileModeMatchesMemoryMode) {
    // The script reads the first and the last value of the signal, so a row that was shifted,
    // shortened or transposed in either mode changes the code.
    probe::solver_model::script = [](int i, const float* y) {
        return std::vector<feature_node>{{i, y[0] + y[7]}};
    };
    // The third line uses commas where the others use spaces, so both separators are covered.
    // Eight values to a line is already a multiple of 8, and no padding sets the file rows apart
    // from the matrix rows.
    const std::string dict = point_file("gw_dict.txt", "1 2 3 4 5 6 7 8\n0 1 0 1 0 1 0 1\n8,7,6\n");
    const std::string sig = point_file("gw_sig.txt", "0.5 0 0 0 0 0 0 2\n-1 1 -1 1 -1 1 -1 1\n");
    array dn(make_string(dict)), yn(make_string(sig)), s(make_scalar(1)), k(make_scalar(1));
    auto file_run = call(probe_entry, 2,
                         args({{2, k.get()}, {3, dn.get()}, {4, yn.get()}, {6, s.get()}}));
    ASSERT_FALSE(file_run.failed) << file_run.error;
    // The two messages have 21 and 25 characters, 46 together. The first of them appears in file
    // mode and comes before the message that both modes share.
    EXPECT_EQ(file_run.printed.substr(0, 46), "Success in read data\nSuccess in reading data; ");

    // The same numbers as in the files, listed by column: 1, 0, 8 are the first values of the
    // three dictionary lines. The first signal then yields 0.5 + 2 = 2.5 and the second -1 + 1 =
    // 0, so the modes must also agree on how a zero entry is stored.
    array d(make_matrix(3, 8, {1, 0, 8, 2, 1, 7, 3, 0, 6, 4, 1, 0, 5, 0, 0, 6, 1, 0, 7, 0, 0, 8, 1, 0}));
    array y(make_matrix(2, 8, {0.5, -1, 0, 1, 0, -1, 0, 1, 0, -1, 0, 1, 0, -1, 2, 1}));
    auto memory_run = call(probe_entry, 2, args({{0, d.get()}, {1, y.get()}, {2, k.get()}, {6, s.get()}}));
    ASSERT_FALSE(memory_run.failed) << memory_run.error;
    EXPECT_EQ(test_host::sparse_triplets(file_run.outputs[0]),
              test_host::sparse_triplets(memory_run.outputs[0]));
    EXPECT_EQ(mxGetM(file_run.outputs[0]), 3u);
    expect_clean(file_run);
    std::remove(dict.c_str());
    std::remove(sig.c_str());
}

// Every argument the engine cannot take ends the call with a clear error,
// before any solver runs, and releases everything the call allocated.
TEST_F(Gateway, BadArgumentsEndTheCallCleanly) {
    // File rows are padded to a multiple of 8. Three values therefore count as length 8 and nine
    // as length 16, hence the file names and the lengths in the messages below.
    const std::string short8 = point_file("gw_8.txt", "1 2 3\n4 5 6\n");
    const std::string long16 = point_file("gw_16.txt", "1 2 3 4 5 6 7 8 9\n");
    const std::string blank = point_file("gw_blank.txt", "\n\n");
    const std::string missing = ::testing::TempDir() + "gw_no_such_file.txt";
    // Deletes a file that an earlier run may have left under this name, so that opening it is sure
    // to fail.
    std::remove(missing.c_str());

    array d = matrix(4, 3, ramp), y = matrix(2, 3, ramp), one_row = matrix(1, 3, ramp);
    array y_wide = matrix(2, 4, ramp), no_rows(make_matrix(0, 3));
    array complex_d(test_host::make_complex(4, 3, std::vector<double>(12, 1.0),
                                            std::vector<double>(12, 0.5)));
    array sparse_d(test_host::make_sparse(4, 3, {{0, 0, 1.0}}));
    array single_d(test_host::make_single(4, 3)), int_d(test_host::make_int32(4, 3));
    array nd_d(test_host::make_nd({4, 3, 2})), cell(test_host::make_cell(1, 1));
    array nan(make_scalar(NAN)), inf(make_scalar(INFINITY)), huge(make_scalar(3e9));
    array single_list(test_host::make_single(1, 2)), sparse_list(test_host::make_sparse(1, 2, {{0, 1, 1.0}}));
    // The two names lie on either side of the limit: 1024 characters are refused for their length,
    // while 1023 must pass that check and fail later, when the file is opened.
    array long_name(make_string(std::string(1024, 'a'))), ok_name(make_string(std::string(1023, 'a')));
    array short_name(make_string(short8)), long_file(make_string(long16)),
        missing_name(make_string(missing)), blank_name(make_string(blank));
    array k_list(make_row({1, NAN})), solvers2(make_row({1, 1}));
    // Values a float cannot hold: NaN, infinities and doubles beyond its range,
    // from the matrices and from the point files' text.
    std::vector<double> with_nan(12, 1.0), with_inf(6, 1.0), beyond_float(12, 1.0);
    // Index 5 in a matrix of 4 rows is row 5 % 4 = 1 and column 5 / 4 = 1, counted from zero;
    // messages count from one, so they say row 2, column 2. In the 2-row Y the same index is row
    // 2, column 3.
    with_nan[5] = NAN;        // D(2, 2)
    with_inf[5] = -INFINITY;  // Y(2, 3)
    beyond_float[0] = 1e300;  // D(1, 1)
    array nan_d(make_matrix(4, 3, with_nan)), inf_y(make_matrix(2, 3, with_inf)),
        huge_d(make_matrix(4, 3, beyond_float));
    const std::string inf_text = point_file("gw_inf.txt", "1 2 3\n4 -inf 6\n");
    // 1e39 is an ordinary double but lies above the largest float, about 3.4e38, so it has to be
    // caught at the conversion to single precision.
    const std::string huge_text = point_file("gw_huge.txt", "1 2 1e39\n");
    array inf_file(make_string(inf_text)), huge_file(make_string(huge_text));

    struct case_t {
        const char* what;
        std::vector<std::pair<int, const mxArray*>> set;
        std::string error;
    };
    const std::string real_matrix = " must be a real, dense, two-dimensional double matrix.";
    const std::string int_range = " must be a finite number within the int range.";
    const std::string k_range = "K must be a finite number from -2147483648 to 2147483647.";
    const std::string not_finite = " holds a value that is not a finite single-precision number (";
    // Each case has one fault and is otherwise valid, so the message shows which check fired. The
    // case with a 1023-character name ends its text at the colon, because the reason that follows
    // comes from the system.
    const std::vector<case_t> cases = {
        {"complex D", {{0, complex_d.get()}, {1, y.get()}}, "D" + real_matrix},
        {"sparse D", {{0, sparse_d.get()}, {1, y.get()}}, "D" + real_matrix},
        {"single D", {{0, single_d.get()}, {1, y.get()}}, "D" + real_matrix},
        {"int32 D", {{0, int_d.get()}, {1, y.get()}}, "D" + real_matrix},
        {"3-d D", {{0, nd_d.get()}, {1, y.get()}}, "D" + real_matrix},
        {"cell Y", {{0, d.get()}, {1, cell.get()}}, "Y" + real_matrix},
        {"Y columns", {{0, d.get()}, {1, y_wide.get()}},
         "Y must have as many columns as D (D has 3, Y has 4)."},
        {"D without rows", {{0, no_rows.get()}, {1, y.get()}},
         "D must hold at least one atom (one row)."},
        {"K NaN", {{0, d.get()}, {1, y.get()}, {2, nan.get()}}, k_range},
        {"K infinite", {{0, d.get()}, {1, y.get()}, {2, inf.get()}}, k_range},
        {"K too large", {{0, d.get()}, {1, y.get()}, {2, huge.get()}}, k_range},
        {"K list with NaN", {{0, d.get()}, {1, y.get()}, {2, k_list.get()}, {6, solvers2.get()}},
         k_range},
        {"K single", {{0, d.get()}, {1, y.get()}, {2, single_list.get()}},
         "K must be a dense double vector."},
        {"empty K, one atom", {{0, one_row.get()}, {1, y.get()}},
         "K must be given when D holds a single atom."},
        {"Para_nIter NaN", {{0, d.get()}, {1, y.get()}, {8, nan.get()}}, "Para_nIter" + int_range},
        {"Para_n_group huge", {{0, d.get()}, {1, y.get()}, {10, huge.get()}},
         "Para_n_group" + int_range},
        {"Para_e cell", {{0, d.get()}, {1, y.get()}, {7, cell.get()}},
         "Para_e must be a numeric scalar."},
        {"Solver_Type NaN", {{0, d.get()}, {1, y.get()}, {6, nan.get()}}, "Solver_Type" + int_range},
        {"Solver_Type infinite", {{0, d.get()}, {1, y.get()}, {6, inf.get()}},
         "Solver_Type" + int_range},
        {"Solver_Type sparse", {{0, d.get()}, {1, y.get()}, {6, sparse_list.get()}},
         "Solver_Type must be a dense double vector."},
        {"D_address too long", {{3, long_name.get()}, {4, short_name.get()}},
         "the file name in D_address has 1024 characters; at most 1023 are accepted."},
        {"Model_address too long", {{0, d.get()}, {1, y.get()}, {5, long_name.get()}},
         "the file name in Model_address has 1024 characters; at most 1023 are accepted."},
        {"missing file", {{3, missing_name.get()}, {4, short_name.get()}},
         "cannot open point file \"" + missing + "\": No such file or directory"},
        {"only Y_address", {{4, short_name.get()}},
         "D_address names no file; in file mode both D_address and Y_address must name point "
         "files."},
        {"blank dictionary file", {{3, blank_name.get()}, {4, short_name.get()}},
         "the point files hold vectors of different lengths (D_address: 0, Y_address: 8)."},
        {"1023-character name", {{3, ok_name.get()}, {4, short_name.get()}},
         "cannot open point file \"" + std::string(1023, 'a') + "\": "},
        {"NaN in D", {{0, nan_d.get()}, {1, y.get()}},
         "D" + not_finite + "row 2, column 2)."},
        {"infinity in Y", {{0, d.get()}, {1, inf_y.get()}},
         "Y" + not_finite + "row 2, column 3)."},
        {"D beyond the float range", {{0, huge_d.get()}, {1, y.get()}},
         "D" + not_finite + "row 1, column 1)."},
        {"infinity in the dictionary file", {{3, inf_file.get()}, {4, short_name.get()}},
         "point file \"" + inf_text + "\"" + not_finite + "line 2, value 2)."},
        {"signal file beyond the float range", {{3, short_name.get()}, {4, huge_file.get()}},
         "point file \"" + huge_text + "\"" + not_finite + "line 1, value 3)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A file-mode case can leave the point length set, and the next case would then be read
        // against it. Resetting keeps the cases independent of their order.
        sparse::reset_point_dim();
        auto r = call(third::mex_entry, 2, args(c.set));
        ASSERT_TRUE(r.failed);
        // Compares just the start of the message, so an entry above may leave out a tail. A
        // message shorter than expected still fails.
        EXPECT_EQ(r.error.substr(0, c.error.size()), c.error);
        // These calls go through the real solvers, which have no run log like the probe's. The
        // absence of the timing line stands in for it as the sign that no run was completed.
        EXPECT_EQ(r.printed.find("Decoding time"), std::string::npos);
        expect_clean(r);
    }

    // Vectors of differing length across the two files: the reader's message on
    // standard output, then an error that names both lengths.
    sparse::reset_point_dim();
    // The reader writes this message to the process's standard output and not through the host, so
    // r.printed would not contain it. The capture has to begin before the call and is ended by
    // GetCapturedStdout.
    testing::internal::CaptureStdout();
    auto r = call(third::mex_entry, 2, args({{3, short_name.get()}, {4, long_file.get()}}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Can't handle vectors of differing length, bailing\n");
    ASSERT_TRUE(r.failed);
    EXPECT_NE(r.error.find("16"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("8"), std::string::npos) << r.error;
    expect_clean(r);
    std::remove(short8.c_str());
    std::remove(long16.c_str());
    std::remove(blank.c_str());
    std::remove(inf_text.c_str());
    std::remove(huge_text.c_str());
}

// Arguments that would otherwise be read in part or converted without
// complaint: each is refused by name before any run, and the call releases
// what it allocated.
TEST_F(Gateway, MisreadArgumentsAreRefusedByName) {
    array d = matrix(4, 3, ramp), y = matrix(2, 3, ramp);
    // Each of these could pass for a number if it were merely converted: the text looks like one,
    // the logical has the value 1, and the complex, sparse and two-element arrays have a usable
    // first element.
    array text(make_string("1e-6")), yes(test_host::make_logical(1, 1, {true})),
        cell(test_host::make_cell(1, 1)), complex(test_host::make_complex(1, 1, {1}, {2})),
        sparse_one(test_host::make_sparse(1, 1, {{0, 0, 1.0}})), pair(make_row({1, 2})),
        nan(make_scalar(NAN)), inf(make_scalar(INFINITY)), minus_inf(make_scalar(-INFINITY));
    struct fault {
        const mxArray* a;
        std::string message;        // after the argument's name
        std::string whole_message;  // for Para_nIter and Para_n_group, when it differs
    };
    const std::string int_range = " must be a finite number within the int range.";
    const std::vector<fault> faults = {
        {text.get(), " must be a number, not text.", ""},
        {yes.get(), " must be a number, not a logical value.", ""},
        {cell.get(), " must be a numeric scalar.", ""},
        {complex.get(), " must be real, not complex.", ""},
        {sparse_one.get(), " must be a full number, not a sparse array.", ""},
        {pair.get(), " must be a single number; it has 2 elements.", ""},
        {nan.get(), " must be a finite number, not NaN.", int_range},
        {inf.get(), " must be a finite number, not Inf.", int_range},
        {minus_inf.get(), " must be a finite number, not -Inf.", int_range},
    };
    const std::vector<std::pair<int, std::string>> scalars = {
        {sparse::arg_Para_e, "Para_e"},         {sparse::arg_Para_nIter, "Para_nIter"},
        {sparse::arg_Para_C, "Para_C"},         {sparse::arg_Para_n_group, "Para_n_group"},
        {sparse::arg_Para_e_inner, "Para_e_inner"}, {sparse::arg_Para_e_outer, "Para_e_outer"},
        {sparse::arg_Para_lambda, "Para_lambda"},
    };
    for (const auto& [position, name] : scalars) {
        // The two integer parameters report NaN and the infinities with the int-range text. For
        // the other faults whole_message is empty and the common message applies, so text in
        // Para_nIter gives "Para_nIter must be a number, not text."
        const bool whole = position == sparse::arg_Para_nIter || position == sparse::arg_Para_n_group;
        for (const fault& f : faults) {
            SCOPED_TRACE(name + f.message);
            expect_refused(probe_entry, args({{0, d.get()}, {1, y.get()}, {position, f.a}}),
                           name + (whole && !f.whole_message.empty() ? f.whole_message : f.message));
        }
    }

    const std::string dict = point_file("gw_misread_d.txt", "1 2 3\n");
    const std::string sig = point_file("gw_misread_y.txt", "3 2 1\n");
    // A file of zero bytes holds no vectors at all. That differs from the file of blank lines in
    // the test above, whose lines count as vectors of length 0.
    const std::string nothing = point_file("gw_misread_empty.txt", "");
    // Values chosen at the edges: 2147483647.995 would truncate to a valid int but is above the
    // stated range, and the list has its bad value in second place, so every element must be
    // checked. The 1-by-1-by-2 array would look like a scalar if its third dimension were ignored.
    array k_column(make_matrix(2, 1, {2, 3})), solver_column(make_matrix(3, 1, {1, 3, 7})),
        k_square(make_matrix(2, 2, {1, 2, 3, 4})), k_3d(test_host::make_nd({1, 1, 2}, {2, 3})),
        k_complex(test_host::make_complex(1, 1, {2}, {1})),
        solver_complex(test_host::make_complex(1, 2, {1, 3}, {0, 1})),
        k_over(make_scalar(2147483647.995)), k_under(make_scalar(-2147483649.5)),
        k_list_over(make_row({3, 2147483648.0})), solvers2(make_row({1, 1}));
    // The strings are built with explicit lengths because a plain literal would end at the NUL.
    // Cut off there, the first name would be the path of an existing file and the second would be
    // empty. In the first, the NUL is character dict.size() + 1 of dict.size() + 2.
    array d_name(make_string(dict)), y_name(make_string(sig)), empty_name(make_string(nothing)),
        d_nul(make_string(dict + std::string("\0x", 2))),
        y_nul(make_string(std::string("\0", 1) + sig)),
        model_nul(make_string(std::string("model\0", 6)));
    const std::string nul = " holds a NUL character (character ";
    const std::string k_range = "K must be a finite number from -2147483648 to 2147483647.";
    const std::string both_names = " names no file; in file mode both D_address and Y_address must name point files.";
    struct case_t {
        const char* what;
        std::vector<std::pair<int, const mxArray*>> set;
        std::string error;
    };
    const std::vector<case_t> cases = {
        {"K column", {{0, d.get()}, {1, y.get()}, {2, k_column.get()}},
         "K must be a row vector; it is 2-by-1."},
        {"K matrix", {{0, d.get()}, {1, y.get()}, {2, k_square.get()}},
         "K must be a row vector; it is 2-by-2."},
        {"K of three dimensions", {{0, d.get()}, {1, y.get()}, {2, k_3d.get()}},
         "K must be a row vector; it is 1-by-1-by-2."},
        {"Solver_Type column", {{0, d.get()}, {1, y.get()}, {6, solver_column.get()}},
         "Solver_Type must be a row vector; it is 3-by-1."},
        {"K complex", {{0, d.get()}, {1, y.get()}, {2, k_complex.get()}},
         "K must be real, not complex."},
        {"Solver_Type complex", {{0, d.get()}, {1, y.get()}, {6, solver_complex.get()}},
         "Solver_Type must be real, not complex."},
        {"K above the int range", {{0, d.get()}, {1, y.get()}, {2, k_over.get()}}, k_range},
        {"K below the int range", {{0, d.get()}, {1, y.get()}, {2, k_under.get()}}, k_range},
        {"K list above the int range",
         {{0, d.get()}, {1, y.get()}, {2, k_list_over.get()}, {6, solvers2.get()}}, k_range},
        {"NUL in D_address", {{3, d_nul.get()}, {4, y_name.get()}},
         "the file name in D_address" + nul + std::to_string(dict.size() + 1) + " of " +
             std::to_string(dict.size() + 2) + ")."},
        {"NUL in Y_address", {{3, d_name.get()}, {4, y_nul.get()}},
         "the file name in Y_address" + nul + "1 of " + std::to_string(sig.size() + 1) + ")."},
        {"NUL in Model_address", {{0, d.get()}, {1, y.get()}, {5, model_nul.get()}},
         "the file name in Model_address" + nul + "6 of 6)."},
        {"only D_address", {{3, d_name.get()}}, "Y_address" + both_names},
        {"only D_address, an empty Y_address", {{3, d_name.get()}, {4, empty_.get()}},
         "Y_address" + both_names},
        {"empty dictionary file", {{3, empty_name.get()}, {4, y_name.get()}},
         "point file \"" + nothing + "\" named by D_address holds no vectors."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sparse::reset_point_dim();
        expect_refused(probe_entry, args(c.set), c.error);
        // A refused file-mode call reads no signal file: the length stays unset.
        EXPECT_EQ(sparse::point_dim, 0);
    }

    std::vector<const mxArray*> fifteen = args({{0, d.get()}, {1, y.get()}});
    // The extra argument is an empty matrix, which in any other place means "not given". It is
    // refused all the same, since the number of arguments is what counts, and before anything is
    // printed.
    fifteen.push_back(empty_.get());
    auto r = call(probe_entry, 2, fifteen);
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(r.error, "at most 14 arguments are accepted; 15 were given.");
    EXPECT_EQ(r.printed, "");
    expect_clean(r);
    for (const std::string& path : {dict, sig, nothing}) std::remove(path.c_str());
}

// Numbers of any numeric class and of either sign pass, and a K at the top of
// the int range runs although the float list rounds it up to 2^31.
TEST_F(Gateway, NumbersOfEveryNumericClassAndSignPass) {
    array d = matrix(5, 8, ramp), y = matrix(1, 8, ramp);
    array e(make_scalar(-1e-3)), n_iter(test_host::make_single(1, 1, {-4.5f})),
        c(test_host::make_int32(1, 1, {-7})), n_group(test_host::make_int32(1, 1, {3})),
        lambda(make_scalar(-0.5)), one(make_scalar(1));
    auto r = call(probe_entry, 2,
                  args({{0, d.get()}, {1, y.get()}, {6, one.get()}, {7, e.get()}, {8, n_iter.get()},
                        {9, c.get()}, {10, n_group.get()}, {13, lambda.get()}}));
    ASSERT_FALSE(r.failed) << r.error;
    ASSERT_EQ(probe::solver_model::runs.size(), 1u);
    const auto& p = probe::solver_model::runs[0].param;
    EXPECT_EQ(p.e, -1e-3);
    // -4.5 + 0.01 is -4.49, which truncates toward zero to -4, where rounding down would give -5.
    EXPECT_EQ(p.n_iter, -4);
    EXPECT_EQ(p.C, -7.0);
    EXPECT_EQ(p.n_group, 3);
    EXPECT_EQ(p.lambda, -0.5);

    const int int_max = std::numeric_limits<int>::max();
    struct case_t {
        std::vector<double> solvers, k;
        std::vector<int> want_k;
    };
    // Floats just below 2^31 are 128 apart, so 2147483583 lies nearer to 2147483520 than to 2^31,
    // while 2147483647 rounds up to 2^31 and must be held at the largest int, as converting it
    // directly is undefined. The last case gives -2147483648 + 0.01, which truncates to
    // -2147483647, so the addition takes place in double.
    const std::vector<case_t> cases = {
        {{1}, {2147483647}, {int_max}},
        {{1, 1}, {2147483647}, {int_max, int_max}},
        {{1, 1}, {2147483647, 5}, {int_max, 5}},
        {{1}, {2147483583}, {2147483520}},  // the float below 2^31
        {{1}, {-2147483648.0}, {-2147483647}},
    };
    for (const auto& k_case : cases) {
        probe::solver_model::runs.clear();
        array s(make_row(k_case.solvers)), k(make_row(k_case.k));
        auto run = call(probe_entry, 2, args({{0, d.get()}, {1, y.get()}, {2, k.get()}, {6, s.get()}}));
        ASSERT_FALSE(run.failed) << run.error;
        ASSERT_EQ(probe::solver_model::runs.size(), k_case.want_k.size());
        for (std::size_t i = 0; i < k_case.want_k.size(); ++i)
            EXPECT_EQ(probe::solver_model::runs[i].K, k_case.want_k[i]) << k_case.k[0];
    }
}

// Rows longer than the road's bound are refused alike from a matrix and from a
// point file; the file's line is refused while it is read, before a row of
// that length exists. A line may hold the longest multiple of 8 within the
// bound, since padding would take any longer one beyond it.
TEST_F(Gateway, RowBoundHoldsForMatricesAndPointFiles) {
    // With a bound of 20 the longest usable line has 16 values, as a 17th would pad the row to 24.
    // Matrix rows are held to the bound itself, so 20 columns pass and 21 are refused.
    const std::string sixteen = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16";
    const std::string d16 = point_file("gw_bound_d16.txt", sixteen + "\n" + sixteen + "\n");
    const std::string d17 = point_file("gw_bound_d17.txt", sixteen + " 17\n");
    const std::string y17 = point_file("gw_bound_y17.txt", sixteen + "\n" + sixteen + " 17\n");
    array d20 = matrix(3, 20, ramp), y20 = matrix(1, 20, ramp), d21 = matrix(3, 21, ramp),
        y21 = matrix(1, 21, ramp), one(make_scalar(1));
    array d16_name(make_string(d16)), d17_name(make_string(d17)), y17_name(make_string(y17));

    auto fits = call(short_rows_entry, 2, args({{0, d20.get()}, {1, y20.get()}, {2, one.get()}}));
    EXPECT_FALSE(fits.failed) << fits.error;
    // One file serves as dictionary and as signals, which keeps the two lengths equal.
    auto file_fits = call(short_rows_entry, 2,
                          args({{2, one.get()}, {3, d16_name.get()}, {4, d16_name.get()}}));
    EXPECT_FALSE(file_fits.failed) << file_fits.error;

    struct case_t {
        std::vector<std::pair<int, const mxArray*>> set;
        std::string error;
    };
    // The last case has its long line in second place, after a line that fits, so the limit must
    // be applied to each line and the message must count lines from 1.
    const std::vector<case_t> cases = {
        {{{0, d21.get()}, {1, y21.get()}}, "D is too large."},
        {{{3, d17_name.get()}, {4, d16_name.get()}},
         "point file \"" + d17 + "\", line 1: more than 16 values on one line"},
        {{{3, d16_name.get()}, {4, y17_name.get()}},
         "point file \"" + y17 + "\", line 2: more than 16 values on one line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The file-mode call that succeeded above leaves a length of 16 behind, and so may a case
        // that reads a valid file before it is refused.
        sparse::reset_point_dim();
        expect_refused(short_rows_entry, args(c.set), c.error);
    }
    for (const std::string& path : {d16, d17, y17}) std::remove(path.c_str());
}

}  // namespace
