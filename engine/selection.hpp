// Atom selection and support helpers of the solver model.
//
// Every pursuit picks atoms through one top-K selection: a binary min-heap of
// K `heap_entry` slots ordered by |value|, all slots starting at {0, 0.0}. A
// candidate enters only when its magnitude is strictly larger than the root's,
// so among equal magnitudes the one offered first stays, and slots no nonzero
// candidate fills keep naming atom 0. The selected indices are written in heap
// order (not sorted), followed by -1.
//
// A K of zero or less selects nothing: the index set is just the terminator and
// the heap (which then has no root) is never touched.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/index_selection.hpp"
#include "engine/solver_model.hpp"

namespace sparse {

// The heap set-up every selection below shares with the other editions.
namespace selection_detail {
using index_selection::empty_heap;
using index_selection::write_heap_indices;
}  // namespace selection_detail

template <class Model>
void model_base<Model>::top_k_heap_insert(heap_entry* heap, double x, int K, int index) {
    if (K <= 0) return;
    if (!(std::fabs(x) > std::fabs(heap[0].value))) return;  // NaN never enters
    heap[0] = heap_entry{index, x};
    int b = 0;
    for (;;) {
        int c = 2 * b + 1;
        if (c >= K) return;
        // On equal magnitudes the left child is taken.
        if (c < K - 1 && std::fabs(heap[c + 1].value) < std::fabs(heap[c].value)) ++c;
        if (std::fabs(heap[c].value) >= std::fabs(heap[b].value)) return;
        std::swap(heap[b], heap[c]);
        b = c;
    }
}

template <class Model>
void model_base<Model>::correlate_rows(float* out, point_array set, const float* r) {
    const int n = std::max(set.index, 0);
    // The model's own dictionary is correlated through its packed copy, made
    // on first use; the values are dot_rows' to the bit either way.
    if (set.items == atoms.items && n == n_atoms && set.dim == length) {
        if (packed_atoms.rows() != n || packed_atoms.columns() != set.dim)
            packed_atoms = packed_rows(set.items, n, set.dim);
        packed_atoms.dot(out, r);
        return;
    }
    dot_rows(out, set.items, r, n, set.dim);
}

template <class Model>
void model_base<Model>::select_atoms(point_array atoms_in, const float* r, int* out, int K_in) {
    if (K_in <= 0) {
        out[0] = -1;
        return;
    }
    const int n = std::max(atoms_in.index, 0);
    if (selection_scores.size() < static_cast<std::size_t>(n))
        selection_scores.resize(static_cast<std::size_t>(n));
    correlate_rows(selection_scores.data(), atoms_in, r);
    select_by_scores(selection_scores.data(), n, out, K_in);
}

template <class Model>
void model_base<Model>::plan_selection(memory_plan& plan, int count) const {
    const int n = std::max(atoms.index, 0);
    plan.run<float>(n);
    plan.running += packed_rows::planned_bytes(n, atoms.dim);
    if (count > 1) plan.run<heap_entry>(static_cast<double>(count) + 1);
}

template <class Model>
void model_base<Model>::select_by_scores(const float* score, int n, int* out, int K_in) {
    if (K_in <= 0) {
        out[0] = -1;
        return;
    }
    if (K_in == 1) {
        // A one-slot heap keeps the first strictly largest magnitude, from
        // {0, 0.0}: a plain scan gives the same atom without the heap's work.
        int best = 0;
        double best_value = 0.0;
        for (int i = 0; i < n; ++i) {
            const double x = static_cast<double>(std::fabs(score[i]));
            if (x > best_value) {  // NaN never enters
                best_value = x;
                best = i;
            }
        }
        out[0] = best;
        out[1] = -1;
        return;
    }
    selection_heap.assign(static_cast<std::size_t>(K_in) + 1, heap_entry{0, 0.0});
    for (int i = 0; i < n; ++i)
        top_k_heap_insert(selection_heap.data(), static_cast<double>(std::fabs(score[i])), K_in, i);
    selection_detail::write_heap_indices(selection_heap.data(), out, K_in);
}

template <class Model>
void model_base<Model>::keep_largest(feature_node* nodes, int* out, int K_in, int n) {
    std::vector<heap_entry> heap = selection_detail::empty_heap(K_in);
    self().keep_largest_in_heap(nodes, heap.data(), out, K_in, n);
}

// The nodes array must hold max(K, n) entries: the K kept nodes overwrite its
// front; nodes from K on are left as they were (no terminator is written).
template <class Model>
void model_base<Model>::keep_largest_in_heap(feature_node* nodes, heap_entry* heap, int* out,
                                             int K_in, int n) {
    for (int j = 0; j < K_in; ++j) heap[j] = heap_entry{0, 0.0};
    for (int i = 0; i < n; ++i)
        top_k_heap_insert(heap, static_cast<double>(nodes[i].value), K_in, nodes[i].index);
    for (int j = 0; j < K_in; ++j)
        nodes[j] = feature_node{heap[j].index, static_cast<float>(heap[j].value)};
    selection_detail::write_heap_indices(heap, out, K_in);
}

template <class Model>
void model_base<Model>::top_k_indices(const float* v, int* out, int K_in, int n) {
    index_selection::top_k_indices(*this, v, out, K_in, n);
}

// Excluded numbers outside 0 .. n-1 name no candidate and are ignored.
template <class Model>
void model_base<Model>::top_k_indices_excluding(const float* v, int* out, const int* excluded,
                                                int K_in, int n_excluded, int n) {
    constexpr int excluded_mark = -2;
    std::vector<int> mark(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) mark[i] = i;
    for (int t = 0; t < n_excluded; ++t)
        if (excluded[t] >= 0 && excluded[t] < n) mark[excluded[t]] = excluded_mark;
    std::vector<heap_entry> heap = selection_detail::empty_heap(K_in);
    for (int i = 0; i < n; ++i)
        if (mark[i] != excluded_mark)
            top_k_heap_insert(heap.data(), static_cast<double>(v[i]), K_in, i);
    selection_detail::write_heap_indices(heap.data(), out, K_in);
}

template <class Model>
void model_base<Model>::top_k_indices_among(const float* v, int* out, const int* candidates,
                                            int K_in, int m) {
    const int k = std::max(min_int(K_in, m), 0);
    std::vector<heap_entry> heap = selection_detail::empty_heap(k);
    for (int t = 0; t < m; ++t)
        top_k_heap_insert(heap.data(), static_cast<double>(v[candidates[t]]), k, candidates[t]);
    selection_detail::write_heap_indices(heap.data(), out, k);
}

template <class Model>
int model_base<Model>::union_indices(int* out, const int* a, const int* b, int K_in) {
    return self().union_indices_two_sizes(out, a, b, K_in, K_in);
}

template <class Model>
int model_base<Model>::union_indices_two_sizes(int* out, const int* a, const int* b, int K_in,
                                               int m) {
    return index_selection::union_indices_two_sizes(out, a, b, K_in, m);
}

template <class Model>
int model_base<Model>::support_indices(const float* v, int* out, int n) {
    return index_selection::support_indices(v, out, n);
}

// The indices below n that are in exactly one of the index sets a and b, in
// ascending order; set entries outside 0 .. n-1 are ignored.
template <class Model>
int model_base<Model>::support_changes(int* out, const int* a, const int* b, int n) {
    const std::size_t count = static_cast<std::size_t>(std::max(n, 0));
    std::vector<int> mark_a(count, 0), mark_b(count, 0);
    for (const int* e = a; *e != -1; ++e)
        if (*e >= 0 && *e < n) mark_a[*e] = 1;
    for (const int* e = b; *e != -1; ++e)
        if (*e >= 0 && *e < n) mark_b[*e] = 1;
    int size = 0;
    for (int i = 0; i < n; ++i) {
        if (std::abs(mark_b[i] - mark_a[i]) > 0) {
            out[size] = i;
            ++size;
        }
    }
    out[size] = -1;
    return size;
}

template <class Model>
bool model_base<Model>::entries_contain_index(const heap_entry* entries, heap_entry entry, int n) {
    for (int i = 0; i < n; ++i)
        if (entries[i].index == entry.index) return true;
    return false;
}

// Writes no terminator.
template <class Model>
int model_base<Model>::union_entry_indices(int* out, const heap_entry* a, const heap_entry* b,
                                           int n) {
    int size = 0;
    for (int i = 0; i < n; ++i) out[size++] = a[i].index;
    for (int j = 0; j < n; ++j)
        if (!entries_contain_index(a, b[j], n)) out[size++] = b[j].index;
    return size;
}

// Exchange sort of the index fields only: the values stay in their slots.
template <class Model>
int model_base<Model>::sort_entry_indices(heap_entry* entries, int n) {
    for (int i = 0; i < n - 1; ++i)
        for (int j = i + 1; j < n; ++j)
            if (entries[j].index < entries[i].index) std::swap(entries[i].index, entries[j].index);
    return n - 1;
}

template <class Model>
void model_base<Model>::copy_floats(float* out, const float* a, int n) {
    for (int i = 0; i < n; ++i) out[i] = a[i];
}

}  // namespace sparse
