// Free routines on float matrices stored column by column in one array (the
// host's layout): element (i, j) of an m-by-n matrix sits at i + j*m; the
// triangular routines take the leading dimension ld instead of m.
//
// Arithmetic is float, each product rounded before it is added, in the
// summation orders stated per routine: they are part of the results. Sizes
// and indices are not checked (outputs are the caller's arrays of the stated
// sizes); the triangular solves divide by the diagonal as it is, so a zero
// there gives infinities or NaN.
//
// Compressed-column sparse matrices are (values, rows, starts): the entries of
// column j are positions starts[j] .. starts[j+1]-1, 0-based row numbers,
// ascending within a column. A sparse vector is (x_values, x_indices, x_size)
// with x_size[1] its entry count and indices ascending.
#pragma once

#include "gateway/print_sink.hpp"

namespace sparse {

// Index of the largest a[i]*a[i] (float); the first of equals wins. -1 when n < 1.
int index_of_largest_square(const float* a, int n);
// Index of the largest a[i]; the first of equals wins, NaN never wins past
// element 0. -1 when n < 1.
int index_of_largest(const float* a, int n);

// y[i] += alpha*x[i].
void add_scaled_vector(float alpha, const float* x, float* y, int n);
// One float accumulator, i ascending.
float float_dot(const float* a, const float* b, int n);

// y (m) = alpha*A*x: columns outer, rows inner, into a zeroed work array,
// then scaled.
void dense_matrix_vector(float alpha, const float* A, const float* x, float* y, int m, int n);
// y (n) = alpha*A'*x: per column four lanes while more than four rows remain,
// combined as (s0+s1)+(s2+s3) and scaled, then the leftover rows one by one
// as (alpha*A(i,j))*x[i].
void dense_matrix_transposed_vector(float alpha, const float* A, const float* x, float* y,
                                    int m, int n);
// The sampled variant: draws m numbers from rand() for a row shuffle it does
// not use, then computes the first min(n, 500) entries of y as
// dense_matrix_transposed_vector does; entries from 500 on stay 0.
void sampled_matrix_transposed_vector(float alpha, const float* A, const float* x, float* y,
                                      int m, int n);

// y (m) = alpha*A*x, A sparse m-by-n; terms (alpha*value)*x[j] by column.
void sparse_matrix_vector(float alpha, const float* values, const int* rows, const int* starts,
                          const float* x, float* y, int m, int n);
// y (n) = alpha*A'*x; m is not consulted.
void sparse_matrix_transposed_vector(float alpha, const float* values, const int* rows,
                                     const int* starts, const float* x, float* y, int m, int n);
// The four products with a sparse x leave y all zero when x has no entry.
void dense_matrix_sparse_vector(float alpha, const float* A, const float* x_values,
                                const int* x_indices, const int* x_size, float* y, int m);
void dense_matrix_transposed_sparse_vector(float alpha, const float* A, const float* x_values,
                                           const int* x_indices, const int* x_size, float* y,
                                           int m, int n);
void sparse_matrix_sparse_vector(float alpha, const float* values, const int* rows,
                                 const int* starts, const float* x_values, const int* x_indices,
                                 const int* x_size, float* y, int m);
// Merges each column with x by row number (both ascending); m is not consulted.
void sparse_matrix_transposed_sparse_vector(float alpha, const float* values, const int* rows,
                                            const int* starts, const float* x_values,
                                            const int* x_indices, const int* x_size, float* y,
                                            int m, int n);

// C (m-by-n) = alpha*A*B, A m-by-k, B k-by-n; C is scaled at the end.
void dense_matrix_matrix(float alpha, const float* A, const float* B, float* C, int m, int k,
                         int n);
// C (k-by-n) = alpha*A'*B, A m-by-k, B m-by-n: four lanes over the common
// index as in dense_matrix_transposed_vector, then scaled at the end.
void dense_matrix_transposed_matrix(float alpha, const float* A, const float* B, float* C, int m,
                                    int k, int n);
// Y(:,:,t) = alpha * sum_s X(:,:,s)*M(t,s); X d1-by-d2-by-d3, M d4-by-d3.
void array_mode3_product(float alpha, const float* X, const float* M, float* Y, int d1, int d2,
                         int d3, int d4);
// Y(:,:,t) = alpha * sum_s X(:,:,s)*M(s,t); M d3-by-d4.
void array_mode3_product_transposed(float alpha, const float* X, const float* M, float* Y, int d1,
                                    int d2, int d3, int d4);

// Substitutions with an n-by-n triangle of leading dimension ld; x may not
// alias b. No test of the diagonal.
void solve_lower(const float* L, const float* b, float* x, int ld, int n);
void solve_lower_transposed(const float* L, const float* b, float* x, int ld, int n);
void solve_upper(const float* U, const float* b, float* x, int ld, int n);
void solve_upper_transposed(const float* U, const float* b, float* x, int ld, int n);
// 'U'/'u': solve_upper, 'L'/'l': solve_lower; any other letter prints a
// message (no line end) to print and leaves x untouched.
void solve_triangular(char uplo, const float* T, const float* b, float* x, int ld, int n,
                      print_sink print);
// Solves (L*L')x = b ('L') or (U'*U)x = b ('U') with the factor T through a
// work vector; any other letter prints a message (no line end) to print and
// leaves x untouched.
void solve_cholesky(char uplo, const float* T, const float* b, float* x, int ld, int n,
                    print_sink print);

// dst[i] = src[idx[i]] for i < n (0-based, unchecked).
void gather_by_index(float* dst, const float* src, const int* idx, int n);
// dst (n-by-m) = src' (src m-by-n).
void transpose_matrix(const float* src, float* dst, int m, int n);
// Prints the name line, then the rows with "   %lf" per element, or the
// empty-matrix line when m or n is 0.
void print_matrix(const float* A, int m, int n, const char* name, print_sink print);

// Offers x to a min-heap of k floats (signed comparison); taken only when
// strictly greater than the root. Nothing happens when k < 1.
void float_heap_insert(float* heap, float x, int k);
void swap_ints(int* a, int* b);

}  // namespace sparse
