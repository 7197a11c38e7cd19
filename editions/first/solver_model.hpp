// The first edition's solver model: OMP_CON, SP, COSOMP and IHT over double-
// valued codes, the run over all signals and the model file.
//
// It shares the reference's structure but few of its types (double node
// values, its own kernels and refit), so it is a class of its own rather than
// a model_base edition; the selections that read no node values are the
// shared ones (engine/index_selection.hpp), run with this edition's kernels
// and heap rule.
//
// Lifecycle: construct (for one solver type), solve_all_signals once, destroy.
// The run codes every signal with OMP_CON whatever type the model was built
// for, and the destructor writes the model file, over any file of that name.
// Solvers print their progress to standard output, always.
#pragma once

#include <string>
#include <vector>

#include "editions/first/conjugate_gradient_solver.hpp"
#include "editions/first/feature_node.hpp"
#include "editions/first/float_vector_ops.hpp"
#include "engine/types.hpp"
#include "index/grow_array.hpp"

namespace first {

using sparse::heap_entry;
using sparse::max_double;
using sparse::min_double;
using sparse::point_array;

// The first edition's solver numbering; slots 0 to 11 are named, 12 to 15
// empty. Only 1, 3, 4 and 5 have a routine.
enum SolverType {
    ALL = 0,
    OMP_CON = 1,
    OMP_CH = 2,
    SP = 3,
    COSOMP = 4,
    IHT = 5,
    CMP = 6,
    ECMP = 7,
    ProxL12 = 8,
    COORL1 = 9,
    ReweightL1 = 10,
    TruncatedL1 = 11,
};

class solver_model : public float_vector_ops {
public:
    static const char* const solver_type_table[16];
    static constexpr int named_solver_slots = 12;
    // The model file: named `model` in the current directory.
    static constexpr const char* default_model_path = "model";

    // atoms/signals: shallow copies of the caller's point arrays (the rows stay
    // the caller's). dim: row length; n_atoms: dictionary rows; n_signals: kept
    // only for store_solution_row (the run counts rows by signals.index).
    // A negative K counts as 0; a K or n_atoms of INT_MAX, whose rows could
    // not be indexed by an int, throws std::length_error. model_path: where
    // the destructor writes the model file, or null for none; the destructor
    // cannot report a file it failed to write, so a caller that must know
    // passes null and calls write_results_file itself.
    solver_model(point_array atoms, int dim, int n_atoms, point_array signals, int n_signals, int K,
                 int solver_type, const char* model_path = default_model_path);
    ~solver_model();
    solver_model(const solver_model&) = delete;
    solver_model& operator=(const solver_model&) = delete;

    // Sets solver_type to OMP_CON and codes every signal row with it; each
    // result row is the solution as the solver left it, unsorted and unmerged
    // (a repeated atom keeps both entries), then {-1, 0.0}.
    void solve_all_signals();
    // Runs the routine of `type` (1, 3, 4, 5) on y; other numbers do nothing,
    // and so do SP, COSOMP and IHT in a model built for another type (whose
    // workspace it lacks). With no atoms there is nothing to select: the code
    // is left empty.
    void solve_signal(const float* y, int type);
    // solution[i] := {i, 0.0} for i = 0 .. n-2; the second argument is unused.
    void init_solution_nodes(int n, int ignored);
    // The model file from the row pointers `rows`: values printed "%d:%.16f ",
    // each line ended by "-1:0.0000000000000000 \n". Returns whether the file
    // was opened, written completely and closed; on false nothing is printed,
    // and a file that was opened may hold only part of the model.
    bool write_results_file(const char* path, feature_node* const* rows);
    // Copies `solution` up to its terminator into result row `row_slot`
    // (no caller); a slot outside the rows writes nothing.
    void store_solution_row();
    // The name of a solver number, or null for an empty or missing slot.
    static const char* solver_name(int type);

    // ---- workspaces: the arrays each solver type reads ----
    void allocate_omp_con_workspace();
    void free_omp_con_workspace();
    void allocate_sp_workspace();
    void free_sp_workspace();
    void allocate_cosomp_workspace();
    void free_cosomp_workspace();
    void allocate_iht_workspace();
    void free_iht_workspace();

    // ---- pursuit solvers (pursuit_solvers.cpp); y points to `length` floats,
    // the code is left in `solution`, ended by index -1 ----
    void solve_omp_con(const float* y);
    void solve_sp(const float* y);
    void solve_cosomp(const float* y);  // the same routine as SP in this edition
    void solve_iht(const float* y);

    // ---- selection (heap rule of this edition, shared index routines) ----
    // The heap keeps |x|; x enters when the root's magnitude is below |x|
    // (never when x is NaN). Same heap order and indices as the reference.
    void top_k_heap_insert(heap_entry* heap, double x, int K, int index);
    void select_atoms(point_array atoms, const float* r, int* out, int K);
    // out := the indices of the K nodes of largest |value| among n, in heap
    // order, then -1; the nodes are not rewritten.
    void keep_largest(const feature_node* nodes, int* out, int K, int n);
    void top_k_indices(const float* v, int* out, int K, int n);
    int union_indices(int* out, const int* a, const int* b, int K);
    int support_indices(const float* v, int* out, int n);
    // This edition reports no support change: out := {-1}, returns 0.
    int support_changes(int* out, const int* a, const int* b, int n);

    // ---- common members ----
    point_array atoms;
    point_array signals;
    point_array spare_set;  // constructed and destroyed with the model, never filled
    int n_signals;
    int K;
    int n_atoms;
    int dim;
    int solver_type;
    int row_slot = -1;
    int length;
    double eps = 0.001;
    double residual_norm = 0;

    // One row per signal row, each row_stride nodes long inside result_block;
    // every row starts as an empty code.
    std::vector<feature_node*> result_rows;
    std::vector<feature_node> result_block;
    int row_stride = 0;

    // Work arrays; which ones a type allocates, and their sizes, are in the
    // allocators. The forced OMP_CON run finds its arrays whatever the type.
    std::vector<feature_node> solution;
    std::vector<float> reconstruction;
    std::vector<float> correlations;
    std::vector<int> chosen;
    std::vector<const float*> support_atoms;
    std::vector<float> residual;
    std::vector<int> support, previous_support, new_support;
    std::vector<float> coefficients, previous_coefficients, older_coefficients,
        relaxed_coefficients, candidate_coefficients, residual_correlations;
    std::vector<float> fit, previous_fit, older_fit, relaxed_fit, candidate_fit,
        relaxed_residual, candidate_residual, fit_difference, step_image;

private:
    // Grows the arrays OMP_CON reads to its sizes, for a model of any type.
    void provide_omp_con_arrays();
    void allocate_workspace(int type);
    void free_workspace(int type);
    // IHT's thresholding: keeps the K largest entries of v (n_atoms floats) in
    // `solution` and `support_atoms` and zeroes the rest of v.
    void threshold_to_k(float* v);

    int workspace_type;  // the type whose workspace was allocated
    bool writes_model_file;
    std::string model_path;
};

}  // namespace first
