// CBP_GMP's candidate selection: signed nearest-neighbour searches of the
// residual slices against the atom slices in every block, a vote over the
// blocks and an exact refinement by full correlation.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "editions/seventh/seventh_model.hpp"
#include "index/vector_heap_routines.hpp"

namespace seventh {

// Finds candidate atoms by searching trees of residual slices against trees of atom slices. The
// atom trees are built from the atom views and reused, while each selection rebuilds the residual
// trees. Atom numbers found per block go to block_candidates, rank_by_votes reduces them to one
// row per signal, and full correlation picks the final list. Freed roots are reset to empty, so
// freeing them again is harmless.
void solver_model::free_block_trees(std::vector<sparse::cover_tree_node>& trees) {
    for (sparse::cover_tree_node& root : trees) {
        sparse::free_cover_tree(root);
        root = sparse::empty_cover_tree();
    }
}

void solver_model::build_atom_block_trees() {
    free_block_trees(atom_trees);
    block_tree.point_dim = block_length;
    for (int b = 0; b < n_blocks; ++b) atom_trees[b] = block_tree.build_cover_tree(atom_blocks[b]);
}

void solver_model::rank_by_votes(feature_node* row, const int* const* lists, int count) {
    const int atom_count = std::max(n_atoms, 1);
    // Placeholders carry zero votes and remain where there are fewer distinct atoms than slots.
    // With 50 atoms, slot 55 names atom 5.
    for (int j = 0; j < count; ++j) row[j] = feature_node{j % atom_count, 0.0f};
    // Counts kept in first-seen order, so that the offers, and with them the
    // ties, do not depend on a hash map's iteration order.
    std::unordered_map<std::int64_t, int> slot_of;
    std::vector<std::pair<std::int64_t, int>> counts;
    for (int b = 0; b < n_blocks; ++b) {
        for (int m = 0; m < count; ++m) {
            const std::int64_t key = lists[b][m];
            // emplace leaves a known key alone, so its slot still points at the first entry: 7, 3,
            // 7 gives {7, 2}, {3, 1}.
            const auto found = slot_of.emplace(key, static_cast<int>(counts.size()));
            if (found.second)
                counts.push_back({key, 1});
            else
                ++counts[found.first->second].second;
        }
    }
    for (const auto& [key, votes_of_key] : counts)
        sparse::node_heap_insert(row, static_cast<float>(votes_of_key), count,
                                 static_cast<int>(key & 0xffffffff));
}

void solver_model::select_tree_candidates(int n_use) {
    const int k = candidate_count;
    const int k2 = 2 * k;
    std::vector<int> positions(static_cast<std::size_t>(k) + 10);
    for (int b = 0; b < n_blocks; ++b) {
        draw_random();
        // The vote reads the lists of unsearched blocks too, so numbers from an earlier pass must
        // be cleared.
        for (int i = 0; i < batch_signals; ++i) std::fill(block_candidates[i][b], block_candidates[i][b] + k2, 0);
    }
    const int used = std::max(std::min(n_use, n_blocks), 0);
    block_tree.point_dim = block_length;
    free_block_trees(residual_trees);
    for (int p = 0; p < used; ++p) {
        const int b = block_order[p];
        residual_trees[b] = block_tree.build_cover_tree(residual_blocks[b]);
    }
    for (int p = 0; p < used; ++p) {
        const int b = block_order[p];
        for (int sign : {+1, -1}) {
            sparse::neighbour_rows found;
            try {
                block_tree.find_k_nearest(atom_trees[b], residual_trees[b], found, k,
                                          signed_distance_policy{sign});
            } catch (...) {
                // The rows are released by hand, so a throwing search needs its own release.
                sparse::free_neighbour_rows(found);
                throw;
            }
            // With k = 30, sign +1 fills slots 0 to 29 and sign -1 slots 30 to 59.
            const int offset = sign > 0 ? 0 : k;
            for (int r = 0; r < found.index; ++r) {
                const sparse::neighbour_row& row = found.items[r];
                // Item 0 is the query itself, and stored indices count from 1. The signal is read
                // from it because r need not be the signal's number.
                const int i = row.items[0].index - 1;
                // A row may hold more or fewer than k neighbours; with 20 found for k = 30, the
                // last ten slots stay 0.
                const int n = std::min(k, row.index - 1);
                for (int m = 0; m < n; ++m) block_candidates[i][b][offset + m] = row.items[m + 1].index - 1;
            }
            sparse::free_neighbour_rows(found);
        }
    }
    for (int i = 0; i < batch_signals; ++i) {
        feature_node* row = votes[i].data();
        rank_by_votes(row, block_candidates[i].data(), k2);
        for (int j = 0; j < k2; ++j) support_atoms[j] = atoms.items[row[j].index];
        select_top_atoms_among(support_atoms.data(), atoms.dim, k2, residual_rows[i],
                               positions.data(), k);
        // positions index the vote row, not the dictionary: position 4 stores row[4].index.
        for (int j = 0; j < k; ++j) candidate_lists[i][j] = row[positions[j]].index;
        candidate_lists[i][k] = -1;
    }
}

}  // namespace seventh
