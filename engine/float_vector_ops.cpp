// Single-precision vector kernels. Every loop below fixes the order in which
// products are rounded and added; the solvers' codes depend on it, so keep
// the orders when changing anything here.
#include "engine/float_vector_ops.hpp"

#include <cmath>

namespace sparse {
namespace {

// Visits 0..n-1 in steps of four while more than four elements remain, then
// one by one. Written as n - i > 4 so that i + 4 cannot overflow.
template <class Body>
inline void blocked_loop(int n, Body&& body) {
    int i = 0;
    for (; n - i > 4; i += 4) {
        body(i);
        body(i + 1);
        body(i + 2);
        body(i + 3);
    }
    for (; i < n; ++i) body(i);
}

// Four-lane reduction over the blocked loop: lane k collects the terms
// k, k+4, k+8, ... of the blocked part, the lanes are combined as
// ((lane0 + lane1) + lane2) + lane3 and the remaining terms are added in
// ascending order. The result is left in acc[0].
template <class Term>
inline float lane_sum(float (&acc)[4], int n, Term&& term) {
    acc[0] = acc[1] = acc[2] = acc[3] = 0.0f;
    int i = 0;
    for (; n - i > 4; i += 4) {
        acc[0] = acc[0] + term(i);
        acc[1] = acc[1] + term(i + 1);
        acc[2] = acc[2] + term(i + 2);
        acc[3] = acc[3] + term(i + 3);
    }
    acc[0] = ((acc[0] + acc[1]) + acc[2]) + acc[3];
    for (; i < n; ++i) acc[0] = acc[0] + term(i);
    return acc[0];
}

// Output elements j..j+Width-1 of a row combination, sharing one pass over
// the m rows: each group of four rows adds its bracketed sum
// ((p0 + p1) + p2) + p3 to the element, then the remaining rows add their
// products one by one.
template <int Width, class Weight>
inline void combine_columns(float* out, const float* const* rows, const Weight& weight, int m,
                            int j) {
    float sum[Width] = {};
    int i = 0;
    for (; m - i > 4; i += 4) {
        const float w0 = weight(i), w1 = weight(i + 1), w2 = weight(i + 2), w3 = weight(i + 3);
        const float* r0 = rows[i] + j;
        const float* r1 = rows[i + 1] + j;
        const float* r2 = rows[i + 2] + j;
        const float* r3 = rows[i + 3] + j;
        for (int k = 0; k < Width; ++k)
            sum[k] = sum[k] + (((r0[k] * w0 + r1[k] * w1) + r2[k] * w2) + r3[k] * w3);
    }
    for (; i < m; ++i) {
        const float w = weight(i);
        const float* r = rows[i] + j;
        for (int k = 0; k < Width; ++k) sum[k] = sum[k] + r[k] * w;
    }
    for (int k = 0; k < Width; ++k) out[j + k] = sum[k];
}

template <class Weight>
inline void combine_rows_with(float* out, const float* const* rows, const Weight& weight, int m,
                              int n) {
    int j = 0;
    for (; n - j > 4; j += 4) combine_columns<4>(out, rows, weight, m, j);
    for (; j < n; ++j) combine_columns<1>(out, rows, weight, m, j);
}

// Correlations of rows i..i+Width-1 with x, sharing one pass over the n
// columns: each group of four columns adds its bracketed sum to the output,
// then the remaining columns add their products one by one.
template <int Width>
inline void dot_row_block(float* out, const float* const* rows, const float* x, int i, int n) {
    float sum[Width] = {};
    const float* r[Width];
    for (int k = 0; k < Width; ++k) r[k] = rows[i + k];
    int j = 0;
    for (; n - j > 4; j += 4) {
        for (int k = 0; k < Width; ++k)
            sum[k] = sum[k] + (((r[k][j] * x[j] + r[k][j + 1] * x[j + 1]) +
                                r[k][j + 2] * x[j + 2]) +
                               r[k][j + 3] * x[j + 3]);
    }
    for (; j < n; ++j)
        for (int k = 0; k < Width; ++k) sum[k] = sum[k] + r[k][j] * x[j];
    for (int k = 0; k < Width; ++k) out[i + k] = sum[k];
}

}  // namespace

float_vector_ops::float_vector_ops() : acc{0.0f, 0.0f, 0.0f, 0.0f} {}

void float_vector_ops::subtract(float* out, const float* a, const float* b, int n) {
    if (a == nullptr && b == nullptr)
        zero(out, n);  // both operands absent: the difference of nothing is zero
    else if (a == nullptr)
        blocked_loop(n, [&](int i) { out[i] = -b[i]; });
    else if (b == nullptr)
        blocked_loop(n, [&](int i) { out[i] = a[i]; });
    else
        blocked_loop(n, [&](int i) { out[i] = a[i] - b[i]; });
}

void float_vector_ops::subtract_scaled(float* out, const float* a, const float* b, float s,
                                       int n) {
    if (a == nullptr && b == nullptr) {
        zero(out, n);
    } else if (a == nullptr) {
        const float minus_s = -s;
        blocked_loop(n, [&](int i) { out[i] = minus_s * b[i]; });
    } else if (b == nullptr) {
        blocked_loop(n, [&](int i) { out[i] = a[i]; });
    } else {
        blocked_loop(n, [&](int i) { out[i] = a[i] - s * b[i]; });
    }
}

void float_vector_ops::scale_subtract(float* out, const float* a, const float* b, float s,
                                      int n) {
    if (a == nullptr && b == nullptr)
        zero(out, n);
    else if (a == nullptr)
        for (int i = 0; i < n; ++i) out[i] = -b[i];
    else if (b == nullptr)
        for (int i = 0; i < n; ++i) out[i] = s * a[i];
    else
        for (int i = 0; i < n; ++i) out[i] = s * a[i] - b[i];
}

void float_vector_ops::add_to(float* out, const float* a, int n) {
    blocked_loop(n, [&](int i) { out[i] = out[i] + a[i]; });
}

void float_vector_ops::add(float* out, const float* a, const float* b, int n) {
    blocked_loop(n, [&](int i) { out[i] = a[i] + b[i]; });
}

void float_vector_ops::axpy(float* out, const float* a, float s, int n) {
    blocked_loop(n, [&](int i) { out[i] = out[i] + s * a[i]; });
}

void float_vector_ops::add_axpy(float* out, const float* a, const float* b, float s, int n) {
    blocked_loop(n, [&](int i) { out[i] = out[i] + (a[i] + s * b[i]); });
}

void float_vector_ops::node_axpy(feature_node* nodes, const float* a, float s, int n) {
    for (int i = 0; i < n; ++i) nodes[i].value = nodes[i].value + s * a[i];
}

void float_vector_ops::scale_add(float* out, const float* a, float s, int n) {
    blocked_loop(n, [&](int i) { out[i] = s * out[i] + a[i]; });
}

void float_vector_ops::node_scatter_axpy(float* out, const feature_node* nodes, float s, int n) {
    for (int i = 0; i < n; ++i) out[nodes[i].index] = out[nodes[i].index] + s * nodes[i].value;
}

void float_vector_ops::node_add(feature_node* nodes, const float* a, int n) {
    for (int i = 0; i < n; ++i) nodes[i].value = nodes[i].value + a[i];
}

float float_vector_ops::dot(const float* a, const float* b, int n) {
    return lane_sum(acc, n, [&](int i) { return a[i] * b[i]; });
}

float float_vector_ops::node_dot(const feature_node* a, const feature_node* b, int n) {
    return lane_sum(acc, n, [&](int i) { return a[i].value * b[i].value; });
}

void float_vector_ops::scale(float* out, const float* a, double s, int n) {
    blocked_loop(n, [&](int i) { out[i] = static_cast<float>(s * static_cast<double>(a[i])); });
}

void float_vector_ops::copy(float* out, const float* a, int n) {
    blocked_loop(n, [&](int i) { out[i] = a[i]; });
}

void float_vector_ops::zero(float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = 0.0f;
}

void float_vector_ops::combine_rows(float* out, const float* const* rows, const float* x, int m,
                                    int n) {
    combine_rows_with(out, rows, [x](int i) { return x[i]; }, m, n);
}

void float_vector_ops::combine_rows_by_nodes(float* out, const float* const* rows,
                                             const feature_node* nodes, int m, int n) {
    combine_rows_with(out, rows, [nodes](int i) { return nodes[i].value; }, m, n);
}

void float_vector_ops::dot_rows(float* out, const float* const* rows, const float* x, int m,
                                int n) {
    int i = 0;
    for (; m - i > 4; i += 4) dot_row_block<4>(out, rows, x, i, n);
    for (; i < m; ++i) dot_row_block<1>(out, rows, x, i, n);
}

void float_vector_ops::combine_rows_by_nodes_step8(float* out, const float* const* rows,
                                                   const feature_node* nodes, int n, int m) {
    combine_rows_by_nodes(out, rows, nodes, m, n);
}

float float_vector_ops::norm2(const float* a, int n) {
    return std::sqrt(lane_sum(acc, n, [&](int i) { return a[i] * a[i]; }));
}

float float_vector_ops::norm_inf(const float* a, int n) {
    acc[0] = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float magnitude = std::fabs(a[i]);
        if (magnitude > acc[0]) acc[0] = magnitude;  // strict: ties and NaN keep the old value
    }
    return acc[0];
}

float float_vector_ops::norm1(const float* a, int n) {
    return lane_sum(acc, n, [&](int i) { return std::fabs(a[i]); });
}

float float_vector_ops::abs_dot(const float* a, const float* b, int n) {
    return lane_sum(acc, n, [&](int i) { return std::fabs(a[i] * b[i]); });
}

float float_vector_ops::node_norm2(const feature_node* nodes, int n) {
    return std::sqrt(lane_sum(acc, n, [&](int i) { return nodes[i].value * nodes[i].value; }));
}

}  // namespace sparse
