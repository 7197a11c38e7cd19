// SP and COSOMP: K-sparse pursuits that add candidates, refit and prune.
//
// For one signal y both select atoms by their correlation with y, fit them
// by CGLS and then iterate: select more atoms by their correlation with the
// residual, unite them with the K kept atoms, refit every candidate (the kept
// ones warm-started from their fitted values, the new ones from their
// projection coefficients) and keep the K of largest magnitude. They stop on
// a small residual (eps * dim > ||r||), on a small change of the residual norm
// ((100 * eps) * p > |p - ||r|||, p the norm of the iteration before) or at an
// iteration cap; a code whose residual is above twice the signal's norm ends
// the loop on the code before it. Their differences (how many atoms are selected, the refit
// tolerances and step bounds, a refit after pruning, the cap, SP's progress
// line) are the data of their `subspace_pursuit_plan`, and so are what an
// edition may change: a residual stop without the factor dim, kept atoms that
// restart from their projections instead of their fitted values, and a refit
// of the kept atoms that starts from 0.
//
// Where fewer atoms than asked correlate with the residual, select_atoms pads
// its list with atom 0; such entries join the candidates (repeats included)
// and are refitted like the others, and the run merges repeats in the code.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <ctime>
#include <vector>

#include "engine/conjugate_gradient_solver.hpp"
#include "engine/solver_model.hpp"
#include "host/mex_api.hpp"

namespace sparse {

// Every array holds what the loop writes whatever K, n_atoms and dim are:
// the first selection, and each candidate set of K kept atoms and the atoms
// of one selection (2K for SP, 3K for COSOMP, even above n_atoms), with their
// terminators; the refit object holds the largest set it fits. A code has at
// most K nodes, which the model's rows widen for when K exceeds 4 * dim.
template <class Model>
template <class Arrays>
void model_base<Model>::subspace_pursuit_arrays(const Arrays& arrays,
                                                const subspace_pursuit_plan& plan) {
    const std::size_t k = K > 0 ? static_cast<std::size_t>(K) : 0;
    const std::size_t first = static_cast<std::size_t>(plan.first_selection) * k;
    const std::size_t per_iteration = static_cast<std::size_t>(plan.selection) * k;
    const std::size_t candidates = std::max(first, k + per_iteration);
    const std::size_t signal_length = dim > 0 ? static_cast<std::size_t>(dim) : 0;

    // init_solution_nodes(2K + 1) sets 2K nodes.
    arrays(solution_nodes, std::max(candidates, 2 * k) + 1, feature_node{-1, 0.0f});
    arrays(reconstruction, signal_length + 1, 0.0f);
    arrays(residual, signal_length + 1, 0.0f);
    arrays(chosen, first + 1, -1);
    arrays(support_atoms, candidates, nullptr);
    arrays(support, candidates + 1, -1);
    arrays(previous_support, std::max(first, k) + 1, -1);
    arrays(new_support, per_iteration + 1, -1);
    // The code of the iteration before, handed back when a code leaves the
    // loop's bound.
    arrays(accepted_nodes, k + 1, feature_node{-1, 0.0f});
    longest_code = static_cast<int>(k);
}

// The refit object holds the largest set either fit hands it.
template <class Model>
int model_base<Model>::subspace_pursuit_refit_size(const subspace_pursuit_plan& plan) const {
    const long long k = std::max(K, 0);
    const long long slots = std::max(plan.first_selection * k, k + plan.selection * k);
    return slots > INT_MAX ? INT_MAX : static_cast<int>(slots);
}

// The refit object, the two selections (the heap is made again for each
// size) and the pruning heap of K + 1 entries.
template <class Model>
void model_base<Model>::plan_subspace_pursuit_run(memory_plan& memory,
                                                  const subspace_pursuit_plan& plan) {
    const long long k = std::max(K, 0);
    memory.running += refit_bytes(subspace_pursuit_refit_size(plan));
    plan_selection(memory, static_cast<int>(std::min<long long>(plan.first_selection * k, INT_MAX)));
    memory.run<heap_entry>(static_cast<double>(plan.selection * k) + 1);
    memory.run<heap_entry>(static_cast<double>(k) + 1);
}

template <class Model>
void model_base<Model>::allocate_subspace_pursuit_workspace(const subspace_pursuit_plan& plan) {
    subspace_pursuit_arrays(array_allocator{}, plan);
    solution = solution_nodes.data();
}

template <class Model>
void model_base<Model>::free_subspace_pursuit_workspace() {
    solution = nullptr;
    std::vector<feature_node>().swap(solution_nodes);
    std::vector<float>().swap(reconstruction);
    std::vector<float>().swap(residual);
    std::vector<int>().swap(chosen);
    std::vector<const float*>().swap(support_atoms);
    std::vector<int>().swap(support);
    std::vector<int>().swap(previous_support);
    std::vector<int>().swap(new_support);
    std::vector<feature_node>().swap(accepted_nodes);
}

template <class Model>
void model_base<Model>::allocate_sp_workspace() {
    allocate_subspace_pursuit_workspace(Model::sp_plan);
}

template <class Model>
void model_base<Model>::free_sp_workspace() {
    free_subspace_pursuit_workspace();
}

template <class Model>
void model_base<Model>::allocate_cosomp_workspace() {
    allocate_subspace_pursuit_workspace(Model::cosomp_plan);
}

template <class Model>
void model_base<Model>::free_cosomp_workspace() {
    free_subspace_pursuit_workspace();
}

// <d, y> / <d, d> in float; a zero atom starts from 0 instead of 0/0.
template <class Model>
float model_base<Model>::start_coefficient(int atom, const float* y) {
    const float* row = atoms.items[atom];
    const float projection = dot(row, y, length);
    const float row_norm_sq = dot(row, row, length);
    return row_norm_sq != 0.0f ? projection / row_norm_sq : 0.0f;
}

template <class Model>
void model_base<Model>::solve_sp(const float* y) {
    solve_subspace_pursuit(y, Model::sp_plan);
}

template <class Model>
void model_base<Model>::solve_cosomp(const float* y) {
    solve_subspace_pursuit(y, Model::cosomp_plan);
}

// Caveats: a zero signal gives an empty code at once (its refit would have
// nothing to fit); a code with an Inf or NaN value (from Inf/NaN input or a
// fit that overflowed float) is left empty. K <= 0 selects nothing.
template <class Model>
void model_base<Model>::solve_subspace_pursuit(const float* y, const subspace_pursuit_plan& plan) {
    start_clock = std::clock();
    const int k = std::max(K, 0);
    const int first = plan.first_selection * k;
    const int per_iteration = plan.selection * k;
    const double tolerance = plan.refit_tolerance_scale * static_cast<double>(eps);

    self().init_solution_nodes(2 * k + 1, 0);
    copy(residual.data(), y, length);
    residual_norm = norm2(y, length);
    solution[0] = feature_node{-1, 0.0f};
    if (residual_norm == 0.0f) return;

    conjugate_gradient_solver conjugate_solver =
        self().new_refit_solver(subspace_pursuit_refit_size(plan));
    const auto refit = [&](int n, int min_iter) {
        conjugate_solver.solve_least_squares(support_atoms.data(), y, solution, n, length,
                                             tolerance, min_iter, plan.refit_max_iter);
    };
    // Keeps the K candidates of largest magnitude at the front, in heap order.
    const auto prune = [&](int n) {
        self().keep_largest(solution, previous_support.data(), k, n);
        for (int i = 0; i < k; ++i) {
            support_atoms[i] = atoms.items[previous_support[i]];
            if (plan.kept_refit_from_zero) solution[i] = feature_node{previous_support[i], 0.0f};
        }
        solution[k].index = -1;
    };

    self().select_atoms(atoms, residual.data(), chosen.data(), first);
    for (int i = 0; i < first; ++i) {
        support_atoms[i] = atoms.items[chosen[i]];
        solution[i] = feature_node{chosen[i], start_coefficient(chosen[i], y)};
        previous_support[i] = chosen[i];
    }
    solution[first].index = -1;
    refit(first, plan.first_refit_min_iter);
    if (plan.prunes_first_fit) prune(first);
    combine_rows_by_nodes(reconstruction.data(), support_atoms.data(), solution, k, length);
    subtract(residual.data(), y, reconstruction.data(), length);

    const float residual_tolerance =
        plan.residual_stop_scales_by_dim ? eps * static_cast<float>(dim) : eps;
    const float change_tolerance = plan.change_factor * eps;
    float previous_norm = 2.0f * residual_norm;
    // A code whose residual is above twice the signal's norm, the bound the
    // loop starts from, or is not finite, comes from a pruned fit that no
    // longer describes the signal (the prune of a rank-deficient fit can leave
    // large values that cancelled): the loop ends on the code before it, the
    // empty code at first.
    const float bound = previous_norm;
    const auto kept_code = accepted_nodes.begin();
    std::fill(kept_code, kept_code + k + 1, feature_node{-1, 0.0f});
    float kept_norm = residual_norm;
    const auto out_of_bound = [&] {
        if (residual_norm <= bound) return false;
        std::copy(kept_code, kept_code + k + 1, solution);
        residual_norm = kept_norm;
        return true;
    };
    int j = 0;
    for (; j < plan.max_iterations; ++j) {
        residual_norm = norm2(residual.data(), length);
        if (plan.prints_progress)
            mexPrintf("iter = %d, Obj = %f\n", j, static_cast<double>(residual_norm));
        if (out_of_bound()) break;
        std::copy(solution, solution + k + 1, kept_code);
        kept_norm = residual_norm;
        if (residual_tolerance > residual_norm) break;
        if (change_tolerance * previous_norm > std::fabs(previous_norm - residual_norm)) break;
        previous_norm = residual_norm;

        self().select_atoms(atoms, residual.data(), new_support.data(), per_iteration);
        const int count = self().union_indices_two_sizes(
            support.data(), previous_support.data(), new_support.data(), k, per_iteration);
        // The kept atoms lead the union and keep their fitted values, unless
        // the plan restarts every candidate from its projection.
        for (int i = 0; i < count; ++i) support_atoms[i] = atoms.items[support[i]];
        for (int i = plan.restarts_kept ? 0 : k; i < count; ++i)
            solution[i] = feature_node{support[i], start_coefficient(support[i], y)};
        solution[count].index = -1;
        refit(count, plan.candidate_refit_min_iter);
        prune(count);
        if (plan.refits_kept) refit(k, plan.kept_refit_min_iter);

        combine_rows_by_nodes(reconstruction.data(), support_atoms.data(), solution, k, length);
        subtract(residual.data(), y, reconstruction.data(), length);
    }
    if (j == plan.max_iterations) {
        residual_norm = norm2(residual.data(), length);
        out_of_bound();
    }
    if (!code_is_finite(solution)) solution[0].index = -1;
}

}  // namespace sparse
