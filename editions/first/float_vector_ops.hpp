// The first edition's vector kernels.
//
// Vectors are floats, node values doubles. Every product, sum and quotient is
// formed in double from its operands and rounded to float only where it is
// stored (an output element, a lane of `acc`, a float result); a value kept
// between two operations of one statement is not rounded in between. So
// `acc[k] + a*b` is one rounding, where the reference kernels round twice.
//
// Orders: the element-wise kernels run one element at a time. The one-vector
// reductions keep four lanes over the blocked part (steps of four while more
// than four elements remain), combine them as ((0 + 1) + 2) + 3 rounded once,
// then add the rest one by one. The row products use the same four
// interleaved lanes per output element (lane k holds terms k, k+4, ...),
// where the reference adds bracketed groups of four consecutive terms.
//
// Kernels never allocate or check bounds: every array must hold the given
// count. A count of zero or less writes nothing and reduces to 0 with all
// lanes of `acc` at 0; the row products still write their (zero) outputs.
#pragma once

#include "editions/first/feature_node.hpp"

namespace first {

class float_vector_ops {
public:
    // Lanes of the last reduction; its (float) sum is left in acc[0].
    float acc[4];

    float_vector_ops();

    // out = a - b; a null `a` gives out = -b (exact sign flip), a present `a`
    // with a null `b` copies a.
    void subtract(float* out, const float* a, const float* b, int n);
    // out = a - s*b, one rounding; null `a`: out = (-s)*b; null `b`: out = a.
    void subtract_scaled(float* out, const float* a, const float* b, float s, int n);
    void add_to(float* out, const float* a, int n);             // out += a
    void axpy(float* out, const float* a, float s, int n);      // out = s*a + out, one rounding
    void scale_add(float* out, const float* a, float s, int n); // out = s*out + a, one rounding
    // out[nodes[i].index] += s*nodes[i].value, in node order, one rounding each.
    void node_scatter_axpy(float* out, const feature_node* nodes, float s, int n);
    // nodes[i].value = (double)a[i] + nodes[i].value, kept in double.
    void node_add(feature_node* nodes, const float* a, int n);
    float dot(const float* a, const float* b, int n);
    // By position (indices ignored): double products added to float lanes;
    // the float lane sum is returned widened to double.
    double node_dot(const feature_node* a, const feature_node* b, int n);
    // out = (float)(s * (double)a).
    void scale(float* out, const float* a, double s, int n);
    void copy(float* out, const float* a, int n);
    void zero(float* out, int n);

    // rows: m pointers to rows of at least n floats.
    // out[j] = sum over i < m of rows[i][j] * x[i], for j < n.
    void combine_rows(float* out, const float* const* rows, const float* x, int m, int n);
    // As combine_rows with the double weights nodes[i].value.
    void combine_rows_by_nodes(float* out, const float* const* rows, const feature_node* nodes,
                               int m, int n);
    // out[i] = sum over j < n of rows[i][j] * x[j], for i < m. For n > 8 this
    // sums exactly as dot() does on the same row.
    void dot_rows(float* out, const float* const* rows, const float* x, int m, int n);
    // Same result as combine_rows_by_nodes over all m rows; the output count
    // n comes before the row count m.
    void combine_rows_by_nodes_step8(float* out, const float* const* rows,
                                     const feature_node* nodes, int n, int m);

    // Double square root of the float lane sum of squares (not rounded to
    // float): norm2 of (3, 4) is exactly 5.
    double norm2(const float* a, int n);
    double node_norm2(const feature_node* nodes, int n);  // by position, indices ignored
};

}  // namespace first
