// Signal blocks, the block workspace and the block candidate selections of
// the seventh edition's block pursuits.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "editions/seventh/plain_kernels.hpp"
#include "editions/seventh/seventh_model.hpp"
#include "engine/group_pursuits.hpp"
#include "engine/selection.hpp"

namespace seventh {

// Splits a signal of dim_in values into equal blocks and returns their number and length. The
// length is rounded down, so values past blocks * length_out belong to no block: 4000 values give
// 31 blocks of 129, and the last value is left out. Fewer than 100 values give no block and length
// 0.
void solver_model::block_layout(int dim_in, int& blocks, int& length_out) {
    blocks = 16;
    // Taken from 2064 values on, where 16 blocks would be longer than 128; blocks of about 128
    // values replace them, so 4096 values give 32 blocks.
    if (dim_in / 16 > 128) blocks = static_cast<int>(std::floor(static_cast<float>(dim_in) * 0.0078125f));
    // Reached for fewer than 1600 values: 1050 values would make 16 blocks of 65, so 10 blocks of
    // 105 are used. The divisor is still 16 or more here, so the division by blocks cannot be by
    // zero.
    if (dim_in / blocks < 100) blocks = static_cast<int>(std::floor(static_cast<float>(dim_in) / 100.0f));
    length_out = blocks > 0 ? static_cast<int>(std::floor(static_cast<float>(dim_in) /
                                                          static_cast<float>(blocks)))
                            : 0;
}

// One list of arrays serves both block_plan, which passes a counter, and allocate_block_workspace,
// which passes an allocator, so an array added here enters the plan and the workspace together.
// Either way it also sets candidate_count, batch_signals, n_blocks and block_length, which later
// steps of both callers read.
template <class Arrays>
void solver_model::block_arrays(const Arrays& arrays) {
    const int k = std::max(K, 0);
    const int groups = std::max(param->n_group, 0);
    // The product is formed in 64 bits and capped at 536870911, so that twice the count still fits
    // an int: K = 50000 with 20000 groups would be 1000000000 and is cut to the cap.
    candidate_count = static_cast<int>(std::min<long long>(
        static_cast<long long>(k) * groups, 2147483647LL / 4));
    batch_signals = std::max(signals.index, 0);
    const std::size_t n_rows = static_cast<std::size_t>(batch_signals);
    const std::size_t signal_length = static_cast<std::size_t>(std::max(dim, 0));
    // A pass writes its candidate_count candidates and -1 before the capacity
    // stop is tested, so a list holds the larger of that and a code row.
    const std::size_t list_length =
        static_cast<std::size_t>(std::max(max_nonzeros, candidate_count)) + 1;
    arrays.rows(candidate_lists, n_rows, list_length, -1);
    arrays.rows(signal_residuals, n_rows, signal_length, 0.0f);
    arrays(residual_rows, n_rows, nullptr);
    arrays(active, n_rows, 0);
    arrays(residual_norms, n_rows, 0.0f);
    arrays(previous_norms, n_rows, 0.0f);
    arrays(first_changes, n_rows, 0.0f);

    block_layout(dim, n_blocks, block_length);
    const std::size_t blocks = static_cast<std::size_t>(n_blocks);
    arrays(block_order, blocks, 0);
    arrays(atom_blocks, blocks, point_array());
    arrays(residual_blocks, blocks, point_array());
    const std::size_t atom_count = static_cast<std::size_t>(std::max(atoms.index, 0));
    // One row of atom_count floats per block; block_correlations gets the row starts once the
    // store has its final size.
    arrays(block_correlation_store, atom_count * blocks, 0.0f);
    arrays(block_correlations, blocks, nullptr);
    arrays.rows(atom_slices, blocks, static_cast<std::size_t>(std::max(n_atoms, 0)), nullptr);
    arrays.rows(residual_slices, blocks, n_rows, nullptr);
    arrays(block_sums, atom_count, 0.0f);
    arrays(atom_trees, blocks, sparse::empty_cover_tree());
    arrays(residual_trees, blocks, sparse::empty_cover_tree());
    const std::size_t k2 = 2 * static_cast<std::size_t>(candidate_count);
    // A flat store with k2 slots for each pair of signal and block. With 10 blocks and k2 = 40,
    // signal 2 and block 3 start at (2 * 10 + 3) * 40 = 920.
    arrays(block_candidate_store, n_rows * blocks * k2, 0);
    arrays.rows(block_candidates, n_rows, blocks, nullptr);
    arrays.rows(votes, n_rows, k2, feature_node{0, 0.0f});

    // Shared by all signals of a batch run. A pass writes rows base .. base +
    // G * B - 1 with base + G * B <= max_nonzeros (the capacity stop), and the
    // tree selection reads 2 * K * n_group voted rows.
    const std::size_t support = std::max<std::size_t>(
        {atom_count, static_cast<std::size_t>(max_nonzeros) + 1,
         2 * static_cast<std::size_t>(candidate_count)});
    arrays.grow(support_atoms, support, nullptr);
    arrays.grow(reconstruction, signal_length + 1, 0.0f);
    // A code row holds at most max_nonzeros entries before its terminator.
    longest_code = std::max(longest_code, max_nonzeros);
}

// P_GMP runs OMP_GROUP's routine, whose block selection takes only candidates
// that fit a code (G * B <= max_nonzeros). The batch runs select before their
// capacity test, and hold one refit object for the largest fit, (G + 20) * B
// coefficients, the selection heaps and, for CBP_GMP, each signed search's
// neighbour rows (grown to twice their k + 1 entries at most) and bounds (k
// floats per query), and the vote counts of every block (with their hash
// nodes, taken as 64 bytes each).
void solver_model::plan_block_run(sparse::memory_plan& plan) {
    // Needs candidate_count and n_blocks already set, so block_arrays has to run first.
    plan_group_run(plan);
    // Held as a double so that the products below cannot overflow an integer type.
    const double k = candidate_count;
    if (solver_type == P_GMP) {
        plan.run<sparse::heap_entry>(std::min(k, static_cast<double>(max_nonzeros)) + 1);
        return;
    }
    plan.run<sparse::heap_entry>(k + 1);
    plan.running += refit_bytes(block_refit_size());
    plan.run<float>(2 * k);
    plan.run<sparse::heap_entry>(k + 1);
    plan.run<int>(k + 10);
    if (solver_type != CBP_GMP) return;
    const double rows = std::max(signals.index, 0);
    plan.run<sparse::neighbour_row>(2 * rows);
    plan.run<sparse::neighbour_entry>(2 * rows * 2 * (k + 1));
    plan.run<float>(rows * k);
    plan.run<std::pair<std::int64_t, int>>(2 * k * std::max(n_blocks, 0));
    plan.running += 64.0 * 2 * k * std::max(n_blocks, 0);
}

// Plans the memory of a block run in the order of its use: the group arrays, the block arrays,
// what the run itself takes, then the result rows.
sparse::memory_plan solver_model::block_plan() {
    sparse::memory_plan plan;
    const sparse::array_counter count{plan};
    group_arrays(count);
    block_arrays(count);
    plan_block_run(plan);
    plan_result_rows(plan);
    return plan;
}

// Sizes every array first and only then stores pointers into them. Resizing one of the stores
// afterwards would leave residual_rows, block_correlations or block_candidates pointing at
// released memory.
void solver_model::allocate_block_workspace() {
    allocate_group_workspace();
    block_arrays(sparse::array_allocator{});
    const std::size_t n_rows = static_cast<std::size_t>(batch_signals);
    const std::size_t blocks = static_cast<std::size_t>(n_blocks);
    const std::size_t atom_count = static_cast<std::size_t>(std::max(atoms.index, 0));
    const std::size_t k2 = 2 * static_cast<std::size_t>(candidate_count);
    for (std::size_t i = 0; i < n_rows; ++i) residual_rows[i] = signal_residuals[i].data();
    // The shuffle in select_block_candidates only swaps entries, so this start from 0 .. n_blocks
    // - 1 is what keeps the list a permutation, with no block drawn twice.
    for (int b = 0; b < n_blocks; ++b) block_order[b] = b;
    for (std::size_t b = 0; b < blocks; ++b)
        block_correlations[b] = block_correlation_store.data() + b * atom_count;
    block_tree = signed_cover_tree(block_length);
    for (std::size_t i = 0; i < n_rows; ++i)
        for (std::size_t b = 0; b < blocks; ++b)
            block_candidates[i][b] = block_candidate_store.data() + (i * blocks + b) * k2;
}

// Swapping with an empty temporary gives the memory back, where clear() would keep the capacity.
void solver_model::free_block_workspace() {
    std::vector<std::vector<int>>().swap(candidate_lists);
    std::vector<std::vector<float>>().swap(signal_residuals);
    std::vector<float*>().swap(residual_rows);
    std::vector<int>().swap(active);
    std::vector<float>().swap(residual_norms);
    std::vector<float>().swap(previous_norms);
    std::vector<float>().swap(first_changes);
    std::vector<int>().swap(block_order);
    std::vector<point_array>().swap(atom_blocks);
    std::vector<point_array>().swap(residual_blocks);
    std::vector<float>().swap(block_correlation_store);
    std::vector<float*>().swap(block_correlations);
    std::vector<std::vector<float*>>().swap(atom_slices);
    std::vector<std::vector<float*>>().swap(residual_slices);
    std::vector<float>().swap(block_sums);
    // The trees are released while the vectors still hold their roots; emptying the vectors first
    // would lose them.
    free_block_trees(atom_trees);
    free_block_trees(residual_trees);
    std::vector<sparse::cover_tree_node>().swap(atom_trees);
    std::vector<sparse::cover_tree_node>().swap(residual_trees);
    std::vector<int>().swap(block_candidate_store);
    std::vector<std::vector<int*>>().swap(block_candidates);
    std::vector<std::vector<feature_node>>().swap(votes);
    free_group_workspace();
}

// Builds views, not copies: with block_length 100, block 3 of an atom starts at its value 300. The
// views hold only while the atom rows stay where they are.
void solver_model::make_atom_blocks() {
    for (int b = 0; b < n_blocks; ++b) {
        std::vector<float*>& slices = atom_slices[b];
        for (int a = 0; a < n_atoms; ++a) slices[a] = atoms.items[a] + b * block_length;
        atom_blocks[b].index = n_atoms;
        atom_blocks[b].dim = block_length;
        atom_blocks[b].items = slices.data();
    }
}

// The slices point into the residual rows themselves. update_batch_signal overwrites those rows in
// place, so one call before the passes is enough and the views show the current residuals. Signals
// no longer active keep their place, so a row number here remains the signal number.
void solver_model::make_residual_blocks(float* const* residuals) {
    for (int b = 0; b < n_blocks; ++b) {
        std::vector<float*>& slices = residual_slices[b];
        for (int i = 0; i < batch_signals; ++i) slices[i] = residuals[i] + b * block_length;
        residual_blocks[b].index = batch_signals;
        residual_blocks[b].dim = block_length;
        residual_blocks[b].items = slices.data();
    }
}

void solver_model::select_top_atoms(const float* r, int* dst, int count) {
    // The qualified name picks the base's selection even where this class has a select_atoms of
    // its own.
    model_base::select_atoms(atoms, r, dst, count);
}

// Ranks the atoms by a partial inner product with r, summed over n_use randomly drawn blocks
// instead of the whole signal. With 10 blocks of 100 and n_use = 5, each score rests on 500
// values.
void solver_model::select_block_candidates(const float* r, int* dst, int count, int n_use) {
    const int n = std::max(atoms.index, 0);
    std::fill(block_sums.begin(), block_sums.end(), 0.0f);
    for (int i = 0; i < n_blocks; ++i) {
        const int v = draw_random();
        // Draws from the places not yet fixed: with 10 blocks, i = 3 and v = 25, j = 3 + 25 % 7 =
        // 7. The loop shuffles the whole list even if fewer blocks are used, so each call takes
        // n_blocks random numbers and n_use does not shift the sequence for later calls.
        const int j = i + v % (n_blocks - i);
        std::swap(block_order[i], block_order[j]);
    }
    const int used = std::max(std::min(n_use, n_blocks), 0);
    for (int p = 0; p < used; ++p) {
        const point_array& view = atom_blocks[block_order[p]];
        // The correlation row is chosen by draw position p, the part of r by block number; the two
        // must not be mixed up.
        dot_rows_plain(block_correlations[p], view.items, r + block_order[p] * view.dim,
                       view.index, view.dim);
    }
    for (int p = 0; p < used; ++p) add_to(block_sums.data(), block_correlations[p], n);
    std::vector<sparse::heap_entry> heap = sparse::selection_detail::empty_heap(count);
    for (int a = 0; a < n; ++a)
        top_k_heap_insert(heap.data(), static_cast<double>(std::fabs(block_sums[a])), count, a);
    sparse::selection_detail::write_heap_indices(heap.data(), dst, std::max(count, 0));
}

// Scores count rows against x and selects k by absolute value, so strongly negative products rank
// as high as positive ones. What goes to dst are positions within rows, not atom numbers; a caller
// that needs atoms has to map them back through its own list.
void solver_model::select_top_atoms_among(const float* const* rows, int n, int count,
                                          const float* x, int* dst, int k) {
    std::vector<float> scores(static_cast<std::size_t>(std::max(count, 0)));
    dot_rows(scores.data(), rows, x, count, n);
    std::vector<sparse::heap_entry> heap = sparse::selection_detail::empty_heap(k);
    for (int i = 0; i < count; ++i)
        top_k_heap_insert(heap.data(), static_cast<double>(std::fabs(scores[i])), k, i);
    sparse::selection_detail::write_heap_indices(heap.data(), dst, std::max(k, 0));
}

}  // namespace seventh
