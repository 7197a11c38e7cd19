// The first edition's plug-in entry, driven through the in-process host, and
// its print routines on standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editions/first/drumlet_gateway.hpp"
#include "editions/first/print_routines.hpp"
#include "host/test_host.hpp"
#include "index/point_dim.hpp"

namespace {

using test_host::array;
using test_host::call;

// Fixture holding one valid set of the six arguments. The point dimension is reset before and
// after each test, because it outlives a single call and a value left by one test would otherwise
// reach the next. Tests swap single entries in the vector from valid() and leave the members
// untouched.
class Drumlet : public testing::Test {
protected:
    void SetUp() override { sparse::reset_point_dim(); }
    void TearDown() override { sparse::reset_point_dim(); }
    // Applies to failed calls as well as successful ones: an expected error message passes, and so
    // does an empty one, since only the text "unexpected exception" is searched for.
    static void expect_clean(const test_host::call_result& r) {
        EXPECT_EQ(r.leaked_allocations, 0);
        EXPECT_EQ(r.leaked_arrays, 0);
        EXPECT_EQ(r.invalid_releases, 0);
        EXPECT_EQ(r.error.find("unexpected exception"), std::string::npos) << r.error;
    }
    array d_{test_host::make_matrix(3, 4)};
    array y_{test_host::make_matrix(2, 4)};
    array k_{test_host::make_scalar(2)};
    array dict_{test_host::make_string("dict.txt")};
    array sig_{test_host::make_string("sig.txt")};
    array model_{test_host::make_string("model")};
    // The pointers are borrowed from the members, in the order D, Y, K, Dict_Adr, Sig_Adr,
    // Model_Adr, so they hold only while the fixture lives.
    std::vector<const mxArray*> valid() const {
        return {d_.get(), y_.get(), k_.get(), dict_.get(), sig_.get(), model_.get()};
    }
};

TEST_F(Drumlet, BadArgumentsEndTheCallWithTheirMessage) {
    // Only the last imaginary part is nonzero.
    array complex_d(test_host::make_complex(2, 2, {1, 2, 3, 4}, {0, 0, 0, 1}));
    array cell(test_host::make_cell(1, 2));
    array row_k(test_host::make_row({1, 2}));
    array empty(test_host::make_empty());
    array number(test_host::make_scalar(3));
    array two_rows(test_host::make_char_matrix(2, 3, "abcdef"));
    array no_chars(test_host::make_string(""));
    array long_name(test_host::make_string(std::string(1024, 'a')));
    // The explicit length 10 keeps the text after the NUL, where construction from the bare
    // literal would stop at "D.txt". Five characters precede the NUL, hence "character 6 of 10"
    // below.
    array nul_name(test_host::make_string(std::string("D.txt\0junk", 10)));
    struct bad_case {
        int position;  // -1: drop arguments instead
        const mxArray* a;
        int count;
        std::string message;
    };
    const std::vector<bad_case> cases = {
        {-1, nullptr, 0, "OMP requires 6 input arguments (D, Y, K, Dict_Adr, Sig_Adr, Model_Adr); 0 were given."},
        {-1, nullptr, 5, "OMP requires 6 input arguments (D, Y, K, Dict_Adr, Sig_Adr, Model_Adr); 5 were given."},
        {0, complex_d.get(), 6, "OMP requires that D be a double matrix."},
        {1, cell.get(), 6, "OMP requires that Y be a double matrix."},
        {2, row_k.get(), 6, "OMP requires that K be a double scalar."},
        {2, empty.get(), 6, "OMP requires that K be a double scalar."},
        {3, number.get(), 6, "OMP requires that Dict_Adr should be 1-D string."},
        {4, two_rows.get(), 6, "OMP requires that Sig_Adr should be 1-D string."},
        {5, no_chars.get(), 6, "OMP requires that Model_Adr should be 1-D string."},
        {3, long_name.get(), 6, "the file name in Dict_Adr has 1024 characters; at most 1023 are accepted."},
        {4, nul_name.get(), 6, "the file name in Sig_Adr holds a NUL character (character 6 of 10)."},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<const mxArray*> args = valid();
        // The swap comes before the resize, while all six entries exist. With position -1 the
        // arguments stay valid and only their number is wrong, for example 5 after the last is cut
        // off.
        if (c.position >= 0) args[c.position] = c.a;
        args.resize(c.count);
        const auto r = call(first::mex_entry, 0, args);
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.error, c.message);
        expect_clean(r);
    }
}

TEST_F(Drumlet, AValidCallPrintsTheThreeStatusesAndReturnsNothing) {
    array column_name(test_host::make_char_matrix(3, 1, "abc"));  // a column passes
    std::vector<const mxArray*> args = valid();
    args[5] = column_name.get();
    const auto r = call(first::mex_entry, 1, args);
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_EQ(r.printed, "0--0--0");
    // One output was requested, so the slot exists but stays null.
    EXPECT_EQ(r.outputs[0], nullptr);
    expect_clean(r);
}

TEST_F(Drumlet, FailedFetchesReadTheDictionaryFile) {
    // The first two of three fetches fail, which gives the statuses 1, 1, 0. They are printed
    // before the file read ends the call, so the printed text is checked despite the failure.
    test_host::fail_next_string_fetches(2);
    const auto r = call(first::mex_entry, 0, valid());
    EXPECT_EQ(r.printed, "1--1--0else\n");
    // The failed fetch leaves the name empty, so the read fails and ends the call.
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.error, "cannot open point file \"\": No such file or directory");
    expect_clean(r);

    // One failed fetch alone reads nothing.
    test_host::fail_next_string_fetches(1);
    const auto one = call(first::mex_entry, 0, valid());
    EXPECT_FALSE(one.failed) << one.error;
    EXPECT_EQ(one.printed, "1--0--0");
}

TEST(FirstPrintRoutines, PrintToStandardOutputOnly) {
    test_host::clear_printed();
    testing::internal::CaptureStdout();
    const float B[] = {1, 2};
    first::print_matrix(B, 1, 2, "B");
    first::print_matrix(B, 0, 3, "E");
    // Stored by columns: L is [[2, 0], [1, 1]].
    const float L[] = {2, 1, 0, 1};
    const float b[] = {4, 3};
    // The 9s are markers that show an unknown type letter leaves x alone.
    float x[2] = {9, 9};
    first::solve_triangular('q', L, b, x, 2, 2);
    first::solve_cholesky('?', L, b, x, 2, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nB = \n\n   1.000000   2.000000\n\n"
              "\nE = \n\n   Empty matrix: 0-by-3\n\n"
              "Invalid triangular matrix type: must be ''U'' or ''L''"
              "Invalid triangular matrix type: must be either ''U'' or ''L''");
    // The host's own print buffer, cleared at the start, must have received none of this text.
    EXPECT_EQ(test_host::printed(), "");
    EXPECT_EQ(x[0], 9);
    // Solves L L^T x = b: forward, z = (4/2, 3 - 2) = (2, 1); backward, x[1] = 1 and x[0] = (2 -
    // 1)/2 = 0.5.
    first::solve_cholesky('l', L, b, x, 2, 2);
    EXPECT_EQ(x[0], 0.5f);
    EXPECT_EQ(x[1], 1.0f);
    // The forward step alone, so x is (2, 1).
    first::solve_triangular('L', L, b, x, 2, 2);
    EXPECT_EQ(x[0], 2.0f);
    EXPECT_EQ(x[1], 1.0f);
}

}  // namespace
