// Tests of the in-process test host itself: the behaviour plug-ins rely on
// and the checks the call wrapper makes on their behalf.
#include "host/test_host.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using test_host::array;
using test_host::call;
using test_host::triplet;

namespace {

// Status 0 means that the whole text and its NUL fitted in buflen bytes: abc needs 4. A shorter
// buffer gives status 1 with the text cut but still terminated, so abcdef in 4 bytes becomes abc.
// With no room at all, or with an array that is not char, nothing is written.
TEST(TestHostStrings, GetStringFollowsTheHostContract) {
    struct string_case {
        const char* name;
        mxArray* arg;
        mwSize buflen;
        int status;
        const char* text;  // null: the buffer must stay untouched
    };
    const string_case cases[] = {
        {"double", test_host::make_scalar(65.0), 16, 1, nullptr},
        {"cell", test_host::make_cell(1, 1), 16, 1, nullptr},
        {"int32", test_host::make_int32(1, 1, {65}), 16, 1, nullptr},
        {"fits exactly", test_host::make_string("abc"), 4, 0, "abc"},
        {"truncated", test_host::make_string("abcdef"), 4, 1, "abc"},
        {"no room at all", test_host::make_string("abc"), 0, 1, nullptr},
        {"empty string", test_host::make_string(""), 1, 0, ""},
        {"char matrix is column-major", test_host::make_char_matrix(2, 2, "acbd"), 5, 0, "acbd"},
    };
    for (const string_case& c : cases) {
        // The table holds bare pointers, so each array gets an owner here that destroys it at the
        // end of its own pass.
        array owned(c.arg);
        char buf[16];
        // The fill reveals stray writes: a refused call must leave all 16 marks, and any other
        // call must leave the mark just after its NUL.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(mxGetString(c.arg, buf, c.buflen), c.status) << c.name;
        if (c.text == nullptr) {
            EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '#')) << c.name;
        } else {
            EXPECT_STREQ(buf, c.text) << c.name;
            EXPECT_EQ(buf[std::strlen(c.text) + 1], '#') << c.name << ": wrote past the NUL";
        }
    }
}

TEST(TestHostArrays, ClassesShapesAndScalars) {
    array single(test_host::make_single(1, 2, {2.5f, 0.0f}));
    array int32(test_host::make_int32(1, 1, {-7}));
    array logical(test_host::make_logical(1, 1, {true}));
    array text(test_host::make_string("A"));
    array cell(test_host::make_cell(1, 3));
    // mxGetPr answers null for each of these classes, while mxGetScalar below still converts the
    // first element to double, so the character A reads as 65.
    for (const mxArray* a : {single.get(), int32.get(), logical.get(), text.get(), cell.get()}) {
        EXPECT_FALSE(mxIsDouble(a));
        EXPECT_EQ(mxGetPr(a), nullptr);
    }
    EXPECT_TRUE(mxIsCell(cell.get()));
    EXPECT_TRUE(mxIsChar(text.get()));
    EXPECT_EQ(mxGetScalar(single.get()), 2.5);
    EXPECT_EQ(mxGetScalar(int32.get()), -7.0);
    EXPECT_EQ(mxGetScalar(logical.get()), 1.0);
    EXPECT_EQ(mxGetScalar(text.get()), 65.0);

    array real(test_host::make_matrix(2, 1, {1.0, 2.0}));
    array complex(test_host::make_complex(1, 2, {1.0, 2.0}, {3.0, 4.0}));
    EXPECT_EQ(mxGetPi(real.get()), nullptr);
    ASSERT_NE(mxGetPi(complex.get()), nullptr);
    EXPECT_TRUE(mxIsComplex(complex.get()));
    EXPECT_EQ(mxGetPi(complex.get())[1], 4.0);

    // A 2x3x4 array: N counts every dimension after the first.
    std::vector<double> values(24);
    // Each value equals its own storage offset, so the element read below tells which offset was
    // computed. Subscripts count from 0 and the strides are 1, 2 and 6: 1 + 4 + 18 = 23, the last
    // element.
    for (int k = 0; k < 24; ++k) values[k] = k;
    array nd(test_host::make_nd({2, 3, 4}, values));
    EXPECT_EQ(mxGetNumberOfDimensions(nd.get()), 3);
    EXPECT_EQ(mxGetM(nd.get()), 2u);
    EXPECT_EQ(mxGetN(nd.get()), 12u);
    EXPECT_EQ(mxGetNumberOfElements(nd.get()), 24u);
    mwIndex subs[] = {1, 2, 3};
    EXPECT_EQ(mxGetPr(nd.get())[mxCalcSingleSubscript(nd.get(), 3, subs)], 1 + 2 * 2 + 3 * 6);
    // A last dimension of 1 is dropped from the count, leaving an ordinary 2x3 matrix.
    array trailing_one(test_host::make_nd({2, 3, 1}));
    EXPECT_EQ(mxGetNumberOfDimensions(trailing_one.get()), 2);

    array empty(test_host::make_empty());
    EXPECT_TRUE(mxIsEmpty(empty.get()));
    EXPECT_THROW(mxGetScalar(empty.get()), test_host::host_error);
}

TEST(TestHostArrays, SparseBuilderAndReaderAgree) {
    // The triplets are row, column and value, given out of order. Storage runs column by column
    // with rows ascending, so they come back as (0,1), (2,1), (2,3), and the column starts are 0,
    // 0, 2, 2, 3.
    array s(test_host::make_sparse(3, 4, {{2, 3, 5.0}, {0, 1, 1.0}, {2, 1, 2.0}}));
    EXPECT_TRUE(mxIsSparse(s.get()));
    EXPECT_TRUE(mxIsDouble(s.get()));
    EXPECT_EQ(test_host::check_sparse(s.get()), "");
    const std::vector<triplet> expected = {{0, 1, 1.0}, {2, 1, 2.0}, {2, 3, 5.0}};
    EXPECT_EQ(test_host::sparse_triplets(s.get()), expected);
    EXPECT_EQ(mxGetScalar(s.get()), 1.0);  // the first stored value
    // A repeated position is refused, not summed.
    EXPECT_THROW(test_host::make_sparse(2, 2, {{0, 0, 1.0}, {0, 0, 2.0}}), std::invalid_argument);
}

// Each entry writes one 3x2 sparse output with a planted fault.
void sound_sparse(int, mxArray* plhs[], int, const mxArray*[]) {
    // jc has one entry more than there are columns, and column c owns the entries from jc[c] up to
    // but not including jc[c + 1]. jc[0] keeps the 0 it has from creation. Here column 0 holds
    // rows 0 and 2, and column 1 is empty.
    plhs[0] = mxCreateSparse(3, 2, 2, mxREAL);
    mwIndex* ir = mxGetIr(plhs[0]);
    mwIndex* jc = mxGetJc(plhs[0]);
    ir[0] = 0;
    ir[1] = 2;
    jc[1] = 2;
    jc[2] = 2;
}
void row_out_of_range(int, mxArray* plhs[], int, const mxArray*[]) {
    plhs[0] = mxCreateSparse(3, 2, 2, mxREAL);
    // Valid rows are 0 to 2. This is entry 1, which the jc values below place in column 1.
    mxGetIr(plhs[0])[1] = 3;
    mxGetJc(plhs[0])[1] = 1;
    mxGetJc(plhs[0])[2] = 2;
}
void descending_rows(int, mxArray* plhs[], int, const mxArray*[]) {
    plhs[0] = mxCreateSparse(3, 2, 2, mxREAL);
    mxGetIr(plhs[0])[0] = 2;
    // Both entries lie in column 0, where row indices must rise strictly.
    mxGetIr(plhs[0])[1] = 1;
    mxGetJc(plhs[0])[1] = 2;
    mxGetJc(plhs[0])[2] = 2;
}
void repeated_row(int, mxArray* plhs[], int, const mxArray*[]) {
    plhs[0] = mxCreateSparse(3, 2, 2, mxREAL);
    mxGetJc(plhs[0])[1] = 2;  // rows 0 and 0
    mxGetJc(plhs[0])[2] = 2;
}
void columns_past_nzmax(int, mxArray* plhs[], int, const mxArray*[]) {
    plhs[0] = mxCreateSparse(3, 2, 2, mxREAL);
    mxGetJc(plhs[0])[1] = 1;
    // Claims three entries where room was made for two.
    mxGetJc(plhs[0])[2] = 3;
}
void columns_going_back(int, mxArray* plhs[], int, const mxArray*[]) {
    plhs[0] = mxCreateSparse(3, 2, 2, mxREAL);
    // Column 1 would run from entry 2 back to entry 1, a negative length.
    mxGetJc(plhs[0])[1] = 2;
    mxGetJc(plhs[0])[2] = 1;
}

TEST(TestHostCall, SparseOutputsAreChecked) {
    struct sparse_case {
        const char* name;
        test_host::mex_entry entry;
        const char* problem;  // a part of the description, "" for sound
    };
    const sparse_case cases[] = {
        {"sound", sound_sparse, ""},
        {"row out of range", row_out_of_range, "row 3 in column 1 is outside [0, 3)"},
        {"descending rows", descending_rows, "row 1 follows row 2 in column 0"},
        {"repeated row", repeated_row, "row 0 follows row 0 in column 0"},
        {"jc past nzmax", columns_past_nzmax, "jc[2] = 3 exceeds nzmax 2"},
        {"jc going back", columns_going_back, "jc[2] = 1 is below jc[1] = 2"},
    };
    for (const sparse_case& c : cases) {
        test_host::call_result r = call(c.entry, 1, {});
        // A malformed sparse output does not fail the call; it is only described in
        // sparse_problem, after the position of the output.
        EXPECT_FALSE(r.failed) << c.name;
        if (*c.problem == '\0') {
            EXPECT_EQ(r.sparse_problem, "") << c.name;
        } else {
            EXPECT_NE(r.sparse_problem.find(std::string("output 0: ") + c.problem), std::string::npos)
                << c.name << ": " << r.sparse_problem;
        }
    }
}

void leaky(int, mxArray* plhs[], int, const mxArray*[]) {
    // This block and the 2x2 matrix below are the two planted leaks. The output passes to the
    // caller and freeing null is allowed, so neither is counted.
    void* kept = mxMalloc(10);
    mxFree(mxCalloc(4, 8));
    (void)kept;
    mxCreateDoubleMatrix(2, 2, mxREAL);
    mxDestroyArray(mxCreateDoubleMatrix(1, 1, mxREAL));
    plhs[0] = mxCreateDoubleMatrix(1, 3, mxREAL);
    mxFree(nullptr);
}
void tidy_but_failing(int, mxArray* plhs[], int, const mxArray*[]) {
    plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
    mxFree(mxMalloc(3));
    mexErrMsgTxt("tidy failure");
}
void frees_twice(int, mxArray*[], int, const mxArray*[]) {
    void* p = mxMalloc(8);
    mxFree(p);
    // This second release and the second destroy below count once each, which gives the 2 invalid
    // releases the test expects.
    mxFree(p);
    mxArray* a = mxCreateDoubleMatrix(1, 1, mxREAL);
    mxDestroyArray(a);
    mxDestroyArray(a);
}

TEST(TestHostCall, LeaksAreCountedAndReleased) {
    // The counters are compared with their values before the call instead of with zero, so
    // anything already alive does not matter.
    const long long blocks_before = test_host::live_allocations();
    const long long arrays_before = test_host::live_arrays();
    {
        test_host::call_result r = call(leaky, 1, {});
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.leaked_allocations, 1);
        EXPECT_EQ(r.leaked_arrays, 1);
        EXPECT_EQ(r.invalid_releases, 0);
        ASSERT_NE(r.outputs[0], nullptr);
        EXPECT_EQ(test_host::dense_values(r.outputs[0]), std::vector<double>(3, 0.0));
        // The wrapper has already released what leaked, so only the output is still alive; it goes
        // when r leaves this scope.
        EXPECT_EQ(test_host::live_allocations(), blocks_before);
        EXPECT_EQ(test_host::live_arrays(), arrays_before + 1);  // the output
    }
    EXPECT_EQ(test_host::live_arrays(), arrays_before);

    // A failing call's outputs are the host's to destroy, not leaks.
    test_host::call_result failed = call(tidy_but_failing, 1, {});
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(failed.error, "tidy failure");
    EXPECT_EQ(failed.outputs[0], nullptr);
    EXPECT_EQ(failed.leaked_arrays, 0);
    EXPECT_EQ(failed.leaked_allocations, 0);
    EXPECT_EQ(test_host::live_arrays(), arrays_before);

    test_host::call_result twice = call(frees_twice, 0, {});
    EXPECT_FALSE(twice.failed);
    EXPECT_EQ(twice.invalid_releases, 2);
}

// The host's error has to pass through a handler for std::exception. If it were caught here, the
// call would create an output, print the second line and return normally.
void error_through_std_catch(int, mxArray* plhs[], int, const mxArray*[]) {
    try {
        mexPrintf("before %d\n", 1);
        mexErrMsgTxt("host says no");
    } catch (const std::exception&) {
        plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
    }
    mexPrintf("after\n");
}
void empty_scalar_error(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
    if (nrhs == 1) mxGetScalar(prhs[0]);
}
void throws_runtime_error(int, mxArray*[], int, const mxArray*[]) {
    throw std::runtime_error("plug-in bug");
}
// Even a handler that catches everything must not turn the failure into a success: the call still
// reports failed.
void swallows_host_error(int, mxArray*[], int, const mxArray*[]) {
    try {
        mexErrMsgTxt("lost");
    } catch (...) {
    }
}

TEST(TestHostCall, ErrorsEndTheCall) {
    test_host::clear_printed();
    test_host::call_result r = call(error_through_std_catch, 1, {});
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.error, "host says no");
    EXPECT_EQ(r.printed, "before 1\n");
    EXPECT_EQ(r.outputs[0], nullptr);

    array empty(test_host::make_empty());
    test_host::call_result scalar = call(empty_scalar_error, 0, {empty.get()});
    EXPECT_TRUE(scalar.failed);
    EXPECT_NE(scalar.error.find("mxGetScalar"), std::string::npos) << scalar.error;

    test_host::call_result bug = call(throws_runtime_error, 0, {});
    EXPECT_TRUE(bug.failed);
    EXPECT_EQ(bug.error, "unexpected exception: plug-in bug");

    test_host::call_result swallowed = call(swallows_host_error, 0, {});
    EXPECT_TRUE(swallowed.failed);
    // rfind with position 0 can match only at the front, so this tests for a prefix.
    EXPECT_EQ(swallowed.error.rfind("unexpected exception: ", 0), 0u) << swallowed.error;
}

void prints_a_lot(int nlhs, mxArray* plhs[], int, const mxArray*[]) {
    const std::string line(5000, 'x');
    // Formats 10003 characters in one call, the last being the nlhs value, to show that long
    // output is not cut.
    mexPrintf("%s|%s|%d", line.c_str(), line.c_str(), nlhs);
    plhs[0] = mxCreateDoubleMatrix(0, 0, mxREAL);  // room for ans even when nlhs is 0
}

TEST(TestHostCall, PrintingIsCapturedWithoutLimit) {
    test_host::clear_printed();
    // Text printed outside a call goes to the accumulated text but not into the next call's own
    // capture.
    mexPrintf("outside ");
    test_host::call_result r = call(prints_a_lot, 0, {});
    const std::string line(5000, 'x');
    EXPECT_EQ(r.printed, line + "|" + line + "|0");
    EXPECT_EQ(test_host::printed(), "outside " + r.printed);
    // Even with nlhs 0 the call offers one output slot, and an array put there belongs to the
    // result instead of counting as a leak.
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_NE(r.outputs[0], nullptr);
    EXPECT_EQ(r.leaked_arrays, 0);
    test_host::clear_printed();
    EXPECT_EQ(test_host::printed(), "");
}

}  // namespace
