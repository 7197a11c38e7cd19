// The five argument checks: which arrays pass each, the exact messages and the
// cutting of long names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/argument_checks.hpp"
#include "host/test_host.hpp"

namespace {

using check_fn = void (*)(const mxArray*, const char*, const char*);
using test_host::array;

// The check's message, or "" when it passes.
std::string outcome(check_fn check, const mxArray* a, const char* function = "OMP",
                    const char* what = "D") {
    // A check reports failure by throwing, so a normal return becomes the empty string. Only
    // gateway_error is turned into text; an exception of an unrelated type leaves this helper and
    // fails the test.
    try {
        check(a, function, what);
        return "";
    } catch (const sparse::gateway_error& e) {
        return e.what();
    }
}

TEST(ArgumentChecks, EachCheckPassesOnlyItsForm) {
    // The table below stores only the plain pointers from get(), so these holders stay in scope
    // until the loop has finished.
    array matrix(test_host::make_matrix(2, 3));
    array row(test_host::make_row({1, 2, 3, 4}));
    array column(test_host::make_matrix(3, 1));
    array scalar(test_host::make_scalar(2));
    array empty(test_host::make_empty());
    array empty_row(test_host::make_matrix(1, 0));
    array complex_scalar(test_host::make_complex(1, 1, {1}, {2}));
    array cube(test_host::make_nd({2, 2, 2}));
    array single(test_host::make_single(1, 1, {1}));
    array sparse_matrix(test_host::make_sparse(3, 3, {{0, 0, 1.0}}));
    array cell_row(test_host::make_cell(1, 4));
    array cell_matrix(test_host::make_cell(2, 2));
    array text(test_host::make_string("abc"));

    // The texts contain the default names OMP and D of outcome; changing those defaults means
    // changing these strings too.
    const std::string matrix_msg = "OMP requires that D be a double matrix.";
    const std::string vector_msg = "OMP requires that D be a double vector.";
    const std::string scalar_msg = "OMP requires that D be a double scalar.";
    const std::string sparse_msg = "OMP requires that D be sparse.";
    const std::string cell_msg = "OMP requires that D be a 1-D cell array.";
    struct row_case {
        const char* name;
        const mxArray* a;
        bool matrix, vector, scalar, sparse, cell;  // passes?
    };
    // The double forms nest: a real scalar passes as matrix, vector and scalar. One dimension
    // equal to 1 is enough for a vector, so the empty 1x0 array passes where 0x0 does not. A
    // sparse array still counts as a double matrix, while single, complex and three-dimensional
    // arrays fail every check. The null pointer must give the ordinary message from each check.
    const std::vector<row_case> cases = {
        {"2x3 double", matrix.get(), true, false, false, false, false},
        {"1x4 double", row.get(), true, true, false, false, false},
        {"3x1 double", column.get(), true, true, false, false, false},
        {"scalar", scalar.get(), true, true, true, false, false},
        {"0x0 double", empty.get(), true, false, false, false, false},
        {"1x0 double", empty_row.get(), true, true, false, false, false},
        {"complex scalar", complex_scalar.get(), false, false, false, false, false},
        {"2x2x2 double", cube.get(), false, false, false, false, false},
        {"single scalar", single.get(), false, false, false, false, false},
        {"sparse 3x3", sparse_matrix.get(), true, false, false, true, false},
        {"1x4 cell", cell_row.get(), false, false, false, false, true},
        {"2x2 cell", cell_matrix.get(), false, false, false, false, false},
        {"char row", text.get(), false, false, false, false, false},
        {"no argument", nullptr, false, false, false, false, false},
    };
    for (const row_case& c : cases) {
        // The same five expectations run for each case, so the trace is what names the failing
        // array in the output.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(sparse::check_double_matrix, c.a), c.matrix ? "" : matrix_msg);
        EXPECT_EQ(outcome(sparse::check_double_vector, c.a), c.vector ? "" : vector_msg);
        EXPECT_EQ(outcome(sparse::check_double_scalar, c.a), c.scalar ? "" : scalar_msg);
        EXPECT_EQ(outcome(sparse::check_sparse, c.a), c.sparse ? "" : sparse_msg);
        EXPECT_EQ(outcome(sparse::check_cell_1d, c.a), c.cell ? "" : cell_msg);
    }
}

// A 2x2 cell fails the one-dimensional check and so yields a message to measure. The 20-letter
// function name keeps A to O, and the 30-character argument name keeps a to y.
TEST(ArgumentChecks, NamesAreCutTo15And25Characters) {
    array cell(test_host::make_cell(2, 2));
    EXPECT_EQ(outcome(sparse::check_cell_1d, cell.get(), "ABCDEFGHIJKLMNOPQRST",
                      "abcdefghijklmnopqrstuvwxyz0123"),
              "ABCDEFGHIJKLMNO requires that abcdefghijklmnopqrstuvwxy be a 1-D cell array.");
    // A name of exactly 15 characters is at the limit and must come through whole.
    array matrix(test_host::make_matrix(2, 3));
    EXPECT_EQ(outcome(sparse::check_double_scalar, matrix.get(), "123456789012345", "K"),
              "123456789012345 requires that K be a double scalar.");
}

}  // namespace
