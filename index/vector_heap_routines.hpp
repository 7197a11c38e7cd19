// Free routines on float vectors, rows of floats or doubles and node rows,
// two bounded min-heaps that keep the k entries of largest magnitude, and the
// selection of the rows that correlate most with a vector.
//
// Loops run one element at a time in increasing index order; each product is
// rounded to the arithmetic's precision before it is added. Lengths, row
// counts and k are the caller's to keep within the arrays; a heap of k < 1
// entries is never touched.
//
// The routines on nodes are templates over the node type, a struct with an
// int32 `index` and a floating `value`. With a float value (sparse::
// feature_node) the arithmetic is float; with a double value it is done in
// double and rounded to float where a float is stored.
#pragma once

#include <cmath>
#include <utility>

#include "index/grow_array.hpp"
#include "index/node_types.hpp"

namespace sparse {

// n blanks, each with its own printf(" "), to standard output.
void print_spaces(int n);
// Each row: every value with "%lf ", then "\n"; to standard output.
void print_double_rows(int n_rows, int n_cols, double* const* rows);
void clear_double_rows(int n_rows, int n_cols, double* const* rows);

// out[i] = a[i] - b[i]; with a null a, out[i] = -b[i].
void vector_subtract(float* out, const float* a, const float* b, int n);
// out[i] = out[i] + a[i].
void vector_add_into(float* out, const float* a, int n);
// out[i] = s*a[i] in the precision of s, stored as float.
void vector_scale(float* out, const float* a, float s, int n);
void vector_scale(float* out, const float* a, double s, int n);

// out[r] = sum over c of rows[r][c]*v[c], c ascending, one float sum per row.
void rows_dot_vector(const float* const* rows, float* out, const float* v, int n_rows, int n_cols);
// out[c] = sum over r of rows[r][c]*w[r], r ascending.
void rows_combine(const float* const* rows, float* out, const float* w, int n_rows, int n_cols);

// Four double lanes while more than four elements remain, combined as
// ((s0 + s1) + s2) + s3, then the rest one by one; each term is the float
// product widened. So n <= 4 uses the tail alone, and n = 8 runs one lane pass.
double vector_dot(const float* a, const float* b, int n);
// Double square root of the vector_dot of a with itself.
double vector_norm2(const float* a, int n);

// Offers {index, |x|} to a min-heap of k entries ordered by value; taken only
// when strictly greater than the root (a NaN never is).
void top_k_heap_insert_abs(heap_entry* heap, double x, int k, int index);

// out[0 .. k-1] := the 0-based numbers of the k rows of atoms whose dot
// product with v has the largest magnitude, in heap order. Slots that no
// nonzero score fills name row 0.
void select_top_scores(const point_array& atoms, const float* v, int* out, int k);

// nodes[i].value = nodes[i].value + a[i], by position (indices not read).
template <class Node>
void nodes_add_vector(Node* nodes, const float* a, int n) {
    for (int i = 0; i < n; ++i) nodes[i].value = a[i] + nodes[i].value;
}

// out[c] = sum over r of rows[r][c]*nodes[r].value, r ascending; the weights
// are taken by position.
template <class Node>
void rows_combine_nodes(const float* const* rows, float* out, const Node* nodes, int n_rows,
                        int n_cols) {
    for (int c = 0; c < n_cols; ++c) out[c] = 0.0f;
    for (int r = 0; r < n_rows; ++r)
        for (int c = 0; c < n_cols; ++c) out[c] = rows[r][c] * nodes[r].value + out[c];
}

// The same sums column by column: each out[c] gets the same terms in the same
// order, so the result equals rows_combine_nodes.
template <class Node>
void rows_combine_nodes_by_column(const float* const* rows, float* out, const Node* nodes,
                                  int n_rows, int n_cols) {
    for (int c = 0; c < n_cols; ++c) {
        out[c] = 0.0f;
        for (int r = 0; r < n_rows; ++r) out[c] = rows[r][c] * nodes[r].value + out[c];
    }
}

// Offers {index, x} to a min-heap of k nodes ordered by |value|: taken only
// when |x| is strictly greater than the root's magnitude (a NaN never is);
// the sign is kept. x is stored in the node's value type.
template <class Node>
void node_heap_insert(Node* heap, float x, int k, int index) {
    using value_type = decltype(heap[0].value);
    const value_type v = static_cast<value_type>(x);
    if (k < 1 || !(std::fabs(v) > std::fabs(heap[0].value))) return;
    heap[0].index = index;
    heap[0].value = v;
    int p = 0;
    for (;;) {
        int c = 2 * p + 1;
        if (c >= k) return;
        if (c < k - 1 && std::fabs(heap[c].value) > std::fabs(heap[c + 1].value)) ++c;
        if (!(std::fabs(heap[p].value) > std::fabs(heap[c].value))) return;
        std::swap(heap[p], heap[c]);
        p = c;
    }
}

}  // namespace sparse
