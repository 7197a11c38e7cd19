// The first edition's part of the column-major toolbox and the small
// utilities. The routines are the shared ones; the three that print write to
// standard output instead of the host's command window.
#pragma once

#include "gateway/column_major.hpp"
#include "gateway/print_sink.hpp"
#include "gateway/small_utilities.hpp"

namespace first {

using sparse::gather_by_index;
using sparse::index_of_largest;
using sparse::quicksort_with_companion;
using sparse::solve_lower;
using sparse::solve_lower_transposed;
using sparse::solve_upper;
using sparse::solve_upper_transposed;
using sparse::split_seconds;
using sparse::swap_ints;
using sparse::transpose_matrix;

// sparse::solve_triangular, its message on standard output.
inline void solve_triangular(char uplo, const float* T, const float* b, float* x, int ld, int n) {
    sparse::solve_triangular(uplo, T, b, x, ld, n, sparse::print_to_stdout);
}

// sparse::solve_cholesky, its message on standard output.
inline void solve_cholesky(char uplo, const float* T, const float* b, float* x, int ld, int n) {
    sparse::solve_cholesky(uplo, T, b, x, ld, n, sparse::print_to_stdout);
}

// sparse::print_matrix on standard output.
inline void print_matrix(const float* A, int m, int n, const char* name) {
    sparse::print_matrix(A, m, n, name, sparse::print_to_stdout);
}

}  // namespace first
