// DALM and ADM: dual methods for the L1-penalised least-squares problem.
//
// DALM iterates a dual augmented Lagrangian for a lambda of 0.01 on a dual
// vector over the signal entries, a dual slack clipped to [-1, 1] over the
// atoms and the primal coefficients, and keeps the coefficients above 1e-5
// without a refit. ADM is an alternating-direction method on the dual of
// min ||W x||_1 + ||Dx - y||^2 / (2 rho): an exact line step on the dual, a
// projection of the slack onto the weight box, a move of x along the dual
// residual, a convergence test every fifth iteration and a falling penalty mu;
// it ends with the collection and refit of ProxL12 and FISTA. TRUN runs ADM's
// iteration stage by stage (l1_truncated.hpp).
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

#include "engine/l1_proximal.hpp"
#include "engine/solver_model.hpp"
#include "host/mex_api.hpp"

namespace sparse {

namespace l1_detail {

// One float sum of a[j] * a[j] in index order from 0.
inline float sequential_sum_of_squares(const float* a, int n) {
    float s = 0.0f;
    for (int j = 0; j < n; ++j) s = s + a[j] * a[j];
    return s;
}

// One float sum of |a[j]| in index order from 0.
inline float sequential_abs_sum(const float* a, int n) {
    float s = 0.0f;
    for (int j = 0; j < n; ++j) s = s + std::fabs(a[j]);
    return s;
}

inline bool all_finite(const float* a, int n) {
    for (int j = 0; j < n; ++j)
        if (!std::isfinite(a[j])) return false;
    return true;
}

// num / den, except that a zero numerator gives 0: the ratio of two vanishing
// quantities (no gap, no dual residual) is read as nothing left to reduce.
inline float ratio_or_zero(float num, float den) { return num == 0.0f ? 0.0f : num / den; }

// DALM's exact step along its dual gradient g: sg / (lambda * sg + beta * sA)
// with sg = ||g||^2 and sA = ||D^T g||^2, the product lambda * sg in float and
// the rest in double. A zero gradient has nothing to step along: 0, not 0/0.
inline float dalm_step_length(float sg, float sA, float lambda, double beta) {
    const double den = static_cast<double>(lambda * sg) + beta * static_cast<double>(sA);
    return den != 0.0 ? static_cast<float>(static_cast<double>(sg) / den) : 0.0f;
}

// |now - before| / before in float; an unchanged value is no change, also when
// both are 0 (a solution that stays exactly zero).
inline float relative_change(float now, float before) {
    return now == before ? 0.0f : std::fabs(now - before) / before;
}

}  // namespace l1_detail

// ---- DALM ----

template <class Model>
template <class Arrays>
void model_base<Model>::dalm_arrays(const Arrays& arrays) {
    using l1_detail::slots;
    const std::size_t n = slots(n_atoms), m = slots(dim), wide = std::max(n, m);
    arrays(dual, m, 0.0f);
    arrays(x_cur, n, 0.0f);
    arrays(x_old, n, 0.0f);
    arrays(dalm_shifted, wide, 0.0f);
    arrays(dalm_step, wide, 0.0f);
    arrays(dalm_step_image, wide, 0.0f);
    arrays(solution_nodes, n + 1, feature_node{-1, 0.0f});
    arrays(dual_gradient, m, 0.0f);
    arrays(gradient_correlations, n, 0.0f);
    arrays(dual_correlations, wide, 0.0f);
    arrays(dual_slack, n, 0.0f);
    longest_code = l1_longest_code();
}

template <class Model>
void model_base<Model>::allocate_dalm_workspace() {
    dalm_arrays(array_allocator{});
    solution = solution_nodes.data();
}

template <class Model>
void model_base<Model>::free_dalm_workspace() {
    solution = nullptr;
    std::vector<feature_node>().swap(solution_nodes);
    for (std::vector<float>* v : {&dual, &x_cur, &x_old, &dalm_shifted, &dalm_step,
                                  &dalm_step_image, &dual_gradient, &gradient_correlations,
                                  &dual_correlations, &dual_slack})
        std::vector<float>().swap(*v);
}

// 1 when x > 0, else -1 (no caller).
template <class Model>
float model_base<Model>::sign(float x) {
    return static_cast<double>(x) > 0.0 ? 1.0f : -1.0f;
}

// DALM with lambda 0.01 (the block's lambda is not read). Stops when the
// relative change of ||x||_1 is at most 1e-9 after more than 100 iterations,
// or after 500. Caveat: lambda is absolute, so the code depends on the scale
// of the signal. A signal that correlates with no atom gets an empty code at
// once; a zero gradient makes no step instead of 0/0, and a solution that
// stays exactly zero counts as converged.
template <class Model>
void model_base<Model>::solve_dalm(const float* y) {
    const int n = n_atoms, m = length;
    current_lambda = 0.01f;
    eps = 1e-9f;
    max_outer_iter = 500;
    double abs_sum = 0.0;
    for (int i = 0; i < m; ++i) abs_sum += std::fabs(static_cast<double>(y[i]));
    const double beta = abs_sum / m;
    const double beta_inv = 1.0 / beta;
    iteration = 0;
    zero(dual.data(), m);
    zero(x_cur.data(), n);
    zero(dual_slack.data(), n);
    dot_rows(dual_correlations.data(), atoms.items, dual.data(), n, m);
    float l1 = 0.0f;

    if (!correlates_with_no_atom(y, gradient_correlations.data())) {
        for (;;) {
            ++iteration;
            if (verbose) mexPrintf("==== [%d] ====\n", iteration);
            copy(x_old.data(), x_cur.data(), n);
            for (int j = 0; j < n; ++j)
                dalm_shifted[j] = static_cast<float>(static_cast<double>(dual_correlations[j]) +
                                                     static_cast<double>(x_cur[j]) * beta_inv);
            for (int j = 0; j < n; ++j) {
                const float u = dalm_shifted[j];
                const float s = u > 0.0f ? 1.0f : -1.0f;
                const float a = std::fabs(u) > 1.0f ? 1.0f : std::fabs(u);
                dual_slack[j] = s * a;
            }
            for (int j = 0; j < n; ++j)
                dalm_step[j] = static_cast<float>(
                    beta * static_cast<double>(dual_correlations[j] - dual_slack[j]) +
                    static_cast<double>(x_cur[j]));
            for (int i = 0; i < m; ++i) dual_gradient[i] = current_lambda * dual[i] - y[i];
            combine_rows(dalm_step_image.data(), atoms.items, dalm_step.data(), n, m);
            add_to(dual_gradient.data(), dalm_step_image.data(), m);
            dot_rows(gradient_correlations.data(), atoms.items, dual_gradient.data(), n, m);
            const float sA = l1_detail::sequential_sum_of_squares(gradient_correlations.data(), n);
            const float sg = l1_detail::sequential_sum_of_squares(dual_gradient.data(), m);
            const float alpha = l1_detail::dalm_step_length(sg, sA, current_lambda, beta);
            for (int i = 0; i < m; ++i) dual[i] = dual[i] - alpha * dual_gradient[i];
            dot_rows(dual_correlations.data(), atoms.items, dual.data(), n, m);
            for (int j = 0; j < n; ++j)
                x_cur[j] = static_cast<float>(
                    static_cast<double>(x_cur[j]) -
                    beta * static_cast<double>(dual_slack[j] - dual_correlations[j]));

            const float prev = l1;
            l1 = l1_detail::sequential_abs_sum(x_cur.data(), n);
            const float r = l1_detail::relative_change(l1, prev);
            const bool done = eps >= r && iteration > 100;
            if (iteration >= max_outer_iter) {
                if (verbose) mexPrintf("Maximum Iterations Reached\n");
                break;
            }
            if (done) break;
        }
    }
    if (verbose) mexPrintf("==== CONVERGED ==== \n");
    K = collect_l1_code(1e-5);
}

// ---- ADM ----

template <class Model>
template <class Arrays>
void model_base<Model>::adm_arrays(const Arrays& arrays) {
    using l1_detail::slots;
    const std::size_t n = slots(n_atoms), m = slots(dim);
    for (std::vector<float>* v : {&x_cur, &x_scaled, &x_saved, &x_change, &dual_correlations,
                                  &dual_slack, &dual_residual, &step_correlations, &atom_work,
                                  &weights})
        arrays(*v, n + 1, 0.0f);
    for (std::vector<float>* v : {&dual, &group_sum, &scaled_signal, &residual})
        arrays(*v, m + 1, 0.0f);
    arrays(solution_nodes, n + 1, feature_node{-1, 0.0f});
    arrays(support_atoms, n, nullptr);
    longest_code = l1_longest_code();
}

template <class Model>
void model_base<Model>::allocate_adm_workspace() {
    adm_arrays(array_allocator{});
    solution = solution_nodes.data();
}

template <class Model>
void model_base<Model>::free_adm_workspace() {
    solution = nullptr;
    std::vector<feature_node>().swap(solution_nodes);
    std::vector<const float*>().swap(support_atoms);
    for (std::vector<float>* v : {&x_cur, &x_scaled, &x_saved, &x_change, &dual_correlations,
                                  &dual_slack, &dual_residual, &step_correlations, &atom_work,
                                  &weights, &dual, &group_sum, &scaled_signal, &residual})
        std::vector<float>().swap(*v);
}

// z_j := z_j * w_j / max(w_j, |z_j|): with unit weights a clip to [-1, 1], with
// weight 0 a zero. A zero weight and a zero z_j give 0 (not 0/0).
template <class Model>
void model_base<Model>::adm_project_dual(float* z, const float* w, int /*ignored_a*/,
                                         int /*ignored_b*/, int n) {
    for (int j = 0; j < n; ++j) {
        if (w[j] == 0.0f && z[j] == 0.0f) {
            z[j] = 0.0f;
            continue;
        }
        z[j] = (z[j] * w[j]) / max_float(w[j], std::fabs(z[j]));
    }
}

// Sets `converged` when x has stopped moving (relative change below
// 0.9 * tolerance), or when it nearly has (below 1.1 * tolerance) and both the
// relative duality gap and the dual residual ratio are below tolerance; with
// rho = 0 the primal residual must also be below tolerance * ||y||. Ratios of
// two zeros are guarded: a vanishing gap or dual residual counts as 0, and an
// iterate still at zero has no relative change to judge and does not stop.
template <class Model>
void model_base<Model>::adm_check_convergence(const float* y) {
    const int n = n_atoms, m = length;
    const float q = 0.1f;
    dual_ratio =
        l1_detail::ratio_or_zero(norm2(dual_residual.data(), n), norm2(dual_slack.data(), n));
    float primal = 0.0f;
    for (int j = 0; j < n; ++j) primal = primal + std::fabs(weights[j] * x_cur[j]);
    primal_objective = primal;
    dual_objective = dot(dual.data(), y, m);

    // residual := D x - y over the coefficients above 1e-9; returns its norm.
    const auto residual_norm_of_code = [&]() {
        int c = 0;
        for (int j = 0; j < n; ++j) {
            if (static_cast<double>(std::fabs(x_cur[j])) > 1e-9) {
                support_atoms[c] = atoms.items[j];
                solution[c].value = x_cur[j];
                ++c;
            }
        }
        combine_rows_by_nodes(residual.data(), support_atoms.data(), solution, c, m);
        subtract(residual.data(), residual.data(), y, m);
        return norm2(residual.data(), m);
    };
    if (rho > 0.0f) {
        const double r_norm = residual_norm_of_code();
        primal_objective = static_cast<float>(static_cast<double>(primal_objective) +
                                              ((0.5 / static_cast<double>(rho)) * r_norm) * r_norm);
        const double y_norm = norm2(dual.data(), m);
        dual_objective = static_cast<float>(static_cast<double>(dual_objective) -
                                            ((0.5 * static_cast<double>(rho)) * y_norm) * y_norm);
    }
    relative_gap = l1_detail::ratio_or_zero(std::fabs(dual_objective - primal_objective),
                                            std::fabs(primal_objective));
    subtract(x_change.data(), x_cur.data(), x_saved.data(), n);
    const float x_norm = norm2(x_cur.data(), n);
    const float x_rel = x_norm > 0.0f ? norm2(x_change.data(), n) / x_norm
                                      : std::numeric_limits<float>::infinity();
    if (tolerance * (1.0f - q) > x_rel) {
        converged = 1;
        return;
    }
    if (!(x_rel < tolerance * (1.0f + q) && tolerance > relative_gap && tolerance > dual_ratio))
        return;
    if (rho > 0.0f) {
        converged = 1;
        return;
    }
    const float r_norm = residual_norm_of_code();
    if (tolerance * residual_scale > r_norm) converged = 1;
}

// Lowers mu tenfold (not below 1e-8 * mu_initial) when the gap lags the dual
// residual by more than 50 times, from iteration 11 on.
template <class Model>
void model_base<Model>::adm_update_penalty(const float* y, float& mu_ref, int i) {
    float power = 0.1f;
    power = power * power;
    power = power * power;
    power = power * power;
    const float mu_min = power * mu_initial;
    if (!(relative_gap > 50.0f * dual_ratio && static_cast<double>(mu_ref) >
                                                       1.1 * static_cast<double>(mu_min) &&
          i > 10))
        return;
    mu_ref = max_float(0.1f * mu_ref, mu_min);
    rho_over_mu = rho / mu_ref;
    for (int k = 0; k < length; ++k) scaled_signal[k] = y[k] / mu_ref;
}

// ADM's iteration from the state the caller set up (x_cur, the dual and its
// correlations, the slack, mu, rho, tolerance, weights); `denominator_guard` is
// added to the dual step's denominator. Returns the index at which the loop
// ended (max_inner_iter when it ran out). Caveat: the dual correlations are
// updated step by step, never recomputed, so they drift from D^T dual.
template <class Model>
int model_base<Model>::adm_iterations(const float* y, float denominator_guard) {
    const int n = n_atoms, m = length;
    int i = 0;
    for (; i < max_inner_iter; ++i) {
        for (int j = 0; j < n; ++j) {
            x_scaled[j] = x_cur[j] / mu;
            atom_work[j] = (dual_correlations[j] - dual_slack[j]) + x_scaled[j];
        }
        int c = 0;
        for (int j = 0; j < n; ++j) {
            if (std::fabs(atom_work[j]) > 0.0f) {
                support_atoms[c] = atoms.items[j];
                solution[c].value = atom_work[j];
                ++c;
            }
        }
        combine_rows_by_nodes(group_sum.data(), support_atoms.data(), solution, c, m);
        subtract(group_sum.data(), group_sum.data(), scaled_signal.data(), m);
        if (rho > 0.0f) axpy(group_sum.data(), dual.data(), rho_over_mu, m);
        dot_rows(step_correlations.data(), atoms.items, group_sum.data(), n, m);
        float den = dot(step_correlations.data(), step_correlations.data(), n);
        if (rho > 0.0f) den = den + rho_over_mu * dot(group_sum.data(), group_sum.data(), m);
        const float alpha =
            dot(group_sum.data(), group_sum.data(), m) / (den + denominator_guard);
        subtract_scaled(dual.data(), dual.data(), group_sum.data(), alpha, m);
        subtract_scaled(dual_correlations.data(), dual_correlations.data(),
                        step_correlations.data(), alpha, n);
        add(dual_slack.data(), dual_correlations.data(), x_scaled.data(), n);
        self().adm_project_dual(dual_slack.data(), weights.data(), 0, 0, n);
        subtract(dual_residual.data(), dual_correlations.data(), dual_slack.data(), n);
        subtract(x_saved.data(), x_cur.data(), nullptr, n);
        axpy(x_cur.data(), dual_residual.data(), 1.0f * mu, n);
        // A step that is not finite (rho / mu beyond the float range) ends
        // the iteration with the last finite coefficients.
        if (!l1_detail::all_finite(x_cur.data(), n)) {
            copy(x_cur.data(), x_saved.data(), n);
            break;
        }
        if (i % 5 == 1) {
            self().adm_check_convergence(y);
            self().adm_update_penalty(y, mu, i);
        }
        if (converged) break;
    }
    return i;
}

// ADM. Writes the block's e_inner := 5e-5 for every signal (later runs of the
// call see it; the caller's e_inner has no effect here) and works to that
// tolerance. A signal that correlates with no atom gets an empty code at
// once.
template <class Model>
void model_base<Model>::solve_adm(const float* y) {
    const int n = n_atoms, m = length;
    param->e_inner = 5e-5;
    eps_inner = static_cast<float>(max_double(1e-6, param->e_inner));
    tolerance = eps_inner;
    mu = norm1(y, m) / static_cast<float>(m);
    for (int j = 0; j < n; ++j) {
        x_cur[j] = 0.0f;
        dual_correlations[j] = 0.0f;
        dual_slack[j] = 0.0f;
        x_scaled[j] = 0.0f;
        weights[j] = 1.0f;
    }
    const bool trivial = correlates_with_no_atom(y, atom_work.data());
    if (Model::adm_rho_from_signal_peak)
        rho = 0.01f / norm_inf(y, m);
    else
        rho = static_cast<float>(
            0.005 * static_cast<double>(static_cast<float>(
                        0.8 * static_cast<double>(norm_inf(atom_work.data(), n)))));
    residual_scale = norm2(y, m);

    // Skipped, the iteration would keep x at 0 and every ratio of its tests at
    // 0/0, so it would run out: the summary reports the end it would reach,
    // as ProxL12 and FISTA do.
    int end = 1000;
    if (!trivial) {
        for (int i = 0; i < m; ++i) {
            dual[i] = 0.0f;
            scaled_signal[i] = y[i] / mu;
        }
        mu_initial = mu;
        rho_over_mu = rho / mu;
        relative_gap = 0.0f;
        dual_ratio = 0.0f;
        converged = 0;
        max_inner_iter = 1000;
        end = adm_iterations(y, 1e-15f);
    }
    if (verbose || Model::adm_prints_summary) {
        mexPrintf("iter = %d\n", end);
        mexPrintf("mu = %f\n", static_cast<double>(mu));
    }
    K = collect_l1_code(1e-9);
    self().debias_refit(y);
}

}  // namespace sparse
