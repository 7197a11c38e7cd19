// The top-K selections and index-set routines that read no node values, shared
// by every edition's model.
//
// `Model` is the caller's model (model_base for top_k_indices, the first
// edition's model for the rest) and supplies the two pieces the two differ in:
// `dot_rows` (its kernel's summation order) and `top_k_heap_insert` (its heap
// rule; both yield the same indices in the same heap order). model_base's own
// select_atoms does not come here: it correlates through its packed
// dictionary (selection.hpp). Heaps are K slots
// of {0, 0.0} plus one spare; a candidate enters only by beating the root, so
// among equal magnitudes the one offered first stays and slots that no
// nonzero candidate fills name atom 0. Index sets are written in heap order
// (not sorted) and ended by -1. A K of zero or less selects nothing: the set
// is just the terminator.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/types.hpp"
#include "index/grow_array.hpp"

namespace sparse {
namespace index_selection {

// K slots of {0, 0.0}, plus the one spare slot every heap of these routines
// carries.
inline std::vector<heap_entry> empty_heap(int K) {
    return std::vector<heap_entry>(static_cast<std::size_t>(std::max(K, 0)) + 1,
                                   heap_entry{0, 0.0});
}

// out := the indices of the K slots in heap order, then -1.
inline void write_heap_indices(const heap_entry* heap, int* out, int K) {
    int j = 0;
    for (; j < K; ++j) out[j] = heap[j].index;
    out[j] = -1;
}

// out := the K atoms of largest |<row i, r>| over atoms.dim floats, then -1.
template <class Model>
void select_atoms(Model& model, point_array atoms, const float* r, int* out, int K) {
    if (K <= 0) {
        out[0] = -1;
        return;
    }
    const int n = std::max(atoms.index, 0);
    std::vector<float> score(static_cast<std::size_t>(n));
    model.dot_rows(score.data(), atoms.items, r, n, atoms.dim);
    std::vector<heap_entry> heap = empty_heap(K);
    for (int i = 0; i < n; ++i)
        model.top_k_heap_insert(heap.data(), static_cast<double>(std::fabs(score[i])), K, i);
    write_heap_indices(heap.data(), out, K);
}

// out := the indices of the K largest |v_i| of n entries, then -1.
template <class Model>
void top_k_indices(Model& model, const float* v, int* out, int K, int n) {
    std::vector<heap_entry> heap = empty_heap(K);
    for (int i = 0; i < n; ++i)
        model.top_k_heap_insert(heap.data(), static_cast<double>(v[i]), K, i);
    write_heap_indices(heap.data(), out, K);
}

// out := a[0..K-1], then each of b[0..m-1] not among those K, then -1;
// returns the count. Each b[j] is tested only against the K copied entries of
// a, so a number that occurs twice in b and not in a is appended twice (the
// code rows merge or keep such repeats later).
inline int union_indices_two_sizes(int* out, const int* a, const int* b, int K, int m) {
    const int k = std::max(K, 0);
    for (int j = 0; j < k; ++j) out[j] = a[j];
    out[k] = -1;
    int size = k;
    for (int j = 0; j < m; ++j) {
        if (std::find(out, out + k, b[j]) == out + k) {
            out[size] = b[j];
            ++size;
        }
        out[size] = -1;
    }
    return size;
}

// out := the indices i < n with |v_i| > 0 (false for zeros of either sign and
// for NaN), ascending, then -1; returns their count.
inline int support_indices(const float* v, int* out, int n) {
    int size = 0;
    for (int i = 0; i < n; ++i) {
        if (std::fabs(v[i]) > 0.0f) {
            out[size] = i;
            ++size;
        }
    }
    out[size] = -1;
    return size;
}

}  // namespace index_selection
}  // namespace sparse
