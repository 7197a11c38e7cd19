// Single-precision vector kernels used by every solver.
//
// The codes the solvers produce depend on the exact blocking and summation
// order of these kernels, so they are written out by hand and must be compiled
// without FMA contraction or fast-math:
//  - blocked loops step four elements at a time while more than four remain
//    (i + 4 < n), then finish one by one;
//  - one-vector reductions keep four lane sums in `acc`, combine them as
//    ((acc0 + acc1) + acc2) + acc3 and then add the remaining terms;
//  - the row products add each group of four consecutive products, summed in
//    order, to the output element, then the remaining products one by one.
// Kernels never allocate or check bounds: every array must hold at least the
// given count. A count of zero or less writes nothing and reduces to 0 with
// all four lanes of `acc` at 0; an empty sum inside a row product is still
// written: combine_rows with m <= 0 and dot_rows with n <= 0 write zeros.
//
// dot_rows and the four-lane reductions also have SIMD paths; packed_rows
// below (the dictionary interleaved by blocks of rows) adds an AVX-512 one. They do not
// reorder anything: dot_rows puts independent rows in the vector lanes, each
// lane doing exactly its row's rounded products and additions, and the
// reductions keep their four lanes in one 128-bit register. Every path gives
// the same bits as the scalar code, which stays the reference.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/types.hpp"

namespace sparse {

// Instruction sets the kernels can run on, in increasing order: a CPU that
// supports a path supports every path before it.
enum class kernel_path { scalar, sse2, avx, avx512 };

// The best path this CPU (and its operating system) supports.
kernel_path best_kernel_path();
// The path the kernels use now: best_kernel_path() unless forced.
kernel_path active_kernel_path();
// For tests and benchmarks only: every kernel in every thread uses `path`
// from now on. Throws std::runtime_error for a path the CPU does not support.
void force_kernel_path(kernel_path path);

class float_vector_ops {
public:
    // Partial sums of the last reduction; the result is left in acc[0].
    float acc[4];

    float_vector_ops();

    // out = a - b. A null `a` gives out = -b (exact sign flip, so +0 becomes
    // -0); a present `a` with a null `b` copies a. With both null the subtract
    // family writes zeros, having nothing to read.
    void subtract(float* out, const float* a, const float* b, int n);
    // out = a - s*b; null `a`: out = (-s)*b (s negated before the product);
    // null `b`: out = a.
    void subtract_scaled(float* out, const float* a, const float* b, float s, int n);
    // out = s*a - b; null `a`: out = -b; null `b`: out = s*a.
    void scale_subtract(float* out, const float* a, const float* b, float s, int n);
    void add_to(float* out, const float* a, int n);                    // out += a
    void add(float* out, const float* a, const float* b, int n);       // out = a + b
    void axpy(float* out, const float* a, float s, int n);             // out += s*a
    void add_axpy(float* out, const float* a, const float* b, float s, int n);  // out += (a + s*b)
    void node_axpy(feature_node* nodes, const float* a, float s, int n);        // nodes[i].value += s*a[i]
    void scale_add(float* out, const float* a, float s, int n);        // out = s*out + a
    // out[nodes[i].index] += s*nodes[i].value, in node order.
    void node_scatter_axpy(float* out, const feature_node* nodes, float s, int n);
    void node_add(feature_node* nodes, const float* a, int n);         // nodes[i].value += a[i]
    float dot(const float* a, const float* b, int n);
    // Dot product of two node arrays by position; the indices are ignored.
    float node_dot(const feature_node* a, const feature_node* b, int n);
    // out = (float)(s * (double)a): the product is taken in double, rounded once.
    void scale(float* out, const float* a, double s, int n);
    void copy(float* out, const float* a, int n);
    void zero(float* out, int n);

    // rows: m pointers to rows of at least n floats.
    // out[j] = sum over i < m of rows[i][j] * x[i], for j < n.
    void combine_rows(float* out, const float* const* rows, const float* x, int m, int n);
    // As combine_rows with x[i] = nodes[i].value.
    void combine_rows_by_nodes(float* out, const float* const* rows, const feature_node* nodes,
                               int m, int n);
    // out[i] = sum over j < n of rows[i][j] * x[j], for i < m. For n > 8 this
    // rounds differently from dot() on the same row: group sums are added to
    // the output one after another instead of into four interleaved lanes.
    void dot_rows(float* out, const float* const* rows, const float* x, int m, int n);
    // out[j] = a[j] - (float)(s * (double)b[j]): each product taken in double
    // and rounded once, as `scale` does, then subtracted in float.
    void subtract_scaled_in_double(float* out, const float* a, const float* b, double s, int n);
    // out[j] = y[j] - (((0 + w[0]*rows[0][j]) + w[1]*rows[1][j]) + ...): the m
    // rows' weighted sum added one row at a time in row order (no groups of
    // four, unlike combine_rows), then subtracted from y.
    void subtract_weighted_rows(float* out, const float* y, const float* const* rows,
                                const float* w, int m, int n);
    // Same result and order as combine_rows_by_nodes over all m rows; note the
    // output count n comes before the row count m.
    void combine_rows_by_nodes_step8(float* out, const float* const* rows,
                                     const feature_node* nodes, int n, int m);

    float norm2(const float* a, int n);      // single-precision sqrt of the lane sum of squares
    // Largest |a_i|, starting from +0 and replacing only on a strictly larger
    // magnitude, so a NaN never replaces the running value. Uses acc[0] alone.
    float norm_inf(const float* a, int n);
    float norm1(const float* a, int n);      // lane sum of |a_i|
    float abs_dot(const float* a, const float* b, int n);  // lane sum of |a_i*b_i|
    float node_norm2(const feature_node* nodes, int n);   // by position, indices ignored
};

// A copy of m rows of n floats, interleaved by blocks of 16 rows (element l of
// column j of block b at data[(b * n + j) * 16 + l]; the last block is padded
// with zero rows), so that the correlations of all rows with a vector run as
// independent sums side by side without any shuffle. `dot` gives exactly
// float_vector_ops::dot_rows over the original rows, bit for bit, on every
// kernel path; `dot_many` does it for several vectors in one pass over the
// copy, which is what makes it pay when the rows do not fit in cache.
class packed_rows {
public:
    static constexpr int block_rows = 16;

    packed_rows() = default;
    // rows: m pointers to rows of at least n floats. m or n of zero or less
    // gives an empty copy (dot then writes nothing, or zeros when n <= 0).
    packed_rows(const float* const* rows, int m, int n);
    // The bytes of the copy that (rows, m, n) makes.
    static double planned_bytes(int m, int n);

    int rows() const { return m_; }
    int columns() const { return n_; }
    std::size_t bytes() const { return data_.size() * sizeof(float); }

    // out[i] = dot_rows' sum of row i times x, for i < rows().
    void dot(float* out, const float* x) const;
    // out[s * rows() + i] = dot(row i, xs[s]) for s < count: `count` vectors
    // in one pass over the copy.
    void dot_many(float* out, const float* const* xs, int count) const;

private:
    int m_ = 0;
    int n_ = 0;
    std::vector<float> data_;
};

}  // namespace sparse
