// ProxL12 and FISTA: accelerated proximal-gradient solvers over the
// coefficients of all atoms, and the pieces the rest of the L1 family shares
// (the accelerated loop, the collection of a code, the debiasing refit).
//
// ProxL12 minimises C * ||Dx - y||^2 + (||x||_1)^2 / 2 with C raised from a
// thousandth of its target by 1.5 per iteration; FISTA minimises
// ||y - Dx||^2 / 2 + lambda * ||x||_1 with lambda lowered from 0.8 * ||D^T y||_inf
// by 0.6 per iteration down to 0.5 % of that. Both take their step from a
// backtracking line search on L around the proximal map of their penalty, then
// keep the coefficients above 1e-9 in atom order and refit them by least
// squares. D x is the sum of x_j * d_j over the atom rows d_j.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/solver_model.hpp"
#include "host/mex_api.hpp"

namespace sparse {

namespace l1_detail {

inline std::size_t slots(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// sum of a[j] * b[j] for j < n, by groups: while j + 4 < n the four products
// are added left to right and their sum is added to the total; the rest one by
// one. The line searches' linear and quadratic terms are summed this way.
inline void grouped_step_terms(const float* grad, const float* trial, const float* at, int n,
                               float& lin, float& quad) {
    lin = 0.0f;
    quad = 0.0f;
    int j = 0;
    for (; j + 4 < n; j += 4) {
        const float d0 = trial[j] - at[j], d1 = trial[j + 1] - at[j + 1];
        const float d2 = trial[j + 2] - at[j + 2], d3 = trial[j + 3] - at[j + 3];
        lin = lin + (((grad[j] * d0 + grad[j + 1] * d1) + grad[j + 2] * d2) + grad[j + 3] * d3);
        quad = quad + (((d0 * d0 + d1 * d1) + d2 * d2) + d3 * d3);
    }
    for (; j < n; ++j) {
        const float d = trial[j] - at[j];
        lin = lin + grad[j] * d;
        quad = quad + d * d;
    }
}

}  // namespace l1_detail

// A code keeps at most 4 * dim - 9 entries (one when dim <= 2) and never more
// than there are atoms.
template <class Model>
int model_base<Model>::l1_longest_code() const {
    return std::max(0, std::min(n_atoms, std::max(max_nonzeros - 9, 1)));
}

// The workspace of ProxL12 and FISTA (FTRUN adds its truncation arrays).
template <class Model>
template <class Arrays>
void model_base<Model>::proximal_arrays(const Arrays& arrays) {
    using l1_detail::slots;
    const std::size_t n = slots(n_atoms), m = slots(dim);
    arrays(support_atoms, n, nullptr);
    arrays(solution_nodes, n + 1, feature_node{-1, 0.0f});
    arrays(residual, m + 1, 0.0f);
    for (std::vector<float>* v : {&x_old, &x_cur, &x_ext, &x_step, &x_trial, &grad, &weights,
                                  &atom_work})
        arrays(*v, n + 1, 0.0f);
    arrays(sort_scratch, n + 1, feature_node{0, 0.0f});
    arrays(step_magnitudes, n, 0.0f);
    arrays(correlations, n, 0.0f);
    arrays(shrink_ratio, n, 0.0f);
    max_outer_iter = param->n_iter;
    max_inner_iter = 200;
    backtrack = 0.6f;
    longest_code = l1_longest_code();
}

// The debiasing refit object, which holds the collected code.
template <class Model>
void model_base<Model>::plan_l1_run(memory_plan& plan) {
    plan.running += refit_bytes(l1_longest_code() + 1);
}

template <class Model>
void model_base<Model>::allocate_proximal_workspace() {
    proximal_arrays(array_allocator{});
    solution = solution_nodes.data();
}

template <class Model>
void model_base<Model>::free_proximal_workspace() {
    solution = nullptr;
    std::vector<feature_node>().swap(solution_nodes);
    std::vector<const float*>().swap(support_atoms);
    std::vector<feature_node>().swap(sort_scratch);
    for (std::vector<float>* v : {&residual, &x_old, &x_cur, &x_ext, &x_step, &x_trial, &grad,
                                  &weights, &atom_work, &step_magnitudes, &correlations,
                                  &shrink_ratio})
        std::vector<float>().swap(*v);
}

// correlations_out := D^T y (n_atoms floats). True when every correlation is
// 0 (a zero signal, or one orthogonal to every atom), or not a number: zero
// coefficients then solve every problem of the family, and the iterations
// would only divide 0 by 0.
template <class Model>
bool model_base<Model>::correlates_with_no_atom(const float* y, float* correlations_out) {
    dot_rows(correlations_out, atoms.items, y, n_atoms, length);
    return !(norm_inf(correlations_out, n_atoms) > 0.0f);
}

// solution := the entries of x_cur whose magnitude (widened to double) exceeds
// `threshold`, in atom order, the scan ending once more than max_nonzeros - 10
// are taken (so the lowest atom numbers are kept); then the terminator.
// Returns the count.
template <class Model>
int model_base<Model>::collect_l1_code(double threshold) {
    int c = 0;
    for (int j = 0; j < n_atoms; ++j) {
        if (static_cast<double>(std::fabs(x_cur[j])) > threshold) {
            solution[c] = feature_node{j, x_cur[j]};
            ++c;
            if (c > max_nonzeros - 10) break;
        }
    }
    solution[c].index = -1;
    return c;
}

// Least-squares refit of the K collected coefficients by CGLS from their
// values, tolerance the float 1e-7, with the edition's step bounds. A code of
// no entries returns at once. Reaches the refit object through the model, so
// an edition's own refit object serves it.
template <class Model>
void model_base<Model>::debias_refit(const float* y) {
    debias = 1;
    if (verbose) mexPrintf("Starting the debiasing phase...\n");
    for (int j = 0; j < K; ++j) support_atoms[j] = atoms.items[solution[j].index];
    auto conjugate_solver = self().new_refit_solver(K + 1);
    conjugate_solver.solve_least_squares(support_atoms.data(), y, solution, K, length,
                                         static_cast<double>(1e-7f),
                                         Model::debias_min_iterations,
                                         Model::debias_max_iterations);
}

// The smooth term at x_cur as a line search reports it: the squared residual
// norm, or half of it (halved, in double). Used when every trial of a search
// is rejected, so that the objective never carries the penalty twice.
template <class Model>
float model_base<Model>::loss_at_current_iterate(const float* y, bool halved) {
    int c = 0;
    for (int j = 0; j < n_atoms; ++j) {
        if (std::fabs(x_cur[j]) > 0.0f) {
            support_atoms[c] = atoms.items[j];
            atom_work[c] = x_cur[j];
            ++c;
        }
    }
    combine_rows(residual.data(), support_atoms.data(), atom_work.data(), c, length);
    subtract(residual.data(), y, residual.data(), length);
    const float loss = dot(residual.data(), residual.data(), length);
    return halved ? static_cast<float>(0.5 * static_cast<double>(loss)) : loss;
}

// The accelerated iteration shared by ProxL12, FISTA and FTRUN's stages, from
// x_cur and x_old as the caller left them; L is the line search's step, kept
// across iterations. Returns the index at which the loop ended
// (max_inner_iter when it ran out) and leaves the last objective in
// `objective`. ProxL12 and FISTA stop on a relative decrease below eps_inner
// once past min_iter; FTRUN's stages also stop on an increase past index 10.
template <class Model>
int model_base<Model>::accelerated_iterations(const float* y, proximal_penalty penalty, float& L,
                                              int min_iter) {
    const int n = n_atoms, m = length;
    float t = 1.0f, t_prev = 1.0f, f_prev = 0.0f, f_w = 0.0f;
    int i = 0;
    for (; i < max_inner_iter; ++i) {
        const float beta = (t_prev - 1.0f) / t;
        for (int j = 0; j < n; ++j) {
            x_ext[j] = x_cur[j] + beta * (x_cur[j] - x_old[j]);
            grad[j] = 0.0f;
        }
        int c = 0;
        for (int j = 0; j < n; ++j) {
            if (std::fabs(x_ext[j]) > 0.0f) {
                support_atoms[c] = atoms.items[j];
                solution[c].value = x_ext[j];
                ++c;
            }
        }
        combine_rows_by_nodes(residual.data(), support_atoms.data(), solution, c, m);
        subtract(residual.data(), residual.data(), y, m);
        dot_rows(grad.data(), atoms.items, residual.data(), n, m);
        const float loss = dot(residual.data(), residual.data(), m);

        bool stop;
        if (penalty == proximal_penalty::squared_l1) {
            const float two_C = 2.0f * C;
            for (int j = 0; j < n; ++j) grad[j] = two_C * grad[j];
            const float f_y = C * loss;
            self().prox_l12_line_search(atoms.items, y, x_ext.data(), L, f_y, f_w);
            const float l1 = norm1(x_cur.data(), n);
            f_w = static_cast<float>(static_cast<double>(f_w * target_C) +
                                     (0.5 * static_cast<double>(l1)) * static_cast<double>(l1));
            stop = f_prev - f_w < eps_inner * std::fabs(f_prev) && i > min_iter;
        } else {
            const float f_y = static_cast<float>(0.5 * static_cast<double>(loss));
            if (penalty == proximal_penalty::l1) {
                self().fista_line_search(atoms.items, y, x_ext.data(), L, f_y, f_w);
                f_w = f_w + target_lambda * norm1(x_cur.data(), n);
                stop = f_prev - f_w < eps_inner * std::fabs(f_prev) && i > min_iter;
            } else {
                self().weighted_fista_line_search(atoms.items, y, x_ext.data(), L, f_y, f_w);
                f_w = f_w + target_lambda * abs_dot(x_cur.data(), weights.data(), n);
                stop = (f_w > f_prev && i > 10) ||
                       (f_prev - f_w < eps_inner * std::fabs(f_prev) && i > min_iter);
            }
        }
        if (stop) break;

        f_prev = f_w;
        if (penalty == proximal_penalty::squared_l1) {
            C = min_float(1.5f * C, target_C);
            if (verbose) mexPrintf("Objective = %f\n", static_cast<double>(f_w));
        } else {
            if (penalty == proximal_penalty::weighted_l1 && verbose)
                mexPrintf("%f\n", static_cast<double>(f_w));
            current_lambda = max_float(0.6f * current_lambda, target_lambda);
        }
        t_prev = t;
        t = static_cast<float>(0.5 * static_cast<double>(1.0f + std::sqrt(1.0f + 4.0f * t * t)));
    }
    objective = f_w;
    return i;
}

// Up to 50 trials of the step 1/L from x_at, each shrunk by the squared-L1
// proximal map with the signs kept; L is first made 0.6 times smaller and grows
// by 1/0.6 per rejection. A trial is accepted when C * its loss is strictly
// below the quadratic model; f_out is then its plain squared residual norm.
// When all 50 are rejected x_cur stays and f_out becomes its own loss.
template <class Model>
void model_base<Model>::prox_l12_line_search(const float* const* rows, const float* y,
                                             const float* x_at, float& L, float f_y,
                                             float& f_out) {
    const int n = n_atoms, m = length;
    backtrack = 0.6f;
    L = backtrack * L;
    for (int trial = 0; trial < 50; ++trial) {
        const float s = 1.0f / L;
        for (int j = 0; j < n; ++j) x_step[j] = x_at[j] - s * grad[j];
        for (int j = 0; j < n; ++j) step_magnitudes[j] = std::fabs(x_step[j]);
        self().squared_l1_prox(n, step_magnitudes.data(), s, correlations.data());
        for (int j = 0; j < n; ++j) {
            shrink_ratio[j] =
                step_magnitudes[j] > 0.0f ? correlations[j] / step_magnitudes[j] : 1.0f;
            x_trial[j] = x_step[j] * shrink_ratio[j];
        }
        int c = 0;
        for (int j = 0; j < n; ++j) {
            if (std::fabs(x_trial[j]) > 0.0f) {
                support_atoms[c] = rows[j];
                atom_work[c] = x_trial[j];
                ++c;
            }
        }
        combine_rows(residual.data(), support_atoms.data(), atom_work.data(), c, m);
        subtract(residual.data(), residual.data(), y, m);
        const float loss = dot(residual.data(), residual.data(), m);
        const float F = static_cast<float>(static_cast<double>(C) * static_cast<double>(loss));
        float lin, quad;
        l1_detail::grouped_step_terms(grad.data(), x_trial.data(), x_at, n, lin, quad);
        const float Q = (lin + (L * quad) / 2.0f) + f_y;
        if (F < Q) {
            f_out = loss;
            for (int j = 0; j < n; ++j) {
                x_old[j] = x_cur[j];
                x_cur[j] = x_trial[j];
            }
            return;
        }
        L = L / backtrack;
    }
    f_out = loss_at_current_iterate(y, false);
}

// FISTA's line search, plain or weighted soft thresholding: up to 50 trials of
// the step 1/L from x_at; L is first divided by 1.5 and grows by 1.5 per
// rejection. A trial is accepted when half its squared residual norm is
// strictly below the quadratic model; f_out is then that half. When all 50 are
// rejected x_cur stays and f_out becomes half its own squared residual norm.
template <class Model>
void model_base<Model>::soft_threshold_line_search(const float* const* rows, const float* y,
                                                   const float* x_at, float& L, float f_y,
                                                   float& f_out, bool weighted) {
    const int n = n_atoms, m = length;
    growth_factor = 1.5f;
    L = L / growth_factor;
    for (int trial = 0; trial < 50; ++trial) {
        const float s = 1.0f / L;
        for (int j = 0; j < n; ++j) x_step[j] = x_at[j] - s * grad[j];
        if (weighted)
            self().weighted_soft_threshold(n, x_step.data(), current_lambda / L, x_trial.data());
        else
            self().soft_threshold(n, x_step.data(), current_lambda / L, x_trial.data());
        int c = 0;
        for (int j = 0; j < n; ++j) {
            if (std::fabs(x_trial[j]) > 0.0f) {
                support_atoms[c] = rows[j];
                atom_work[c] = x_trial[j];
                ++c;
            }
        }
        combine_rows(residual.data(), support_atoms.data(), atom_work.data(), c, m);
        subtract(residual.data(), y, residual.data(), m);
        const float loss = dot(residual.data(), residual.data(), m);
        const float F = static_cast<float>(0.5 * static_cast<double>(loss));
        float lin, quad;
        l1_detail::grouped_step_terms(grad.data(), x_trial.data(), x_at, n, lin, quad);
        const float Q = (lin + (L / 2.0f) * quad) + f_y;
        if (F < Q) {
            f_out = F;
            for (int j = 0; j < n; ++j) {
                x_old[j] = x_cur[j];
                x_cur[j] = x_trial[j];
            }
            return;
        }
        L = L * growth_factor;
    }
    f_out = loss_at_current_iterate(y, true);
}

template <class Model>
void model_base<Model>::fista_line_search(const float* const* rows, const float* y,
                                          const float* x_at, float& L, float f_y, float& f_out) {
    soft_threshold_line_search(rows, y, x_at, L, f_y, f_out, false);
}

// As fista_line_search with weighted_soft_threshold (the FTRUN stages).
template <class Model>
void model_base<Model>::weighted_fista_line_search(const float* const* rows, const float* y,
                                                   const float* x_at, float& L, float f_y,
                                                   float& f_out) {
    soft_threshold_line_search(rows, y, x_at, L, f_y, f_out, true);
}

// ProxL12. Writes the block's C := 10000 / dim for every signal (later runs of
// the call see it; the caller's C is not read). Runs at least 52 iterations
// unless it reaches 1000. A signal that correlates with no atom gets an empty
// code at once; its iteration line reports max_inner_iter, the end the loop
// reaches there (every trial equals its start point, so the objective never
// moves off 0 and the decrease test never holds).
template <class Model>
int model_base<Model>::solve_prox_l12(const float* y) {
    param->C = 10000.0 / dim;
    step = static_cast<float>((0.1 * dim) * param->C);
    target_C = static_cast<float>(param->C);
    eps_inner = static_cast<float>(max_double(1e-7, param->e_inner));
    zero(x_cur.data(), n_atoms);
    zero(x_old.data(), n_atoms);
    max_inner_iter = 1000;
    C = static_cast<float>(0.001 * static_cast<double>(target_C));

    int end = max_inner_iter;
    if (correlates_with_no_atom(y, atom_work.data()))
        objective = 0.0f;
    else
        end = accelerated_iterations(y, proximal_penalty::squared_l1, step, 50);
    if (verbose) mexPrintf("iter = %d\n", end);
    K = collect_l1_code(1e-9);
    self().debias_refit(y);
    return 0;
}

// FISTA. Neither the block's lambda nor its C is read. May stop from its third
// iteration on, while lambda is still above its target. A signal that
// correlates with no atom gets an empty code at once and, like ProxL12,
// reports the 1000 iterations its loop would run out at.
template <class Model>
int model_base<Model>::solve_fista(const float* y) {
    float L = 1.0f;
    backtrack = 0.6f;
    dot_rows(atom_work.data(), atoms.items, y, n_atoms, length);
    const float peak = norm_inf(atom_work.data(), n_atoms);
    const float lambda0 = static_cast<float>(0.8 * static_cast<double>(peak));
    target_lambda = static_cast<float>(0.005 * static_cast<double>(lambda0));
    current_lambda = lambda0;
    eps_inner = static_cast<float>(max_double(1e-7, param->e_inner));
    zero(x_cur.data(), n_atoms);
    zero(x_old.data(), n_atoms);
    max_inner_iter = 1000;

    int end = max_inner_iter;
    if (!(peak > 0.0f))
        objective = 0.0f;
    else
        end = accelerated_iterations(y, proximal_penalty::l1, L, 1);
    if (verbose || Model::fista_prints_iterations) mexPrintf("iter = %d\n", end);
    K = collect_l1_code(1e-9);
    self().debias_refit(y);
    return 0;
}

// A FISTA start state (no caller): the final lambda in `step`, zero iterates.
template <class Model>
int model_base<Model>::init_fista_state(const float* y) {
    backtrack = 0.6f;
    dot_rows(atom_work.data(), atoms.items, y, n_atoms, length);
    const float lambda0 =
        static_cast<float>(0.8 * static_cast<double>(norm_inf(atom_work.data(), n_atoms)));
    step = static_cast<float>(0.005 * static_cast<double>(lambda0));
    zero(x_cur.data(), n_atoms);
    zero(x_old.data(), n_atoms);
    zero(x_ext.data(), n_atoms);
    max_inner_iter = 1000;
    return 0;
}

}  // namespace sparse
