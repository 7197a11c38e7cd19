/*
 * Builds one cover tree per projected set from a borrowed view of its rows, and frees the trees by
 * hand through their roots.
 */
#include "index/projection_ensemble.hpp"

namespace sparse {

// The view shares the storage of rows, so it must be neither freed nor pushed to, and a
// reallocation of rows invalidates it.
point_array projected_set::points() const {
    point_array view;
    view.index = static_cast<std::int32_t>(rows.size());
    view.capacity = view.index;
    view.items = const_cast<float**>(rows.data());
    view.dim = dim;
    return view;
}

tree_forest& tree_forest::operator=(tree_forest&& other) noexcept {
    if (this != &other) {
        clear();
        roots = std::move(other.roots);
        // Emptied without free_cover_tree, since these nodes now belong to this forest.
        other.roots.clear();
    }
    return *this;
}

void tree_forest::clear() {
    for (cover_tree_node& root : roots) free_cover_tree(root);
    roots.clear();
}

void build_cover_trees(tree_forest& trees, const std::vector<projected_set>& sets, int proj_dim) {
    trees.clear();
    unit_cover_tree tree(proj_dim);
    // Reserving before any tree is built keeps push_back from failing on a tree not yet stored.
    trees.roots.reserve(sets.size());
    for (const projected_set& set : sets) trees.roots.push_back(tree.build_cover_tree(set.points()));
}

void free_projected_trees(projected_trees& trees) {
    trees.trees.clear();
    trees.sets.clear();
    trees.sets.shrink_to_fit();
}

namespace ensemble_detail {

void check_sizes(int n_projections, int proj_dim) {
    if (n_projections < 0) throw ensemble_error("ensemble: negative number of projections");
    if (proj_dim < 1) throw ensemble_error("ensemble: projections need at least one row");
}

// p and r count from 0 but are reported from 1; index is printed unchanged.
void fail_projection_entry(int p, int r, std::int64_t index, int input_dim) {
    throw ensemble_error("ensemble: row " + std::to_string(r + 1) + " of projection " +
                         std::to_string(p + 1) + " names column " + std::to_string(index) +
                         " of vectors of length " + std::to_string(input_dim));
}

}  // namespace ensemble_detail
}  // namespace sparse
