// Tests of the cover tree: the invariants of built trees, the construction's
// edge cases and fixtures, and the k-nearest-neighbour search against brute
// force, for the reference distance and for a Euclidean policy of base 1.05.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "index/cover_tree.hpp"
#include "index/cover_tree_build.hpp"
#include "index/cover_tree_query.hpp"
#include "tests/failing_resizes.hpp"

namespace {

using sparse::cover_tree_node;
using sparse::neighbour_rows;
using sparse::point_array;

// Plain Euclidean distance with base 1.05: the shape of the seventh edition's
// signed tree, and a base that makes deep trees.
struct euclidean_105 {
    static constexpr float scale_base = 1.05f;
    float operator()(const float* p, const float* q, int dim, float) const {
        float sum = 0.0f;
        for (int i = 0; i < dim; ++i) {
            const float a = p[i] - q[i];
            sum = sum + a * a;
        }
        return std::sqrt(sum);
    }
};

}  // namespace

template class sparse::cover_tree<euclidean_105>;

namespace {

// Owns a set of rows and the point_array over them.
struct point_set {
    int dim = 0;
    std::vector<std::vector<float>> rows;
    point_array array() {
        point_array a;
        a.dim = dim;
        for (auto& row : rows) sparse::push(a, row.data());
        return a;
    }
};

struct owned_array {
    point_array a;
    explicit owned_array(point_set& s) : a(s.array()) {}
    ~owned_array() { std::free(a.items); }
};

std::vector<float> unit(std::vector<float> v) {
    double n = 0;
    for (float x : v) n += double(x) * x;
    n = std::sqrt(n);
    for (float& x : v) x = float(x / n);
    return v;
}

// Unit vectors: uniform on the sphere, or around a few centres (spread 0.05).
// With min_gap > 0 a draw closer than min_gap to a point of avoid or of the
// set is drawn again: sqrt(2 - 2 p.q) in float loses about 3e-4 next to 0, so
// only data whose distinct points keep apart has exact neighbours.
point_set unit_vectors(int n, int dim, int clusters, unsigned seed, float min_gap = 0.0f,
                       const point_set* avoid = nullptr) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<std::vector<float>> centres;
    for (int c = 0; c < clusters; ++c) {
        std::vector<float> v(dim);
        for (float& x : v) x = g(rng);
        centres.push_back(unit(v));
    }
    point_set s;
    s.dim = dim;
    const auto too_close = [&](const std::vector<float>& v, const point_set& other) {
        for (const auto& row : other.rows) {
            double d2 = 0;
            for (int j = 0; j < dim; ++j) d2 += double(v[j] - row[j]) * (v[j] - row[j]);
            if (d2 < double(min_gap) * min_gap) return true;
        }
        return false;
    };
    for (int i = 0; i < n; ++i) {
        std::vector<float> v(dim);
        do {
            for (int j = 0; j < dim; ++j)
                v[j] = clusters > 0 ? centres[i % clusters][j] + 0.05f * g(rng) : g(rng);
            v = unit(v);
        } while (min_gap > 0 && (too_close(v, s) || (avoid != nullptr && too_close(v, *avoid))));
        s.rows.push_back(v);
    }
    return s;
}

template <class Policy>
struct tree_checker {
    const sparse::cover_tree<Policy>& tree;
    const point_array& points;
    std::vector<int> leaf_count;

    float dist(const float* p, const float* q) const {
        return tree.build_distance(p, q, tree.point_dim, sparse::no_bound);
    }

    // Checks n and returns the points below it.
    std::vector<const cover_tree_node*> walk(const cover_tree_node& n, int parent_scale) {
        EXPECT_GE(n.index, 1);
        EXPECT_LE(n.index, points.index);
        EXPECT_EQ(n.pt, *points[n.index - 1]);
        std::vector<const cover_tree_node*> below;
        if (n.child_count == 0) {
            EXPECT_EQ(n.scale, sparse::leaf_scale);
            EXPECT_EQ(n.children, nullptr);
            ++leaf_count[n.index - 1];
            below.push_back(&n);
            return below;
        }
        if (n.scale != sparse::leaf_scale) {
            EXPECT_GT(n.scale, parent_scale);
        }
        EXPECT_EQ(n.children[0].pt, n.pt) << "first child holds the node's point";
        EXPECT_EQ(n.children[0].index, n.index);
        for (int j = 0; j < n.child_count; ++j) {
            const cover_tree_node& c = n.children[j];
            if (j > 0) {
                EXPECT_EQ(c.parent_distance, dist(n.pt, c.pt));
            }
            if (c.child_count > 0 && n.scale == sparse::leaf_scale) ADD_FAILURE() << "nested coinciding node";
            auto sub = walk(c, n.scale);
            below.insert(below.end(), sub.begin(), sub.end());
        }
        for (const cover_tree_node* b : below) EXPECT_GE(n.cover_radius, dist(n.pt, b->pt));
        return below;
    }

    void check(const cover_tree_node& root) {
        leaf_count.assign(points.index, 0);
        walk(root, -1);
        for (int i = 0; i < points.index; ++i) EXPECT_EQ(leaf_count[i], 1) << "point " << i + 1;
    }
};

template <class Policy>
void check_tree(const sparse::cover_tree<Policy>& tree, const point_array& points,
                const cover_tree_node& root) {
    tree_checker<Policy>{tree, points, {}}.check(root);
}

int max_depth(const cover_tree_node& n) {
    int d = n.child_count > 0 && n.scale != sparse::leaf_scale ? n.scale : 0;
    for (int j = 0; j < n.child_count; ++j) d = std::max(d, max_depth(n.children[j]));
    return d;
}

struct tree_holder {
    cover_tree_node root;
    explicit tree_holder(cover_tree_node r) : root(r) {}
    ~tree_holder() { sparse::free_cover_tree(root); }
};
struct rows_holder {
    neighbour_rows rows;
    ~rows_holder() { sparse::free_neighbour_rows(rows); }
};

// ---- construction ----

struct build_case {
    int n, dim, clusters;
    unsigned seed;
};

TEST(CoverTreeBuild, InvariantsOnSeededUnitVectors) {
    const build_case cases[] = {{1, 8, 0, 1},   {2, 8, 0, 2},   {50, 8, 0, 3},
                                {400, 8, 0, 4}, {400, 16, 5, 5}, {300, 64, 0, 6},
                                {300, 3, 4, 7}, {200, 256, 3, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE("n=" + std::to_string(c.n) + " dim=" + std::to_string(c.dim));
        point_set s = unit_vectors(c.n, c.dim, c.clusters, c.seed);
        owned_array a(s);
        sparse::unit_cover_tree tree(c.dim);
        tree_holder t(tree.build_cover_tree(a.a));
        check_tree(tree, a.a, t.root);
        EXPECT_LT(max_depth(t.root), 100);
    }
}

TEST(CoverTreeBuild, EdgeCases) {
    sparse::unit_cover_tree tree(8);
    point_set s;
    s.dim = 8;
    s.rows.push_back(unit({1, 0, 0, 0, 0, 0, 0, 0}));
    {
        owned_array a(s);
        tree_holder t(tree.build_cover_tree(a.a));
        EXPECT_EQ(t.root.child_count, 0);
        EXPECT_EQ(t.root.scale, 100);
        EXPECT_EQ(t.root.index, 1);
        EXPECT_EQ(t.root.cover_radius, 0.0f);
        EXPECT_EQ(tree.last_top_scale, std::numeric_limits<int>::min());
    }
    // Coinciding points: one node of leaves, point 1 first, then n..2.
    for (int i = 0; i < 3; ++i) s.rows.push_back(s.rows[0]);
    {
        owned_array a(s);
        tree_holder t(tree.build_cover_tree(a.a));
        ASSERT_EQ(t.root.child_count, 4);
        EXPECT_EQ(t.root.scale, 100);
        EXPECT_EQ(t.root.cover_radius, 0.0f);
        const int order[] = {1, 4, 3, 2};
        for (int j = 0; j < 4; ++j) EXPECT_EQ(t.root.children[j].index, order[j]);
    }
    // Two points at distance d.
    s.rows.resize(1);
    s.rows.push_back(unit({0, 1, 0, 0, 0, 0, 0, 0}));
    {
        owned_array a(s);
        tree_holder t(tree.build_cover_tree(a.a));
        const float d = tree.build_distance(a.a.items[0], a.a.items[1], 8, sparse::no_bound);
        ASSERT_EQ(t.root.child_count, 2);
        EXPECT_EQ(t.root.scale, 0);
        EXPECT_EQ(t.root.cover_radius, d);
        EXPECT_EQ(t.root.children[0].index, 1);
        EXPECT_EQ(t.root.children[1].index, 2);
        EXPECT_EQ(t.root.children[1].parent_distance, d);
    }
    // No points: an empty tree, and searches over it.
    s.rows.clear();
    owned_array a(s);
    cover_tree_node empty = tree.build_cover_tree(a.a);
    EXPECT_TRUE(sparse::is_empty_tree(empty));
    point_set q = unit_vectors(5, 8, 0, 9);
    owned_array qa(q);
    tree_holder qt(tree.build_cover_tree(qa.a));
    rows_holder r;
    tree.find_k_nearest(empty, qt.root, r.rows, 2);
    ASSERT_EQ(r.rows.index, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.rows.items[i].index, 1) << "only the query itself";
    tree.find_k_nearest(qt.root, empty, r.rows, 2);
    EXPECT_EQ(r.rows.index, 5) << "an empty query tree adds no rows";
    EXPECT_THROW(tree.find_k_nearest(qt.root, qt.root, r.rows, 0), sparse::cover_tree_error);
    EXPECT_THROW(tree.find_k_nearest(qt.root, qt.root, r.rows, -3), sparse::cover_tree_error);
}

TEST(CoverTreeBuild, CoincidingPointsAreNotLostToRounding) {
    // (1,1,1,0) normalised to the float 0.5773503 (1/sqrt 3 within an ulp):
    // its dot product with itself rounds to 1.0000002, so the unclamped
    // distance is NaN and every copy would be left out.
    float x;
    const std::uint32_t bits = 0x3F13CD3Bu;
    std::memcpy(&x, &bits, sizeof x);
    const std::vector<float> p = {x, x, x, 0, 0, 0, 0, 0};
    sparse::unit_sphere_distance dist;
    EXPECT_EQ(dist(p.data(), p.data(), 8, sparse::no_bound), 0.0f);
    point_set s;
    s.dim = 8;
    s.rows.push_back(unit({0, 0, 0, 1, 0, 0, 0, 0}));
    for (int i = 0; i < 4; ++i) s.rows.push_back(p);
    owned_array a(s);
    sparse::unit_cover_tree tree(8);
    tree_holder t(tree.build_cover_tree(a.a));
    check_tree(tree, a.a, t.root);
}

TEST(CoverTreeBuild, TopFenceCoversTheFarthestPoint) {
    // Their distance 1.68999994 lies just above the float 1.3^2 = 1.68999982.
    float y;
    const std::uint32_t bits = 0xBEDB295Cu;
    std::memcpy(&y, &bits, sizeof y);
    point_set s;
    s.dim = 2;
    s.rows = {{1.0f, 0.0f}, {y, 0.903755128f}};
    owned_array a(s);
    sparse::unit_cover_tree tree(2);
    const float d = tree.build_distance(a.a.items[0], a.a.items[1], 2, sparse::no_bound);
    ASSERT_GT(d, tree.scale_to_distance(tree.distance_to_scale(d)));
    tree_holder t(tree.build_cover_tree(a.a));
    check_tree(tree, a.a, t.root);
    EXPECT_GE(tree.scale_to_distance(tree.last_top_scale), d);
}

TEST(CoverTreeBuild, TooManyChildrenFailsCleanly) {
    point_set s;
    s.dim = 2;
    s.rows.assign(65537, {1.0f, 0.0f});
    owned_array a(s);
    sparse::unit_cover_tree tree(2);
    EXPECT_THROW(tree.build_cover_tree(a.a), sparse::cover_tree_error);
    s.rows.resize(65535);
    owned_array b(s);
    tree_holder t(tree.build_cover_tree(b.a));
    EXPECT_EQ(t.root.child_count, 65535);
}

TEST(CoverTreeBuild, PrintPoint) {
    const float p[] = {1.5f, -2.0f, 0.25f};
    testing::internal::CaptureStdout();
    sparse::print_point(p, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1.500000 -2.000000 0.250000 \n");
}

TEST(CoverTreeScales, Table) {
    sparse::unit_cover_tree tree(8);
    EXPECT_EQ(tree.inv_log_base, 3.8114951f);
    EXPECT_EQ(sparse::cover_tree<euclidean_105>(8).inv_log_base, 20.495953f);
    const int min_int = std::numeric_limits<int>::min();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(tree.distance_to_scale(0.0f), min_int);
    EXPECT_EQ(tree.distance_to_scale(std::nanf("")), min_int);
    EXPECT_EQ(tree.distance_to_scale(inf), min_int);
    EXPECT_EQ(tree.distance_to_scale(-1.0f), min_int);
    EXPECT_EQ(tree.distance_to_scale(1.0f), 0);
    EXPECT_EQ(tree.distance_to_scale(1.2f), 1);
    EXPECT_EQ(tree.distance_to_scale(0.5f), -2);
    EXPECT_EQ(tree.scale_to_distance(0), 1.0f);
    EXPECT_EQ(tree.scale_to_distance(1), 1.3f);
    EXPECT_EQ(tree.scale_to_distance(3), (1.3f * 1.3f) * 1.3f);
    EXPECT_EQ(tree.scale_to_distance(-2), 1.0f / (1.3f * 1.3f));
    EXPECT_EQ(tree.scale_to_distance(min_int), 0.0f);
}

// ---- search ----

// Checks every row against brute force: one row per query, entry 0 the
// query, no point twice, the tie-inclusive true k-set inside the row and the
// row's k-th smallest distance equal to the true one.
template <class Policy>
void check_rows(const sparse::cover_tree<Policy>& tree, const point_array& data,
                const point_array& queries, const neighbour_rows& rows, int k) {
    ASSERT_EQ(rows.index, queries.index);
    std::vector<int> seen(queries.index, 0);
    const auto dist = [&](const float* q, const float* p) {
        return tree.build_distance(q, p, tree.point_dim, sparse::no_bound);
    };
    for (int r = 0; r < rows.index; ++r) {
        const sparse::neighbour_row& row = rows.items[r];
        ASSERT_GE(row.index, 1);
        const int qi = row.items[0].index;
        ASSERT_GE(qi, 1);
        ASSERT_LE(qi, queries.index);
        ++seen[qi - 1];
        const float* q = *queries[qi - 1];
        EXPECT_EQ(row.items[0].pt, q);

        std::vector<float> all;
        for (int i = 0; i < data.index; ++i) all.push_back(dist(q, *data[i]));
        std::vector<float> sorted = all;
        std::sort(sorted.begin(), sorted.end());
        const float kth = sorted[std::min<int>(k, data.index) - 1];

        std::vector<char> listed(data.index, 0);
        std::vector<float> row_d;
        for (int e = 1; e < row.index; ++e) {
            const int di = row.items[e].index;
            ASSERT_GE(di, 1);
            ASSERT_LE(di, data.index);
            EXPECT_EQ(row.items[e].pt, *data[di - 1]);
            EXPECT_FALSE(listed[di - 1]) << "point " << di << " listed twice";
            listed[di - 1] = 1;
            row_d.push_back(all[di - 1]);
        }
        for (int i = 0; i < data.index; ++i)
            if (all[i] <= kth) {
                EXPECT_TRUE(listed[i]) << "query " << qi << " misses " << i + 1 << " at " << all[i] << " kth " << kth << " row " << row.index;
            }
        std::sort(row_d.begin(), row_d.end());
        if (int(row_d.size()) >= std::min(k, data.index)) {
            EXPECT_EQ(row_d[std::min(k, data.index) - 1], kth);
        }
        if (k > data.index) {
            EXPECT_EQ(row.index, data.index + 1) << "every point listed";
        }
    }
    for (int i = 0; i < queries.index; ++i) EXPECT_EQ(seen[i], 1) << "query " << i + 1;
}

struct search_case {
    const char* name;
    int n_data, n_query, dim, clusters, duplicates;
    unsigned seed;
};

// Well-separated data: distinct points at least min_gap apart; the
// coinciding points are exact copies. (On the unit circle, where neighbours
// lie nearly on one line and the triangle inequality is tight, the float
// rounding of sqrt(2 - 2 p.q) alone makes the search miss neighbours now and
// then; the Euclidean policy below does not.)
TEST(CoverTreeSearch, AgainstBruteForce) {
    const float min_gap = 0.01f;
    const search_case cases[] = {
        {"uniform 4d", 300, 120, 4, 0, 0, 11},     {"uniform 8d", 400, 150, 8, 0, 0, 12},
        {"clustered 16d", 400, 150, 16, 6, 0, 13}, {"clustered 3d", 300, 100, 3, 4, 0, 14},
        {"coinciding 8d", 200, 80, 8, 0, 3, 15},   {"uniform 64d", 200, 60, 64, 0, 0, 16},
        {"tiny", 3, 4, 8, 0, 0, 17},
    };
    for (const auto& c : cases) {
        point_set data = unit_vectors(c.n_data, c.dim, c.clusters, c.seed, min_gap);
        // Coinciding points: copies of earlier rows.
        for (int i = 0; i < c.duplicates * 20 && i < c.n_data; ++i)
            data.rows.push_back(data.rows[i % 7]);
        point_set queries =
            unit_vectors(c.n_query, c.dim, c.clusters, c.seed + 100, min_gap, &data);
        for (int i = 0; i < 5 && i < c.n_data; ++i) queries.rows.push_back(data.rows[i]);
        owned_array da(data), qa(queries);
        sparse::unit_cover_tree tree(c.dim);
        tree_holder dt(tree.build_cover_tree(da.a));
        tree_holder qt(tree.build_cover_tree(qa.a));
        for (int k : {1, 2, 3, 5, c.n_data + 40}) {
            SCOPED_TRACE(std::string(c.name) + " k=" + std::to_string(k));
            rows_holder r;
            tree.find_k_nearest(dt.root, qt.root, r.rows, k);
            EXPECT_EQ(tree.knn_k, k);
            check_rows(tree, da.a, qa.a, r.rows, k);
            rows_holder self;
            tree.find_k_nearest(dt.root, dt.root, self.rows, k);
            check_rows(tree, da.a, da.a, self.rows, k);
        }
    }
}

TEST(CoverTreeSearch, OnePointTrees) {
    point_set one = unit_vectors(1, 8, 0, 21);
    point_set many = unit_vectors(30, 8, 0, 22);
    owned_array oa(one), ma(many);
    sparse::unit_cover_tree tree(8);
    tree_holder ot(tree.build_cover_tree(oa.a));
    tree_holder mt(tree.build_cover_tree(ma.a));
    rows_holder r;
    tree.find_k_nearest(ot.root, mt.root, r.rows, 1);
    check_rows(tree, oa.a, ma.a, r.rows, 1);
    rows_holder r2;
    tree.find_k_nearest(mt.root, ot.root, r2.rows, 2);
    check_rows(tree, ma.a, oa.a, r2.rows, 2);
}

// A candidate kept for a query child must serve every query point below it,
// so the refinements allow for the child's cover radius twice; allowing for
// it once misses true neighbours on these sets (dim 2, seed 4, k 1 first).
TEST(CoverTreeSearch, RefinementsAllowForTheQueryRadiusTwice) {
    for (int dim : {2, 3})
        for (unsigned seed = 1; seed <= 8; ++seed) {
            std::mt19937 rng(seed);
            std::uniform_real_distribution<float> u(-1.0f, 1.0f);
            point_set data, queries;
            data.dim = queries.dim = dim;
            for (int i = 0; i < 300; ++i) {
                std::vector<float> v(dim);
                for (float& x : v) x = u(rng);
                (i < 200 ? data : queries).rows.push_back(v);
            }
            owned_array da(data), qa(queries);
            sparse::cover_tree<euclidean_105> tree(dim);
            tree_holder dt(tree.build_cover_tree(da.a)), qt(tree.build_cover_tree(qa.a));
            for (int k : {1, 2, 3}) {
                SCOPED_TRACE("dim " + std::to_string(dim) + " seed " + std::to_string(seed) +
                             " k " + std::to_string(k));
                rows_holder r;
                tree.find_k_nearest(dt.root, qt.root, r.rows, k);
                check_rows(tree, da.a, qa.a, r.rows, k);
            }
        }
}

TEST(CoverTreeSearch, DeepTreeUnderBase105) {
    // Points on a line at geometric spacing: a distance ratio of 1e6, about
    // 280 scales of base 1.05, far beyond 100.
    point_set s;
    s.dim = 3;
    float x = 1.0f;
    for (int i = 0; i < 60; ++i, x *= 0.8f) s.rows.push_back({x, 0.5f * x, 0.0f});
    s.rows.push_back({0.0f, 0.0f, 0.0f});
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> u(-1e-6f, 1e-6f);
    for (int i = 0; i < 40; ++i) s.rows.push_back({u(rng), u(rng), u(rng)});
    owned_array a(s);
    sparse::cover_tree<euclidean_105> tree(3);
    tree_holder t(tree.build_cover_tree(a.a));
    check_tree(tree, a.a, t.root);
    EXPECT_GT(max_depth(t.root), 125);
    for (int k : {1, 3, 4}) {
        SCOPED_TRACE(k);
        rows_holder r;
        tree.find_k_nearest(t.root, t.root, r.rows, k);
        check_rows(tree, a.a, a.a, r.rows, k);
    }
}

// ---- failed allocations ----

bool same_tree(const cover_tree_node& a, const cover_tree_node& b) {
    if (a.pt != b.pt || a.index != b.index || a.scale != b.scale ||
        a.child_count != b.child_count || a.cover_radius != b.cover_radius ||
        a.parent_distance != b.parent_distance)
        return false;
    for (int j = 0; j < a.child_count; ++j)
        if (!same_tree(a.children[j], b.children[j])) return false;
    return true;
}

// Clustered unit vectors with coinciding copies (nodes of leaves), and the
// deep line of DeepTreeUnderBase105 under base 1.05 (depths beyond 100).
point_set clustered_with_copies() {
    point_set s = unit_vectors(150, 8, 4, 41, 0.01f);
    for (int i = 0; i < 12; ++i) s.rows.push_back(s.rows[i % 3]);
    return s;
}
point_set deep_line() {
    point_set s;
    s.dim = 3;
    float x = 1.0f;
    for (int i = 0; i < 60; ++i, x *= 0.8f) s.rows.push_back({x, 0.5f * x, 0.0f});
    for (int i = 0; i < 5; ++i) s.rows.push_back({0.0f, 0.0f, 0.0f});
    return s;
}

// Makes each allocation of a build, then of a search, fail in turn; the
// leak check (sanitizer build) finds nothing left behind, and the build that
// runs through gives the tree built without failures.
template <class Policy>
void check_failed_builds_release_everything(point_set s) {
    owned_array a(s);
    sparse::cover_tree<Policy> tree(s.dim);
    tree_holder want(tree.build_cover_tree(a.a));
    const int failures = test_support::fail_each_resize_in_turn(
        [&] { tree_holder t(tree.build_cover_tree(a.a)); });
    EXPECT_GT(failures, 100);
    EXPECT_TRUE(test_support::no_leaks_so_far());
    {
        tree_holder got(tree.build_cover_tree(a.a));
        EXPECT_TRUE(same_tree(got.root, want.root));
    }

    // The search: rows already appended stay the caller's, the rest is freed.
    const int search_failures = test_support::fail_each_resize_in_turn([&] {
        rows_holder r;
        tree.find_k_nearest(want.root, want.root, r.rows, 3);
    });
    EXPECT_GT(search_failures, 100);
    EXPECT_TRUE(test_support::no_leaks_so_far());
}

TEST(CoverTreeBuild, EveryFailedAllocationReleasesTheWholeBuild) {
    {
        SCOPED_TRACE("unit sphere, base 1.3");
        check_failed_builds_release_everything<sparse::unit_sphere_distance>(
            clustered_with_copies());
    }
    {
        SCOPED_TRACE("deep line, base 1.05");
        check_failed_builds_release_everything<euclidean_105>(deep_line());
    }
}

}  // namespace
