// The free vector routines, the two magnitude heaps and the score selection,
// with float and double-valued nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "engine/types.hpp"
#include "index/vector_heap_routines.hpp"

namespace {

using sparse::feature_node;
using sparse::heap_entry;

struct double_node {
    std::int32_t index;
    double value;
};

// The double reductions' order: four lanes while more than four elements
// remain, ((s0 + s1) + s2) + s3, then the rest.
double lane_sum(const std::vector<float>& a) {
    const int n = static_cast<int>(a.size());
    double s[4] = {0, 0, 0, 0};
    int i = 0;
    for (; i + 4 < n; i += 4)
        for (int l = 0; l < 4; ++l) s[l] += a[i + l];
    double t = ((s[0] + s[1]) + s[2]) + s[3];
    for (; i < n; ++i) t += a[i];
    return t;
}

TEST(VectorRoutines, DoubleReductionsKeepTheirLaneOrder) {
    const float big = 9007199254740992.0f;  // 2^53: adding 1 to it in double is lost
    const float m24 = 16777216.0f;          // 2^24: adding 1 to it in float is lost
    struct reduction_case {
        std::vector<float> a;
        double expected;
    };
    const std::vector<reduction_case> cases = {
        {{m24, 1, 1, 0}, 16777218.0},                // n = 4: the tail alone, in double
        {{m24, 1, 1, 1, 1}, 16777220.0},             // n = 5: one lane pass and one tail element
        {{m24, 1, 1, 1, 1, 1, 1, 1}, 16777223.0},    // n = 8: one lane pass, four tail elements
        {{big, 1, 1, 1, -big, 0, 0, 0, 0}, 3.0},     // n = 9: lanes pair element 0 with 4
    };
    for (const reduction_case& c : cases) {
        SCOPED_TRACE(c.a.size());
        const std::vector<float> ones(c.a.size(), 1.0f);
        EXPECT_EQ(sparse::vector_dot(c.a.data(), ones.data(), static_cast<int>(c.a.size())),
                  c.expected);
        EXPECT_EQ(lane_sum(c.a), c.expected);
    }
    // A plain running sum of the n = 9 case gives 0, not 3.
    double running = 0;
    for (float v : cases[3].a) running += v;
    EXPECT_EQ(running, 0.0);

    const float v34[] = {3, 4};
    EXPECT_EQ(sparse::vector_norm2(v34, 2), 5.0);
    const std::vector<float> eight(8, 1.0f);
    EXPECT_EQ(sparse::vector_norm2(eight.data(), 8), std::sqrt(8.0));
}

TEST(VectorRoutines, ElementAndRowRoutines) {
    const float a[] = {1, 2, 3};
    const float b[] = {0.5f, -1, 4};
    float out[3];
    sparse::vector_subtract(out, a, b, 3);
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{0.5f, 3, -1}));
    sparse::vector_subtract(out, nullptr, b, 3);
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{-0.5f, 1, -4}));
    sparse::vector_add_into(out, a, 3);
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{0.5f, 3, -1}));

    // A float factor multiplies in float, a double one in double.
    const float x = 9.0f;
    float scaled;
    sparse::vector_scale(&scaled, &x, 0.1f, 1);
    EXPECT_EQ(scaled, 0.90000004f);
    sparse::vector_scale(&scaled, &x, 0.1, 1);
    EXPECT_EQ(scaled, 0.9f);

    const float r0[] = {1, 2}, r1[] = {3, 4}, r2[] = {5, 6};
    const float* rows[] = {r0, r1, r2};
    const float v[] = {1, -1};
    float dots[3];
    sparse::rows_dot_vector(rows, dots, v, 3, 2);
    EXPECT_EQ(std::vector<float>(dots, dots + 3), (std::vector<float>{-1, -1, -1}));
    const float w[] = {1, 0.5f, -1};
    float combined[2];
    sparse::rows_combine(rows, combined, w, 3, 2);
    EXPECT_EQ(std::vector<float>(combined, combined + 2), (std::vector<float>{-2.5f, -2}));

    // Node weights: both orders of the loops give the same sums; double
    // weights are applied in double and rounded per store.
    const feature_node fw[] = {{7, 1}, {8, 0.5f}, {9, -1}};
    float by_row[2], by_column[2];
    sparse::rows_combine_nodes(rows, by_row, fw, 3, 2);
    sparse::rows_combine_nodes_by_column(rows, by_column, fw, 3, 2);
    EXPECT_EQ(std::vector<float>(by_row, by_row + 2), (std::vector<float>{-2.5f, -2}));
    EXPECT_EQ(std::vector<float>(by_column, by_column + 2), (std::vector<float>{-2.5f, -2}));
    const float r3[] = {9};
    const float* one_row[] = {r3};
    const double_node dw[] = {{0, 0.1}};
    sparse::rows_combine_nodes(one_row, by_row, dw, 1, 1);
    sparse::rows_combine_nodes_by_column(one_row, by_column, dw, 1, 1);
    EXPECT_EQ(by_row[0], 0.9f);
    EXPECT_EQ(by_column[0], 0.9f);

    double_node dn[] = {{4, 0.1}, {5, 1e300}};
    const float add[] = {1, 2};
    sparse::nodes_add_vector(dn, add, 2);
    EXPECT_EQ(dn[0].value, 0.1 + 1.0);
    EXPECT_EQ(dn[1].value, 1e300);
    EXPECT_EQ(dn[0].index, 4);
}

TEST(VectorRoutines, DoubleRowsPrintAndClear) {
    double r0[] = {1.5, 2};
    double* rows[] = {r0};
    testing::internal::CaptureStdout();
    sparse::print_double_rows(1, 2, rows);
    sparse::print_spaces(3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1.500000 2.000000 \n   ");
    sparse::clear_double_rows(1, 2, rows);
    EXPECT_EQ(r0[0], 0.0);
    EXPECT_EQ(r0[1], 0.0);
}

TEST(HeapRoutines, MagnitudeHeapSequences) {
    std::vector<heap_entry> heap(3, heap_entry{0, 0.0});
    const double offers[] = {5, -1, 7};
    for (int i = 0; i < 3; ++i) sparse::top_k_heap_insert_abs(heap.data(), offers[i], 3, i + 1);
    std::vector<std::pair<int, double>> got;
    for (const heap_entry& e : heap) got.emplace_back(e.index, e.value);
    EXPECT_EQ(got, (std::vector<std::pair<int, double>>{{2, 1}, {1, 5}, {3, 7}}));
    sparse::top_k_heap_insert_abs(heap.data(), 1, 3, 9);    // not strictly greater
    sparse::top_k_heap_insert_abs(heap.data(), NAN, 3, 9);  // never enters
    EXPECT_EQ(heap[0].index, 2);

    std::vector<feature_node> nodes = {{1, 2}, {2, 3}, {3, 4}};
    sparse::node_heap_insert(nodes.data(), -9.0f, 3, 7);
    EXPECT_EQ(nodes[0].index, 2);
    EXPECT_EQ(nodes[1].index, 7);
    EXPECT_EQ(nodes[1].value, -9.0f);  // the sign kept, ordered by magnitude
    sparse::node_heap_insert(nodes.data(), -3.0f, 3, 8);  // |-3| is not above 3
    EXPECT_EQ(nodes[0].index, 2);

    std::vector<double_node> dnodes = {{0, 0.0}, {1, 0.0}};
    sparse::node_heap_insert(dnodes.data(), 5.0f, 2, 4);
    EXPECT_EQ(dnodes[1].index, 4);
    EXPECT_EQ(dnodes[1].value, 5.0);

    // k = 0 touches nothing (the heaps hold no slot).
    sparse::top_k_heap_insert_abs(nullptr, 1.0, 0, 0);
    sparse::node_heap_insert<feature_node>(nullptr, 1.0f, 0, 0);
}

TEST(HeapRoutines, SelectTopScoresKeepsTheLargestMagnitudes) {
    std::vector<float> block = {1, 0, 0, 0, 0, -3, 0, 2, 0, 0};  // 5 rows of 2
    std::vector<float*> rows;
    for (int r = 0; r < 5; ++r) rows.push_back(block.data() + 2 * r);
    sparse::point_array atoms;
    atoms.index = 5;
    atoms.items = rows.data();
    atoms.dim = 2;
    const float v[] = {1, 1};
    int out[3] = {-7, -7, -7};
    sparse::select_top_scores(atoms, v, out, 3);
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{0, 3, 2}));
    int four[4];
    sparse::select_top_scores(atoms, v, four, 4);  // only three rows score above 0
    EXPECT_EQ(four[0], 0);
    sparse::select_top_scores(atoms, v, nullptr, 0);
}

// Against a sort: after any offers, the heap holds the k largest magnitudes
// offered (and zeros for slots nothing filled). An even k leaves the last
// parent with one child, whose missing sibling is the spare slot that
// select_top_scores allocates beyond the k entries.
TEST(HeapRoutines, HeapsKeepTheLargestMagnitudesOfASortForEveryK) {
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    for (int k = 1; k <= 9; ++k) {
        for (int n : {k - 1, k, 3 * k, 40}) {
            SCOPED_TRACE(::testing::Message() << "k = " << k << ", " << n << " offers");
            std::vector<float> offers(n);
            for (float& x : offers) x = normal(rng);
            std::vector<double> want;
            for (float x : offers) want.push_back(std::fabs(x));
            want.resize(std::max(n, k), 0.0);
            std::sort(want.begin(), want.end(), std::greater<double>());
            want.resize(k);

            std::vector<heap_entry> heap(k + 1, heap_entry{0, 0.0});
            std::vector<feature_node> nodes(k + 1, feature_node{0, 0.0f});
            for (int i = 0; i < n; ++i) {
                sparse::top_k_heap_insert_abs(heap.data(), offers[i], k, i + 1);
                sparse::node_heap_insert(nodes.data(), offers[i], k, i + 1);
            }
            std::vector<double> scores, node_values;
            for (int j = 0; j < k; ++j) {
                scores.push_back(heap[j].value);
                node_values.push_back(std::fabs(nodes[j].value));
                if (heap[j].index > 0) {
                    EXPECT_EQ(heap[j].value, std::fabs(offers[heap[j].index - 1]));
                }
                if (nodes[j].index > 0) {
                    EXPECT_EQ(nodes[j].value, offers[nodes[j].index - 1]);
                }
            }
            std::sort(scores.begin(), scores.end(), std::greater<double>());
            std::sort(node_values.begin(), node_values.end(), std::greater<double>());
            EXPECT_EQ(scores, want);
            EXPECT_EQ(node_values, want);
        }
    }

    // select_top_scores: the rows of the k largest |<row, v>|, for even and odd k.
    const int n_rows = 30, dim = 5;
    std::vector<float> block(n_rows * dim);
    for (float& x : block) x = normal(rng);
    std::vector<float*> rows;
    for (int r = 0; r < n_rows; ++r) rows.push_back(block.data() + r * dim);
    sparse::point_array atoms;
    atoms.index = n_rows;
    atoms.items = rows.data();
    atoms.dim = dim;
    const float v[dim] = {0.5f, -1.0f, 0.25f, 2.0f, -0.75f};
    std::vector<float> score(n_rows);
    sparse::rows_dot_vector(rows.data(), score.data(), v, n_rows, dim);
    std::vector<int> by_score(n_rows);
    for (int r = 0; r < n_rows; ++r) by_score[r] = r;
    std::sort(by_score.begin(), by_score.end(),
              [&](int a, int b) { return std::fabs(score[a]) > std::fabs(score[b]); });
    for (int k = 1; k <= 10; ++k) {
        std::vector<int> out(k);
        sparse::select_top_scores(atoms, v, out.data(), k);
        std::sort(out.begin(), out.end());
        std::vector<int> want(by_score.begin(), by_score.begin() + k);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(out, want) << "k = " << k;
    }
}

}  // namespace
