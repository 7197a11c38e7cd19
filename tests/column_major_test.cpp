// The column-major routines: summation orders, the sparse products against
// the dense ones, the triangular and Cholesky solves with their messages, the
// printer's texts and the float heap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "gateway/column_major.hpp"
#include "host/test_host.hpp"

namespace {

using Vec = std::vector<float>;

// What the printing routines sent to the host's command window.
std::string printed_by(void (*action)()) {
    // Text left by earlier calls is dropped first, so the result holds only what action prints.
    // action is a plain function pointer, so the lambdas passed in cannot capture; their data is
    // local to them or static.
    test_host::clear_printed();
    action();
    return test_host::printed();
}

TEST(ColumnMajor, IndexOfLargest) {
    // The squares are 9, 4, 9 and the tie goes to the first position, while the signed comparison
    // picks the 3 at position 2. An empty array gives -1 from both.
    const float a[] = {-3, 2, 3};
    EXPECT_EQ(sparse::index_of_largest_square(a, 3), 0);  // 9 is not above 9
    EXPECT_EQ(sparse::index_of_largest(a, 3), 2);
    EXPECT_EQ(sparse::index_of_largest_square(nullptr, 0), -1);
    EXPECT_EQ(sparse::index_of_largest(nullptr, 0), -1);
}

TEST(ColumnMajor, TransposedProductsCombineTheLanesPairwise) {
    // One column of 8 rows: lanes over rows 0..3, then rows 4..7 one by one.
    // The pairwise combination (big + 1) + (1 - big) keeps a 1 that the
    // running order ((big + 1) + 1) - big loses to 2^24.
    const float big = 16777216.0f;
    // In float, 2^24 + 1 rounds back to 2^24, but 1 - 2^24 = -16777215 is exact. The two pairs
    // therefore add to 1, and row 4 brings the total to 1.5.
    const Vec column = {big, 1, 1, -big, 0.5f, 0, 0, 0};
    const Vec x(8, 1.0f);
    float y = 0;
    sparse::dense_matrix_transposed_vector(1.0f, column.data(), x.data(), &y, 8, 1);
    EXPECT_EQ(y, 1.5f);
    float c = 0;
    // With one column on each side the matrix product must follow the same summation order as the
    // vector form.
    sparse::dense_matrix_transposed_matrix(1.0f, column.data(), x.data(), &c, 8, 1, 1);
    EXPECT_EQ(c, 1.5f);
    // With 4 rows only the one-by-one loop runs, in the running order.
    sparse::dense_matrix_transposed_vector(1.0f, column.data(), x.data(), &y, 4, 1);
    EXPECT_EQ(y, 0.0f);
}

TEST(ColumnMajor, SparseProductsAgreeWithDenseOnes) {
    // A 4-by-3 matrix, dense and compressed-column.
    const Vec A = {1, 0, 2, 0, 0, 3, 0, 0, 4, 0, 5, 6};
    // Column j owns the entries starts[j] up to but not including starts[j + 1], so starts has one
    // element more than there are columns. Column 2 owns entries 3 to 5: the values 4, 5, 6 at
    // rows 0, 2, 3.
    const Vec values = {1, 2, 3, 4, 5, 6};
    const std::vector<int> rows = {0, 2, 1, 0, 2, 3};
    const std::vector<int> starts = {0, 2, 3, 6};
    const Vec x3 = {1, -2, 0.5f};
    const Vec x4 = {2, 1, -1, 0.25f};
    Vec dense(4), sparse_y(4);
    sparse::dense_matrix_vector(2.0f, A.data(), x3.data(), dense.data(), 4, 3);
    sparse::sparse_matrix_vector(2.0f, values.data(), rows.data(), starts.data(), x3.data(),
                                 sparse_y.data(), 4, 3);
    EXPECT_EQ(dense, sparse_y);
    // Works out to {6, -12, 9, 6}. These small values are exact in float, so plain equality holds
    // whatever the order of addition.
    EXPECT_EQ(dense, (Vec{2 * (1 + 2.0f), 2 * (-6.0f), 2 * (2 + 2.5f), 2 * 3.0f}));

    Vec dense_t(3), sparse_t(3);
    sparse::dense_matrix_transposed_vector(2.0f, A.data(), x4.data(), dense_t.data(), 4, 3);
    sparse::sparse_matrix_transposed_vector(2.0f, values.data(), rows.data(), starts.data(),
                                            x4.data(), sparse_t.data(), 4, 3);
    EXPECT_EQ(dense_t, sparse_t);

    // x4 as a sparse vector without its zero: entries at rows 0, 1, 3.
    const Vec xv = {2, 1, 0.25f};
    const std::vector<int> xi = {0, 1, 3};
    // The bounds of a sparse vector are 1-based and inclusive, unlike the 0-based row numbers in
    // xi: {1, 3} covers all three entries, and the count is xs[1] - xs[0] + 1.
    const int xs[2] = {1, 3};
    Vec ds(3), ss(3);
    // x4 holds -1 at row 2, which the three sparse entries leave out, so the dense reference needs
    // a 0 there.
    const Vec x4_no_third = {2, 1, 0, 0.25f};
    sparse::dense_matrix_transposed_vector(1.0f, A.data(), x4_no_third.data(), dense_t.data(), 4,
                                           3);
    sparse::dense_matrix_transposed_sparse_vector(1.0f, A.data(), xv.data(), xi.data(), xs,
                                                  ds.data(), 4, 3);
    sparse::sparse_matrix_transposed_sparse_vector(1.0f, values.data(), rows.data(), starts.data(),
                                                   xv.data(), xi.data(), xs, ss.data(), 4, 3);
    EXPECT_EQ(ds, dense_t);
    EXPECT_EQ(ss, dense_t);

    // Sparse x over the columns: entries at columns 0 and 2.
    const Vec cv = {1, 0.5f};
    const std::vector<int> ci = {0, 2};
    const int cs[2] = {1, 2};
    const Vec x3_dense = {1, 0, 0.5f};
    Vec d1(4), s1(4), s2(4);
    sparse::dense_matrix_vector(1.0f, A.data(), x3_dense.data(), d1.data(), 4, 3);
    sparse::dense_matrix_sparse_vector(1.0f, A.data(), cv.data(), ci.data(), cs, s1.data(), 4);
    sparse::sparse_matrix_sparse_vector(1.0f, values.data(), rows.data(), starts.data(), cv.data(),
                                        ci.data(), cs, s2.data(), 4);
    EXPECT_EQ(s1, d1);
    EXPECT_EQ(s2, d1);

    // No entry: y all zero.
    const int none[2] = {1, 0};
    Vec z = {9, 9, 9};
    sparse::sparse_matrix_transposed_sparse_vector(1.0f, values.data(), rows.data(), starts.data(),
                                                   xv.data(), xi.data(), none, z.data(), 4, 3);
    EXPECT_EQ(z, (Vec{0, 0, 0}));
}

TEST(ColumnMajor, TheMergeAddsOnlyMatchingRows) {
    // Rows 4 and 7 occur in both ascending lists and give 20 * 2 + 30 * 3 = 130. Row 1 of the
    // column and row 2 of the vector have no partner and add nothing.
    const Vec values = {10, 20, 30};
    const std::vector<int> rows = {1, 4, 7};
    const std::vector<int> starts = {0, 3};
    const Vec xv = {1, 2, 3};
    const std::vector<int> xi = {2, 4, 7};
    const int xs[2] = {1, 3};
    float y = 0;
    sparse::sparse_matrix_transposed_sparse_vector(1.0f, values.data(), rows.data(), starts.data(),
                                                   xv.data(), xi.data(), xs, &y, 8, 1);
    EXPECT_EQ(y, 20 * 2 + 30 * 3);
}

TEST(ColumnMajor, MatrixAndArrayProducts) {
    // A 2-by-3, B 3-by-2: C = A*B.
    const Vec A = {1, 4, 2, 5, 3, 6};
    const Vec B = {1, 0, -1, 2, 1, 0};
    Vec C(4);
    sparse::dense_matrix_matrix(0.5f, A.data(), B.data(), C.data(), 2, 3, 2);
    // By columns, A*B is {-2, -2, 4, 13}, and the factor 0.5 halves it.
    EXPECT_EQ(C, (Vec{-1, -1, 2, 6.5f}));
    Vec AtA(9);
    sparse::dense_matrix_transposed_matrix(1.0f, A.data(), A.data(), AtA.data(), 2, 3, 3);
    EXPECT_EQ(AtA, (Vec{17, 22, 27, 22, 29, 36, 27, 36, 45}));
    // With an inner dimension of 0 each sum has no terms, yet the old 7s must still be cleared.
    Vec zero = {7, 7, 7, 7};
    sparse::dense_matrix_matrix(1.0f, A.data(), B.data(), zero.data(), 2, 0, 2);
    EXPECT_EQ(zero, (Vec{0, 0, 0, 0}));

    // X 1-by-2-by-2, M 3-by-2 (d4 = 3): Y(:,:,t) = sum_s X(:,:,s) M(t,s).
    const Vec X = {1, 2, 10, 20};
    const Vec M = {1, 2, 3, 0.5f, 0, -1};
    Vec Y(6);
    sparse::array_mode3_product(1.0f, X.data(), M.data(), Y.data(), 1, 2, 2, 3);
    // For t = 0 the slices combine as 1 * {1, 2} + 0.5 * {10, 20} = {6, 12}; for t = 2 as 3 * {1,
    // 2} - {10, 20} = {-7, -14}.
    EXPECT_EQ(Y, (Vec{6, 12, 2, 4, -7, -14}));
    // The transposed form with M' (2-by-3) gives the same.
    const Vec Mt = {1, 0.5f, 2, 0, 3, -1};
    Vec Yt(6);
    sparse::array_mode3_product_transposed(1.0f, X.data(), Mt.data(), Yt.data(), 1, 2, 2, 3);
    EXPECT_EQ(Yt, Y);

    Vec T(6);
    sparse::transpose_matrix(A.data(), T.data(), 2, 3);
    EXPECT_EQ(T, (Vec{1, 2, 3, 4, 5, 6}));
    Vec back(6);
    sparse::transpose_matrix(T.data(), back.data(), 3, 2);
    EXPECT_EQ(back, A);

    // The indices are 0-based: A[2] = 2, then A[0] = 1.
    const std::vector<int> idx = {2, 0};
    Vec g(2);
    sparse::gather_by_index(g.data(), A.data(), idx.data(), 2);
    EXPECT_EQ(g, (Vec{2, 1}));
}

TEST(ColumnMajor, TriangularAndCholeskySolves) {
    const Vec L = {2, 1, 0, 1};  // [[2, 0], [1, 1]], ld 2
    const Vec b = {4, 3};
    Vec x(2);
    // The factor is solved twice. L y = b gives y = {2, 1}, then L' x = y gives x1 = 1 and x0 = (2
    // - 1) / 2 = 0.5. solve_lower below returns just the first stage.
    sparse::solve_cholesky('L', L.data(), b.data(), x.data(), 2, 2, mexPrintf);
    EXPECT_EQ(x, (Vec{0.5f, 1}));
    sparse::solve_lower(L.data(), b.data(), x.data(), 2, 2);
    EXPECT_EQ(x, (Vec{2, 1}));
    const Vec U = {2, 0, 1, 1};  // L' = [[2, 1], [0, 1]]
    sparse::solve_cholesky('u', U.data(), b.data(), x.data(), 2, 2, mexPrintf);
    EXPECT_EQ(x, (Vec{0.5f, 1}));
    for (char letter : {'U', 'u'}) {
        sparse::solve_triangular(letter, U.data(), b.data(), x.data(), 2, 2, mexPrintf);
        // Back substitution alone: x1 = 3, then x0 = (4 - 3) / 2 = 0.5.
        EXPECT_EQ(x, (Vec{0.5f, 3}));
    }
    sparse::solve_upper_transposed(U.data(), b.data(), x.data(), 2, 2);
    EXPECT_EQ(x, (Vec{2, 1}));
    sparse::solve_lower_transposed(L.data(), b.data(), x.data(), 2, 2);
    EXPECT_EQ(x, (Vec{0.5f, 3}));

    // Static so that the capture-free lambdas can reach it. The 9s must survive both calls, since
    // an unknown letter prints a message and leaves x unwritten.
    static Vec untouched;
    untouched = {9, 9};
    EXPECT_EQ(printed_by([] {
                  const float t[] = {1, 0, 0, 1}, rhs[] = {1, 1};
                  sparse::solve_triangular('x', t, rhs, untouched.data(), 2, 2, mexPrintf);
              }),
              "Invalid triangular matrix type: must be ''U'' or ''L''");
    // The two routines word their messages differently, here with "either", and the doubled quotes
    // are part of the printed text.
    EXPECT_EQ(printed_by([] {
                  const float t[] = {1, 0, 0, 1}, rhs[] = {1, 1};
                  sparse::solve_cholesky('x', t, rhs, untouched.data(), 2, 2, mexPrintf);
              }),
              "Invalid triangular matrix type: must be either ''U'' or ''L''");
    EXPECT_EQ(untouched, (Vec{9, 9}));
}

TEST(ColumnMajor, PrintMatrixTexts) {
    EXPECT_EQ(printed_by([] {
                  // The storage is column by column, so {1, 3, 2, -0.5} prints as the rows 1 2 and
                  // 3 -0.5.
                  const float A[] = {1, 3, 2, -0.5f};
                  sparse::print_matrix(A, 2, 2, "A", mexPrintf);
              }),
              "\nA = \n\n   1.000000   2.000000\n   3.000000   -0.500000\n\n");
    // With no columns there is nothing to read, so a null matrix is accepted and only its size is
    // printed.
    EXPECT_EQ(printed_by([] { sparse::print_matrix(nullptr, 2, 0, "A", mexPrintf); }),
              "\nA = \n\n   Empty matrix: 2-by-0\n\n");
}

TEST(ColumnMajor, SampledProductStaysWithinTheColumns) {
    // Fewer than 500 columns: every column is computed, nothing beyond is written.
    const int m = 3, n = 7;
    Vec A(m * n);
    for (int i = 0; i < m * n; ++i) A[i] = 0.25f * i;
    const Vec x = {1, -1, 2};
    // y has one element more than the product needs; its last 42 is the marker that shows a write
    // past column n - 1.
    Vec expected(n), y(n + 1, 42.0f);
    sparse::dense_matrix_transposed_vector(1.5f, A.data(), x.data(), expected.data(), m, n);
    std::srand(7);
    sparse::sampled_matrix_transposed_vector(1.5f, A.data(), x.data(), y.data(), m, n);
    EXPECT_EQ(Vec(y.begin(), y.begin() + n), expected);
    EXPECT_EQ(y[n], 42.0f);
    // It draws m numbers from the runtime's generator.
    std::srand(7);
    // Three draws are made by hand and the fourth is remembered. After reseeding, the routine must
    // leave the generator at that same fourth number, so one draw more or less would show.
    for (int i = 0; i < m; ++i) std::rand();
    const int next = std::rand();
    std::srand(7);
    sparse::sampled_matrix_transposed_vector(1.5f, A.data(), x.data(), y.data(), m, n);
    EXPECT_EQ(std::rand(), next);
}

TEST(ColumnMajor, FloatHeapAndSmallHelpers) {
    Vec heap = {0, 0, 0};
    // 5, 1 and 7 displace the zeros and leave 1 at the root. The second 1 is not above it, and -2
    // loses because the comparison is signed; by magnitude it would have entered.
    for (float v : {5.0f, 1.0f, 7.0f, 1.0f, -2.0f}) sparse::float_heap_insert(heap.data(), v, 3);
    EXPECT_EQ(heap, (Vec{1, 5, 7}));
    // With k = 0 the heap must not be touched, so a null pointer is allowed.
    sparse::float_heap_insert(nullptr, 1.0f, 0);
    int a = 1, b = 2;
    sparse::swap_ints(&a, &b);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
    const float u[] = {1, 2, 3}, v[] = {4, 5, 6};
    EXPECT_EQ(sparse::float_dot(u, v, 3), 32.0f);
    Vec y = {1, 1, 1};
    sparse::add_scaled_vector(2.0f, u, y.data(), 3);
    EXPECT_EQ(y, (Vec{3, 5, 7}));
}

}  // namespace
