// TRUN and FTRUN: truncated weighted L1 in stages.
//
// Each stage solves a weighted L1 problem over all atoms from the coefficients
// the last stage left (TRUN with ADM's iteration, FTRUN with a weighted
// FISTA); between stages the truncation rule sorts the magnitudes, finds the
// first gap above a threshold and gives weight 0 to the coefficients strictly
// above the smallest magnitude past that gap, weight 1 to the rest. At most
// nine stages; the code is the coefficients above 1e-9 in atom order, without
// a refit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/l1_dual.hpp"
#include "engine/l1_proximal.hpp"
#include "engine/solver_model.hpp"
#include "host/mex_api.hpp"

namespace sparse {

namespace l1_detail {

template <class Base>
void free_truncation_arrays(Base& model) {
    std::vector<feature_node>().swap(model.magnitude_nodes);
    std::vector<int>().swap(model.gap_list);
    std::vector<float>().swap(model.gaps);
    std::vector<float>().swap(model.new_weights);
}

}  // namespace l1_detail

// The arrays of the truncation rule; gap_list has room for its terminator
// also when there are no atoms.
template <class Model>
template <class Arrays>
void model_base<Model>::truncation_arrays(const Arrays& arrays) {
    const std::size_t n = l1_detail::slots(n_atoms);
    arrays(magnitude_nodes, n, feature_node{0, 0.0f});
    arrays(gap_list, n + 1, -1);
    arrays(gaps, n, 0.0f);
    arrays(new_weights, n, 0.0f);
}

template <class Model>
void model_base<Model>::allocate_trun_workspace() {
    allocate_adm_workspace();
    truncation_arrays(array_allocator{});
}

template <class Model>
void model_base<Model>::free_trun_workspace() {
    free_adm_workspace();
    l1_detail::free_truncation_arrays(*this);
}

template <class Model>
void model_base<Model>::allocate_ftrun_workspace() {
    allocate_proximal_workspace();
    truncation_arrays(array_allocator{});
}

template <class Model>
void model_base<Model>::free_ftrun_workspace() {
    free_proximal_workspace();
    l1_detail::free_truncation_arrays(*this);
}

// The truncation rule after stage k (1-based): tau := 6 * ||x||_inf / dim /
// min(k, 6); the first gap between consecutive sorted magnitudes above tau
// sets truncation_value to the magnitude just above it (no such gap keeps
// `value`); new_weights := 0 where |x_j| > truncation_value, else 1. Only the
// sorted values are read, so the sort need not be stable.
template <class Model>
void model_base<Model>::update_truncation_weights(const float* x, int k, float value,
                                                  float /*ignored_a*/, float /*ignored_b*/) {
    const int n = n_atoms;
    for (int i = 0; i < n; ++i) magnitude_nodes[i] = feature_node{i, std::fabs(x[i])};
    std::sort(magnitude_nodes.begin(), magnitude_nodes.begin() + std::max(n, 0),
              [](const feature_node& a, const feature_node& b) { return a.value < b.value; });
    for (int i = 0; i < n - 1; ++i) gaps[i] = magnitude_nodes[i + 1].value - magnitude_nodes[i].value;
    const float tau = ((6.0f * norm_inf(x, n)) / static_cast<float>(dim)) /
                      static_cast<float>(min_int(k, 6));
    int listed = 0;
    for (int j = 0; j < n - 1; ++j)
        if (gaps[j] > tau) gap_list[listed++] = j;
    gap_list[listed] = -1;
    truncation_value = listed == 0 ? value : magnitude_nodes[gap_list[0] + 1].value;
    for (int j = 0; j < n; ++j) new_weights[j] = std::fabs(x[j]) > truncation_value ? 0.0f : 1.0f;
}

// One TRUN stage: mu from the signal, rho := 0.01 / ||y||_inf afresh (dividing
// the last stage's rho once more would shrink it as ||y||_inf^-k and make the
// codes hang on the signal's scale: empty codes, even flipped signs), the dual
// and its correlations cleared together, the slack and x carried over, then
// ADM's iteration at this stage's tolerance and weights. A step that leaves
// the float range ends the stage with the last finite coefficients.
template <class Model>
void model_base<Model>::weighted_adm_inner_solve(const float* y) {
    const int n = n_atoms, m = length;
    mu = norm1(y, m) / static_cast<float>(m);
    rho = 0.01f / norm_inf(y, m);
    for (int i = 0; i < m; ++i) {
        dual[i] = 0.0f;
        scaled_signal[i] = y[i] / mu;
    }
    zero(dual_correlations.data(), n);
    mu_initial = mu;
    rho_over_mu = rho / mu;
    relative_gap = 0.0f;
    dual_ratio = 0.0f;
    converged = 0;
    max_inner_iter = 1000;
    const int end = adm_iterations(y, 1e-10f);
    if (verbose) {
        mexPrintf("iter = %d\n", end);
        mexPrintf("mu = %f\n", static_cast<double>(mu));
    }
}

// TRUN. Writes the block's e_inner := 0.001 for every signal (later runs of
// the call see it; the caller's e_inner has no effect here). Stage tolerances
// 0.1, then 0.01, and 0.001 in the last of min(n_iter, 9) stages. K is left as
// it was. A signal that correlates with no atom gets an empty code at once.
template <class Model>
void model_base<Model>::solve_trun(const float* y) {
    const int n = n_atoms;
    param->e_inner = 0.001;
    eps_inner = static_cast<float>(max_double(1e-6, param->e_inner));
    tolerance = eps_inner;
    for (int j = 0; j < n; ++j) {
        x_cur[j] = 0.0f;
        dual_correlations[j] = 0.0f;
        dual_slack[j] = 0.0f;
        x_scaled[j] = 0.0f;
        weights[j] = 1.0f;
    }
    truncation_value = 1000000.0f;
    max_outer_iter = min_int(param->n_iter, 9);
    residual_scale = norm2(y, length);
    if (!correlates_with_no_atom(y, atom_work.data())) {
        const int stages = max_outer_iter;
        for (int s = 0; s < stages; ++s) {
            tolerance = s == 0 ? 0.1f : (s == stages - 1 ? eps_inner : 0.01f);
            self().weighted_adm_inner_solve(y);
            self().update_truncation_weights(x_cur.data(), s + 1, truncation_value, 0.001f, 0.0f);
            copy(weights.data(), new_weights.data(), n);
        }
    }
    collect_l1_code(1e-9);
}

// One FTRUN stage s (0-based): a fresh weighted FISTA (t, L, lambda from
// D^T y) from the x the last stage left; at least 51 iterations, 501 in the
// last stage, and it also stops on an increase of the objective past index 10.
template <class Model>
int model_base<Model>::weighted_fista_inner_solve(const float* y, int s) {
    float L = 1.0f;
    backtrack = 0.6f;
    dot_rows(atom_work.data(), atoms.items, y, n_atoms, length);
    const float lambda0 =
        static_cast<float>(0.8 * static_cast<double>(norm_inf(atom_work.data(), n_atoms)));
    target_lambda = static_cast<float>(0.005 * static_cast<double>(lambda0));
    current_lambda = lambda0;
    max_inner_iter = 1000;
    const int min_iter = s == max_outer_iter - 1 ? 500 : 50;
    verbose = 0;
    const int end = accelerated_iterations(y, proximal_penalty::weighted_l1, L, min_iter);
    if (verbose) mexPrintf("iter = %d\n", end);
    return 0;
}

// FTRUN. Writes the block's e_inner := 0.001 for every signal, as TRUN does,
// and stops every stage on that relative decrease. K is left as it was. A
// signal that correlates with no atom gets an empty code at once.
template <class Model>
void model_base<Model>::solve_ftrun(const float* y) {
    const int n = n_atoms;
    param->e_inner = 0.001;
    eps_inner = static_cast<float>(max_double(1e-7, param->e_inner));
    for (int j = 0; j < n; ++j) {
        x_cur[j] = 0.0f;
        x_old[j] = 0.0f;
        weights[j] = 1.0f;
    }
    truncation_value = 1000000.0f;
    max_outer_iter = min_int(param->n_iter, 9);
    if (!correlates_with_no_atom(y, atom_work.data())) {
        const int stages = max_outer_iter;
        for (int s = 0; s < stages; ++s) {
            self().weighted_fista_inner_solve(y, s);
            self().update_truncation_weights(x_cur.data(), s + 1, truncation_value, 0.001f, 0.0f);
            copy(weights.data(), new_weights.data(), n);
        }
    }
    collect_l1_code(1e-9);
}

}  // namespace sparse
