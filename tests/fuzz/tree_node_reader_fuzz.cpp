// Feeds arbitrary bytes to the tree-node reader over a set of five points.
// A read either fails with raw_file_error or yields a tree whose every node
// points at one of the five rows under its own number, whose leaf records
// have no children, and which a k-nearest search can walk (ASan sees any
// stale pointer or over-read).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gateway/raw_files.hpp"
#include "index/cover_tree.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

float values[5][8] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {0.6f, 0.8f}};

std::int64_t check_tree(const sparse::cover_tree_node& n, const sparse::point_array& points) {
    check(n.index >= 1 && n.index <= points.index);
    check(n.pt == *points[n.index - 1]);
    if (n.scale == sparse::leaf_scale) check(n.child_count == 0);
    check((n.child_count == 0) == (n.children == nullptr));
    std::int64_t count = 1;
    for (int j = 0; j < n.child_count; ++j) count += check_tree(n.children[j], points);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    if (file == nullptr) return 0;
    sparse::point_array points;
    for (auto& row : values) sparse::push(points, static_cast<sparse::point>(row));
    try {
        sparse::cover_tree_node root = sparse::read_tree_node(file, points);
        const std::int64_t nodes = check_tree(root, points);
        check(nodes * 32 <= static_cast<std::int64_t>(size));
        sparse::unit_cover_tree tree(8);
        sparse::neighbour_rows rows;
        tree.find_k_nearest(root, root, rows, 2);
        for (std::int32_t r = 0; r < rows.index; ++r) check(rows.items[r].index >= 1);
        sparse::free_neighbour_rows(rows);
        sparse::free_cover_tree(root);
    } catch (const sparse::raw_file_error&) {
    }
    std::free(points.items);
    std::fclose(file);
    return 0;
}
