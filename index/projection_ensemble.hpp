// Approximate nearest neighbours from several sparse random projections: the
// data vectors are mapped by P sparse matrices into P sets of short unit
// vectors, one cover tree is built per projection, and a query's neighbours
// found in the P projections vote; the numbers found most often are kept.
//
// A projection matrix is a table of proj_dim node rows as the sparse-file
// reader builds them: entry {i, w} of row r adds w * x[i - 1] to coordinate
// r, so i is a 1-based column of the input vectors. The P matrices are a
// table of P such tables (projections[p][r]), as the series reader builds.
// The templates take any node type with an int32 `index` and a floating
// `value`: the projection weights and the vote counts have the node's value
// type, and products of a float with a double weight are formed in double and
// rounded to float when stored.
//
// The trees measure with their own point length (proj_dim); the process-wide
// point length of the point-file reader is never touched.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "index/cover_tree.hpp"
#include "index/grow_array.hpp"
#include "index/vector_heap_routines.hpp"

namespace sparse {

// Arguments the ensemble cannot work with: a projection entry outside the
// input vectors, a non-positive proj_dim, a negative count.
struct ensemble_error : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// One projection's projected vectors, rows of proj_dim floats in input order.
struct projected_set {
    int dim = 0;  // proj_dim
    std::vector<float> block;
    std::vector<float*> rows;
    // A view for the cover tree; the set keeps the storage.
    point_array points() const;
};

// Cover-tree roots that free their nodes when they go.
class tree_forest {
public:
    tree_forest() = default;
    tree_forest(tree_forest&&) = default;
    tree_forest& operator=(tree_forest&& other) noexcept;
    tree_forest(const tree_forest&) = delete;
    tree_forest& operator=(const tree_forest&) = delete;
    ~tree_forest() { clear(); }
    void clear();
    std::vector<cover_tree_node> roots;
};

// What build_projected_trees hands out: the data's projected sets and one
// tree per projection, kept for any number of queries. free_projected_trees
// or the destructor releases all of it.
struct projected_trees {
    int proj_dim = 0;
    int input_dim = 0;  // length of the data vectors
    std::vector<projected_set> sets;
    tree_forest trees;
};

// Builds one tree per set over its projected vectors, each of proj_dim floats.
// On a failure the trees built so far are released.
void build_cover_trees(tree_forest& trees, const std::vector<projected_set>& sets, int proj_dim);

void free_projected_trees(projected_trees& trees);

namespace ensemble_detail {

void check_sizes(int n_projections, int proj_dim);
[[noreturn]] void fail_projection_entry(int p, int r, std::int64_t index, int input_dim);

// Every entry of every row names a column 1 .. input_dim.
template <class Node>
void check_projections(Node* const* const* projections, int n_projections, int proj_dim,
                       int input_dim) {
    for (int p = 0; p < n_projections; ++p)
        for (int r = 0; r < proj_dim; ++r)
            for (const Node* e = projections[p][r]; e->index != -1; ++e)
                if (e->index < 1 || e->index > input_dim)
                    fail_projection_entry(p, r, e->index, input_dim);
}

// v := matrix * x, then divided by its norm. A zero projection stays the zero
// vector instead of becoming 0/0.
template <class Node>
void project_vector(Node* const* matrix, const float* x, float* v, int proj_dim) {
    for (int r = 0; r < proj_dim; ++r) {
        v[r] = 0.0f;
        for (const Node* e = matrix[r]; e->index != -1; ++e) v[r] = v[r] + e->value * x[e->index - 1];
    }
    const float norm = static_cast<float>(vector_norm2(v, proj_dim));
    if (norm == 0.0f) return;
    for (int r = 0; r < proj_dim; ++r) v[r] = v[r] / norm;
}

// Projects n input vectors with each matrix into sets[p], projection by
// projection, in input order.
template <class Node>
std::vector<projected_set> project_rows(const float* const* inputs, int n,
                                        Node* const* const* projections, int n_projections,
                                        int proj_dim) {
    std::vector<projected_set> sets(static_cast<std::size_t>(n_projections));
    const std::size_t width = static_cast<std::size_t>(proj_dim);
    for (int p = 0; p < n_projections; ++p) {
        projected_set& set = sets[p];
        set.dim = proj_dim;
        set.block.assign(static_cast<std::size_t>(n) * width, 0.0f);
        set.rows.resize(static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j) {
            set.rows[j] = set.block.data() + static_cast<std::size_t>(j) * width;
            project_vector(projections[p], inputs[j], set.rows[j], proj_dim);
        }
    }
    return sets;
}

}  // namespace ensemble_detail

// Projects the first n_points rows of points (each points.dim floats) with
// each of the n_projections matrices. Throws ensemble_error for an entry
// outside the rows.
template <class Node>
std::vector<projected_set> project_point_array(Node* const* const* projections,
                                               const point_array& points, int n_projections,
                                               int n_points, int proj_dim) {
    ensemble_detail::check_sizes(n_projections, proj_dim);
    if (n_points < 0 || n_points > points.index) throw ensemble_error("ensemble: bad point count");
    ensemble_detail::check_projections(projections, n_projections, proj_dim, points.dim);
    return ensemble_detail::project_rows(points.items, n_points, projections, n_projections,
                                         proj_dim);
}

// The same for n_queries dense vectors of query_dim floats each.
template <class Node>
std::vector<projected_set> project_query_vectors(Node* const* const* projections,
                                                 const float* const* queries, int query_dim,
                                                 int n_projections, int n_queries, int proj_dim) {
    ensemble_detail::check_sizes(n_projections, proj_dim);
    if (n_queries < 0) throw ensemble_error("ensemble: negative query count");
    ensemble_detail::check_projections(projections, n_projections, proj_dim, query_dim);
    return ensemble_detail::project_rows(queries, n_queries, projections, n_projections, proj_dim);
}

// Projects every row of points and builds one cover tree per projection. An
// empty point set gives empty trees, which find no neighbours.
template <class Node>
projected_trees build_projected_trees(Node* const* const* projections, const point_array& points,
                                      int n_projections, int proj_dim) {
    projected_trees out;
    out.proj_dim = proj_dim;
    out.input_dim = points.dim;
    out.sets = project_point_array(projections, points, n_projections, points.index, proj_dim);
    build_cover_trees(out.trees, out.sets, proj_dim);
    return out;
}

// Counts how often each number occurs in the lists (list l holds lengths[l]
// numbers, or k each when lengths is null) and keeps the k most frequent in
// out: out[j] starts as the placeholder {j, 0}, and every distinct number is
// offered with node_heap_insert as {number, count} in the order the numbers
// first occur (not the hash map's order), so which of several numbers of
// equal count fill the last places depends on the lists alone. Counts sit in
// a hash map from the numbers widened to 64 bits.
template <class Node>
void rank_by_votes(Node* out, const int* const* lists, const int* lengths, int n_lists, int k) {
    if (k < 1) return;
    for (int j = 0; j < k; ++j) {
        out[j].index = j;
        out[j].value = 0;
    }
    std::unordered_map<std::int64_t, std::int32_t> element_hash_map;
    std::vector<std::int64_t> first_seen;
    for (int l = 0; l < n_lists; ++l) {
        const int length = lengths != nullptr ? lengths[l] : k;
        for (int i = 0; i < length; ++i) {
            const std::int64_t key = lists[l][i];
            auto found = element_hash_map.find(key);
            if (found != element_hash_map.end()) {
                ++found->second;
            } else {
                element_hash_map.emplace(key, 1);
                first_seen.push_back(key);
            }
        }
    }
    for (const std::int64_t key : first_seen)
        node_heap_insert(out, static_cast<float>(element_hash_map[key]), k,
                         static_cast<std::int32_t>(key));
}

// n_lists lists of k numbers each.
template <class Node>
void rank_by_votes(Node* out, const int* const* lists, int n_lists, int k) {
    rank_by_votes(out, lists, nullptr, n_lists, k);
}

// For each of the first n_ranked of the n_queries vectors (query_dim floats
// each), finds its k nearest data points in every projection of data (built
// with the same projections) and writes the vote result into results[q], a
// row of k nodes {1-based data-point number, votes} in heap order, without a
// terminator; slots no number fills keep placeholders {j, 0}. A projection
// row that finds fewer than k neighbours (k above the number of data points)
// gives only what it found; a row holding more (ties) gives its first k.
// n_ranked is capped at n_queries; nothing happens for k < 1.
template <class Node>
void query_projected_trees(Node* const* results, const projected_trees& data,
                           const float* const* queries, int query_dim,
                           Node* const* const* projections, int k, int n_queries, int n_ranked) {
    if (k < 1) return;
    if (n_ranked > n_queries) n_ranked = n_queries;
    if (n_ranked <= 0) return;
    const int n_projections = static_cast<int>(data.trees.roots.size());
    const std::vector<projected_set> query_sets = project_query_vectors(
        projections, queries, query_dim, n_projections, n_queries, data.proj_dim);
    tree_forest query_trees;
    build_cover_trees(query_trees, query_sets, data.proj_dim);

    // List (q, p) holds up to k numbers at (q * P + p) * k.
    const std::size_t n_lists = static_cast<std::size_t>(n_ranked) * n_projections;
    std::vector<int> numbers(n_lists * static_cast<std::size_t>(k), 0);
    std::vector<int> lengths(n_lists, 0);
    unit_cover_tree tree(data.proj_dim);
    for (int p = 0; p < n_projections; ++p) {
        neighbour_rows rows;
        try {
            tree.find_k_nearest(data.trees.roots[p], query_trees.roots[p], rows, k);
            for (std::int32_t r = 0; r < rows.index; ++r) {
                const neighbour_row& row = rows.items[r];
                const int q = row.items[0].index - 1;
                if (q < 0 || q >= n_ranked) continue;
                const std::size_t list = static_cast<std::size_t>(q) * n_projections + p;
                const int found = row.index - 1 < k ? row.index - 1 : k;
                for (int i = 0; i < found; ++i)
                    numbers[list * k + i] = row.items[i + 1].index;
                lengths[list] = found;
            }
        } catch (...) {
            free_neighbour_rows(rows);
            throw;
        }
        free_neighbour_rows(rows);
    }
    std::vector<const int*> lists(n_lists);
    for (std::size_t l = 0; l < n_lists; ++l) lists[l] = numbers.data() + l * k;
    for (int q = 0; q < n_ranked; ++q) {
        const std::size_t first = static_cast<std::size_t>(q) * n_projections;
        rank_by_votes(results[q], lists.data() + first, lengths.data() + first, n_projections, k);
    }
}

}  // namespace sparse
