// Tests of the single-precision vector kernels. The kernels' rounding is part
// of their contract, so every comparison here is bit for bit (signed zeros
// included) against an oracle written straight from the summation orders:
// four interleaved lanes for the one-vector reductions, bracketed groups of
// four products for the row products.
#include "engine/float_vector_ops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace sparse {
namespace {

std::uint32_t bits_of(float x) {
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

float float_from_bits(std::uint32_t u) {
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

std::uint64_t bits_of(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// The oracle rounds every product to float on its own, even if this file is
// built with FMA contraction: the volatile store cannot be fused into an add.
float product(float a, float b) {
    volatile float p = a * b;
    return p;
}

// Element-by-element bit comparison that names the first differing index.
::testing::AssertionResult same_bits(const float* expected, const float* actual, int n) {
    for (int i = 0; i < n; ++i) {
        if (bits_of(expected[i]) != bits_of(actual[i]))
            return ::testing::AssertionFailure()
                   << "index " << i << ": expected " << expected[i] << " (0x" << std::hex
                   << bits_of(expected[i]) << "), got " << actual[i] << " (0x"
                   << bits_of(actual[i]) << std::dec << ")";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_bits(float expected, float actual) {
    return same_bits(&expected, &actual, 1);
}

// Reproducible data built from raw generator output: about one value in
// eight is a signed zero (to catch sums started from a first term instead of
// +0, or sign flips done as 0 - x), the rest have magnitudes between 2^-6 and
// 2^7, spread enough that any change of summation order changes the bits.
class random_floats {
public:
    explicit random_floats(std::uint32_t seed) : generator_(seed) {}

    float next() {
        const std::uint32_t r = generator_();
        if ((r & 15u) == 0) return 0.0f;
        if ((r & 15u) == 1) return -0.0f;
        const std::uint32_t sign = (r >> 4) & 1u;
        const std::uint32_t exponent = 121u + (r >> 5) % 13u;
        const std::uint32_t fraction = generator_() & 0x7FFFFFu;
        return float_from_bits(sign << 31 | exponent << 23 | fraction);
    }

    std::vector<float> vector(int n) {
        std::vector<float> v(n > 0 ? n : 0);
        for (float& x : v) x = next();
        return v;
    }

    // Node indices are scrambled (including -1) because the node kernels must
    // work by position and never look at them.
    std::vector<feature_node> nodes(int n) {
        std::vector<feature_node> v(n > 0 ? n : 0);
        for (feature_node& node : v) {
            node.index = static_cast<std::int32_t>(generator_() % 1000u) - 1;
            node.value = next();
        }
        return v;
    }

    std::uint32_t below(std::uint32_t bound) { return generator_() % bound; }

private:
    std::mt19937 generator_;
};

const std::vector<int> kLengths = {-1, 0, 1, 2,  3,  4,  5,  6,  7,  8,  9,
                                   10, 11, 12, 13, 16, 17, 31, 64, 100};
// 29 rows take three blocks of eight on the widest path (the first one
// prefetching the third), one block of four and a single row.
const std::vector<int> kRowCounts = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 29, 50};

// Four-lane reduction: lane k sums the terms k, k+4, ... of the blocked part
// (the first 4*floor((n-1)/4) terms), the lanes are combined left to right
// and the remaining terms follow in order.
float lane_order_sum(const std::vector<float>& terms) {
    const int n = static_cast<int>(terms.size());
    const int blocked = n > 0 ? 4 * ((n - 1) / 4) : 0;
    float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int k = 0; k < 4; ++k)
        for (int i = k; i < blocked; i += 4) lane[k] = lane[k] + terms[i];
    float sum = ((lane[0] + lane[1]) + lane[2]) + lane[3];
    for (int i = blocked; i < n; ++i) sum = sum + terms[i];
    return sum;
}

// Row-product order: each group T = ((p0 + p1) + p2) + p3 of the blocked part
// is added to a sum started at +0, then the remaining products one by one.
float group_order_sum(const std::vector<float>& products) {
    const int m = static_cast<int>(products.size());
    const int blocked = m > 0 ? 4 * ((m - 1) / 4) : 0;
    float sum = 0.0f;
    for (int g = 0; g < blocked; g += 4)
        sum = sum + (((products[g] + products[g + 1]) + products[g + 2]) + products[g + 3]);
    for (int i = blocked; i < m; ++i) sum = sum + products[i];
    return sum;
}

template <class Term>
std::vector<float> terms_of(int n, Term term) {
    std::vector<float> terms(n > 0 ? n : 0);
    for (int i = 0; i < n; ++i) terms[i] = term(i);
    return terms;
}

constexpr float kSentinel = 12345.5f;

const kernel_path kAllPaths[] = {kernel_path::scalar, kernel_path::sse2, kernel_path::avx,
                                  kernel_path::avx512};

const char* name_of(kernel_path path) {
    switch (path) {
        case kernel_path::scalar: return "scalar";
        case kernel_path::sse2: return "sse2";
        case kernel_path::avx: return "avx";
        case kernel_path::avx512: return "avx512";
    }
    return "unknown";
}

bool supported(kernel_path path) {
    return static_cast<int>(path) <= static_cast<int>(best_kernel_path());
}

// Makes the kernels run on one path for the scope, then puts back the path
// that was active before.
class scoped_kernel_path {
public:
    explicit scoped_kernel_path(kernel_path path) : previous_(active_kernel_path()) {
        force_kernel_path(path);
    }
    ~scoped_kernel_path() { force_kernel_path(previous_); }
    scoped_kernel_path(const scoped_kernel_path&) = delete;
    scoped_kernel_path& operator=(const scoped_kernel_path&) = delete;

private:
    kernel_path previous_;
};

// The suites below run once on every kernel path the CPU supports; each path
// must meet the same bit-exact oracle.
class on_kernel_path : public ::testing::TestWithParam<kernel_path> {
protected:
    void SetUp() override {
        if (!supported(GetParam())) GTEST_SKIP() << "not supported by this CPU";
        path_.reset(new scoped_kernel_path(GetParam()));
    }
    void TearDown() override { path_.reset(); }

private:
    std::unique_ptr<scoped_kernel_path> path_;
};

using FloatVectorOpsReductions = on_kernel_path;
using FloatVectorOpsRowProducts = on_kernel_path;
using FloatVectorOpsOrder = on_kernel_path;
using FloatVectorOpsRounding = on_kernel_path;

std::string path_name(const ::testing::TestParamInfo<kernel_path>& info) {
    return name_of(info.param);
}

INSTANTIATE_TEST_SUITE_P(EveryPath, FloatVectorOpsReductions, ::testing::ValuesIn(kAllPaths),
                         path_name);
INSTANTIATE_TEST_SUITE_P(EveryPath, FloatVectorOpsRowProducts, ::testing::ValuesIn(kAllPaths),
                         path_name);
INSTANTIATE_TEST_SUITE_P(EveryPath, FloatVectorOpsOrder, ::testing::ValuesIn(kAllPaths),
                         path_name);
INSTANTIATE_TEST_SUITE_P(EveryPath, FloatVectorOpsRounding, ::testing::ValuesIn(kAllPaths),
                         path_name);

TEST_P(FloatVectorOpsReductions, MatchLaneOrderBitForBit) {
    random_floats random(20240601u);
    float_vector_ops ops;
    for (int n : kLengths) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const std::vector<float> a = random.vector(n), b = random.vector(n);
        const std::vector<feature_node> p = random.nodes(n), q = random.nodes(n);

        struct reduction {
            const char* name;
            float expected;
            float (*run)(float_vector_ops&, const std::vector<float>&, const std::vector<float>&,
                         const std::vector<feature_node>&, const std::vector<feature_node>&, int);
        };
        const reduction reductions[] = {
            {"dot", lane_order_sum(terms_of(n, [&](int i) { return product(a[i], b[i]); })),
             [](float_vector_ops& o, const std::vector<float>& x, const std::vector<float>& y,
                const std::vector<feature_node>&, const std::vector<feature_node>&,
                int len) { return o.dot(x.data(), y.data(), len); }},
            {"node_dot",
             lane_order_sum(terms_of(n, [&](int i) { return product(p[i].value, q[i].value); })),
             [](float_vector_ops& o, const std::vector<float>&, const std::vector<float>&,
                const std::vector<feature_node>& u, const std::vector<feature_node>& v,
                int len) { return o.node_dot(u.data(), v.data(), len); }},
            {"norm2",
             std::sqrt(lane_order_sum(terms_of(n, [&](int i) { return product(a[i], a[i]); }))),
             [](float_vector_ops& o, const std::vector<float>& x, const std::vector<float>&,
                const std::vector<feature_node>&, const std::vector<feature_node>&,
                int len) { return o.norm2(x.data(), len); }},
            {"norm1", lane_order_sum(terms_of(n, [&](int i) { return std::fabs(a[i]); })),
             [](float_vector_ops& o, const std::vector<float>& x, const std::vector<float>&,
                const std::vector<feature_node>&, const std::vector<feature_node>&,
                int len) { return o.norm1(x.data(), len); }},
            {"abs_dot",
             lane_order_sum(terms_of(n, [&](int i) { return std::fabs(product(a[i], b[i])); })),
             [](float_vector_ops& o, const std::vector<float>& x, const std::vector<float>& y,
                const std::vector<feature_node>&, const std::vector<feature_node>&,
                int len) { return o.abs_dot(x.data(), y.data(), len); }},
            {"node_norm2",
             std::sqrt(lane_order_sum(
                 terms_of(n, [&](int i) { return product(p[i].value, p[i].value); }))),
             [](float_vector_ops& o, const std::vector<float>&, const std::vector<float>&,
                const std::vector<feature_node>& u, const std::vector<feature_node>&,
                int len) { return o.node_norm2(u.data(), len); }},
        };
        for (const reduction& r : reductions) {
            SCOPED_TRACE(r.name);
            for (float& lane : ops.acc) lane = kSentinel;  // stale sums from an earlier call
            const float result = r.run(ops, a, b, p, q, n);
            EXPECT_TRUE(same_bits(r.expected, result));
            if (n <= 0) {
                const float zeros[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                EXPECT_TRUE(same_bits(zeros, ops.acc, 4));
            }
        }
    }
}

TEST_P(FloatVectorOpsRowProducts, MatchGroupOrderBitForBit) {
    random_floats random(77u);
    float_vector_ops ops;
    for (int m : kRowCounts) {
        for (int n : kLengths) {
            SCOPED_TRACE("m = " + std::to_string(m) + ", n = " + std::to_string(n));
            const int rows_held = m > 0 ? m : 0, columns = n > 0 ? n : 0;
            // Each row is its own exactly sized allocation, and so is the
            // array of row pointers, so that the sanitizer sees any read past
            // a row or past the last row.
            std::vector<std::vector<float>> storage;
            for (int i = 0; i < rows_held; ++i) storage.push_back(random.vector(n));
            std::vector<const float*> rows(rows_held);
            for (int i = 0; i < rows_held; ++i) rows[i] = storage[i].data();
            const std::vector<float> weights = random.vector(m);
            const std::vector<feature_node> nodes = random.nodes(m);
            const std::vector<float> x = random.vector(n);

            // combine_rows family: out_j over the rows; one sentinel past the end.
            std::vector<float> by_weights(columns + 1), by_nodes(columns + 1);
            for (int j = 0; j < columns; ++j) {
                by_weights[j] = group_order_sum(
                    terms_of(m, [&](int i) { return product(storage[i][j], weights[i]); }));
                by_nodes[j] = group_order_sum(
                    terms_of(m, [&](int i) { return product(storage[i][j], nodes[i].value); }));
            }
            by_weights[columns] = by_nodes[columns] = kSentinel;

            std::vector<float> out(columns + 1, kSentinel);
            ops.combine_rows(out.data(), rows.data(), weights.data(), m, n);
            EXPECT_TRUE(same_bits(by_weights.data(), out.data(), columns + 1)) << "combine_rows";

            out.assign(columns + 1, kSentinel);
            ops.combine_rows_by_nodes(out.data(), rows.data(), nodes.data(), m, n);
            EXPECT_TRUE(same_bits(by_nodes.data(), out.data(), columns + 1))
                << "combine_rows_by_nodes";

            out.assign(columns + 1, kSentinel);
            ops.combine_rows_by_nodes_step8(out.data(), rows.data(), nodes.data(), n, m);
            EXPECT_TRUE(same_bits(by_nodes.data(), out.data(), columns + 1))
                << "combine_rows_by_nodes_step8";

            // dot_rows: out_i over the columns of row i.
            std::vector<float> correlations(rows_held + 1);
            for (int i = 0; i < rows_held; ++i)
                correlations[i] = group_order_sum(
                    terms_of(n, [&](int j) { return product(storage[i][j], x[j]); }));
            correlations[rows_held] = kSentinel;
            out.assign(rows_held + 1, kSentinel);
            ops.dot_rows(out.data(), rows.data(), x.data(), m, n);
            EXPECT_TRUE(same_bits(correlations.data(), out.data(), rows_held + 1)) << "dot_rows";
        }
    }
}

// Inputs chosen so that the terms are exact and only the order of the
// additions decides the result: 2^24 + 1 rounds back to 2^24 (a tie, to
// even), so every order of adding the ones gives different bits.
TEST_P(FloatVectorOpsOrder, DotOfNineUsesFourLanesThenTheLastTerm) {
    const float big = 16777216.0f;  // 2^24
    const float a[9] = {big, 1, 1, 1, 1, 1, 1, 1, 1};
    const float ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    float_vector_ops ops;
    const float result = ops.dot(a, ones, 9);

    const float lane0 = a[0] + a[4], lane1 = a[1] + a[5], lane2 = a[2] + a[6],
                lane3 = a[3] + a[7];
    const float expected = (((lane0 + lane1) + lane2) + lane3) + a[8];
    float left_to_right = 0.0f;
    for (float v : a) left_to_right = left_to_right + v;
    ASSERT_NE(expected, left_to_right);  // the data tell the orders apart
    EXPECT_TRUE(same_bits(expected, result));
    EXPECT_TRUE(same_bits(lane1, ops.acc[1]));
    EXPECT_TRUE(same_bits(lane2, ops.acc[2]));
    EXPECT_TRUE(same_bits(lane3, ops.acc[3]));
}

TEST_P(FloatVectorOpsOrder, TwelveRowsTakeTwoGroupsThenFourSingles) {
    const float big = 16777216.0f;  // 2^24
    const int m = 12, n = 5;
    float base[m];
    for (float& v : base) v = 1.0f;
    base[0] = big;
    const float T0 = ((base[0] + base[1]) + base[2]) + base[3];
    const float T1 = ((base[4] + base[5]) + base[6]) + base[7];
    const float T2 = ((base[8] + base[9]) + base[10]) + base[11];
    const float expected = ((((T0 + T1) + base[8]) + base[9]) + base[10]) + base[11];
    ASSERT_NE(expected, (T0 + T1) + T2);  // a third group would be taken by i + 4 <= m
    float left_to_right = 0.0f;
    for (float v : base) left_to_right = left_to_right + v;
    ASSERT_NE(expected, left_to_right);

    // Column j holds the same terms scaled by 2^j, which keeps every sum exact
    // up to that power of two and makes each column's result distinct.
    std::vector<std::vector<float>> storage(m, std::vector<float>(n));
    std::vector<const float*> rows;
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) storage[i][j] = std::ldexp(base[i], j);
        rows.push_back(storage[i].data());
    }
    const std::vector<float> ones(m, 1.0f);
    float_vector_ops ops;
    float out[n];
    ops.combine_rows(out, rows.data(), ones.data(), m, n);
    for (int j = 0; j < n; ++j) EXPECT_TRUE(same_bits(std::ldexp(expected, j), out[j])) << j;

    // The same twelve terms along a row of dot_rows follow the same order;
    // nine copies of the row fill the eight lanes of the widest path and one
    // more row.
    float correlations[9];
    const float* rows_of_terms[9];
    for (const float*& row : rows_of_terms) row = base;
    ops.dot_rows(correlations, rows_of_terms, ones.data(), 9, m);
    for (float correlation : correlations) EXPECT_TRUE(same_bits(expected, correlation));
}

// FMA detector. (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24 exactly. A float has 23
// fraction bits, so 2^-24 is half an ulp at 1: the rounded product is the tie
// broken to even, 1 + 2^-11, and adding it to -(1 + 2^-11) gives exactly +0.
// A fused multiply-add keeps the 2^-24 and returns 2^-24 (or -2^-24) instead,
// so any kernel built with contraction fails here.
TEST_P(FloatVectorOpsRounding, EveryProductIsRoundedBeforeItIsAdded) {
    const float u = 1.0f + std::ldexp(1.0f, -12);  // squares to 1 + 2^-11 + 2^-24
    const float w = 1.0f + std::ldexp(1.0f, -11);  // the rounded square
    ASSERT_EQ(product(u, u), w);

    // Length five: one blocked step for the first term, then the last one
    // singly, so the last product meets the running sum in one expression.
    const float a5[5] = {1, 0, 0, 0, u};
    const float b5[5] = {-w, 0, 0, 0, u};
    const feature_node p5[5] = {{0, 1}, {1, 0}, {2, 0}, {3, 0}, {4, u}};
    const feature_node q5[5] = {{0, -w}, {1, 0}, {2, 0}, {3, 0}, {4, u}};
    // Row products: rows are {1}, {0}, {0}, {0}, {u} against weights b5.
    const float zero_row[1] = {0};
    const float* rows5[5] = {a5, zero_row, zero_row, zero_row, a5 + 4};
    const float* row_of_a5 = a5;

    float_vector_ops ops;
    EXPECT_TRUE(same_bits(0.0f, ops.dot(a5, b5, 5))) << "dot";
    EXPECT_TRUE(same_bits(0.0f, ops.node_dot(p5, q5, 5))) << "node_dot";
    float out = kSentinel;
    ops.dot_rows(&out, &row_of_a5, b5, 1, 5);
    EXPECT_TRUE(same_bits(0.0f, out)) << "dot_rows";
    // dot_rows over thirteen rows (a block of eight, one of four and a single
    // row on the widest path). Row k is 1 then u at column 1 + k % 7, against
    // x = (-w, u, ..., u): -w + u*u, exactly +0 when the product is rounded.
    // Length 5 puts u inside the group or in the single last column, length 8
    // inside the group or in the four last columns.
    for (int n : {5, 8}) {
        std::vector<float> x(n, u);
        x[0] = -w;
        std::vector<std::vector<float>> storage(13, std::vector<float>(n, 0.0f));
        std::vector<const float*> rows;
        for (int k = 0; k < 13; ++k) {
            storage[k][0] = 1.0f;
            storage[k][1 + k % (n - 1)] = u;
            rows.push_back(storage[k].data());
        }
        std::vector<float> correlations(13, kSentinel);
        ops.dot_rows(correlations.data(), rows.data(), x.data(), 13, n);
        const std::vector<float> zeros(13, 0.0f);
        EXPECT_TRUE(same_bits(zeros.data(), correlations.data(), 13)) << "dot_rows, n = " << n;
    }
    ops.combine_rows(&out, rows5, b5, 5, 1);
    EXPECT_TRUE(same_bits(0.0f, out)) << "combine_rows";
    ops.combine_rows_by_nodes(&out, rows5, q5, 5, 1);
    EXPECT_TRUE(same_bits(0.0f, out)) << "combine_rows_by_nodes";

    // Element-wise kernels: one element is enough.
    out = -w;
    ops.axpy(&out, &u, u, 1);
    EXPECT_TRUE(same_bits(0.0f, out)) << "axpy";
    // The bracket a + s*b is where a fusion would happen: out = 0, a = -w.
    out = 0.0f;
    const float minus_w = -w;
    ops.add_axpy(&out, &minus_w, &u, u, 1);
    EXPECT_TRUE(same_bits(0.0f, out)) << "add_axpy";
    ops.subtract_scaled(&out, &w, &u, u, 1);
    EXPECT_TRUE(same_bits(0.0f, out)) << "subtract_scaled";
    ops.scale_subtract(&out, &u, &w, u, 1);
    EXPECT_TRUE(same_bits(0.0f, out)) << "scale_subtract";
    out = u;
    ops.scale_add(&out, &minus_w, u, 1);
    EXPECT_TRUE(same_bits(0.0f, out)) << "scale_add";
    feature_node node = {7, -w};
    ops.node_axpy(&node, &u, u, 1);
    EXPECT_TRUE(same_bits(0.0f, node.value)) << "node_axpy";
}

// Every SIMD path against the scalar path, byte for byte, on data with
// infinities, NaNs, subnormals and signed zeros, with every array starting at
// an odd float offset into a shared buffer (so no load is aligned). The only
// NaN in the data is the one x86 itself produces (0/0, inf - inf): when two
// NaNs with different bits meet, which one survives depends on the operand
// order the compiler picks, even in the scalar code.
class special_floats {
public:
    explicit special_floats(std::uint32_t seed) : random_(seed), generator_(seed + 1u) {}

    float next() {
        switch (generator_() % 64u) {
            case 0: return std::numeric_limits<float>::infinity();
            case 1: return -std::numeric_limits<float>::infinity();
            case 2: return float_from_bits(0xFFC00000u);  // x86's default NaN
            case 3:
            case 4:
            case 5: return float_from_bits(1u + generator_() % 0x7FFFFFu);  // subnormal
            default: return random_.next();
        }
    }

    // Appends one padding float and then n values to `buffer`; returns the
    // offset of the values.
    std::size_t append(std::vector<float>& buffer, int n) {
        buffer.push_back(next());
        const std::size_t offset = buffer.size();
        for (int i = 0; i < n; ++i) buffer.push_back(next());
        return offset;
    }

private:
    random_floats random_;
    std::mt19937 generator_;
};

struct path_results {
    std::vector<float> correlations;  // dot_rows, with one sentinel past the end
    std::vector<float> reductions;    // each reduction's result, then its four lanes
};

path_results run_on_path(kernel_path path, const std::vector<float>& buffer,
                         const std::vector<std::size_t>& row_offsets, std::size_t x_offset,
                         std::size_t a_offset, std::size_t b_offset, std::size_t out_offset,
                         int m, int n) {
    scoped_kernel_path scope(path);
    std::vector<const float*> rows;
    for (std::size_t offset : row_offsets) rows.push_back(buffer.data() + offset);
    const float* x = buffer.data() + x_offset;
    const float* a = buffer.data() + a_offset;
    const float* b = buffer.data() + b_offset;
    // Nodes are 8-byte records: copy the values into nodes that start one
    // record into their array.
    std::vector<feature_node> nodes_a(n > 0 ? n + 1 : 1), nodes_b(nodes_a.size());
    for (int i = 0; i < n; ++i) {
        nodes_a[i + 1] = {i, a[i]};
        nodes_b[i + 1] = {-1, b[i]};
    }

    path_results results;
    const int held = m > 0 ? m : 0;
    std::vector<float> out(out_offset + held + 1, kSentinel);
    float_vector_ops ops;
    ops.dot_rows(out.data() + out_offset, rows.data(), x, m, n);
    results.correlations.assign(out.begin() + out_offset, out.end());

    const auto keep = [&](float result) {
        results.reductions.push_back(result);
        results.reductions.insert(results.reductions.end(), ops.acc, ops.acc + 4);
        for (float& lane : ops.acc) lane = kSentinel;
    };
    keep(ops.dot(a, b, n));
    keep(ops.node_dot(nodes_a.data() + 1, nodes_b.data() + 1, n));
    keep(ops.norm2(a, n));
    keep(ops.norm1(a, n));
    keep(ops.abs_dot(a, b, n));
    keep(ops.node_norm2(nodes_b.data() + 1, n));
    return results;
}

TEST(FloatVectorOpsPaths, EveryPathMatchesTheScalarPathByteForByte) {
    special_floats special(31337u);
    for (int m : kRowCounts) {
        for (int n : kLengths) {
            SCOPED_TRACE("m = " + std::to_string(m) + ", n = " + std::to_string(n));
            const int columns = n > 0 ? n : 0;
            std::vector<float> buffer;
            std::vector<std::size_t> row_offsets;
            for (int i = 0; i < m; ++i) row_offsets.push_back(special.append(buffer, columns));
            const std::size_t x_offset = special.append(buffer, columns);
            const std::size_t a_offset = special.append(buffer, columns);
            const std::size_t b_offset = special.append(buffer, columns);
            const std::size_t out_offset = 1 + static_cast<std::size_t>(m & 1);

            const path_results expected = run_on_path(kernel_path::scalar, buffer, row_offsets,
                                                      x_offset, a_offset, b_offset, out_offset,
                                                      m, n);
            for (kernel_path path : kAllPaths) {
                if (path == kernel_path::scalar || !supported(path)) continue;
                SCOPED_TRACE(name_of(path));
                const path_results actual = run_on_path(path, buffer, row_offsets, x_offset,
                                                        a_offset, b_offset, out_offset, m, n);
                ASSERT_EQ(expected.correlations.size(), actual.correlations.size());
                EXPECT_EQ(0, std::memcmp(expected.correlations.data(), actual.correlations.data(),
                                         expected.correlations.size() * sizeof(float)))
                    << "dot_rows: "
                    << same_bits(expected.correlations.data(), actual.correlations.data(),
                                 static_cast<int>(expected.correlations.size()))
                           .message();
                ASSERT_EQ(expected.reductions.size(), actual.reductions.size());
                EXPECT_EQ(0, std::memcmp(expected.reductions.data(), actual.reductions.data(),
                                         expected.reductions.size() * sizeof(float)))
                    << "reductions (result, then acc[0..3], per kernel): "
                    << same_bits(expected.reductions.data(), actual.reductions.data(),
                                 static_cast<int>(expected.reductions.size()))
                           .message();
            }
        }
    }
}

// The packed copy of the rows gives dot_rows' bits on every path, for one
// vector and for several in one pass (more than one batch of eight
// included), special values and partial blocks included.
TEST(FloatVectorOpsPaths, PackedRowsMatchDotRowsByteForByte) {
    special_floats special(4242u);
    for (int m : kRowCounts) {
        for (int n : kLengths) {
            SCOPED_TRACE("m = " + std::to_string(m) + ", n = " + std::to_string(n));
            const int rows_held = m > 0 ? m : 0, columns = n > 0 ? n : 0;
            std::vector<float> buffer;
            std::vector<std::size_t> row_offsets, x_offsets;
            for (int i = 0; i < rows_held; ++i) row_offsets.push_back(special.append(buffer, columns));
            const int count = 11;
            for (int s = 0; s < count; ++s) x_offsets.push_back(special.append(buffer, columns));
            std::vector<const float*> rows, xs;
            for (std::size_t offset : row_offsets) rows.push_back(buffer.data() + offset);
            for (std::size_t offset : x_offsets) xs.push_back(buffer.data() + offset);

            std::vector<float> expected(static_cast<std::size_t>(count) * rows_held + 1, kSentinel);
            {
                scoped_kernel_path scope(kernel_path::scalar);
                float_vector_ops ops;
                for (int s = 0; s < count; ++s)
                    ops.dot_rows(expected.data() + s * rows_held, rows.data(), xs[s], m, n);
            }
            const packed_rows packed(rows.data(), m, n);
            for (kernel_path path : kAllPaths) {
                if (!supported(path)) continue;
                SCOPED_TRACE(name_of(path));
                scoped_kernel_path scope(path);
                std::vector<float> many(expected.size(), kSentinel), one(rows_held + 1, kSentinel);
                packed.dot_many(many.data(), xs.data(), count);
                EXPECT_TRUE(same_bits(expected.data(), many.data(), static_cast<int>(many.size())));
                packed.dot(one.data(), xs[count - 1]);
                EXPECT_TRUE(same_bits(expected.data() + (count - 1) * rows_held, one.data(), rows_held));
                EXPECT_EQ(kSentinel, one[rows_held]);
            }
        }
    }
}

// The group solvers' element-wise kernels: every path gives the scalar
// path's bits, special values and partial registers included.
TEST(FloatVectorOpsPaths, ElementwiseGroupKernelsMatchTheScalarPath) {
    special_floats special(2718u);
    for (int m : {0, 1, 2, 5, 9}) {
        for (int n : kLengths) {
            SCOPED_TRACE("m = " + std::to_string(m) + ", n = " + std::to_string(n));
            const int columns = n > 0 ? n : 0;
            std::vector<float> buffer;
            std::vector<std::size_t> row_offsets;
            for (int k = 0; k < m; ++k) row_offsets.push_back(special.append(buffer, columns));
            const std::size_t a_offset = special.append(buffer, columns);
            const std::size_t b_offset = special.append(buffer, columns);
            const std::size_t w_offset = special.append(buffer, m);
            std::vector<const float*> rows;
            for (std::size_t offset : row_offsets) rows.push_back(buffer.data() + offset);
            const auto run = [&](kernel_path path) {
                scoped_kernel_path scope(path);
                float_vector_ops ops;
                std::vector<float> out(2 * (columns + 1), kSentinel);
                ops.subtract_scaled_in_double(out.data(), buffer.data() + a_offset,
                                              buffer.data() + b_offset, 0.1, n);
                ops.subtract_weighted_rows(out.data() + columns + 1, buffer.data() + a_offset,
                                           rows.data(), buffer.data() + w_offset, m, n);
                return out;
            };
            const std::vector<float> expected = run(kernel_path::scalar);
            EXPECT_EQ(kSentinel, expected[columns]);
            for (kernel_path path : kAllPaths) {
                if (path == kernel_path::scalar || !supported(path)) continue;
                SCOPED_TRACE(name_of(path));
                const std::vector<float> actual = run(path);
                EXPECT_TRUE(same_bits(expected.data(), actual.data(), static_cast<int>(actual.size())));
            }
        }
    }
}

TEST(FloatVectorOpsPaths, DefaultIsTheBestPathAndUnknownPathsAreRefused) {
    EXPECT_EQ(best_kernel_path(), active_kernel_path());
    EXPECT_THROW(force_kernel_path(static_cast<kernel_path>(4)), std::runtime_error);
    EXPECT_EQ(best_kernel_path(), active_kernel_path());
}

// The element-wise kernels against their formulas, null operands included.
// A null first operand is an exact sign flip, so -b of +0 must be -0 (0 - b
// would give +0). With both operands null the kernels write zeros: there is
// nothing to read.
struct elementwise_case {
    const char* name;
    void (*run)(float_vector_ops&, float* out, const float* a, const float* b, float s, int n);
    float (*expect)(float old, float a, float b, float s);
};

const elementwise_case kElementwise[] = {
    {"subtract", [](float_vector_ops& o, float* out, const float* a, const float* b, float,
                    int n) { o.subtract(out, a, b, n); },
     [](float, float a, float b, float) { return a - b; }},
    {"subtract, null a", [](float_vector_ops& o, float* out, const float*, const float* b, float,
                            int n) { o.subtract(out, nullptr, b, n); },
     [](float, float, float b, float) { return -b; }},
    {"subtract, null b", [](float_vector_ops& o, float* out, const float* a, const float*, float,
                            int n) { o.subtract(out, a, nullptr, n); },
     [](float, float a, float, float) { return a; }},
    {"subtract, both null", [](float_vector_ops& o, float* out, const float*, const float*, float,
                               int n) { o.subtract(out, nullptr, nullptr, n); },
     [](float, float, float, float) { return 0.0f; }},
    {"subtract_scaled", [](float_vector_ops& o, float* out, const float* a, const float* b,
                           float s, int n) { o.subtract_scaled(out, a, b, s, n); },
     [](float, float a, float b, float s) { return a - product(s, b); }},
    {"subtract_scaled, null a", [](float_vector_ops& o, float* out, const float*, const float* b,
                                   float s, int n) { o.subtract_scaled(out, nullptr, b, s, n); },
     [](float, float, float b, float s) { return product(-s, b); }},
    {"subtract_scaled, null b", [](float_vector_ops& o, float* out, const float* a, const float*,
                                   float s, int n) { o.subtract_scaled(out, a, nullptr, s, n); },
     [](float, float a, float, float) { return a; }},
    {"subtract_scaled, both null",
     [](float_vector_ops& o, float* out, const float*, const float*, float s, int n) {
         o.subtract_scaled(out, nullptr, nullptr, s, n);
     },
     [](float, float, float, float) { return 0.0f; }},
    {"scale_subtract", [](float_vector_ops& o, float* out, const float* a, const float* b,
                          float s, int n) { o.scale_subtract(out, a, b, s, n); },
     [](float, float a, float b, float s) { return product(s, a) - b; }},
    {"scale_subtract, null a", [](float_vector_ops& o, float* out, const float*, const float* b,
                                  float s, int n) { o.scale_subtract(out, nullptr, b, s, n); },
     [](float, float, float b, float) { return -b; }},
    {"scale_subtract, null b", [](float_vector_ops& o, float* out, const float* a, const float*,
                                  float s, int n) { o.scale_subtract(out, a, nullptr, s, n); },
     [](float, float a, float, float s) { return product(s, a); }},
    {"scale_subtract, both null",
     [](float_vector_ops& o, float* out, const float*, const float*, float s, int n) {
         o.scale_subtract(out, nullptr, nullptr, s, n);
     },
     [](float, float, float, float) { return 0.0f; }},
    {"add_to", [](float_vector_ops& o, float* out, const float* a, const float*, float,
                  int n) { o.add_to(out, a, n); },
     [](float old, float a, float, float) { return old + a; }},
    {"add", [](float_vector_ops& o, float* out, const float* a, const float* b, float,
               int n) { o.add(out, a, b, n); },
     [](float, float a, float b, float) { return a + b; }},
    {"axpy", [](float_vector_ops& o, float* out, const float* a, const float*, float s,
                int n) { o.axpy(out, a, s, n); },
     [](float old, float a, float, float s) { return old + product(s, a); }},
    {"add_axpy", [](float_vector_ops& o, float* out, const float* a, const float* b, float s,
                    int n) { o.add_axpy(out, a, b, s, n); },
     [](float old, float a, float b, float s) { return old + (a + product(s, b)); }},
    {"scale_add", [](float_vector_ops& o, float* out, const float* a, const float*, float s,
                     int n) { o.scale_add(out, a, s, n); },
     [](float old, float a, float, float s) { return product(s, old) + a; }},
    {"scale", [](float_vector_ops& o, float* out, const float* a, const float*, float,
                 int n) { o.scale(out, a, 0.1, n); },
     [](float, float a, float, float) { return static_cast<float>(0.1 * static_cast<double>(a)); }},
    {"copy", [](float_vector_ops& o, float* out, const float* a, const float*, float,
                int n) { o.copy(out, a, n); },
     [](float, float a, float, float) { return a; }},
    {"zero", [](float_vector_ops& o, float* out, const float*, const float*, float,
                int n) { o.zero(out, n); },
     [](float, float, float, float) { return 0.0f; }},
};

TEST(FloatVectorOpsElementwise, MatchTheirFormulasAndStopAtTheCount) {
    random_floats random(4242u);
    float_vector_ops ops;
    for (int n : kLengths) {
        const int held = n > 0 ? n : 0;
        std::vector<float> a = random.vector(n), b = random.vector(n);
        if (held > 0) b[0] = 0.0f;  // sign flips must turn it into -0
        const float s = std::fabs(random.next()) + 0.5f;
        const std::vector<float> before = random.vector(held + 1);
        for (const elementwise_case& c : kElementwise) {
            SCOPED_TRACE(std::string(c.name) + ", n = " + std::to_string(n));
            std::vector<float> expected(held + 1), out = before;
            for (int i = 0; i < held; ++i) expected[i] = c.expect(before[i], a[i], b[i], s);
            expected[held] = before[held];
            c.run(ops, out.data(), a.data(), b.data(), s, n);
            EXPECT_TRUE(same_bits(expected.data(), out.data(), held + 1));
        }
    }
}

TEST(FloatVectorOpsElementwise, NodeKernelsUseValuesByPositionAndScatterByIndex) {
    random_floats random(99u);
    float_vector_ops ops;
    for (int n : kLengths) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const int held = n > 0 ? n : 0;
        const std::vector<float> a = random.vector(n);
        const float s = random.next();
        const std::vector<feature_node> before = random.nodes(held + 1);

        std::vector<feature_node> nodes = before;
        ops.node_axpy(nodes.data(), a.data(), s, n);
        for (int i = 0; i <= held; ++i) {
            const float expected = i < held ? before[i].value + product(s, a[i]) : before[i].value;
            EXPECT_TRUE(same_bits(expected, nodes[i].value)) << "node_axpy " << i;
            EXPECT_EQ(before[i].index, nodes[i].index);
        }

        nodes = before;
        ops.node_add(nodes.data(), a.data(), n);
        for (int i = 0; i <= held; ++i) {
            const float expected = i < held ? before[i].value + a[i] : before[i].value;
            EXPECT_TRUE(same_bits(expected, nodes[i].value)) << "node_add " << i;
            EXPECT_EQ(before[i].index, nodes[i].index);
        }

        // Scatter with repeated indices: each node adds onto what the ones
        // before it left, in node order.
        std::vector<feature_node> sources = random.nodes(n);
        for (feature_node& node : sources)
            node.index = static_cast<std::int32_t>(random.below(static_cast<std::uint32_t>(held)));
        std::vector<float> expected = random.vector(held + 1), out = expected;
        for (const feature_node& node : sources)
            expected[node.index] = expected[node.index] + product(s, node.value);
        ops.node_scatter_axpy(out.data(), sources.data(), s, n);
        EXPECT_TRUE(same_bits(expected.data(), out.data(), held + 1)) << "node_scatter_axpy";
    }
}

TEST(FloatVectorOpsElementwise, ScaleRoundsTheDoubleProductOnce) {
    std::vector<float> a(200);
    for (int i = 0; i < 200; ++i) a[i] = static_cast<float>(i + 1) / 7.0f;
    std::vector<float> out(200);
    float_vector_ops ops;
    ops.scale(out.data(), a.data(), 0.1, 200);
    int differs_from_float_product = 0;
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(same_bits(static_cast<float>(0.1 * static_cast<double>(a[i])), out[i])) << i;
        if (bits_of(out[i]) != bits_of(product(0.1f, a[i]))) ++differs_from_float_product;
    }
    EXPECT_GT(differs_from_float_product, 0);  // 0.1f * a would fail the check above
}

TEST(FloatVectorOpsNormInf, StrictComparisonKeepsTheFirstMaximumAndSkipsNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct norm_case {
        std::vector<float> a;
        float expected;
    };
    const norm_case cases[] = {
        {{}, 0.0f},
        {{-3.0f, 3.0f}, 3.0f},
        {{0.0f, -0.0f}, 0.0f},  // +0, never -0
        {{-0.0f}, 0.0f},
        {{nan}, 0.0f},
        {{nan, 5.0f}, 5.0f},
        {{1.0f, nan, -2.0f, nan}, 2.0f},
        {{-7.0f, 2.0f, -7.5f, 7.5f, 6.0f, 1.0f}, 7.5f},
        {{1.0f, -inf, 2.0f}, inf},
    };
    float_vector_ops ops;
    for (const norm_case& c : cases) {
        const float result = ops.norm_inf(c.a.data(), static_cast<int>(c.a.size()));
        EXPECT_TRUE(same_bits(c.expected, result)) << "length " << c.a.size();
        EXPECT_TRUE(same_bits(c.expected, ops.acc[0]));
    }
}

TEST(FloatVectorOpsMinMax, TiesAndNaNReturnTheSecondArgument) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct min_max_case {
        double a, b, max, min;
    };
    // Signed zeros compare equal, so they show which argument a tie returns.
    const min_max_case cases[] = {
        {1.0, 2.0, 2.0, 1.0},   {2.0, 1.0, 2.0, 1.0}, {0.0, -0.0, -0.0, -0.0},
        {-0.0, 0.0, 0.0, 0.0},  {3.0, 3.0, 3.0, 3.0}, {nan, 1.0, 1.0, 1.0},
        {1.0, nan, nan, nan},   {-4.0, -5.0, -4.0, -5.0},
    };
    for (const min_max_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "a = " << c.a << ", b = " << c.b);
        EXPECT_EQ(bits_of(c.max), bits_of(max_double(c.a, c.b)));
        EXPECT_EQ(bits_of(c.min), bits_of(min_double(c.a, c.b)));
        const float fa = static_cast<float>(c.a), fb = static_cast<float>(c.b);
        EXPECT_TRUE(same_bits(static_cast<float>(c.max), max_float(fa, fb)));
        EXPECT_TRUE(same_bits(static_cast<float>(c.min), min_float(fa, fb)));
        if (!std::isnan(c.a) && !std::isnan(c.b)) {
            const int ia = static_cast<int>(c.a), ib = static_cast<int>(c.b);
            EXPECT_EQ(static_cast<int>(c.max), max_int(ia, ib));
            EXPECT_EQ(static_cast<int>(c.min), min_int(ia, ib));
        }
    }
}

}  // namespace
}  // namespace sparse
