#include "editions/first/solver_model.hpp"
#include "engine/results_file.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <stdexcept>

namespace first {
namespace {

std::size_t count_of(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

template <class T>
void grow_to(std::vector<T>& v, std::size_t n, T fill) {
    if (v.size() < n) v.resize(n, fill);
}

template <class T>
void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

}  // namespace

const char* const solver_model::solver_type_table[16] = {
    "ALL", "OMP_CON", "OMP_CH", "SP", "COSOMP", "IHT", "CMP", "ECMP", "ProxL12", "COORL1",
    "ReweightL1", "TruncatedL1", nullptr, nullptr, nullptr, nullptr,
};

solver_model::solver_model(point_array atoms_in, int dim_in, int n_atoms_in,
                           point_array signals_in, int n_signals_in, int K_in, int solver_type_in,
                           const char* model_path_in)
    : atoms(atoms_in),
      signals(signals_in),
      n_signals(n_signals_in),
      K(std::max(K_in, 0)),
      n_atoms(n_atoms_in),
      dim(dim_in),
      solver_type(solver_type_in),
      length(dim_in),
      workspace_type(solver_type_in),
      writes_model_file(model_path_in != nullptr),
      model_path(model_path_in != nullptr ? model_path_in : "") {
    // Every row holds the longest code any solver here leaves (K nodes, one
    // per OMP_CON iteration, repeats included) and never fewer than n_atoms,
    // plus its terminator; every row starts empty, so a model destroyed
    // before its run writes a well-formed file.
    const int longest_code = std::max(n_atoms, K);
    if (longest_code == INT_MAX) throw std::length_error("result rows longer than an int");
    row_stride = std::max(longest_code, 0) + 1;
    const std::size_t rows = count_of(signals.index);
    result_block.assign(rows * static_cast<std::size_t>(row_stride), feature_node{-1, 0.0});
    result_rows.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) result_rows[i] = result_block.data() + i * row_stride;

    allocate_workspace(workspace_type);
    provide_omp_con_arrays();
}

solver_model::~solver_model() {
    if (writes_model_file) write_results_file(model_path.c_str(), result_rows.data());
    // The run rewrites solver_type, so release what was allocated, not what
    // the type now says.
    free_workspace(workspace_type);
}

const char* solver_model::solver_name(int type) {
    if (type < 0 || type >= named_solver_slots) return nullptr;
    return solver_type_table[type];
}

void solver_model::allocate_workspace(int type) {
    switch (type) {
        case OMP_CON: allocate_omp_con_workspace(); break;
        case SP: allocate_sp_workspace(); break;
        case COSOMP: allocate_cosomp_workspace(); break;
        case IHT: allocate_iht_workspace(); break;
        default: break;
    }
}

void solver_model::free_workspace(int type) {
    switch (type) {
        case OMP_CON: free_omp_con_workspace(); break;
        case SP: free_sp_workspace(); break;
        case COSOMP: free_cosomp_workspace(); break;
        case IHT: free_iht_workspace(); break;
        default: break;
    }
}

// OMP_CON writes node p and its terminator p + 1 for p < K, one row pointer
// and one right-hand side entry per iteration, and select_atoms with k = 1
// writes one atom and -1.
void solver_model::allocate_omp_con_workspace() {
    const std::size_t k = count_of(K);
    solution.assign(k + 1, feature_node{-1, 0.0});
    reconstruction.assign(count_of(dim) + 1, 0.0f);
    correlations.assign(k + 1, 0.0f);
    chosen.assign(std::max<std::size_t>(k, 1) + 1, -1);
    support_atoms.assign(k, nullptr);
    residual.assign(count_of(dim), 0.0f);
}

void solver_model::free_omp_con_workspace() {
    release(solution);
    release(reconstruction);
    release(correlations);
    release(chosen);
    release(support_atoms);
    release(residual);
}

void solver_model::provide_omp_con_arrays() {
    const std::size_t k = count_of(K);
    grow_to(solution, k + 1, feature_node{-1, 0.0});
    grow_to(reconstruction, count_of(dim) + 1, 0.0f);
    grow_to(correlations, k + 1, 0.0f);
    grow_to(chosen, std::max<std::size_t>(k, 1) + 1, -1);
    grow_to(support_atoms, k, static_cast<const float*>(nullptr));
    grow_to(residual, count_of(dim), 0.0f);
}

// SP and COSOMP: a candidate set of at most 2K atoms (K kept plus K new) with
// its terminator; select_atoms with k = K writes K + 1 entries.
void solver_model::allocate_sp_workspace() {
    const std::size_t k = count_of(K);
    solution.assign(2 * k + 1, feature_node{-1, 0.0});
    reconstruction.assign(count_of(dim) + 1, 0.0f);
    correlations.assign(2 * k + 1, 0.0f);
    chosen.assign(k + 1, -1);
    support_atoms.assign(2 * k, nullptr);
    residual.assign(count_of(dim) + 1, 0.0f);
    support.assign(2 * k + 1, -1);
    previous_support.assign(2 * k + 1, -1);
    new_support.assign(2 * k + 1, -1);
}

void solver_model::free_sp_workspace() {
    release(solution);
    release(reconstruction);
    release(correlations);
    release(chosen);
    release(support_atoms);
    release(residual);
    release(support);
    release(previous_support);
    release(new_support);
}

void solver_model::allocate_cosomp_workspace() { allocate_sp_workspace(); }
void solver_model::free_cosomp_workspace() { free_sp_workspace(); }

// IHT: the thresholded code and the top-K index sets hold K entries and a
// terminator, so they are sized by the larger of n_atoms and K (a K above
// n_atoms fills the extra places with atom 0).
void solver_model::allocate_iht_workspace() {
    const std::size_t k = count_of(K);
    const std::size_t atom_count = count_of(n_atoms);
    const std::size_t slots = std::max(atom_count, k) + 1;
    const std::size_t signal_slots = count_of(dim) + 1;
    solution.assign(slots, feature_node{-1, 0.0});
    support_atoms.assign(2 * k, nullptr);
    residual.assign(signal_slots, 0.0f);
    for (auto* v : {&support, &previous_support, &new_support}) v->assign(slots, -1);
    for (auto* v : {&coefficients, &previous_coefficients, &older_coefficients,
                    &relaxed_coefficients, &candidate_coefficients, &residual_correlations})
        v->assign(atom_count, 0.0f);
    for (auto* v : {&fit, &previous_fit, &older_fit, &relaxed_fit, &candidate_fit,
                    &relaxed_residual, &candidate_residual, &fit_difference, &step_image})
        v->assign(signal_slots, 0.0f);
}

void solver_model::free_iht_workspace() {
    release(solution);
    release(support_atoms);
    release(residual);
    for (auto* v : {&support, &previous_support, &new_support}) release(*v);
    for (auto* v : {&coefficients, &previous_coefficients, &older_coefficients,
                    &relaxed_coefficients, &candidate_coefficients, &residual_correlations,
                    &fit, &previous_fit, &older_fit, &relaxed_fit, &candidate_fit,
                    &relaxed_residual, &candidate_residual, &fit_difference, &step_image})
        release(*v);
}

void solver_model::solve_all_signals() {
    solver_type = OMP_CON;
    const std::size_t capacity =
        std::min(solution.size(), static_cast<std::size_t>(row_stride - 1));
    for (int i = 0; i < signals.index; ++i) {
        solve_signal(signals.items[i], solver_type);
        feature_node* row = result_rows[i];
        std::size_t m = 0;
        while (m < capacity && solution[m].index != -1) {
            row[m] = solution[m];
            ++m;
        }
        row[m] = feature_node{-1, 0.0};
    }
}

void solver_model::solve_signal(const float* y, int type) {
    if (atoms.index <= 0 || n_atoms <= 0) {
        // Selection would name atom 0, which does not exist.
        if (!solution.empty()) solution[0] = feature_node{-1, 0.0};
        return;
    }
    // OMP_CON's arrays exist in every model; another routine runs only in a
    // model that holds its workspace.
    const bool sp_layout = workspace_type == SP || workspace_type == COSOMP;
    switch (type) {
        case OMP_CON: solve_omp_con(y); return;
        case SP:
            if (sp_layout) solve_sp(y);
            return;
        case COSOMP:
            if (sp_layout) solve_cosomp(y);
            return;
        case IHT:
            if (workspace_type == IHT) solve_iht(y);
            return;
        default: return;
    }
}

void solver_model::init_solution_nodes(int n, int /*ignored*/) {
    for (int i = 0; i < n - 1; ++i) solution[i] = feature_node{i, 0.0};
}

bool solver_model::write_results_file(const char* path, feature_node* const* rows) {
    return sparse::write_code_rows_file(path, solver_name(solver_type), signals.index, n_atoms,
                                        rows);
}

void solver_model::store_solution_row() {
    if (row_slot < 0 || row_slot >= signals.index) return;
    const std::size_t capacity =
        std::min(solution.size(), static_cast<std::size_t>(row_stride - 1));
    feature_node* row = result_rows[row_slot];
    std::size_t m = 0;
    while (m < capacity && solution[m].index != -1) {
        row[m] = solution[m];
        ++m;
    }
    row[m].index = -1;
}

}  // namespace first
