// The solver model: the object of one solver run over every signal.
//
// `model_base<Model>` holds the members every edition shares and every
// reference routine. An edition derives `Model` from it (CRTP): it names its
// own solver numbering and the reference routine each number runs
// (`routine_of`). It changes a reference routine by hiding a member that the
// routines call through `self()`, or a constant that they read as `Model::`;
// members they call directly are the same in every edition. So no edition
// copies a solver.
//
// The family files (selection.hpp, shrinkage.hpp, omp_con.hpp, ...) define
// the members declared here; an edition's model source includes them all and
// instantiates `model_base<its model>` once.
//
// Lifecycle: construct (the edition's constructor calls `start()`), call
// `solve_all_signals` once, `collect_results` once, destroy (the edition's
// destructor calls `finish()`).
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "engine/conjugate_gradient_solver.hpp"
#include "engine/float_vector_ops.hpp"
#include "engine/group_policy.hpp"
#include "engine/memory_plan.hpp"
#include "engine/types.hpp"
#include "index/grow_array.hpp"

namespace sparse {

// One signal's OMP_CON coding state: its signal, the arrays its iterations
// write (the model's own when signals are coded one at a time) and how far
// it has got.
struct omp_con_lane {
    const float* y;
    feature_node* solution;
    float* residual;
    float* reconstruction;
    float* correlations;
    const float** support_atoms;
    conjugate_gradient_solver* refit;
    int j;        // atoms chosen so far
    bool active;  // false once a stop test has ended the signal
};

// The reference solver routines, whatever number an edition gives them.
enum class solver_routine {
    none, omp_con, omp_ch, sp, cosomp, iht, cmp, ecmp, prox_l12, fista, dalm, adm, trun, ftrun,
    omp_prox, ompr,
};

template <class Model>
class model_base : public float_vector_ops {
public:
    // atoms/signals: shallow copies of the caller's point arrays (the rows stay
    // the caller's). dim: row length; n_atoms: dictionary rows; n_signals: as
    // the caller counts them (the run itself counts rows by signals.index).
    // results_path: a file to write the codes to on destruction, or null (no
    // plug-in road gives one; C++ callers and the tests may).
    model_base(point_array atoms, int dim, int n_atoms, point_array signals, int n_signals,
               solver_parameter* param, const char* results_path);

    model_base(const model_base&) = delete;
    model_base& operator=(const model_base&) = delete;

    // Codes every signal row, one by one through the edition's solve_signal,
    // or, where the edition's runs_as_batch() says so, all in one call of its
    // solve_batch(), which writes the result rows itself; either way every row
    // ends sorted by atom index with equal indices merged. Returns the number
    // of nonzeros stored in all result rows (terminators not counted).
    int solve_all_signals();

    // The workspace, its release and the per-signal run of the routine an
    // edition's number names (`Model::routine_of(type)`); an edition with
    // routines of its own hides these and passes the rest on. A number with
    // no routine allocates nothing and leaves `solution` null, which the run
    // reads as an empty code.
    // Allocation is refused (memory_refusal) before any array is made when
    // the run would not fit in the machine's memory.
    void allocate_workspace() {
        const solver_routine routine = Model::routine_of(solver_type);
        require_memory(routine_plan(routine), sizing_arguments(routine));
        allocate_routine_workspace(routine);
    }
    void free_workspace() { free_routine_workspace(Model::routine_of(solver_type)); }
    void solve_signal(const float* y, int type) { solve_routine(Model::routine_of(type), y); }
    void allocate_routine_workspace(solver_routine routine);
    void free_routine_workspace(solver_routine routine);
    void solve_routine(solver_routine routine, const float* y);

    // ---- what a run will allocate (solver_model_impl.hpp) ----
    // The bytes a run of `routine` holds at its peak: its workspace, what the
    // routine allocates while it codes a signal, the result rows and the
    // caller's copy of the codes. Sets the scalars the workspace sets.
    memory_plan routine_plan(solver_routine routine);
    // The arguments that size a routine's arrays, as the message names them.
    std::string sizing_arguments(solver_routine routine) const;
    // Throws memory_refusal, naming `sized_by`, when the plan exceeds the
    // machine's physical memory.
    void require_memory(const memory_plan& plan, const std::string& sized_by) const;
    void plan_result_rows(memory_plan& plan) const;
    // Nodes per result row: the larger of 4 * dim and longest_code, plus the
    // terminator.
    long long result_row_stride() const;
    // A refit object of new_refit_solver(n).
    double refit_bytes(int n) const { return conjugate_gradient_solver::planned_bytes(n, length); }
    // What select_atoms over the dictionary holds for `count` atoms: the
    // scores, the packed dictionary and the heap.
    void plan_selection(memory_plan& plan, int count) const;

    // How many signals the run hands to the edition's solve_signal_group at
    // once; 1 codes them one by one through solve_signal. Every signal's code
    // is the same either way.
    int signals_per_pass() const { return 1; }
    // Codes ys[0..count-1] with solver `type`, leaving signal s's code in
    // group_codes[s].
    void solve_signal_group(const float* const* /*ys*/, int /*count*/, int /*type*/) {}

    // Number of nodes of `solution` before its terminator, never more than the
    // solution array or a result row holds.
    int solution_length() const;
    // The same for any code array of the workspace's solution size.
    int code_length(const feature_node* code) const;
    // Sorts in[0..n-1] by index and writes it to out with equal indices
    // summed (in order) and a terminator; out may be in. Returns the count.
    int sort_and_merge(feature_node* out, feature_node* in, int n);

    // The reference runs every solver per signal; an edition with batch
    // solvers hides both.
    bool runs_as_batch() const { return false; }
    void solve_batch() {}

    // Exchange sort of nodes[0..n-1] by ascending index (not stable).
    void sort_nodes_by_index(feature_node* nodes, int n);

    // Copies every result row, each with its terminator, into `block` (room for
    // the total nonzeros plus n terminators) and points table[offset + j] at
    // row j's copy; returns offset + n.
    int collect_results(feature_node** table, feature_node* block, int offset, int n);

    // Writes the results text file from the row pointers `rows`
    // (engine/results_file.hpp); returns whether it was written completely.
    // Nothing is printed either way: the destructor writes it and cannot report.
    bool write_results_file(const char* path, feature_node* const* rows);

    // solution node i := {i, 0} for i = 0 .. n-2; the second argument is unused.
    // Nothing reads these nodes: every caller ends the code at node 0 right
    // after.
    void init_solution_nodes(int n, int ignored);

    // Copies the current solution with its terminator into result row
    // `row_slot` (no caller on any road).
    void store_solution_row();

    // The name of a solver number in the edition's table, or null when the
    // number has none (negative, or beyond the named slots).
    static const char* solver_name(int type);

    // Update cap of the normal-equations refit; an edition may declare its own.
    static constexpr int cg_max_iterations = 1000;
    // Whether every least-squares refit returns at once when its start already
    // fits the signal to within the refit's tolerance.
    static constexpr bool cg_returns_when_fitted = false;
    // The refit object of one signal's coding: room for n coefficients over
    // signals of `length`, with the edition's update cap and early return.
    // Every refit of the reference routines is made through self(), so an
    // edition may hide this (returning the same type).
    conjugate_gradient_solver new_refit_solver(int n) const {
        conjugate_gradient_solver solver(n, length);
        solver.max_iterations = Model::cg_max_iterations;
        solver.returns_when_fitted = Model::cg_returns_when_fitted;
        return solver;
    }

    // ---- atom selection and support helpers (selection.hpp) ----
    // The heap rule of every selection: K slots, the root replaced only by a
    // strictly larger magnitude. Editions do not replace it (select_by_scores'
    // one-slot scan restates the rule), so it is called directly.
    void top_k_heap_insert(heap_entry* heap, double x, int K, int index);
    void select_atoms(point_array atoms, const float* r, int* out, int K);
    // out[i] := dot_rows' correlation of row i of `set` with r.
    void correlate_rows(float* out, point_array set, const float* r);
    // select_atoms' heap over precomputed scores: the K largest |score[i]|.
    void select_by_scores(const float* score, int n, int* out, int K);
    void keep_largest(feature_node* nodes, int* out, int K, int n);
    void keep_largest_in_heap(feature_node* nodes, heap_entry* heap, int* out, int K, int n);
    void top_k_indices(const float* v, int* out, int K, int n);
    void top_k_indices_excluding(const float* v, int* out, const int* excluded, int K,
                                 int n_excluded, int n);
    void top_k_indices_among(const float* v, int* out, const int* candidates, int K, int m);
    int union_indices(int* out, const int* a, const int* b, int K);
    int union_indices_two_sizes(int* out, const int* a, const int* b, int K, int m);
    int support_indices(const float* v, int* out, int n);
    int support_changes(int* out, const int* a, const int* b, int n);
    bool entries_contain_index(const heap_entry* entries, heap_entry entry, int n);
    int union_entry_indices(int* out, const heap_entry* a, const heap_entry* b, int n);
    int sort_entry_indices(heap_entry* entries, int n);
    void copy_floats(float* out, const float* a, int n);

    // ---- shrinkage operators and node sorts (shrinkage.hpp) ----
    void sort_nodes_by_value_ascending(feature_node* nodes, int n);
    void sort_nodes_by_value_descending(feature_node* nodes, int n);
    int squared_l1_prox(int n, const float* v, float s, float* out);
    int soft_threshold(int n, const float* v, float t, float* out);
    int weighted_soft_threshold(int n, const float* v, float t, float* out);

    // ---- OMP_CON (omp_con.hpp) ----
    // The refit's tolerance is this factor times eps (in double); an edition
    // may declare its own.
    static constexpr double omp_con_refit_tolerance_scale = 1.0;
    // OMP_CON's iteration rule, residual scaling and messages; an edition may
    // declare its own. The reference runs K iterations, scales the residual to
    // unit norm before each selection and prints nothing.
    static int omp_con_iterations(int k) { return k; }
    static constexpr bool omp_con_normalises_residual = true;
    static constexpr bool omp_con_prints_norm = false;
    struct omp_con_sizes {
        std::size_t iterations, slots, signal_length;
    };
    omp_con_sizes omp_con_workspace_sizes() const;
    template <class Arrays>
    void omp_con_arrays(const Arrays& arrays);
    int omp_con_refit_size() const;
    void plan_omp_con_run(memory_plan& plan);
    void allocate_omp_con_workspace();
    void free_omp_con_workspace();
    void solve_omp_con(const float* y);
    // OMP_CON for `count` signals in lock step, sharing each selection's pass
    // over the dictionary; the codes are solve_omp_con's, bit for bit.
    void solve_omp_con_group(const float* const* ys, int count);
    void omp_con_begin(omp_con_lane& lane);
    bool omp_con_needs_atom(omp_con_lane& lane);
    void omp_con_add_atom(omp_con_lane& lane, int atom);
    // Signals per pass of the grouped OMP_CON, read by the third edition's
    // signals_per_pass (not as Model::): an edition groups differently by
    // hiding signals_per_pass.
    static constexpr int omp_con_group_width = 8;

    // ---- group inner solvers and line searches (group_inner_solvers.hpp) ----
    // An edition may declare its own group_inner (see group_policy.hpp).
    static constexpr group_inner_policy group_inner{};
    float group_loss_and_gradient(const float* const* rows, const float* y, float* g,
                                  const float* x, int n);
    float loss_and_gradient(const float* const* rows, const float* y, float* g, const float* x,
                            int n);
    void group_gradient_images(const float* const* rows, const float* v, int n);
    void gradient_image(const float* const* rows, const float* v, int n);
    void group_trial_reconstructions(double s, int n);
    void trial_reconstruction(double s);
    float dense_loss_and_gradient(const float* const* rows, const float* y, float* g,
                                  const float* x);
    float squared_norm(const float* v);
    bool group_prox_line_search(const float* y, int n, float& L, float loss_ext, float& f_out);
    bool gradient_line_search(const float* y, float& L, float half_loss_ext, float& f_out, int n);
    void group_prox_inner_solve(const float* const* rows, const float* y, feature_node* nodes,
                                int n);
    void gradient_inner_solve(const float* const* rows, const float* y, feature_node* nodes,
                              int n);

    // ---- group pursuits CMP, OMP_CH, ECMP, OMP_PROX (group_pursuits.hpp) ----
    // An edition may declare its own group_pursuit (see group_policy.hpp).
    static constexpr group_pursuit_policy group_pursuit{};
    template <class Arrays>
    void group_arrays(const Arrays& arrays);
    void plan_group_run(memory_plan& plan);
    void allocate_group_workspace();
    void free_group_workspace();
    void solve_cmp(const float* y);
    void solve_omp_ch(const float* y);
    void solve_ecmp(const float* y);
    void solve_omp_prox(const float* y);
    // Helpers of the group pursuits.
    void place_candidates(int base, int count, bool remember);
    bool keep_largest_candidates(int base, int count);
    void final_group_pass(const float* y, int groups);
    void drop_code_if_not_finite();
    // OMP_CH's growth step at `base`: the `count` candidates in `chosen` are
    // placed after the code's first base nodes, fitted with them by CGLS, the B
    // largest kept as the new group, the code refitted, and residual := y -
    // D_S x. The code is in `solution`, its rows in support_atoms[0..base);
    // `residual` must hold the residual of that code, since the candidates
    // that may complete a group are those correlated with it. Returns false,
    // leaving the code ended at base and `residual` as it was, when no
    // candidate can fill the group.
    bool group_least_squares_step(const float* y, int base, int count,
                                  conjugate_gradient_solver& solver);
    // The norm OMP_CH starts a signal from (of residual = y); an edition may
    // take it with another kernel.
    float group_start_norm(const float* r) { return norm2(r, length); }

    // Group workspace. B = group_size atoms per group; group g of a coefficient
    // vector is positions g*B .. g*B + B - 1.
    int n_group = 0;
    int group_slots = 0;  // most groups an inner solve is handed
    int max_inner_iter = 0;
    int group_size = 0;
    float backtrack = 0.6f;
    float growth_factor = 1.5f;
    float step = 0;       // L of the line searches; 1/L is the gradient step
    float C = 0;          // weight of the least-squares term of the group objective
    float eps_inner = 0;  // relative tolerance of the inner stop tests
    float objective = 0;  // the group objective at the end of the last group solve
    // Iterates of the accelerated solvers, max_nonzeros + 1 floats each
    // (shared with the proximal L1 solvers).
    std::vector<float> x_old, x_cur, x_ext, x_step, x_trial, grad;
    // Per group: squared norm and norm of the gradient step, shrink ratio.
    std::vector<float> step_group_sq, step_group_norm, shrink_ratio;
    // Per group, dim floats each: image of the extrapolated point, of the
    // gradient and of the gradient-step point; all in image_store.
    std::vector<float*> group_images, gradient_images, trial_images;
    std::vector<float> image_store;
    std::vector<float> trial_residual;  // y minus the last trial's reconstruction
    std::vector<float> group_sum;       // loss kernels' scratch
    std::vector<float> candidate_scores;  // each candidate's correlation at selection
    std::vector<heap_entry> group_heap;

    // ---- K-sparse pursuits SP and COSOMP (subspace_pursuits.hpp) ----
    // What tells SP and COSOMP apart: one body runs either from its plan, and
    // an edition may declare its own sp_plan or cosomp_plan.
    struct subspace_pursuit_plan {
        int first_selection;           // atoms of the first selection, in units of K
        int selection;                 // atoms selected per iteration, in units of K
        double refit_tolerance_scale;  // every CGLS tolerance is this times (double)eps
        int first_refit_min_iter;
        int candidate_refit_min_iter;
        int kept_refit_min_iter;
        int refit_max_iter;
        bool prunes_first_fit;      // keep the K largest of the first fit, without a refit
        bool refits_kept;           // refit the K kept atoms after every pruning
        int max_iterations;
        float change_factor;        // change stop: (change_factor * eps) * p > |p - norm|
        bool prints_progress;       // "iter = %d, Obj = %f\n" at every iteration started
        bool residual_stop_scales_by_dim = true;  // residual stop eps * dim > ||r||, else eps > ||r||
        bool restarts_kept = false;         // kept candidates restart from their projections too
        bool kept_refit_from_zero = false;  // the kept atoms' refit starts from 0
    };
    static constexpr subspace_pursuit_plan sp_plan{1, 1, 1.0, 4, 4, 4, 1000,
                                                   false, true, 100, 100.0f, true};
    static constexpr subspace_pursuit_plan cosomp_plan{2, 2, 0.1, 4, 10, 0, 1000,
                                                       true, false, 30, 100.0f, false};
    template <class Arrays>
    void subspace_pursuit_arrays(const Arrays& arrays, const subspace_pursuit_plan& plan);
    int subspace_pursuit_refit_size(const subspace_pursuit_plan& plan) const;
    void plan_subspace_pursuit_run(memory_plan& memory, const subspace_pursuit_plan& plan);
    void allocate_sp_workspace();
    void free_sp_workspace();
    void allocate_cosomp_workspace();
    void free_cosomp_workspace();
    void solve_sp(const float* y);
    void solve_cosomp(const float* y);
    void allocate_subspace_pursuit_workspace(const subspace_pursuit_plan& plan);
    void free_subspace_pursuit_workspace();
    void solve_subspace_pursuit(const float* y, const subspace_pursuit_plan& plan);
    float start_coefficient(int atom, const float* y);

    // ---- IHT and OMPR (hard_thresholding.hpp) ----
    template <class Arrays>
    void iht_arrays(const Arrays& arrays, bool ompr);
    void plan_hard_thresholding_run(memory_plan& plan, bool ompr);
    void allocate_iht_workspace();
    void allocate_ompr_workspace();
    void free_iht_workspace();
    void solve_iht(const float* y);
    void solve_ompr(const float* y);
    int ompr_batch() const;
    int ompr_longest_code() const;
    void iht_threshold(float* v);
    bool iht_over_relax(const float* y, bool partial);
    float iht_curvature();

    // Index lists of SP, COSOMP, IHT and OMPR, each ended by -1; the group
    // pursuits keep their candidate list in previous_support.
    std::vector<int> support, previous_support, new_support;
    // IHT's iterates (x, z and g for OMPR), n_atoms floats each.
    std::vector<float> coefficients, previous_coefficients, older_coefficients,
        relaxed_coefficients, candidate_coefficients, residual_correlations;
    // IHT's fits and residuals (OMPR's residual in candidate_residual), dim + 1 floats each.
    std::vector<float> fit, previous_fit, older_fit, relaxed_fit, candidate_fit,
        relaxed_residual, candidate_residual, fit_difference, step_image;
    // IHT: the nodes of the last accepted iterate, its code; SP and COSOMP:
    // the code of the iteration before.
    std::vector<feature_node> accepted_nodes;

    // ---- L1 family: ProxL12 and FISTA (l1_proximal.hpp), DALM and ADM
    // (l1_dual.hpp), TRUN and FTRUN (l1_truncated.hpp) ----
    // Every solver codes the coefficients of all atoms, then keeps those above
    // a threshold in atom order (collect_l1_code); x_cur keeps the iterate as
    // it was before the debiasing refit.
    enum class proximal_penalty { squared_l1, l1, weighted_l1 };
    template <class Arrays>
    void proximal_arrays(const Arrays& arrays);
    template <class Arrays>
    void dalm_arrays(const Arrays& arrays);
    template <class Arrays>
    void adm_arrays(const Arrays& arrays);
    // The arrays TRUN and FTRUN add for their truncation rule.
    template <class Arrays>
    void truncation_arrays(const Arrays& arrays);
    void plan_l1_run(memory_plan& plan);
    void allocate_proximal_workspace();
    void free_proximal_workspace();
    int solve_prox_l12(const float* y);
    int solve_fista(const float* y);
    int init_fista_state(const float* y);
    void prox_l12_line_search(const float* const* rows, const float* y, const float* x_at,
                              float& L, float f_y, float& f_out);
    void fista_line_search(const float* const* rows, const float* y, const float* x_at, float& L,
                           float f_y, float& f_out);
    void weighted_fista_line_search(const float* const* rows, const float* y, const float* x_at,
                                    float& L, float f_y, float& f_out);
    void soft_threshold_line_search(const float* const* rows, const float* y, const float* x_at,
                                    float& L, float f_y, float& f_out, bool weighted);
    int accelerated_iterations(const float* y, proximal_penalty penalty, float& L, int min_iter);
    float loss_at_current_iterate(const float* y, bool halved);
    int collect_l1_code(double threshold);
    void debias_refit(const float* y);
    bool correlates_with_no_atom(const float* y, float* correlations_out);
    int l1_longest_code() const;

    void allocate_dalm_workspace();
    void free_dalm_workspace();
    void solve_dalm(const float* y);
    static float sign(float x);

    void allocate_adm_workspace();
    void free_adm_workspace();
    void solve_adm(const float* y);
    void adm_project_dual(float* z, const float* w, int ignored_a, int ignored_b, int n);
    void adm_check_convergence(const float* y);
    void adm_update_penalty(const float* y, float& mu_ref, int i);
    int adm_iterations(const float* y, float denominator_guard);

    void allocate_trun_workspace();
    void free_trun_workspace();
    void allocate_ftrun_workspace();
    void free_ftrun_workspace();
    void solve_trun(const float* y);
    void solve_ftrun(const float* y);
    void weighted_adm_inner_solve(const float* y);
    int weighted_fista_inner_solve(const float* y, int s);
    void update_truncation_weights(const float* x, int k, float value, float ignored_a,
                                   float ignored_b);

    // What an edition may change in the L1 family, read through Model::.
    // Debiasing refit of ProxL12, FISTA and ADM: CGLS step bounds.
    static constexpr int debias_min_iterations = 4;
    static constexpr int debias_max_iterations = 1000;
    // Print "iter = %d\n" after every FISTA signal even when not verbose.
    static constexpr bool fista_prints_iterations = false;
    // Print "iter = %d\n" and "mu = %f\n" after every ADM signal even when not
    // verbose.
    static constexpr bool adm_prints_summary = false;
    // ADM's rho: false gives 0.004 * max_j |<d_j, y>|, true 0.01 / max_i |y_i|.
    static constexpr bool adm_rho_from_signal_peak = false;

    // The proximal-gradient members (x_old .. grad, group_sum, C, step,
    // backtrack, growth_factor, eps_inner, objective, max_inner_iter,
    // shrink_ratio) are the group pursuits' block above.

    // ProxL12 and FISTA.
    std::vector<float> step_magnitudes, atom_work;
    float current_lambda = 0;
    float target_C = 0;       // the loss weight ProxL12's continuation ends at
    float target_lambda = 0;  // the lambda FISTA's continuation ends at

    // DALM (dual, dual_correlations and dual_slack also serve ADM and TRUN).
    std::vector<float> dual, dalm_shifted, dalm_step, dalm_step_image, dual_gradient,
        gradient_correlations, dual_correlations, dual_slack;
    int iteration = 0;

    // ADM and TRUN.
    std::vector<float> x_scaled, x_saved, x_change, dual_residual, step_correlations,
        scaled_signal;
    float mu = 0, mu_initial = 0, rho = 0, rho_over_mu = 0, tolerance = 0;
    float relative_gap = 0, dual_ratio = 0, primal_objective = 0, dual_objective = 0;
    float residual_scale = 0;  // the scale of the primal-residual test when rho is 0
    int converged = 0;

    // TRUN and FTRUN truncation rule.
    std::vector<feature_node> magnitude_nodes;
    std::vector<int> gap_list;
    std::vector<float> gaps, new_weights;
    float truncation_value = 0;

    // ---- common members ----
    std::clock_t start_clock = 0;  // set as each signal starts; nothing reads it
    int verbose = 0;
    int debias = 0;
    solver_parameter* param;
    point_array atoms;
    point_array signals;
    const char* results_path;
    int n_atoms;
    int dim;
    int n_signals;
    int solver_type;
    float eps;
    int length;
    int K;
    int max_nonzeros;  // capacity of a result row for the solvers: 4 * dim
    point_array spare_set;  // never filled or read
    float residual_norm = 0;
    int row_slot = -1;
    int max_outer_iter;

    // The current signal's code as the solver routine leaves it, ended by
    // index -1; points into the workspace's `solution_nodes`, or is null when
    // the solver number has no routine.
    feature_node* solution = nullptr;

    // Work arrays shared by the pursuit solvers.
    std::vector<feature_node> solution_nodes;
    std::vector<float> reconstruction;
    std::vector<float> correlations;
    std::vector<int> chosen;
    std::vector<const float*> support_atoms;
    std::vector<float> residual;

    // The dictionary interleaved by blocks of rows for the correlation pass,
    // made on the first selection, with the scores and heap of select_atoms:
    // nothing is allocated per signal once they have grown.
    packed_rows packed_atoms;
    std::vector<float> selection_scores;
    std::vector<heap_entry> selection_heap;

    // The arrays of each signal of a group, and the codes a group leaves.
    struct omp_con_lane_storage {
        std::vector<feature_node> solution_nodes;
        std::vector<float> residual, reconstruction, correlations;
        std::vector<const float*> support_atoms;
        omp_con_lane lane;
    };
    std::vector<omp_con_lane_storage> omp_con_group;
    std::vector<feature_node*> group_codes;
    // A lane's arrays, sized like the model's own OMP_CON arrays.
    template <class Arrays>
    void omp_con_lane_arrays(omp_con_lane_storage& store, const Arrays& arrays);

    // Scratch of squared_l1_prox and the weights of weighted_soft_threshold;
    // allocated by the workspaces of the solvers that use them.
    std::vector<feature_node> sort_scratch;
    std::vector<float> weights;

    // The most entries a code of this run's solver can have before repeats are
    // merged; each workspace allocation sets it (0 for a number without a
    // routine). The result rows are sized from it, not from the work arrays.
    int longest_code = 0;

    // One row per signal, each `row_stride` nodes long inside `result_block`.
    std::vector<feature_node*> result_rows;
    std::vector<feature_node> result_block;
    int row_stride = 0;

protected:
    ~model_base() = default;

    // Second half of construction, run by the edition's constructor once its
    // own members exist: allocates the solver's workspace, then the result
    // rows, each long enough for the larger of 4 * dim entries and the
    // solver's `longest_code`, so that no code is cut; every row starts empty.
    void start();
    // First half of destruction: writes the results file when a path was
    // given, then releases the solver's workspace.
    void finish();

    Model& self() { return static_cast<Model&>(*this); }

};

}  // namespace sparse
