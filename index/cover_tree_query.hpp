// Batch k-nearest-neighbour search of a query tree against a data tree
// (member definitions of cover_tree). Included by the one source per
// distance policy that instantiates it.
//
// For the current query node the search keeps candidate data nodes grouped
// by their depth in the data tree (cover sets) plus candidate leaves (the
// zero set), expands them one depth at a time, and splits the query node into
// its children once the descent reaches the query node's own depth; each
// child inherits a refined copy of the candidates. Every test is a triangle
// inequality against entry 0 of the node's bounds, an upper bound on the
// distance from the query node's point to its k-th nearest data point. A
// candidate kept for a query node must serve every query point below it, so
// the query node's cover radius is allowed for twice in every test.
#pragma once

#include <cstdlib>
#include <vector>

#include "index/cover_tree.hpp"

namespace sparse {

template <class Policy>
struct cover_tree<Policy>::searcher {
    using cover_set = grow_array<node_distance>;
    using cover_set_array = grow_array<cover_set>;
    using bounds = std::vector<float>;  // knn_k entries, descending

    // Cover sets a fresh array starts with (depths 0 to 100); deeper data
    // nodes add sets as they come.
    static constexpr std::int32_t initial_cover_sets = 101;

    const cover_tree& tree;
    const Policy& distance_policy;
    neighbour_rows& results;
    grow_array<cover_set_array> spare_cover_sets;
    grow_array<cover_set> spare_zero_sets;

    ~searcher() {
        for (std::int32_t i = 0; i < spare_cover_sets.index; ++i) {
            cover_set_array& sets = spare_cover_sets.items[i];
            for (std::int32_t s = 0; s < sets.index; ++s) std::free(sets.items[s].items);
            std::free(sets.items);
        }
        std::free(spare_cover_sets.items);
        for (std::int32_t i = 0; i < spare_zero_sets.index; ++i)
            std::free(spare_zero_sets.items[i].items);
        std::free(spare_zero_sets.items);
    }

    // A set taken out of the spares is released if the search unwinds
    // before it goes back (a failed allocation).
    static void release(cover_set& set) {
        std::free(set.items);
        set = cover_set();
    }
    static void release(cover_set_array& sets) {
        for (std::int32_t s = 0; s < sets.index; ++s) std::free(sets.items[s].items);
        std::free(sets.items);
        sets = cover_set_array();
    }
    template <class Set>
    struct owned {
        Set& set;
        bool held = true;
        ~owned() {
            if (held) release(set);
        }
    };
    using owned_sets = owned<cover_set_array>;
    using owned_zero_set = owned<cover_set>;
    void give_back(owned_sets& guard) {
        push(spare_cover_sets, guard.set);
        guard.held = false;
    }
    void give_back(owned_zero_set& guard) {
        guard.set.index = 0;
        push(spare_zero_sets, guard.set);
        guard.held = false;
    }

    float distance(point query_side, point data, float bound) const {
        return distance_policy(query_side, data, tree.point_dim, bound);
    }

    bounds knn_alloc_bounds() const { return bounds(static_cast<std::size_t>(tree.knn_k)); }

    static void knn_set_bounds(bounds& b, float v) {
        for (float& entry : b) entry = v;
    }

    // Drops entry 0 and inserts d in descending order (an equal value goes
    // before the existing one).
    static void knn_update_bounds(bounds& b, float d) {
        std::size_t i = 0;
        while (i + 1 < b.size() && b[i + 1] > d) {
            b[i] = b[i + 1];
            ++i;
        }
        b[i] = d;
    }

    // a - b <= u: the candidate may lie within u (false for NaN).
    static bool within_shell(float a, float b, float u) { return a - b <= u; }

    cover_set_array take_cover_sets() {
        cover_set_array sets = pop(spare_cover_sets);
        try {
            while (sets.index < initial_cover_sets) push(sets, cover_set());
        } catch (...) {
            release(sets);
            throw;
        }
        return sets;
    }

    static cover_set& cover_set_at(cover_set_array& sets, std::int32_t depth) {
        while (sets.index <= depth) push(sets, cover_set());
        return sets.items[depth];
    }

    // Puts a data node with children onto the cover set of its depth. A
    // built tree always places children deeper than their parent; a tree read
    // from a file may not, and such a node waits for the next depth instead of
    // landing in the set being walked (or behind it).
    static void push_candidate(cover_set_array& sets, int current_scale, int& max_scale,
                               const node_distance& candidate) {
        int depth = candidate.node->scale;
        if (depth <= current_scale) depth = current_scale + 1;
        if (depth > max_scale) max_scale = depth;
        push(cover_set_at(sets, depth), candidate);
    }

    // Orders a cover set only partly: each pass partitions lo..hi around its
    // middle entry and goes on with the part before the split, so the first
    // entry ends with the smallest distance and near candidates come first.
    static void partial_sort_by_distance(cover_set set) {
        const std::int32_t n = set.index;
        if (n <= 1) return;
        node_distance* a = set.items;
        const auto before = [a](std::int32_t i, std::int32_t j) {
            return static_cast<double>(compare_node_distances(a[i], a[j])) < 0.0;
        };
        std::int32_t lo = 0;
        std::int32_t hi = n - 1;
        std::int32_t right = hi;
        while (right > lo) {
            std::int32_t mid = lo + (hi - lo) / 2;
            if (before(mid, lo)) swap_node_distances(a[mid], a[lo]);
            if (before(hi, mid)) {
                swap_node_distances(a[mid], a[hi]);
                if (before(mid, lo)) swap_node_distances(a[mid], a[lo]);
            }
            std::int32_t left = lo + 1;
            right = hi - 1;
            do {
                // The median-of-three step keeps the scans inside lo..hi; the
                // range tests only make that explicit.
                while (left < hi && before(left, mid)) ++left;
                while (right > lo && before(mid, right)) --right;
                if (left < right) {
                    swap_node_distances(a[left], a[right]);
                    if (mid == left)
                        mid = right;
                    else if (mid == right)
                        mid = left;
                    ++left;
                    --right;
                } else if (left == right) {
                    ++left;
                    --right;
                    break;
                } else {
                    break;
                }
            } while (left <= right);
            hi = right;
        }
    }

    // Expands the cover set of current_scale for q: children that may still
    // hold a neighbour of a point below q go to deeper sets (raising
    // max_scale) or, as leaves, to the zero set.
    void descend_cover_set(const cover_tree_node& q, bounds& b, int current_scale,
                           int& max_scale, cover_set_array& sets, cover_set& zero_set) {
        const std::int32_t count = sets.items[current_scale].index;
        for (std::int32_t i = 0; i < count; ++i) {
            // Re-read: pushes may move the outer array.
            const node_distance e = sets.items[current_scale].items[i];
            const cover_tree_node* par = e.node;
            const float u = (b[0] + q.cover_radius) + q.cover_radius;
            if (!(e.dist <= u + par->cover_radius)) continue;

            const cover_tree_node& first = par->children[0];
            if (e.dist <= u + first.cover_radius) {
                if (first.child_count > 0)
                    push_candidate(sets, current_scale, max_scale, node_distance{e.dist, &first});
                else if (e.dist <= u)
                    push(zero_set, node_distance{e.dist, &first});
            }
            for (std::int32_t j = 1; j < par->child_count; ++j) {
                const cover_tree_node& c = par->children[j];
                const float uc = ((b[0] + c.cover_radius) + q.cover_radius) + q.cover_radius;
                if (!within_shell(e.dist, c.parent_distance, uc)) continue;
                const float d = distance(q.pt, c.pt, uc);
                if (!(d <= uc)) continue;
                if (d < b[0]) knn_update_bounds(b, d);
                if (c.child_count > 0)
                    push_candidate(sets, current_scale, max_scale, node_distance{d, &c});
                else if (d <= uc - c.cover_radius)
                    push(zero_set, node_distance{d, &c});
            }
        }
    }

    // The zero set of a query child c that is not its parent's first child.
    void refine_zero_set(const cover_tree_node& c, bounds& nb, const cover_set& zero_set,
                         cover_set& new_zero_set) {
        new_zero_set.index = 0;
        for (std::int32_t i = 0; i < zero_set.index; ++i) {
            const node_distance e = zero_set.items[i];
            const float u = (nb[0] + c.cover_radius) + c.cover_radius;
            if (!within_shell(e.dist, c.parent_distance, u)) continue;
            const float d = distance(c.pt, e.node->pt, u);
            if (!(d <= u)) continue;
            if (d < nb[0]) knn_update_bounds(nb, d);
            push(new_zero_set, node_distance{d, e.node});
        }
    }

    // The cover sets current_scale..max_scale of a query child c that is not
    // its parent's first child; new_sets arrive empty.
    void refine_cover_sets(const cover_tree_node& c, bounds& nb, const cover_set_array& sets,
                           cover_set_array& new_sets, int current_scale, int max_scale) {
        for (int s = current_scale; s <= max_scale && s < sets.index; ++s) {
            for (std::int32_t i = 0; i < sets.items[s].index; ++i) {
                const node_distance e = sets.items[s].items[i];
                const float u = ((nb[0] + c.cover_radius) + c.cover_radius) + e.node->cover_radius;
                if (!within_shell(e.dist, c.parent_distance, u)) continue;
                const float d = distance(c.pt, e.node->pt, u);
                if (!(d <= u)) continue;
                if (d < nb[0]) knn_update_bounds(nb, d);
                push(cover_set_at(new_sets, s), node_distance{d, e.node});
            }
        }
    }

    // Once only leaves are left: one row per query point below q.
    void collect_leaf_neighbours(const cover_tree_node& q, const cover_set& zero_set,
                                 const bounds& b) {
        if (q.child_count > 0) {
            cover_set new_zero_set = pop(spare_zero_sets);
            owned_zero_set zero_guard{new_zero_set};
            collect_leaf_neighbours(q.children[0], zero_set, b);
            bounds nb = knn_alloc_bounds();
            for (std::int32_t j = 1; j < q.child_count; ++j) {
                const cover_tree_node& c = q.children[j];
                knn_set_bounds(nb, b[0] + c.parent_distance);
                refine_zero_set(c, nb, zero_set, new_zero_set);
                collect_leaf_neighbours(c, new_zero_set, nb);
            }
            give_back(zero_guard);
            return;
        }
        neighbour_row row;
        try {
            push(row, neighbour_entry{q.index, q.pt});
            for (std::int32_t i = 0; i < zero_set.index; ++i) {
                const node_distance& e = zero_set.items[i];
                if (e.dist <= b[0]) push(row, neighbour_entry{e.node->index, e.node->pt});
            }
            push(results, row);
        } catch (...) {
            std::free(row.items);
            throw;
        }
    }

    // current_scale: the data depth to expand next; max_scale: the deepest
    // depth whose cover set may hold entries. Expanding a depth and going on
    // with the first child (q's own point) are loops; only the further
    // children of a split recurse.
    void descend_query(const cover_tree_node& query, cover_set_array& sets, cover_set& zero_set,
                       int current_scale, int max_scale, bounds& b) {
        const cover_tree_node* q = &query;
        for (;;) {
            if (current_scale > max_scale) {
                collect_leaf_neighbours(*q, zero_set, b);
                return;
            }
            if (q->child_count > 0 && q->scale != leaf_scale && q->scale <= current_scale) {
                cover_set new_zero_set = pop(spare_zero_sets);
                owned_zero_set zero_guard{new_zero_set};
                cover_set_array new_sets = take_cover_sets();
                owned_sets sets_guard{new_sets};
                bounds nb = knn_alloc_bounds();
                for (std::int32_t j = 1; j < q->child_count; ++j) {
                    const cover_tree_node& c = q->children[j];
                    knn_set_bounds(nb, b[0] + c.parent_distance);
                    refine_zero_set(c, nb, zero_set, new_zero_set);
                    refine_cover_sets(c, nb, sets, new_sets, current_scale, max_scale);
                    descend_query(c, new_sets, new_zero_set, current_scale, max_scale, nb);
                }
                give_back(zero_guard);
                give_back(sets_guard);
                q = &q->children[0];
                continue;
            }
            partial_sort_by_distance(cover_set_at(sets, current_scale));
            descend_cover_set(*q, b, current_scale, max_scale, sets, zero_set);
            sets.items[current_scale].index = 0;
            ++current_scale;
        }
    }

    void search(const cover_tree_node& data, const cover_tree_node& query) {
        if (is_empty_tree(query)) return;
        cover_set_array sets = take_cover_sets();
        owned_sets sets_guard{sets};
        cover_set zero_set = pop(spare_zero_sets);
        owned_zero_set zero_guard{zero_set};
        bounds b = knn_alloc_bounds();
        knn_set_bounds(b, no_bound);
        if (!is_empty_tree(data)) {
            const float d = distance(query.pt, data.pt, no_bound);
            knn_update_bounds(b, d);
            if (data.child_count > 0)
                push(sets.items[0], node_distance{d, &data});
            else
                push(zero_set, node_distance{d, &data});
        }
        descend_query(query, sets, zero_set, 0, 0, b);
        give_back(sets_guard);
        give_back(zero_guard);
    }
};

template <class Policy>
void cover_tree<Policy>::search_neighbours(const cover_tree_node& data,
                                           const cover_tree_node& query,
                                           neighbour_rows& results, const Policy& distance) {
    if (knn_k < 1) throw cover_tree_error("cover tree: k must be at least 1");
    searcher s{*this, distance, results, {}, {}};
    s.search(data, query);
}

template <class Policy>
void cover_tree<Policy>::find_k_nearest(const cover_tree_node& data,
                                        const cover_tree_node& query, neighbour_rows& results,
                                        int k, const Policy& distance) {
    if (k < 1) throw cover_tree_error("cover tree: k must be at least 1");
    knn_k = k;
    search_neighbours(data, query, results, distance);
}

template <class Policy>
void cover_tree<Policy>::find_k_nearest(const cover_tree_node& data,
                                        const cover_tree_node& query, neighbour_rows& results,
                                        int k) {
    find_k_nearest(data, query, results, k, build_distance);
}

}  // namespace sparse
