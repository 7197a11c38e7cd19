// Shrinkage operators of the proximal solvers and the sorts of feature nodes
// by value. All arithmetic is single precision; v and out are distinct arrays.
#pragma once

#include <cmath>

#include "engine/solver_model.hpp"

namespace sparse {

inline void swap_nodes(feature_node& a, feature_node& b) {
    const feature_node held = a;
    a = b;
    b = held;
}

// Partitions nodes[lo..hi] around the middle node, larger values first, and
// returns the pivot's final position. Values equal to the pivot end on its
// right.
inline int partition_node_range(feature_node* nodes, int lo, int hi) {
    swap_nodes(nodes[lo], nodes[lo + (hi - lo) / 2]);
    const feature_node pivot = nodes[lo];
    int store = lo;
    for (int i = lo + 1; i <= hi; ++i) {
        if (nodes[i].value > pivot.value) {
            ++store;
            swap_nodes(nodes[store], nodes[i]);
        }
    }
    swap_nodes(nodes[lo], nodes[store]);
    return store;
}

// Sorts nodes[lo..hi] by value, descending (not stable). After each partition
// the values equal to the pivot are gathered beside it, so a run of equal
// values is settled in one pass instead of one node per level; the smaller
// side is sorted by recursion and the larger by the loop, which keeps the
// recursion depth below log2 of the range length.
inline void quicksort_node_range(feature_node* nodes, int lo, int hi) {
    while (lo < hi) {
        const int p = partition_node_range(nodes, lo, hi);
        const float pivot = nodes[p].value;
        int equal_end = p + 1;
        for (int i = p + 1; i <= hi; ++i)
            if (nodes[i].value == pivot) swap_nodes(nodes[equal_end++], nodes[i]);
        if (p - lo < hi - equal_end + 1) {
            quicksort_node_range(nodes, lo, p - 1);
            lo = equal_end;
        } else {
            quicksort_node_range(nodes, equal_end, hi);
            hi = p - 1;
        }
    }
}

inline void quicksort_nodes(feature_node* nodes, int n) { quicksort_node_range(nodes, 0, n - 1); }

// sign(v) * max(|v| - threshold, 0), in single precision; a magnitude equal to
// the threshold gives a zero of v's sign.
inline float shrink_toward_zero(float v, float threshold) {
    const float d = std::fabs(v) - threshold;
    if (d < 0) return 0.0f;
    return v < 0 ? -d : d;
}

// Exchange sorts: position i holds its final node after pass i; equal values
// are never swapped with each other directly.
template <class Model>
void model_base<Model>::sort_nodes_by_value_ascending(feature_node* nodes, int n) {
    for (int i = 0; i < n - 1; ++i)
        for (int j = i + 1; j < n; ++j)
            if (nodes[i].value > nodes[j].value) swap_nodes(nodes[i], nodes[j]);
}

template <class Model>
void model_base<Model>::sort_nodes_by_value_descending(feature_node* nodes, int n) {
    for (int i = 0; i < n - 1; ++i)
        for (int j = i + 1; j < n; ++j)
            if (nodes[j].value > nodes[i].value) swap_nodes(nodes[i], nodes[j]);
}

// Proximal map of (s/2) * (sum |x_i|)^2 at v, for s > 0: every magnitude is
// shrunk by tau = s*S_k / (1 + k*s), where S_k sums the k largest magnitudes
// and k is the largest count whose candidate, and every earlier one, does not
// exceed its k-th magnitude. The magnitudes are sorted in `sort_scratch`,
// which is grown here when the caller's workspace left it short.
template <class Model>
int model_base<Model>::squared_l1_prox(int n, const float* v, float s, float* out) {
    if (n <= 0) return 0;
    if (sort_scratch.size() < static_cast<std::size_t>(n)) sort_scratch.resize(n);
    feature_node* sorted = sort_scratch.data();
    for (int i = 0; i < n; ++i) {
        const float magnitude = v[i] < 0 ? -v[i] : v[i];
        sorted[i] = feature_node{i, magnitude};
        out[i] = magnitude;
    }
    quicksort_nodes(sorted, n);
    float sum = 0.0f;
    float tau = 0.0f;
    for (int k = 1; k <= n; ++k) {
        const float magnitude = sorted[k - 1].value;
        sum = sum + magnitude;
        const float candidate = (sum * s) / (static_cast<float>(k) * s + 1.0f);
        if (candidate > magnitude) break;
        tau = candidate;
    }
    for (int i = 0; i < n; ++i) {
        if (out[i] - tau < 0) {
            out[i] = 0.0f;
        } else {
            out[i] = out[i] - tau;
            if (v[i] < 0) out[i] = -out[i];
        }
    }
    return 0;
}

// out_i := sign(v_i) * max(|v_i| - t, 0).
template <class Model>
int model_base<Model>::soft_threshold(int n, const float* v, float t, float* out) {
    for (int i = 0; i < n; ++i) out[i] = shrink_toward_zero(v[i], t);
    return 0;
}

// As soft_threshold with the threshold t * weights[i]; a threshold of exactly
// zero copies v_i unshrunk (a NaN threshold is applied like any other).
// `weights` must hold n entries.
template <class Model>
int model_base<Model>::weighted_soft_threshold(int n, const float* v, float t, float* out) {
    for (int i = 0; i < n; ++i) {
        const float threshold = t * weights[i];
        out[i] = threshold == 0.0f ? v[i] : shrink_toward_zero(v[i], threshold);
    }
    return 0;
}

}  // namespace sparse
