// The reference cover tree (unit-length points, base 1.3) and the routines
// every instantiation shares.
#include "index/cover_tree.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "index/cover_tree_build.hpp"
#include "index/cover_tree_query.hpp"

namespace sparse {

float unit_sphere_distance::operator()(const float* p, const float* q, int dim, float) const {
    float sum = 0.0f;
    int i = 0;
    // With dim 5 this takes indexes 0-1 and 2-3 and leaves 4 to the next line; regrouping the
    // additions could change the rounded result.
    for (; i + 1 < dim; i += 2) sum = (sum + p[i] * q[i]) + p[i + 1] * q[i + 1];
    if (i < dim) sum = sum + p[i] * q[i];
    float gap = 2.0f - 2.0f * sum;
    if (gap < 0.0f) gap = 0.0f;  // rounding past 1 for coinciding points
    return std::sqrt(gap);
}

cover_tree_node empty_cover_tree() {
    // Index 0 is what is_empty_tree tests; built nodes number from 1.
    return cover_tree_node{nullptr, 0.0f, 0.0f, nullptr, 0, leaf_scale, 0};
}

void free_cover_tree(cover_tree_node& root) {
    // Goes first because the grandchildren's arrays are reachable only through this block.
    for (std::int32_t i = 0; i < root.child_count; ++i) free_cover_tree(root.children[i]);
    std::free(root.children);
    // Makes a repeated call harmless; index stays, so is_empty_tree still reports a freed tree as
    // non-empty.
    root.children = nullptr;
    root.child_count = 0;
}

void print_point(const float* p, int dim) {
    for (int i = 0; i < dim; ++i) std::printf("%f ", static_cast<double>(p[i]));
    std::printf("\n");
}

void free_neighbour_rows(neighbour_rows& rows) {
    // Each row's buffer is reachable only through the table, so it goes first.
    for (std::int32_t i = 0; i < rows.index; ++i) std::free(rows.items[i].items);
    std::free(rows.items);
    rows = neighbour_rows();
}

// Supplies the code that the header's extern template declaration keeps other sources from
// instantiating.
template class cover_tree<unit_sphere_distance>;

}  // namespace sparse
