// The seventh edition's solver model: its 21-value numbering, workspace
// dispatch and per-signal dispatch, and the batch run of BP_GMP and CBP_GMP,
// which code all signals together and write the result rows themselves.
// Every routine it does not name is the reference routine of model_base.
#pragma once

#include <cstdlib>
#include <vector>

#include "editions/seventh/signed_cover_tree.hpp"
#include "engine/reference_numbering.hpp"
#include "engine/solver_model.hpp"

namespace seventh {

using sparse::feature_node;
using sparse::point_array;
using sparse::solver_parameter;

// The seventh edition's numbering; slots 0 to 20 are named.
enum SolverType {
    ALL = 0,
    OMP_CON = 1,
    OMP_GROUP = 2,
    SP = 3,
    COSOMP = 4,
    IHT = 5,
    CMP = 6,
    ECMP = 7,
    ProxL12 = 8,
    COORL1 = 9,
    FISTA = 10,
    DALM = 11,
    ADM = 12,
    TRUN = 13,
    FTRUN = 14,
    REWE = 15,
    OMP_PROX = 16,
    OMPR = 17,
    P_GMP = 18,
    BP_GMP = 19,
    CBP_GMP = 20,
};

class solver_model : public sparse::model_base<solver_model> {
public:
    static const char* const solver_type_table[];
    static constexpr int named_solver_slots = 21;

    // No results path: this edition never writes the results file.
    solver_model(point_array atoms, int dim, int n_atoms, point_array signals, int n_signals,
                 solver_parameter* param);
    ~solver_model();

    // Numbers 0 to 17 are the reference numbering (OMP_GROUP, 2, is OMP_CH's
    // routine under this edition's policy); the block pursuits (18-20) are
    // this edition's own, so they have no reference routine.
    static sparse::solver_routine routine_of(int type) { return third::reference_routine(type); }
    // The block pursuits' workspace and P_GMP's per-signal run; every other
    // number goes to the reference dispatch. A number without a routine (0,
    // 9, 15, negative, above 20) allocates nothing and leaves `solution`
    // null, which the run reads as an empty code. BP_GMP and CBP_GMP (19, 20)
    // never come here: they run as a batch, and their workspace sets
    // `solution` (allocate_group_workspace).
    void solve_signal(const float* y, int type);
    void allocate_workspace();
    void free_workspace();

    // OMP_CON selects up to floor(1.5 K) atoms, keeps the residual unscaled,
    // refits to eps * 1e-4 and prints each refit's residual norm.
    static int omp_con_iterations(int k) {
        const double n = 1.5 * static_cast<double>(k);
        return n < 2147483647.0 ? static_cast<int>(n) : 2147483647;
    }
    static constexpr bool omp_con_normalises_residual = false;
    static constexpr double omp_con_refit_tolerance_scale = 1e-4;
    static constexpr bool omp_con_prints_norm = true;

    // The group inner solver prints nothing.
    static constexpr sparse::group_inner_policy group_inner = [] {
        sparse::group_inner_policy p;
        p.prints_iterations = false;
        return p;
    }();
    // CMP and ECMP start from C = 1000 / dim (steps 1000 and 500) and end
    // with a final pass at 100 C and 60 times the step; ECMP runs up to
    // min(n_iter, 100) - 20 iterations with neither residual nor decrease
    // stops and prints its objective change; OMP_GROUP (OMP_CH's routine)
    // starts from C = 10000 / dim, always runs up to 20 iterations without a
    // residual stop and prints its objective lines, "Here 1" when the change
    // stop ends it and "OMP iterations = %d", but no refit's step count.
    static constexpr sparse::group_pursuit_policy group_pursuit = [] {
        sparse::group_pursuit_policy p;
        p.cmp_ecmp_C_numerator = 1000.0;
        p.omp_ch_C_numerator = 10000.0;
        p.cmp_step_factor = 1.0;
        p.ecmp_step_factor = 0.5;
        p.ecmp_outer_cap = 100;
        p.ecmp_outer_reserve = 20;
        p.cmp_final_C_factor = 100.0;
        p.cmp_final_step_factor = 60.0;
        p.ecmp_residual_stop = false;
        p.ecmp_decrease_stops = false;
        p.ecmp_prints_objective_change = true;
        p.ecmp_final_C_factor = 100.0;
        p.ecmp_final_step_factor = 60.0;
        p.omp_ch_iterations_from_n_iter = false;
        p.omp_ch_residual_stop = false;
        p.omp_ch_prints_fit_iterations = false;
        p.omp_ch_reports_change_stop = true;
        p.omp_ch_prints_start_norm = true;
        p.omp_ch_drops_zero_first_fit = true;
        return p;
    }();

    // P_GMP: OMP_GROUP's routine over block candidates (six shuffled blocks)
    // with the first norm from one running sum.
    void solve_p_gmp(const float* y);
    void select_atoms(point_array atoms, const float* r, int* out, int K);
    float group_start_norm(const float* r);

    // BP_GMP and CBP_GMP code every signal in one call.
    bool runs_as_batch() const { return solver_type == BP_GMP || solver_type == CBP_GMP; }
    void solve_batch();

    // ---- signal blocks and block workspace (blocks.cpp) ----
    // The block rule: 16 blocks, or dim / 128 of them once a sixteenth would
    // exceed 128 values, or fewer (dim / 100) so that no block is shorter than
    // 100 values; none below dim 100. Blocks start at value 0; the last
    // dim - n_blocks * block_length values belong to no block.
    static void block_layout(int dim, int& n_blocks, int& block_length);
    // The block workspace's own arrays (it holds the group workspace too),
    // over either array pass (engine/memory_plan.hpp).
    template <class Arrays>
    void block_arrays(const Arrays& arrays);
    // What a run of 18 to 20 will allocate, and what its routine holds.
    sparse::memory_plan block_plan();
    void plan_block_run(sparse::memory_plan& plan);
    int block_refit_size() const;
    void allocate_block_workspace();
    void free_block_workspace();
    // Views of block b of every atom / residual row: pointer tables into the
    // rows, no value copied. Calling them again rebuilds the same views.
    void make_atom_blocks();
    void make_residual_blocks(float* const* residuals);

    // ---- block candidate selection (blocks.cpp) ----
    // The reference selection over the model's own dictionary, whatever the
    // solver type (P_GMP's hidden select_atoms is not taken). Only the
    // benchmarks call it.
    void select_top_atoms(const float* r, int* dst, int count);
    // Correlation on the first min(n_use, n_blocks) blocks of block_order after
    // one more shuffle of it (n_blocks draws of draw_random); the count atoms
    // of largest |summed block correlation|, in heap order, then -1. With no
    // block used every candidate is atom 0.
    void select_block_candidates(const float* r, int* dst, int count, int n_use);
    // The k positions among rows[0..count-1] (rows of n floats) of largest
    // |<row, x>|, in heap order, then -1.
    void select_top_atoms_among(const float* const* rows, int n, int count, const float* x,
                                int* dst, int k);

    // ---- block pursuits BP_GMP and CBP_GMP (block_pursuits.cpp) ----
    // Lock-step passes over every signal: select G * B candidates per active
    // signal, fit them with the code so far, keep the B of largest
    // coefficient, refit, update the residual; at most 20 passes, a signal
    // stopping at the capacity of its row or when its residual norm changes
    // by less than 1 % of its pass-1 change. A zero signal, a non-finite one
    // and one whose first pass fits nothing (orthogonal to every candidate)
    // stop with an empty code. Prints "OMP iterations = %d\n" once.
    void solve_bp_gmp();
    void solve_cbp_gmp();
    // The change-based stop of pass t: sets first_change at t = 1 and stops,
    // from t = 2 on, once change - 0.01 * first_change < 0 (float). A first
    // change of 0 or a NaN never stops.
    static bool change_stops(int t, float change, float& first_change);

    // For every signal row: k := candidate_count nearest atom slices to its
    // residual slice and k to the negated slice in each of the first n_use
    // blocks of block_order (one tree-against-tree search per block and sign),
    // the 2k atoms of most votes over the blocks, and among them the k of
    // largest |correlation| with the whole residual, into candidate_lists.
    // Draws n_blocks values of draw_random and discards them. Slots no
    // neighbour fills vote for atom 0; a vote row's placeholders name atom
    // j mod n_atoms, so none names an atom that does not exist.
    void select_tree_candidates(int n_use);
    // Counts the numbers of the n_blocks lists (count numbers each) and fills
    // row with the count numbers of most votes, {atom, votes}, in heap order;
    // ties at the lowest kept count go to the number first seen (lists in
    // order, each from its start).
    void rank_by_votes(feature_node* row, const int* const* lists, int count);
    // Builds atom_trees over the atom views (CBP_GMP, once per run).
    void build_atom_block_trees();

    // The random source of the block shuffles (the runtime's rand(), never
    // seeded); tests script it.
    int (*draw_random)() = &std::rand;

    std::vector<int> block_order;
    int batch_signals = 0;
    std::vector<int> active;
    std::vector<std::vector<int>> candidate_lists;  // per signal: candidates, then -1
    std::vector<std::vector<float>> signal_residuals;
    std::vector<float*> residual_rows;  // signal_residuals[i].data()
    std::vector<float> residual_norms, previous_norms, first_changes;
    int n_blocks = 0;
    int block_length = 0;
    std::vector<point_array> atom_blocks, residual_blocks;
    std::vector<std::vector<float*>> atom_slices, residual_slices;
    // Partial correlations by position in block_order, n_atoms floats each, in
    // one store.
    std::vector<float> block_correlation_store;
    std::vector<float*> block_correlations;
    int candidate_count = 0;  // K * n_group
    std::vector<float> block_sums;  // scratch of select_block_candidates
    // The trees over the atom and the residual views, one per block, and the
    // tree code's state (its point length is block_length: no process-wide
    // length is touched). Residual trees are freed before each rebuild, all
    // trees with the workspace.
    signed_cover_tree block_tree{0};
    std::vector<sparse::cover_tree_node> atom_trees, residual_trees;
    // [i][b]: the 2k atoms the two signed searches of block b found for
    // signal row i, in one store; votes[i]: 2k {atom, votes}.
    std::vector<int> block_candidate_store;
    std::vector<std::vector<int*>> block_candidates;
    std::vector<std::vector<feature_node>> votes;

private:
    // The batch run of BP_GMP (block selection on half of the blocks) or
    // CBP_GMP (tree selection).
    void run_block_batch(bool tree_selection);
    void free_block_trees(std::vector<sparse::cover_tree_node>& trees);
    // Pass t of signal row i: fit, keep, refit, residual, stop tests.
    void update_batch_signal(int i, int t, sparse::conjugate_gradient_solver& solver);
};

}  // namespace seventh

extern template class sparse::model_base<seventh::solver_model>;
