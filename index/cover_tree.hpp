// Cover-tree index over rows of floats: construction in one batch and a batch
// k-nearest-neighbour search of a query tree against a data tree.
//
// The tree arranges the points on scales: scale s stands for the fence
// scale_base^s, and a node at scale s covers every point below it within that
// fence of its own point. Invariants of a built tree:
//  - every input point (with finite coordinates) is the point of exactly one
//    leaf, whose index is the point's 1-based position in the input;
//  - a node's first child holds the node's own point, further children are
//    other points, in the order they were taken;
//  - cover_radius is the largest distance from the node's point to any point
//    placed below it (0 for a leaf and for a node of coinciding points);
//  - parent_distance is the distance to the parent's point for every child
//    but the first (a leaf made as a first child has 0 there);
//  - scale is the node's depth in scales below the root: 0 for the root,
//    larger further down, and leaf_scale (100) for leaves and for nodes of
//    coinciding points. Depths that would reach 100 skip it (99 is followed by
//    101), so leaf_scale never names a depth and trees of any depth work.
//
// The distance and the scale base are a policy (see below); the values a
// build or a search keeps between calls (the point length, 1/ln(base), the
// last top scale, the neighbour count) live in a cover_tree object, not in
// globals. Nodes refer to the caller's rows, which must outlive the tree.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "index/grow_array.hpp"

namespace sparse {

// One node; children are held by value in one contiguous malloc block. The
// layout is the tree-node file's record (32 bytes on LP64).
struct cover_tree_node {
    point pt;                   // the node's point (a caller's row)
    float cover_radius;         // largest distance to any point below
    float parent_distance;      // distance to the parent's point
    cover_tree_node* children;  // child_count nodes, or null for a leaf
    std::uint16_t child_count;  // 0 for a leaf
    std::int16_t scale;         // depth below the root; leaf_scale for leaves
    std::int32_t index;         // 1-based point number; 0 for an empty tree
};
static_assert(sizeof(void*) != 8 || sizeof(cover_tree_node) == 32,
              "cover_tree_node is the tree-node file's record");

constexpr std::int16_t leaf_scale = 100;
constexpr std::int32_t max_child_count = 65535;

// The float just below the largest float (bits 7F7D87D7): "no bound yet".
constexpr float no_bound = 3.37e38f;

// One entry of a neighbour row: the 1-based point number and the point.
struct neighbour_entry {
    std::int32_t index;
    point pt;
};
using neighbour_row = grow_array<neighbour_entry>;
using neighbour_rows = grow_array<neighbour_row>;

// A tree that cannot be built or searched as asked: a node that would need
// more than 65,535 children, a depth beyond 16 bits, k below 1.
struct cover_tree_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The tree built over no points: no point, no children, index 0.
cover_tree_node empty_cover_tree();
inline bool is_empty_tree(const cover_tree_node& root) { return root.index == 0; }

// Releases every child array below root (children before parents) and leaves
// root a leaf. The rows the nodes point to stay the caller's.
void free_cover_tree(cover_tree_node& root);

// Releases every row's storage and the row table, and leaves rows empty.
void free_neighbour_rows(neighbour_rows& rows);

// Writes the dim values of p to standard output, each with "%f ", then "\n".
void print_point(const float* p, int dim);

// ---- distance policies ----
//
// A distance policy P is a small copyable value that supplies
//
//   static constexpr float scale_base;   // ratio of adjacent fences, >= 1.01
//   float operator()(const float* p, const float* q, int dim, float bound) const;
//
// The call returns the distance of p and q over dim floats. It may stop early
// and return any value above bound once the distance is known to exceed it:
// every caller compares the result with the very bound it passed (<= tests),
// so such a value is only ever rejected. A NaN result fails every test.
// The build measures with the policy value the cover_tree was made with; a
// search measures with the value it is handed, query-side point first, data
// point second, so a policy may carry a parameter of its own (a sign, say).

// The reference distance of unit-length vectors, sqrt(2 - 2 p.q), in float:
// pairs of products are added in order (each product rounded), then 2*sum is
// subtracted from 2. Rounding can make 2 - 2 p.q slightly negative for
// coinciding points; it is taken as 0 then, so such points are found at
// distance 0 (NaN coordinates still give NaN). An odd dim ends with one single
// product. Points far from unit length give meaningless distances. The bound
// is not used: the walk always runs to the end.
struct unit_sphere_distance {
    static constexpr float scale_base = 1.3f;
    float operator()(const float* p, const float* q, int dim, float bound) const;
};

// ---- the tree ----

template <class Policy>
class cover_tree {
    static_assert(Policy::scale_base >= 1.01f,
                  "depths must fit the 16-bit scale field for every float distance");

public:
    // point_dim: the length of every point the tree measures.
    explicit cover_tree(int point_dim, Policy distance = Policy());

    int point_dim;            // floats per point
    float inv_log_base;       // 1/ln(scale_base), rounded to float
    int last_top_scale;       // top scale of the tree built last
    int knn_k = 1;            // bounds kept per query node in the last search
    Policy build_distance;    // what the build measures with

    // The scale whose fence first reaches d: ceil(inv_log_base * ln d) in
    // float. 0, NaN, infinity and values beyond int give the minimum int.
    int distance_to_scale(float d) const;
    // scale_base^s in float by repeated squaring, 1/r for negative s.
    float scale_to_distance(int s) const;

    // Builds the tree over points[0..index) in one batch; points[0] is the
    // root's point. An empty set gives empty_cover_tree(). The caller frees
    // the result with free_cover_tree. Throws cover_tree_error (after
    // releasing everything) when a node would need more than 65,535 children,
    // for instance more than 65,534 points coinciding with one point.
    cover_tree_node build_cover_tree(point_array points);

    // Appends to results one row per query point: entry 0 is the query
    // itself, then every data leaf within the final bound on its k-th nearest
    // distance, in candidate order (not sorted; ties and k above the number
    // of data points give longer rows). Rows come in query-tree order: find a
    // row's query by entry 0's index. An empty data tree gives rows holding
    // only their query; an empty query tree gives no rows. Throws
    // cover_tree_error for k < 1. The caller frees results.
    void find_k_nearest(const cover_tree_node& data, const cover_tree_node& query,
                        neighbour_rows& results, int k);
    void find_k_nearest(const cover_tree_node& data, const cover_tree_node& query,
                        neighbour_rows& results, int k, const Policy& distance);

    // The search of find_k_nearest with the k of the last call (knn_k).
    void search_neighbours(const cover_tree_node& data, const cover_tree_node& query,
                           neighbour_rows& results, const Policy& distance);

private:
    struct builder;
    struct searcher;
};

// The reference tree: unit-length points, base 1.3.
using unit_cover_tree = cover_tree<unit_sphere_distance>;
extern template class cover_tree<unit_sphere_distance>;

}  // namespace sparse
