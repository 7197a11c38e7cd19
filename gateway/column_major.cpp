/*
 * Implements float kernels on column-major arrays: dense and compressed-column products,
 * triangular solves, and small helpers for searching, copying, printing and keeping a min-heap.
 * The products zero or overwrite their output while the inputs are still to be read, so an output
 * must not overlap an input. solve_triangular and solve_cholesky choose among the four
 * substitutions by letter, and the full and sampled transposed products share one column routine
 * so that their entries agree. Where alpha is applied differs between routines and affects
 * rounding, so products that are equal on paper may differ in the last bits.
 */
#include "gateway/column_major.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace sparse {
namespace {

using std::size_t;

// Element (i, j) of a column-major array with leading dimension ld.
inline size_t at(int i, int j, int ld) {
    // The casts come before the multiplication, so a large matrix does not overflow int: column
    // 50000 with ld 50000 starts at 2500000000.
    return static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(ld);
}

// A negative size becomes 0; cast directly, it would wrap to a huge size_t.
inline size_t count(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

void clear(float* y, size_t n) { std::fill(y, y + n, 0.0f); }

void scale_all(float alpha, float* y, size_t n) {
    for (size_t i = 0; i < n; ++i) y[i] = alpha * y[i];
}

// y[j] of dense_matrix_transposed_vector: four lanes while more than four
// rows remain, combined pairwise and scaled, then the leftover rows.
float transposed_column_dot(float alpha, const float* column, const float* x, int m) {
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    int i = 0;
    // The bound is strict, so one to four rows are left over whenever m > 0: m = 4 runs no lane
    // pass, m = 8 runs one and leaves four. Using <= would regroup the sums and change the
    // rounding.
    for (; i + 4 < m; i += 4) {
        s0 = s0 + column[i] * x[i];
        s1 = s1 + column[i + 1] * x[i + 1];
        s2 = s2 + column[i + 2] * x[i + 2];
        s3 = s3 + column[i + 3] * x[i + 3];
    }
    float y = 0.0f;
    y = y + alpha * ((s0 + s1) + (s2 + s3));
    // Here alpha multiplies each element before x does, while the lanes are scaled as one sum; the
    // two forms round differently.
    for (; i < m; ++i) y = y + (alpha * column[i]) * x[i];
    return y;
}

// tolower is undefined for negative values other than EOF, which a plain char may hold, hence the
// unsigned char step.
char lower_case(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

// Ranks by magnitude without taking absolute values: {1, -3, 3} gives squares 1, 9, 9 and returns
// 1. Squares beyond the float range become infinity and tie, so the earliest of them wins. A NaN
// in element 0 keeps its place, since no comparison with it is true.
int index_of_largest_square(const float* a, int n) {
    if (n < 1) return -1;
    int best = 0;
    float best_value = a[0] * a[0];
    for (int i = 1; i < n; ++i) {
        const float v = a[i] * a[i];
        if (v > best_value) {
            best = i;
            best_value = v;
        }
    }
    return best;
}

// Signs count here: {-5, 2} returns 1, where index_of_largest_square returns 0.
int index_of_largest(const float* a, int n) {
    if (n < 1) return -1;
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (a[i] > a[best]) best = i;
    return best;
}

void add_scaled_vector(float alpha, const float* x, float* y, int n) {
    for (int i = 0; i < n; ++i) y[i] = y[i] + alpha * x[i];
}

// The serial sum can round differently from the four-lane sum of transposed_column_dot, so
// swapping one for the other may change results.
float float_dot(const float* a, const float* b, int n) {
    float s = 0.0f;
    for (int i = 0; i < n; ++i) s = s + a[i] * b[i];
    return s;
}

void dense_matrix_vector(float alpha, const float* A, const float* x, float* y, int m, int n) {
    clear(y, count(m));
    std::vector<float> work(count(m), 0.0f);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) work[i] = work[i] + A[at(i, j, m)] * x[j];
    // Alpha multiplies each finished sum once, whereas sparse_matrix_vector scales every stored
    // value before its product.
    for (int i = 0; i < m; ++i) y[i] = alpha * work[i];
}

void dense_matrix_transposed_vector(float alpha, const float* A, const float* x, float* y, int m,
                                    int n) {
    clear(y, count(n));
    for (int j = 0; j < n; ++j) y[j] = transposed_column_dot(alpha, A + at(0, j, m), x, m);
}

void sampled_matrix_transposed_vector(float alpha, const float* A, const float* x, float* y,
                                      int m, int n) {
    constexpr int sampled_columns = 500;
    clear(y, count(n));
    // The row shuffle draws from the runtime's generator as callers expect,
    // though no result depends on it.
    std::vector<int> perm(count(m));
    std::iota(perm.begin(), perm.end(), 0);
    for (int i = 0; i < m; ++i) {
        // The divisor falls from m to 1 and is never 0, and the partner i + r stays within i ..
        // m-1. Each row costs one draw, so dropping the loop would shift every later rand() value
        // in the process.
        const int r = std::rand() % (m - i);
        swap_ints(&perm[i], &perm[i + r]);
    }
    // The column table names columns 0 .. 499; only those that exist are computed.
    const int columns = std::min(n, sampled_columns);
    for (int c = 0; c < columns; ++c) y[c] = transposed_column_dot(alpha, A + at(0, c, m), x, m);
}

void sparse_matrix_vector(float alpha, const float* values, const int* rows, const int* starts,
                          const float* x, float* y, int m, int n) {
    clear(y, count(m));
    // Scatters each column into the rows it names. An empty column has equal neighbouring starts:
    // with starts {0, 2, 2, 3}, column 1 adds nothing.
    for (int j = 0; j < n; ++j)
        for (int p = starts[j]; p < starts[j + 1]; ++p)
            y[rows[p]] = y[rows[p]] + (alpha * values[p]) * x[j];
}

void sparse_matrix_transposed_vector(float alpha, const float* values, const int* rows,
                                     const int* starts, const float* x, float* y, int, int n) {
    clear(y, count(n));
    // Gathers instead of scattering: y[j] is the dot product of column j's stored entries with the
    // elements of x at their rows.
    for (int j = 0; j < n; ++j)
        for (int p = starts[j]; p < starts[j + 1]; ++p)
            y[j] = y[j] + (alpha * values[p]) * x[rows[p]];
}

void dense_matrix_sparse_vector(float alpha, const float* A, const float* x_values,
                                const int* x_indices, const int* x_size, float* y, int m) {
    clear(y, count(m));
    for (int t = 0; t < x_size[1]; ++t) {
        // Only the columns named by x are read, so the work grows with x's entry count rather than
        // with the width of A.
        const int c = x_indices[t];
        for (int i = 0; i < m; ++i) y[i] = y[i] + (alpha * A[at(i, c, m)]) * x_values[t];
    }
}

void dense_matrix_transposed_sparse_vector(float alpha, const float* A, const float* x_values,
                                           const int* x_indices, const int* x_size, float* y,
                                           int m, int n) {
    clear(y, count(n));
    // The indices of x pick rows of A here, because A is used transposed.
    for (int j = 0; j < n; ++j)
        for (int t = 0; t < x_size[1]; ++t)
            y[j] = y[j] + (alpha * A[at(x_indices[t], j, m)]) * x_values[t];
}

void sparse_matrix_sparse_vector(float alpha, const float* values, const int* rows,
                                 const int* starts, const float* x_values, const int* x_indices,
                                 const int* x_size, float* y, int m) {
    clear(y, count(m));
    for (int t = 0; t < x_size[1]; ++t) {
        const int c = x_indices[t];
        for (int p = starts[c]; p < starts[c + 1]; ++p)
            y[rows[p]] = y[rows[p]] + (alpha * values[p]) * x_values[t];
    }
}

void sparse_matrix_transposed_sparse_vector(float alpha, const float* values, const int* rows,
                                            const int* starts, const float* x_values,
                                            const int* x_indices, const int* x_size, float* y,
                                            int, int n) {
    clear(y, count(n));
    for (int j = 0; j < n; ++j) {
        int p = starts[j];
        int t = 0;
        // Both lists must ascend, or matches are stepped over. With rows {0, 3, 5} and x indices
        // {3, 4}, p passes 0, row 3 matches and both advance, then 5 against 4 moves t to its end
        // and the column is done.
        while (p < starts[j + 1] && t < x_size[1]) {
            if (rows[p] == x_indices[t]) {
                y[j] = y[j] + (alpha * values[p]) * x_values[t];
                ++p;
                ++t;
            } else if (rows[p] < x_indices[t]) {
                ++p;
            } else {
                ++t;
            }
        }
    }
}

void dense_matrix_matrix(float alpha, const float* A, const float* B, float* C, int m, int k,
                         int n) {
    const size_t size = count(m) * count(n);
    clear(C, size);
    // With l outermost, each element of C gathers its terms in ascending l, while the innermost
    // loop runs down contiguous columns of A and C.
    for (int l = 0; l < k; ++l)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < m; ++i)
                C[at(i, j, m)] = C[at(i, j, m)] + A[at(i, l, m)] * B[at(l, j, k)];
    scale_all(alpha, C, size);
}

void dense_matrix_transposed_matrix(float alpha, const float* A, const float* B, float* C, int m,
                                    int k, int n) {
    for (int i = 0; i < k; ++i) {
        const float* a = A + at(0, i, m);
        for (int j = 0; j < n; ++j) {
            const float* b = B + at(0, j, m);
            float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
            int t = 0;
            // The same strict bound as in transposed_column_dot, so one to four rows remain for
            // the tail when m > 0.
            for (; t + 4 < m; t += 4) {
                s0 = s0 + a[t] * b[t];
                s1 = s1 + a[t + 1] * b[t + 1];
                s2 = s2 + a[t + 2] * b[t + 2];
                s3 = s3 + a[t + 3] * b[t + 3];
            }
            float c = (s0 + s1) + (s2 + s3);
            // The tail joins unscaled and alpha is applied to all of C at the end, so an entry can
            // differ in its last bits from dense_matrix_transposed_vector.
            for (; t < m; ++t) c = c + a[t] * b[t];
            // Every element is assigned, not accumulated, so C needs no clearing first.
            C[at(i, j, k)] = c;
        }
    }
    scale_all(alpha, C, count(k) * count(n));
}

void array_mode3_product(float alpha, const float* X, const float* M, float* Y, int d1, int d2,
                         int d3, int d4) {
    const size_t plane = count(d1) * count(d2);
    const size_t size = plane * count(d4);
    clear(Y, size);
    for (int b = 0; b < d2; ++b)
        for (int s = 0; s < d3; ++s)
            for (int t = 0; t < d4; ++t) {
                const float w = M[at(t, s, d4)];
                // A slice holds d1*d2 elements: with d1 = 2 and d2 = 3, column 1 of slice 2 starts
                // at 2 + 2*6 = 14.
                const float* x = X + at(0, b, d1) + static_cast<size_t>(s) * plane;
                float* y = Y + at(0, b, d1) + static_cast<size_t>(t) * plane;
                for (int a = 0; a < d1; ++a) y[a] = y[a] + x[a] * w;
            }
    scale_all(alpha, Y, size);
}

// Differs from array_mode3_product in reading M as (s, t) with d3 rows and in the order of the two
// inner loops; each output element still sums over ascending s.
void array_mode3_product_transposed(float alpha, const float* X, const float* M, float* Y, int d1,
                                    int d2, int d3, int d4) {
    const size_t plane = count(d1) * count(d2);
    const size_t size = plane * count(d4);
    clear(Y, size);
    for (int b = 0; b < d2; ++b)
        for (int t = 0; t < d4; ++t)
            for (int s = 0; s < d3; ++s) {
                const float w = M[at(s, t, d3)];
                const float* x = X + at(0, b, d1) + static_cast<size_t>(s) * plane;
                float* y = Y + at(0, b, d1) + static_cast<size_t>(t) * plane;
                for (int a = 0; a < d1; ++a) y[a] = y[a] + x[a] * w;
            }
    scale_all(alpha, Y, size);
}

// Forward substitution: row i needs only x[0] .. x[i-1], already solved. With L = [2 0; 1 3] and b
// = {4, 11}, x[0] = 2 and x[1] = (11 - 1*2)/3 = 3. Elements above the diagonal are never read.
void solve_lower(const float* L, const float* b, float* x, int ld, int n) {
    for (int i = 0; i < n; ++i) {
        float s = b[i];
        for (int j = 0; j < i; ++j) s = s - L[at(i, j, ld)] * x[j];
        x[i] = s / L[at(i, i, ld)];
    }
}

// Reads L(j, i) in place of L'(i, j), so no transposed copy is needed; L' is upper triangular,
// which is why the rows run from last to first.
void solve_lower_transposed(const float* L, const float* b, float* x, int ld, int n) {
    for (int i = n - 1; i >= 0; --i) {
        float s = b[i];
        for (int j = i + 1; j < n; ++j) s = s - L[at(j, i, ld)] * x[j];
        x[i] = s / L[at(i, i, ld)];
    }
}

// Back substitution from the last row; elements below the diagonal are never read.
void solve_upper(const float* U, const float* b, float* x, int ld, int n) {
    for (int i = n - 1; i >= 0; --i) {
        float s = b[i];
        for (int j = i + 1; j < n; ++j) s = s - U[at(i, j, ld)] * x[j];
        x[i] = s / U[at(i, i, ld)];
    }
}

// U' is lower triangular, so this runs forward, taking U(j, i) as its element (i, j).
void solve_upper_transposed(const float* U, const float* b, float* x, int ld, int n) {
    for (int i = 0; i < n; ++i) {
        float s = b[i];
        for (int j = 0; j < i; ++j) s = s - U[at(j, i, ld)] * x[j];
        x[i] = s / U[at(i, i, ld)];
    }
}

void solve_triangular(char uplo, const float* T, const float* b, float* x, int ld, int n,
                      print_sink print) {
    switch (lower_case(uplo)) {
        case 'u': solve_upper(T, b, x, ld, n); break;
        case 'l': solve_lower(T, b, x, ld, n); break;
        default: print("%s", "Invalid triangular matrix type: must be ''U'' or ''L''"); break;
    }
}

void solve_cholesky(char uplo, const float* T, const float* b, float* x, int ld, int n,
                    print_sink print) {
    // Holds the result of the first substitution, which is the right-hand side of the second. T is
    // the factor, not the matrix: for n = 1, T = 2 and b = 8, work is 4 and x is 2, and 2*2*2 = 8.
    std::vector<float> work(count(n));
    switch (lower_case(uplo)) {
        case 'l':
            solve_lower(T, b, work.data(), ld, n);
            solve_lower_transposed(T, work.data(), x, ld, n);
            break;
        case 'u':
            solve_upper_transposed(T, b, work.data(), ld, n);
            solve_upper(T, work.data(), x, ld, n);
            break;
        default:
            print("%s", "Invalid triangular matrix type: must be either ''U'' or ''L''");
            break;
    }
}

// Indices may repeat. dst must not overlap src, or a later read could see a value already
// replaced.
void gather_by_index(float* dst, const float* src, const int* idx, int n) {
    for (int i = 0; i < n; ++i) dst[i] = src[idx[i]];
}

// Needs two separate arrays: elements are copied one way rather than exchanged.
void transpose_matrix(const float* src, float* dst, int m, int n) {
    // Walk src in storage order when it is wide, dst in storage order otherwise.
    if (m < n) {
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < m; ++i) dst[at(j, i, n)] = src[at(i, j, m)];
    } else {
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) dst[at(j, i, n)] = src[at(i, j, m)];
    }
}

void print_matrix(const float* A, int m, int n, const char* name, print_sink print) {
    print("\n%s = \n\n", name);
    if (m == 0 || n == 0) {
        print("   Empty matrix: %d-by-%d\n\n", m, n);
        return;
    }
    for (int i = 0; i < m; ++i) {
        // Walks across a row, so successive elements lie m floats apart in A.
        for (int j = 0; j < n; ++j) print("   %lf", static_cast<double>(A[at(i, j, m)]));
        print("\n");
    }
    print("\n");
}

void float_heap_insert(float* heap, float x, int k) {
    // The root is the smallest value kept, so one comparison decides. The negated test also turns
    // away a NaN. The array must already be a min-heap.
    if (k < 1 || !(x > heap[0])) return;
    heap[0] = x;
    int p = 0;
    for (;;) {
        int c = 2 * p + 1;
        if (c >= k) return;
        // The bound c < k - 1 makes sure a right child exists before it is read; p then faces the
        // smaller child. Offering 5 to {1, 3, 2} puts 5 at the root, swaps it with 2 and ends with
        // {2, 3, 5}.
        if (c < k - 1 && heap[c] > heap[c + 1]) ++c;
        if (!(heap[p] > heap[c])) return;
        std::swap(heap[p], heap[c]);
        p = c;
    }
}

// Both pointers may name the same int, as happens in the row shuffle when r is 0; the value then
// stays unchanged.
void swap_ints(int* a, int* b) {
    const int t = *a;
    *a = *b;
    *b = t;
}

}  // namespace sparse
