// Batch construction of the cover tree (member definitions of cover_tree).
// Included by the one source per distance policy that instantiates it.
//
// Each pending point carries its distances to the centres of the levels that
// hold it, outermost first, so a distance to an enclosing centre is never
// computed twice. Work sets are recycled through a stack of spare arrays with
// their storage kept; a node's child array grows by push and is trimmed once.
// New children are taken from the end of the remaining points, so the point
// pushed last is placed first.
//
// Ownership, so that a failed allocation (or a throwing distance) releases
// everything: a point's distances storage is recorded by its number whenever
// it grows (entries are copied between sets by value, so the sets themselves
// never free them); a work set's storage is held by exactly one holder or
// spare slot; a child array is held by its frame until it is attached to its
// node and recorded. The builder frees the recorded storage when it goes out
// of scope, the child arrays only unless the tree was handed to the caller.
#pragma once

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "index/cover_tree.hpp"

namespace sparse {

template <class Policy>
cover_tree<Policy>::cover_tree(int point_dim_, Policy distance)
    : point_dim(point_dim_),
      inv_log_base(static_cast<float>(1.0 / static_cast<double>(std::log(Policy::scale_base)))),
      last_top_scale(std::numeric_limits<int>::min()),
      build_distance(distance) {
    if (point_dim_ < 0) throw cover_tree_error("cover tree: point length must not be negative");
}

template <class Policy>
int cover_tree<Policy>::distance_to_scale(float d) const {
    const float s = std::ceil(inv_log_base * std::log(d));
    // Only finite values inside the int range are converted.
    if (!(s >= -2147483648.0f && s < 2147483648.0f)) return std::numeric_limits<int>::min();
    return static_cast<int>(s);
}

template <class Policy>
float cover_tree<Policy>::scale_to_distance(int s) const {
    float r = 1.0f;
    float x = Policy::scale_base;
    std::uint32_t e = s < 0 ? 0u - static_cast<std::uint32_t>(s) : static_cast<std::uint32_t>(s);
    for (;;) {
        if (e & 1u) r = r * x;
        e >>= 1;
        if (e == 0) break;
        x = x * x;
    }
    return s < 0 ? 1.0f / r : r;
}

// A point waiting to be placed: its distances to the centres of the levels
// that hold it (the last one to the centre working on it), the point and its
// 1-based number. Moved between sets by value; exactly one set entry holds the
// distances storage at any time.
struct pending_point {
    grow_array<float> distances;
    point pt;
    std::int32_t index;
};
using pending_set = grow_array<pending_point>;

// Frees a work set's storage (not its entries' distances) when it goes out of
// scope; a set handed elsewhere is left empty first.
struct pending_set_holder {
    pending_set& set;
    ~pending_set_holder() { std::free(set.items); }
};

// Frees a child array that was never attached to its node.
struct child_array_holder {
    grow_array<cover_tree_node>& children;
    ~child_array_holder() { std::free(children.items); }
};

template <class Policy>
struct cover_tree<Policy>::builder {
    const cover_tree& tree;
    grow_array<pending_set> stack;        // spare work sets, storage kept
    std::vector<float*> distance_blocks;  // by point number: its distances storage
    std::vector<cover_tree_node*> child_blocks;  // every attached child array
    bool tree_handed_over = false;
    std::string failure;  // the first reason the tree cannot be kept

    builder(const cover_tree& t, std::int32_t point_count)
        : tree(t), distance_blocks(static_cast<std::size_t>(point_count) + 1, nullptr) {}
    builder(const builder&) = delete;
    builder& operator=(const builder&) = delete;
    ~builder() {
        for (std::int32_t i = 0; i < stack.index; ++i) std::free(stack.items[i].items);
        std::free(stack.items);
        for (float* block : distance_blocks) std::free(block);
        if (!tree_handed_over)
            for (cover_tree_node* block : child_blocks) std::free(block);
    }

    float distance(point p, point q, float bound) const {
        return tree.build_distance(p, q, tree.point_dim, bound);
    }

    void append_distance(pending_point& x, float d) {
        push(x.distances, d);
        distance_blocks[static_cast<std::size_t>(x.index)] = x.distances.items;
    }

    // Gives a work set back to the spare stack and leaves the variable empty.
    void recycle(pending_set& set) {
        push(stack, set);
        set = pending_set();
    }

    // The largest last distance of the entries, 0 for an empty set; a NaN
    // last distance never counts as larger.
    static float max_pending_distance(const pending_set& set) {
        float largest = 0.0f;
        for (std::int32_t i = 0; i < set.index; ++i) {
            const float d = set.items[i].distances.last();
            if (d > largest) largest = d;
        }
        return largest;
    }

    static cover_tree_node make_leaf(point p, std::int32_t index) {
        return cover_tree_node{p, 0.0f, 0.0f, nullptr, 0, leaf_scale, index};
    }

    static cover_tree_node make_node(point p, std::int32_t index) {
        return cover_tree_node{p, 0.0f, 0.0f, nullptr, 0, 0, index};
    }

    // The scale field of an inner node at the given depth: depths from 100 on
    // are shifted by one so that leaf_scale stays the leaves' mark.
    std::int16_t depth_scale(std::int64_t depth) {
        const std::int64_t stored = depth < leaf_scale ? depth : depth + 1;
        if (stored > std::numeric_limits<std::int16_t>::max()) {
            if (failure.empty()) failure = "cover tree: a node lies deeper than 32,766 scales";
            return std::numeric_limits<std::int16_t>::max();
        }
        return static_cast<std::int16_t>(stored);
    }

    // Trims children to its count, records it and hands it to n (children is
    // left empty).
    void attach_children(cover_tree_node& n, grow_array<cover_tree_node>& children) {
        const std::int32_t count = children.index;
        set_capacity(children, count);
        child_blocks.push_back(children.items);
        n.children = children.items;
        children = grow_array<cover_tree_node>();
        if (count > max_child_count) {
            n.child_count = max_child_count;
            if (failure.empty())
                failure = "cover tree: a node would need more than 65,535 children";
        } else {
            n.child_count = static_cast<std::uint16_t>(count);
        }
    }

    // Moves the entries beyond the fence of scale (NaN ones too) to far; the
    // rest keep their order at the front of set.
    void split_far_points(pending_set& set, pending_set& far, int scale) const {
        const float fence = tree.scale_to_distance(scale);
        std::int32_t kept = 0;
        for (std::int32_t i = 0; i < set.index; ++i) {
            const pending_point x = set.items[i];
            if (x.distances.last() <= fence)
                set.items[kept++] = x;
            else
                push(far, x);
        }
        set.index = kept;
    }

    // Moves the entries within the fence of scale from new_point to new_set,
    // each with that distance appended; the rest keep their order in set.
    void split_near_points(pending_set& set, pending_set& new_set, point new_point,
                           int scale) {
        const float fence = tree.scale_to_distance(scale);
        std::int32_t kept = 0;
        for (std::int32_t i = 0; i < set.index; ++i) {
            pending_point x = set.items[i];
            const float new_d = distance(new_point, x.pt, fence);
            if (new_d <= fence) {
                append_distance(x, new_d);
                push(new_set, x);
            } else {
                set.items[kept++] = x;
            }
        }
        set.index = kept;
    }

    // Builds the subtree of centre p at max_scale. On entry every entry of
    // point_set has its distance to p last and consumed_set is empty; on
    // return the entries placed here are in consumed_set (distance to p last)
    // and point_set holds the ones this subtree did not cover.
    cover_tree_node build_subtree(point p, int max_scale, int top_scale, pending_set& point_set,
                                  pending_set& consumed_set, std::int32_t index) {
        if (point_set.index == 0) return make_leaf(p, index);

        const float largest = max_pending_distance(point_set);
        const int largest_scale = tree.distance_to_scale(largest);
        const std::int64_t depth = static_cast<std::int64_t>(top_scale) - max_scale;

        if (largest_scale == std::numeric_limits<int>::min()) {
            // Every remaining point coincides with p (or every remaining
            // distance is NaN): one node of leaves, p first, then the rest
            // from the last.
            grow_array<cover_tree_node> children;
            child_array_holder children_holder{children};
            push(children, make_leaf(p, index));
            while (point_set.index > 0) {
                const pending_point x = point_set.last();
                push(children, make_leaf(x.pt, x.index));
                push(consumed_set, x);
                point_set.drop_last();
            }
            cover_tree_node n = make_node(p, index);
            n.scale = depth < leaf_scale ? leaf_scale : depth_scale(depth);
            n.cover_radius = 0.0f;
            attach_children(n, children);
            return n;
        }

        const int next_scale = max_scale - 1 < largest_scale ? max_scale - 1 : largest_scale;
        pending_set fur = pop(stack);
        pending_set_holder fur_holder{fur};
        split_far_points(point_set, fur, max_scale);
        const cover_tree_node child =
            build_subtree(p, next_scale, top_scale, point_set, consumed_set, index);

        if (point_set.index == 0) {
            // Nothing beyond the first child's reach: this level adds nothing.
            recycle(point_set);
            std::swap(point_set, fur);
            return child;
        }

        cover_tree_node n = make_node(p, index);
        grow_array<cover_tree_node> children;
        child_array_holder children_holder{children};
        push(children, child);
        pending_set new_point_set = pop(stack);
        pending_set_holder new_point_set_holder{new_point_set};
        pending_set new_consumed_set = pop(stack);
        pending_set_holder new_consumed_set_holder{new_consumed_set};
        const float fence = tree.scale_to_distance(max_scale);

        while (point_set.index > 0) {
            pending_point x = point_set.last();
            const point new_point = x.pt;
            const std::int32_t new_index = x.index;
            const float d = x.distances.last();
            push(consumed_set, x);
            point_set.drop_last();

            split_near_points(point_set, new_point_set, new_point, max_scale);
            split_near_points(fur, new_point_set, new_point, max_scale);

            cover_tree_node new_child = build_subtree(new_point, next_scale, top_scale,
                                                      new_point_set, new_consumed_set, new_index);
            new_child.parent_distance = d;
            push(children, new_child);

            // What the new child left over goes back by its distance to p.
            for (std::int32_t i = 0; i < new_point_set.index; ++i) {
                pending_point y = new_point_set.items[i];
                y.distances.drop_last();
                if (y.distances.last() <= fence)
                    push(point_set, y);
                else
                    push(fur, y);
            }
            for (std::int32_t i = 0; i < new_consumed_set.index; ++i) {
                pending_point y = new_consumed_set.items[i];
                y.distances.drop_last();
                push(consumed_set, y);
            }
            new_point_set.index = 0;
            new_consumed_set.index = 0;
        }

        recycle(new_point_set);
        recycle(new_consumed_set);
        recycle(point_set);
        std::swap(point_set, fur);

        n.scale = depth_scale(depth);
        n.cover_radius = max_pending_distance(consumed_set);
        attach_children(n, children);
        return n;
    }
};

template <class Policy>
cover_tree_node cover_tree<Policy>::build_cover_tree(point_array points) {
    if (points.index < 1) return empty_cover_tree();

    builder b(*this, points.index);
    b.child_blocks.reserve(static_cast<std::size_t>(points.index));
    pending_set point_set;
    pending_set_holder point_set_holder{point_set};
    pending_set consumed_set;
    pending_set_holder consumed_set_holder{consumed_set};
    const point root_point = *points[0];
    for (std::int32_t i = 1; i < points.index; ++i) {
        pending_point x;
        x.pt = *points[i];
        x.index = i + 1;
        b.append_distance(x, b.distance(root_point, x.pt, no_bound));
        push(point_set, x);
    }

    const float largest = builder::max_pending_distance(point_set);
    last_top_scale = distance_to_scale(largest);
    // Rounding can leave the fence of that scale just below the largest
    // distance (1.3^2 rounds below 1.69); the top fence must cover every
    // point, or the farthest one would be left out.
    if (last_top_scale != std::numeric_limits<int>::min())
        while (scale_to_distance(last_top_scale) < largest &&
               last_top_scale < std::numeric_limits<int>::max())
            ++last_top_scale;

    // Points with NaN distances can be left in point_set; the builder and the
    // holders release every work set and distance on the way out.
    const cover_tree_node top =
        b.build_subtree(root_point, last_top_scale, last_top_scale, point_set, consumed_set, 1);
    if (!b.failure.empty()) throw cover_tree_error(b.failure);
    b.tree_handed_over = true;
    return top;
}

}  // namespace sparse
