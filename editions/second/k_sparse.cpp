// The second edition's SP and COSOMP: K-sparse pursuits that select K atoms
// per iteration, refit the united candidates by CGLS from their projection
// coefficients, prune back to the K largest and refit those from 0. No
// coefficient passes from one refit to the next, only the kept atom indices.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <ctime>
#include <new>

#include "editions/second/second_model.hpp"

namespace second {

void solver_model::allocate_sp_workspace() { allocate_k_sparse_workspace(); }
void solver_model::free_sp_workspace() { free_k_sparse_workspace(); }
void solver_model::allocate_cosomp_workspace() { allocate_k_sparse_workspace(); }
void solver_model::free_cosomp_workspace() { free_k_sparse_workspace(); }

// An iteration's candidates are the K kept atoms and up to K new ones; the
// candidate nodes, their rows and the three index sets are sized for 2K
// candidates even when 2K exceeds the dictionary (then atoms repeat).
void solver_model::allocate_k_sparse_workspace() {
    const std::size_t k = K > 0 ? static_cast<std::size_t>(K) : 0;
    const std::size_t atom_count = n_atoms > 0 ? static_cast<std::size_t>(n_atoms) : 0;
    const std::size_t signal_length = dim > 0 ? static_cast<std::size_t>(dim) : 0;
    // The solvers count candidates in int.
    if (k > static_cast<std::size_t>(INT_MAX / 2) - 1) throw std::bad_alloc();
    const std::size_t slots = std::max(atom_count, 2 * k);

    solution_nodes.assign(slots + 1, feature_node{-1, 0.0f});
    solution = solution_nodes.data();
    reconstruction.assign(signal_length + 1, 0.0f);
    // select_atoms with K = 1 writes one atom and the -1.
    chosen.assign(std::max<std::size_t>(k, 1) + 1, -1);
    support_atoms.assign(slots, nullptr);
    residual.assign(signal_length + 1, 0.0f);
    support.assign(2 * k + 1, -1);
    previous_support.assign(2 * k + 1, -1);
    new_support.assign(std::max<std::size_t>(2 * k, 1) + 1, -1);
    longest_code = static_cast<int>(k);
}

void solver_model::free_k_sparse_workspace() {
    solution = nullptr;
    std::vector<feature_node>().swap(solution_nodes);
    std::vector<float>().swap(reconstruction);
    std::vector<int>().swap(chosen);
    std::vector<const float*>().swap(support_atoms);
    std::vector<float>().swap(residual);
    std::vector<int>().swap(support);
    std::vector<int>().swap(previous_support);
    std::vector<int>().swap(new_support);
}

float solver_model::start_coefficient(int a, const float* y) {
    const float* row = atoms.items[a];
    const float projection = dot(row, y, length);
    const float row_norm_sq = dot(row, row, length);
    return row_norm_sq != 0.0f ? projection / row_norm_sq : 0.0f;
}

void solver_model::solve_sp(const float* y) {
    pursue_k_sparse(y, static_cast<double>(eps), static_cast<float>(dim));
}

void solver_model::solve_cosomp(const float* y) {
    pursue_k_sparse(y, 0.1 * static_cast<double>(eps), 1.0f);
}

void solver_model::pursue_k_sparse(const float* y, double refit_tolerance,
                                   float residual_stop_scale) {
    start_clock = std::clock();
    solution[0] = feature_node{-1, 0.0f};
    // With no atom to keep, every refit would run on an empty support.
    if (K <= 0) return;
    const int candidate_slots = 2 * K;
    self().init_solution_nodes(candidate_slots + 1, 0);
    copy(residual.data(), y, length);
    residual_norm = norm2(y, length);

    self().select_atoms(atoms, residual.data(), chosen.data(), K);
    for (int i = 0; i < K; ++i) {
        support_atoms[i] = atoms.items[chosen[i]];
        solution[i] = feature_node{chosen[i], start_coefficient(chosen[i], y)};
        previous_support[i] = chosen[i];
    }
    solution[K].index = -1;

    sparse::conjugate_gradient_solver conjugate_solver = new_refit_solver(candidate_slots);
    conjugate_solver.solve_least_squares(support_atoms.data(), y, solution, K, length,
                                         refit_tolerance, refit_min_iterations,
                                         refit_max_iterations);
    combine_rows_by_nodes(reconstruction.data(), support_atoms.data(), solution, K, length);
    subtract(residual.data(), y, reconstruction.data(), length);

    float previous_norm = 2.0f * residual_norm;
    for (int j = 0; j < 100; ++j) {
        residual_norm = norm2(residual.data(), length);
        if (eps * residual_stop_scale > residual_norm) break;
        if (eps * previous_norm > std::fabs(previous_norm - residual_norm)) break;
        previous_norm = residual_norm;

        self().select_atoms(atoms, residual.data(), new_support.data(), K);
        const int count =
            self().union_indices(support.data(), previous_support.data(), new_support.data(), K);
        // Every candidate, kept ones included, restarts from its projection.
        for (int i = 0; i < count; ++i) {
            solution[i] = feature_node{support[i], start_coefficient(support[i], y)};
            support_atoms[i] = atoms.items[support[i]];
        }
        solution[count].index = -1;
        conjugate_solver.solve_least_squares(support_atoms.data(), y, solution, count, length,
                                             refit_tolerance, refit_min_iterations,
                                             refit_max_iterations);

        // Only the kept indices survive the pruning; their refit starts from 0.
        self().keep_largest(solution, previous_support.data(), K, count);
        for (int i = 0; i < K; ++i) {
            support_atoms[i] = atoms.items[previous_support[i]];
            solution[i] = feature_node{previous_support[i], 0.0f};
        }
        solution[K].index = -1;
        conjugate_solver.solve_least_squares(support_atoms.data(), y, solution, K, length,
                                             refit_tolerance, refit_min_iterations,
                                             refit_max_iterations);
        combine_rows_by_nodes(reconstruction.data(), support_atoms.data(), solution, K, length);
        subtract(residual.data(), y, reconstruction.data(), length);
    }
}

}  // namespace second
