// The growable array shared by the gateway, the solvers and the cover tree.
//
// grow_array is a plain value of four fields. Its storage comes from
// malloc/realloc and is released by hand by whoever built the array; copies
// are shallow (two copies share one storage) and destruction frees nothing.
// Elements are moved by realloc, so T must be trivially copyable.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace sparse {

template <class T>
struct grow_array {
    std::int32_t index;     // elements in use
    std::int32_t capacity;  // element slots allocated
    T* items;               // storage, or null
    std::int32_t dim = 0;   // row length of a point array; unused otherwise

    grow_array() : index(0), capacity(0), items(nullptr) {}

    // No bound check: callers stay below index (or below capacity while filling).
    T* operator[](std::uint32_t i) const { return items + i; }

    // Only for a non-empty array.
    T last() const { return items[index - 1]; }
    void drop_last() { --index; }
};

namespace detail {

// For tests only: when positive, every resize of a grow_array counts it down,
// and the resize that brings it to 0 fails as if realloc had returned null, so
// tests can make each allocation of a routine fail in turn. 0 (never touched
// outside tests) disables it.
inline std::int64_t resize_failure_countdown = 0;

// realloc that keeps the old block and throws when the new one cannot be had,
// so a failed growth leaves the array exactly as it was.
template <class T>
T* realloc_items(T* items, std::int32_t count) {
    static_assert(std::is_trivially_copyable<T>::value,
                  "grow_array moves its elements with realloc");
    if (resize_failure_countdown > 0 && --resize_failure_countdown == 0) throw std::bad_alloc();
    const std::size_t n = static_cast<std::size_t>(count);
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    void* grown = std::realloc(items, n * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    return static_cast<T*>(grown);
}

}  // namespace detail

// Appends a copy of value. Capacity grows to twice plus three (3, 9, 21, ...),
// capped at the largest int32 count.
template <class T>
void push(grow_array<T>& array, const T& value) {
    constexpr std::int32_t max_count = std::numeric_limits<std::int32_t>::max();
    while (array.index >= array.capacity) {
        if (array.capacity == max_count) throw std::length_error("grow_array is full");
        const std::int64_t wanted = 2 * static_cast<std::int64_t>(array.capacity) + 3;
        const std::int32_t grown = wanted > max_count ? max_count : static_cast<std::int32_t>(wanted);
        array.items = detail::realloc_items(array.items, grown);
        array.capacity = grown;
    }
    array.items[array.index] = value;
    ++array.index;
}

// Takes the last array out of an array of arrays; the receiver now owns its
// storage. An empty outer array yields a new empty array.
template <class U>
grow_array<U> pop(grow_array<grow_array<U>>& array) {
    if (array.index > 0) {
        --array.index;
        return array.items[array.index];
    }
    return grow_array<U>();
}

// Resizes the storage to exactly n slots (used to trim to the final count).
// Elements past n are dropped so that index never exceeds capacity.
template <class T>
void set_capacity(grow_array<T>& array, std::int32_t n) {
    if (n < 0) throw std::invalid_argument("grow_array capacity must not be negative");
    if (n == 0) {
        std::free(array.items);
        array.items = nullptr;
    } else {
        array.items = detail::realloc_items(array.items, n);
    }
    array.capacity = n;
    if (array.index > n) array.index = n;
}

// A point is a row of floats it does not own; a point array's dim is the
// length of every row.
using point = float*;
using point_array = grow_array<point>;

// Releases a point array read from a file (each row its own malloc block, then
// the row table) and leaves it empty.
inline void free_point_rows(point_array& rows) {
    for (std::int32_t i = 0; i < rows.index; ++i) std::free(rows.items[i]);
    std::free(rows.items);
    rows = point_array();
}

// One candidate of a cover-tree query: a data-tree node and its distance to
// the current query node's point. The node belongs to the data tree.
struct cover_tree_node;
struct node_distance {
    float dist;
    const cover_tree_node* node;
};

// The float difference a.dist - b.dist: negative when a is nearer. With a NaN
// distance the difference is NaN and neither entry counts as nearer.
inline float compare_node_distances(const node_distance& a, const node_distance& b) {
    return a.dist - b.dist;
}

inline void swap_node_distances(node_distance& a, node_distance& b) {
    const node_distance t = a;
    a = b;
    b = t;
}

}  // namespace sparse
