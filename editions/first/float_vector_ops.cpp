// The first edition's kernels. Each expression below is written in double on
// purpose and narrowed with one static_cast where the value is stored; keep
// both when changing anything (a float subexpression rounds one time more).
#include "editions/first/float_vector_ops.hpp"

#include <cmath>

namespace first {
namespace {

// The product of two widened floats is exact, as 24 + 24 significand bits fit in a double's 53;
// rounding starts with the addition.
double wide(float x) { return static_cast<double>(x); }

// Four interleaved lanes over the blocked part, lanes combined as
// ((0 + 1) + 2) + 3 with one rounding, then the remaining terms one by one.
// term(i) is a double; each addition into a lane is rounded once.
template <class Term>
float lane_sum(float (&acc)[4], int n, Term&& term) {
    // acc is the caller's member array, so even a plain dot product changes the object, and
    // concurrent calls on one instance would race.
    acc[0] = acc[1] = acc[2] = acc[3] = 0.0f;
    // The strict test leaves 1 to 4 terms for the tail when n is positive: n = 4 runs no block, n
    // = 8 one block and 4 tail terms, n = 9 two blocks and 1 tail term.
    int i = 0;
    // n - i > 4 rather than i + 4 < n, so that i + 4 cannot overflow.
    for (; n - i > 4; i += 4)
        for (int k = 0; k < 4; ++k) acc[k] = static_cast<float>(wide(acc[k]) + term(i + k));
    acc[0] = static_cast<float>(((wide(acc[0]) + wide(acc[1])) + wide(acc[2])) + wide(acc[3]));
    // Each tail term is rounded into the running float: with acc[0] at 16777216, adding 1 twice
    // leaves 16777216, whereas adding 2 at once would give 16777218. Regrouping terms can
    // therefore change results.
    for (; i < n; ++i) acc[0] = static_cast<float>(wide(acc[0]) + term(i));
    return acc[0];
}

// out[j] = lane sum over the m rows of rows[i][j] * weight(i), for each j in
// ascending order; the tail rows are added as product + out[j].
template <class Weight>
void combine_rows_with(float (&acc)[4], float* out, const float* const* rows,
                       const Weight& weight, int m, int n) {
    // out is cleared before the rows and weights are read, so it must not overlap them. With m = 0
    // it stays all zeros.
    for (int j = 0; j < n; ++j) out[j] = 0.0f;
    for (int j = 0; j < n; ++j) {
        acc[0] = acc[1] = acc[2] = acc[3] = 0.0f;
        int i = 0;
        for (; m - i > 4; i += 4)
            for (int k = 0; k < 4; ++k)
                acc[k] = static_cast<float>(wide(acc[k]) + wide(rows[i + k][j]) * weight(i + k));
        // For m of 4 or less the lanes are still zero here, and the whole sum comes from the tail
        // loop.
        out[j] =
            static_cast<float>(((wide(acc[0]) + wide(acc[1])) + wide(acc[2])) + wide(acc[3]));
        for (; i < m; ++i) out[j] = static_cast<float>(wide(rows[i][j]) * weight(i) + wide(out[j]));
    }
}

}  // namespace

float_vector_ops::float_vector_ops() : acc{0.0f, 0.0f, 0.0f, 0.0f} {}

// A null a stands for a zero vector and a null b turns the call into a copy; b must be valid when
// a is null. Element i is read before it is written, so out may be a or b itself, as the solver
// does with its residual.
void float_vector_ops::subtract(float* out, const float* a, const float* b, int n) {
    if (a == nullptr) {
        for (int i = 0; i < n; ++i) out[i] = -b[i];
    } else if (b == nullptr) {
        for (int i = 0; i < n; ++i) out[i] = a[i];
    } else {
        for (int i = 0; i < n; ++i) out[i] = static_cast<float>(wide(a[i]) - wide(b[i]));
    }
}

// Follows the null rules of subtract; when b is null, s is not used at all.
void float_vector_ops::subtract_scaled(float* out, const float* a, const float* b, float s,
                                       int n) {
    if (a == nullptr) {
        const double minus_s = -wide(s);
        for (int i = 0; i < n; ++i) out[i] = static_cast<float>(minus_s * wide(b[i]));
    } else if (b == nullptr) {
        for (int i = 0; i < n; ++i) out[i] = a[i];
    } else {
        for (int i = 0; i < n; ++i) out[i] = static_cast<float>(wide(a[i]) - wide(s) * wide(b[i]));
    }
}

void float_vector_ops::add_to(float* out, const float* a, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(wide(out[i]) + wide(a[i]));
}

void float_vector_ops::axpy(float* out, const float* a, float s, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(wide(s) * wide(a[i]) + wide(out[i]));
}

// Here s multiplies the old contents of out, where axpy multiplies a: with out = 3, a = 1 and s =
// 2, axpy gives 5 and this gives 7.
void float_vector_ops::scale_add(float* out, const float* a, float s, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(wide(s) * wide(out[i]) + wide(a[i]));
}

// n counts nodes, not the length of out, which must reach the largest index. The closing -1 node
// must not be counted, as it would write before the array. Repeated indices add up.
void float_vector_ops::node_scatter_axpy(float* out, const feature_node* nodes, float s, int n) {
    for (int i = 0; i < n; ++i) {
        float& target = out[nodes[i].index];
        target = static_cast<float>(wide(target) + wide(s) * nodes[i].value);
    }
}

// The sum is stored as a double without narrowing, so float steps too small to change a float
// coefficient can still build up.
void float_vector_ops::node_add(feature_node* nodes, const float* a, int n) {
    for (int i = 0; i < n; ++i) nodes[i].value = wide(a[i]) + nodes[i].value;
}

float float_vector_ops::dot(const float* a, const float* b, int n) {
    return lane_sum(acc, n, [&](int i) { return wide(a[i]) * wide(b[i]); });
}

// Values are paired by position and the indices are ignored, so both arrays must list the same
// indices in the same order for a true sparse dot product. The result is a double holding a
// float-rounded sum.
double float_vector_ops::node_dot(const feature_node* a, const feature_node* b, int n) {
    return wide(lane_sum(acc, n, [&](int i) { return a[i].value * b[i].value; }));
}

void float_vector_ops::scale(float* out, const float* a, double s, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(s * wide(a[i]));
}

void float_vector_ops::copy(float* out, const float* a, int n) {
    for (int i = 0; i < n; ++i) out[i] = a[i];
}

void float_vector_ops::zero(float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = 0.0f;
}

void float_vector_ops::combine_rows(float* out, const float* const* rows, const float* x, int m,
                                    int n) {
    combine_rows_with(acc, out, rows, [x](int i) { return wide(x[i]); }, m, n);
}

void float_vector_ops::combine_rows_by_nodes(float* out, const float* const* rows,
                                             const feature_node* nodes, int m, int n) {
    combine_rows_with(acc, out, rows, [nodes](int i) { return nodes[i].value; }, m, n);
}

// Lanes, tail order and rounding match dot, so out[i] equals dot(rows[i], x, n). out must not
// overlap x, which is read again for each row.
void float_vector_ops::dot_rows(float* out, const float* const* rows, const float* x, int m,
                                int n) {
    for (int i = 0; i < m; ++i) {
        const float* row = rows[i];
        out[i] = 0.0f;
        acc[0] = acc[1] = acc[2] = acc[3] = 0.0f;
        int j = 0;
        for (; n - j > 4; j += 4)
            for (int k = 0; k < 4; ++k)
                acc[k] = static_cast<float>(wide(acc[k]) + wide(row[j + k]) * wide(x[j + k]));
        out[i] =
            static_cast<float>(((wide(acc[0]) + wide(acc[1])) + wide(acc[2])) + wide(acc[3]));
        for (; j < n; ++j) out[i] = static_cast<float>(wide(row[j]) * wide(x[j]) + wide(out[i]));
    }
}

// The last two parameters are swapped against combine_rows_by_nodes: here n is the vector length
// and m the row count.
void float_vector_ops::combine_rows_by_nodes_step8(float* out, const float* const* rows,
                                                   const feature_node* nodes, int n, int m) {
    combine_rows_by_nodes(out, rows, nodes, m, n);
}

// The sum of squares is narrowed to float before the root, which limits the range: a single
// element of 1e20 squares to 1e40 and gives infinity, and one of 1e-30 gives 0.
double float_vector_ops::norm2(const float* a, int n) {
    return std::sqrt(wide(lane_sum(acc, n, [&](int i) { return wide(a[i]) * wide(a[i]); })));
}

// Has the same float limits on the squared sum as norm2. n must leave out the closing node, whose
// value would otherwise be added.
double float_vector_ops::node_norm2(const feature_node* nodes, int n) {
    return std::sqrt(
        wide(lane_sum(acc, n, [&](int i) { return nodes[i].value * nodes[i].value; })));
}

}  // namespace first
