// IHT and OMPR: K-sparse solvers that share one workspace.
//
// IHT (iterative hard thresholding) takes gradient steps x + mu * D r on
// ||y - D x||^2 with a step mu that never grows (the smallest
// ||g_S||^2 / ||D_S g_S||^2 seen so far, at most 1e5), keeps the K largest
// magnitudes, and from its third iteration tries a two-stage over-relaxation
// of its last three iterates, taken only when it lowers the residual energy;
// while the support still changes and the step is large against the observed
// curvature it repeats the over-relaxation (a few passes at most).
//
// OMPR grows a support by L = max(1, K/6) atoms an iteration: it accumulates a
// score z += x + 0.5 * D r over the whole call, adds the L atoms of largest
// |z| outside the support and refits every coefficient of the support by
// CGLS. Its support is not bounded by K: the stop tests end it, and a support
// above 4 * dim ends the call.
//
// Where fewer than K (or L) atoms have a nonzero score the top-K selection
// pads with atom 0 (repeats the run merges later).
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <ctime>

#include "engine/conjugate_gradient_solver.hpp"
#include "engine/solver_model.hpp"

namespace sparse {

namespace hard_thresholding_detail {

constexpr int max_iterations = 500;
// Passes of IHT's support-change loop per iteration. The loop has no bound of
// its own; passes beyond the third are rare.
constexpr int max_change_passes = 10;

inline std::size_t count_of(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

}  // namespace hard_thresholding_detail

// OMPR's L: K/6 atoms an iteration, at least one for any K >= 1.
template <class Model>
int model_base<Model>::ompr_batch() const {
    return K > 0 ? std::max(1, K / 6) : 0;
}

// OMPR's union, the code it returns and its refit hold a support that passed
// the 4 * dim test (at most min(n_atoms, 4 * dim) atoms) plus the L added.
template <class Model>
int model_base<Model>::ompr_longest_code() const {
    const long long bound = static_cast<long long>(std::min(std::max(n_atoms, 0), max_nonzeros)) +
                            ompr_batch();
    return bound > INT_MAX ? INT_MAX : static_cast<int>(bound);
}

// Sized for both solvers: IHT's K thresholded nodes (K may exceed n_atoms),
// its supports over n_atoms, and OMPR's union.
template <class Model>
template <class Arrays>
void model_base<Model>::iht_arrays(const Arrays& arrays, bool ompr) {
    using hard_thresholding_detail::count_of;
    const std::size_t atom_count = count_of(n_atoms);
    const std::size_t signal_slots = count_of(dim) + 1;
    const std::size_t slots = std::max({count_of(K), atom_count, count_of(ompr_longest_code())});

    arrays(solution_nodes, slots + 1, feature_node{-1, 0.0f});
    arrays(accepted_nodes, count_of(K) + 1, feature_node{-1, 0.0f});
    arrays(support_atoms, slots, nullptr);
    for (std::vector<int>* list : {&support, &previous_support, &new_support})
        arrays(*list, slots + 1, -1);
    for (std::vector<float>* v : {&coefficients, &previous_coefficients, &older_coefficients,
                                  &relaxed_coefficients, &candidate_coefficients,
                                  &residual_correlations})
        arrays(*v, atom_count, 0.0f);
    for (std::vector<float>* v : {&residual, &fit, &previous_fit, &older_fit, &relaxed_fit,
                                  &candidate_fit, &relaxed_residual, &candidate_residual,
                                  &fit_difference, &step_image})
        arrays(*v, signal_slots, 0.0f);
    longest_code = ompr ? ompr_longest_code() : (K > 0 ? K : 0);
}

// IHT: the top-K heap of its thresholding and the two marks of a support
// change. OMPR: its refit object, the exclusion marks and the heap of L.
template <class Model>
void model_base<Model>::plan_hard_thresholding_run(memory_plan& plan, bool ompr) {
    const double atom_count = std::max(n_atoms, 0);
    if (ompr) {
        plan.running += refit_bytes(ompr_longest_code());
        plan.run<int>(atom_count);
        plan.run<heap_entry>(static_cast<double>(ompr_batch()) + 1);
    } else {
        plan.run<heap_entry>(static_cast<double>(std::max(K, 0)) + 1);
        plan.run<int>(2 * atom_count);
    }
}

template <class Model>
void model_base<Model>::allocate_iht_workspace() {
    iht_arrays(array_allocator{}, false);
    solution = solution_nodes.data();
}

template <class Model>
void model_base<Model>::allocate_ompr_workspace() {
    iht_arrays(array_allocator{}, true);
    solution = solution_nodes.data();
}

template <class Model>
void model_base<Model>::free_iht_workspace() {
    solution = nullptr;
    std::vector<feature_node>().swap(solution_nodes);
    std::vector<feature_node>().swap(accepted_nodes);
    std::vector<const float*>().swap(support_atoms);
    for (std::vector<int>* list : {&support, &previous_support, &new_support})
        std::vector<int>().swap(*list);
    for (std::vector<float>* v : {&coefficients, &previous_coefficients, &older_coefficients,
                                  &relaxed_coefficients, &candidate_coefficients,
                                  &residual_correlations, &residual, &fit, &previous_fit,
                                  &older_fit, &relaxed_fit, &candidate_fit, &relaxed_residual,
                                  &candidate_residual, &fit_difference, &step_image})
        std::vector<float>().swap(*v);
}

// Keeps the K largest magnitudes of v (n_atoms floats): new_support and the K
// solution nodes name them in heap order, support_atoms their rows, and v is
// cleared everywhere else.
template <class Model>
void model_base<Model>::iht_threshold(float* v) {
    const int k = std::max(K, 0);
    self().top_k_indices(v, new_support.data(), k, n_atoms);
    for (int i = 0; i < k; ++i) {
        const int a = new_support[i];
        solution[i] = feature_node{a, v[a]};
        support_atoms[i] = atoms.items[a];
    }
    solution[k].index = -1;
    zero(v, n_atoms);
    for (int i = 0; i < k; ++i) v[solution[i].index] = solution[i].value;
}

// ||x - x_prev||^2 / ||fit - fit_prev||^2, each a plain float sum in index order.
template <class Model>
float model_base<Model>::iht_curvature() {
    float coefficient_change = 0.0f;
    for (int i = 0; i < n_atoms; ++i) {
        const float d = coefficients[i] - previous_coefficients[i];
        coefficient_change = coefficient_change + d * d;
    }
    float fit_change = 0.0f;
    for (int i = 0; i < dim; ++i) {
        const float d = fit[i] - previous_fit[i];
        fit_change = fit_change + d * d;
    }
    return coefficient_change / fit_change;
}

// Over-relaxation of the last three iterates, thresholded to K. A candidate
// that lowers the residual energy (ratio strictly below 1) becomes the
// iterate; with `partial` its residual and fit are handed on even when it is
// rejected. Returns false, changing nothing, when a relaxation weight would
// be 0/0 or not finite (fits that no longer move, as with eps = 0).
template <class Model>
bool model_base<Model>::iht_over_relax(const float* y, bool partial) {
    const int k = std::max(K, 0);
    float* fd = fit_difference.data();
    subtract(fd, fit.data(), previous_fit.data(), length);
    const float alpha1 = dot(fd, residual.data(), length) / dot(fd, fd, length);
    if (!std::isfinite(alpha1)) return false;
    subtract(relaxed_coefficients.data(), coefficients.data(), previous_coefficients.data(),
             n_atoms);
    scale_add(relaxed_coefficients.data(), coefficients.data(), alpha1, n_atoms);
    scale(relaxed_fit.data(), fit.data(), static_cast<double>(1.0f + alpha1), length);
    subtract_scaled(relaxed_fit.data(), relaxed_fit.data(), previous_fit.data(), alpha1, length);
    subtract(relaxed_residual.data(), y, relaxed_fit.data(), length);

    subtract(fd, relaxed_fit.data(), older_fit.data(), length);
    const float alpha2 = dot(fd, relaxed_residual.data(), length) / dot(fd, fd, length);
    if (!std::isfinite(alpha2)) return false;
    subtract(candidate_coefficients.data(), relaxed_coefficients.data(),
             older_coefficients.data(), n_atoms);
    scale_add(candidate_coefficients.data(), relaxed_coefficients.data(), alpha2, n_atoms);
    iht_threshold(candidate_coefficients.data());
    combine_rows_by_nodes(candidate_fit.data(), support_atoms.data(), solution, k, length);
    subtract(candidate_residual.data(), y, candidate_fit.data(), length);

    const float energy_ratio = dot(candidate_residual.data(), candidate_residual.data(), length) /
                               dot(residual.data(), residual.data(), length);
    const bool accepted = energy_ratio < 1.0f;
    if (accepted) {
        copy(coefficients.data(), candidate_coefficients.data(), n_atoms);
        std::copy(solution, solution + k + 1, accepted_nodes.begin());
    }
    if (accepted || partial) {
        copy(residual.data(), candidate_residual.data(), length);
        copy(fit.data(), candidate_fit.data(), length);
    }
    return true;
}

// Caveats: the code is the last accepted iterate's K nodes (a rejected
// candidate never reaches it); a zero signal or K <= 0 gives an empty code at
// once, and a code with an Inf or NaN value (Inf/NaN input) is left empty.
template <class Model>
void model_base<Model>::solve_iht(const float* y) {
    start_clock = std::clock();
    const int k = std::max(K, 0);
    double mu = 100000.0;
    residual_norm = norm2(y, length);
    float previous_norm = 2.0f * residual_norm;
    copy(residual.data(), y, length);
    for (std::vector<float>* v : {&fit, &previous_fit, &older_fit}) zero(v->data(), length);
    for (std::vector<float>* v : {&coefficients, &previous_coefficients, &older_coefficients})
        zero(v->data(), n_atoms);
    solution[0] = feature_node{-1, 0.0f};
    accepted_nodes[0] = feature_node{-1, 0.0f};
    if (residual_norm == 0.0f || k == 0) return;

    const float residual_tolerance = eps * static_cast<float>(dim);
    float* g = residual_correlations.data();
    for (int j = 1; j <= hard_thresholding_detail::max_iterations; ++j) {
        if (j > 1) copy(older_coefficients.data(), previous_coefficients.data(), n_atoms);
        copy(previous_coefficients.data(), coefficients.data(), n_atoms);
        int s = self().support_indices(coefficients.data(), previous_support.data(), n_atoms);
        if (s > max_nonzeros) break;
        dot_rows(g, atoms.items, residual.data(), n_atoms, length);
        if (s == 0) {
            self().top_k_indices(g, previous_support.data(), k, n_atoms);
            s = k;
        }

        // Step size from the correlations on the current support.
        for (int i = 0; i < s; ++i) {
            const int a = previous_support[i];
            support_atoms[i] = atoms.items[a];
            solution[i] = feature_node{a, g[a]};
        }
        solution[s].index = -1;
        combine_rows_by_nodes(step_image.data(), support_atoms.data(), solution, s, length);
        const float step_energy = node_dot(solution, solution, s);
        const float image_energy = dot(step_image.data(), step_image.data(), length);
        mu = min_double(static_cast<double>(step_energy / image_energy), mu);

        copy(coefficients.data(), previous_coefficients.data(), n_atoms);
        axpy(coefficients.data(), g, static_cast<float>(mu), n_atoms);
        iht_threshold(coefficients.data());
        std::copy(solution, solution + k + 1, accepted_nodes.begin());
        if (j > 1) copy(older_fit.data(), previous_fit.data(), length);
        copy(previous_fit.data(), fit.data(), length);
        combine_rows_by_nodes(fit.data(), support_atoms.data(), solution, k, length);
        subtract(residual.data(), y, fit.data(), length);

        if (j > 2) iht_over_relax(y, false);
        s = self().support_indices(coefficients.data(), support.data(), n_atoms);
        if (s > max_nonzeros) break;
        float omega = iht_curvature();
        int changes = self().support_changes(new_support.data(), support.data(),
                                             previous_support.data(), n_atoms);
        for (int pass = 0; pass < hard_thresholding_detail::max_change_passes &&
                           mu >= 1.5 * static_cast<double>(omega) && changes > 0 && s > 0;
             ++pass) {
            if (!iht_over_relax(y, true)) break;
            omega = iht_curvature();
            s = self().support_indices(coefficients.data(), support.data(), n_atoms);
            changes = self().support_changes(new_support.data(), support.data(),
                                             previous_support.data(), n_atoms);
        }
        if (s > max_nonzeros) break;

        residual_norm = norm2(residual.data(), length);
        if (residual_tolerance > residual_norm) break;
        if (eps * previous_norm > std::fabs(previous_norm - residual_norm)) break;
        previous_norm = residual_norm;
    }
    std::copy(accepted_nodes.begin(), accepted_nodes.end(), solution);
    if (!code_is_finite(solution)) solution[0].index = -1;
}

// Caveats: the code pairs every atom of the support with its own coefficient;
// a zero signal gives an empty code at once, K <= 0 an empty code, and a code
// with an Inf or NaN value (Inf/NaN input) is left empty.
template <class Model>
void model_base<Model>::solve_ompr(const float* y) {
    start_clock = std::clock();
    residual_norm = norm2(y, length);
    float previous_norm = 2.0f * residual_norm;
    float* x = previous_coefficients.data();
    float* z = coefficients.data();
    float* r = candidate_residual.data();
    float* g = residual_correlations.data();
    zero(x, n_atoms);
    zero(z, n_atoms);
    conjugate_gradient_solver conjugate_solver = self().new_refit_solver(ompr_longest_code());
    solution[0] = feature_node{-1, 0.0f};
    const int batch = ompr_batch();
    support[0] = previous_support[0] = new_support[0] = -1;
    if (residual_norm == 0.0f) return;

    const float residual_tolerance = eps * static_cast<float>(dim);
    float first_norm = 0.0f;
    for (int j = 1; j <= hard_thresholding_detail::max_iterations; ++j) {
        const int s = self().support_indices(x, support.data(), n_atoms);
        if (s > max_nonzeros) break;
        // The code stands for x: each support atom with its own coefficient.
        for (int i = 0; i < s; ++i) {
            support_atoms[i] = atoms.items[support[i]];
            solution[i] = feature_node{support[i], x[support[i]]};
        }
        solution[s].index = -1;
        if (s == 0) {
            copy(r, y, length);
        } else {
            combine_rows_by_nodes(r, support_atoms.data(), solution, s, length);
            subtract(r, y, r, length);
        }
        residual_norm = norm2(r, length);
        if (j == 1) first_norm = residual_norm;
        if (residual_tolerance > residual_norm) break;
        if (0.0001 * static_cast<double>(first_norm) >
            static_cast<double>(std::fabs(previous_norm - residual_norm)))
            break;
        previous_norm = residual_norm;

        dot_rows(g, atoms.items, r, n_atoms, length);
        add_axpy(z, x, g, 0.5f, n_atoms);
        self().top_k_indices_excluding(z, new_support.data(), support.data(), batch, s, n_atoms);
        const int n = self().union_indices_two_sizes(previous_support.data(), support.data(),
                                                     new_support.data(), s, batch);
        for (int i = 0; i < n; ++i) {
            const int a = previous_support[i];
            support_atoms[i] = atoms.items[a];
            solution[i] = feature_node{a, x[a]};
        }
        solution[n].index = -1;
        conjugate_solver.solve_least_squares(support_atoms.data(), y, solution, n, length,
                                             static_cast<double>(eps), 4, 1000);
        zero(x, n_atoms);
        for (int i = 0; i < n; ++i) x[solution[i].index] = solution[i].value;
    }
    if (!code_is_finite(solution)) solution[0].index = -1;
}

}  // namespace sparse
