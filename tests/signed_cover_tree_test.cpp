// The seventh edition's signed cover tree: the shared tree over the signed
// distance, checked against brute force for both signs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "editions/seventh/signed_cover_tree.hpp"

namespace {

using sparse::cover_tree_node;
using sparse::neighbour_rows;
using sparse::point_array;
using seventh::signed_cover_tree;
using seventh::signed_distance;

// data owns the floats, while array holds only pointers to its rows. data must therefore not be
// resized once the rows are pushed. The destructor frees the pointer table alone.
struct rows {
    std::vector<std::vector<float>> data;
    point_array array;
    rows(int n, int dim, unsigned seed, float spread) : data(n, std::vector<float>(dim)) {
        std::mt19937 rng(seed);
        std::normal_distribution<float> normal(0.0f, spread);
        for (auto& row : data)
            for (float& x : row) x = normal(rng);
        array.dim = dim;
        for (auto& row : data) sparse::push(array, row.data());
    }
    ~rows() { std::free(array.items); }
};

// Freeing in a destructor also covers a failed ASSERT, which returns from the test early.
struct tree_holder {
    cover_tree_node root;
    ~tree_holder() { sparse::free_cover_tree(root); }
};
struct rows_holder {
    neighbour_rows r;
    ~rows_holder() { sparse::free_neighbour_rows(r); }
};

TEST(SignedCoverTree, ScaleBaseAndTwoPointTree) {
    signed_cover_tree tree(8);
    EXPECT_EQ(tree.inv_log_base, 20.495953f);
    std::vector<float> a(8, 0.0f), b(8, 0.0f);
    b[3] = 1.0f;  // distance 1: scale ceil(20.5 * ln 1) = 0
    point_array points;
    points.dim = 8;
    sparse::push(points, a.data());
    sparse::push(points, b.data());
    tree_holder t{tree.build_cover_tree(points)};
    EXPECT_EQ(t.root.scale, 0);
    EXPECT_EQ(t.root.cover_radius, 1.0f);
    ASSERT_EQ(t.root.child_count, 2);
    EXPECT_EQ(t.root.children[0].child_count, 0);
    EXPECT_EQ(t.root.children[1].child_count, 0);
    // Indices in the tree count from 1 in push order, so b, the second point, is 2.
    EXPECT_EQ(t.root.children[1].index, 2);
    std::free(points.items);
}

// Every query gets one row, entry 0 itself, then every data point within its
// k-th nearest distance to sign * query (no point twice).
TEST(SignedCoverTree, KNearestForBothSignsAgainstBruteForce) {
    // The reference computes every distance with the same signed_distance, without a bound, and
    // takes the k-th smallest as the cut-off. Rows may come back in any order, so each is matched
    // to its query through entry 0. Points beyond the cut-off may be listed too; only a missing or
    // repeated point fails.
    struct case_t {
        int dim, n_data, n_query;
        float spread;
    };
    // Only the data takes the case's spread; queries are drawn with spread 1. In the last case the
    // data therefore lies in a tight cluster around the origin, with most queries far outside it.
    for (const case_t c : {case_t{8, 200, 50, 1.0f}, case_t{101, 150, 40, 1.0f},
                           case_t{256, 120, 30, 1.0f}, case_t{130, 100, 30, 0.05f}}) {
        rows data(c.n_data, c.dim, 1 + c.dim, c.spread), queries(c.n_query, c.dim, 2 + c.dim, 1.0f);
        signed_cover_tree tree(c.dim);
        tree_holder dt{tree.build_cover_tree(data.array)};
        tree_holder qt{tree.build_cover_tree(queries.array)};
        for (int sign : {+1, -1}) {
            for (int k : {1, 4, 12}) {
                SCOPED_TRACE(testing::Message() << "dim " << c.dim << " sign " << sign << " k " << k);
                // A fresh holder for each search means rows from an earlier sign or k cannot be
                // counted again.
                rows_holder found;
                tree.find_k_nearest(dt.root, qt.root, found.r, k,
                                    seventh::signed_distance_policy{sign});
                ASSERT_EQ(found.r.index, c.n_query);
                std::vector<int> seen(c.n_query, 0);
                for (int r = 0; r < found.r.index; ++r) {
                    const sparse::neighbour_row& row = found.r.items[r];
                    // Stored indices count from 1, so one is subtracted here and for the data
                    // points below before they subscript anything.
                    const int qi = row.items[0].index - 1;
                    ASSERT_TRUE(qi >= 0 && qi < c.n_query);
                    ++seen[qi];
                    const float* q = queries.data[qi].data();
                    std::vector<float> d(c.n_data);
                    for (int i = 0; i < c.n_data; ++i)
                        d[i] = signed_distance(q, data.data[i].data(), c.dim, sparse::no_bound, sign);
                    std::vector<float> sorted = d;
                    std::sort(sorted.begin(), sorted.end());
                    // sorted counts from 0, so k = 1 takes the smallest distance. The largest k,
                    // 12, stays well below the smallest data set of 100 points.
                    const float kth = sorted[k - 1];
                    std::vector<char> listed(c.n_data, 0);
                    // row.index is the number of entries including the query in entry 0, so the
                    // neighbours start at 1.
                    for (int e = 1; e < row.index; ++e) {
                        const int di = row.items[e].index - 1;
                        ASSERT_TRUE(di >= 0 && di < c.n_data);
                        EXPECT_FALSE(listed[di]);
                        listed[di] = 1;
                    }
                    for (int i = 0; i < c.n_data; ++i) {
                        // A point exactly at the k-th distance is not skipped, so all ties there
                        // must be listed, even if that makes more than k.
                        if (d[i] > kth) continue;
                        EXPECT_TRUE(listed[i]) << "query " << qi << " misses " << i;
                    }
                }
                // Together with the row count, this rules out one query answered twice while
                // another is left out.
                for (int s : seen) EXPECT_EQ(s, 1);
            }
        }
    }
}

}  // namespace
