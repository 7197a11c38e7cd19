// Inner solvers of the group pursuits, their backtracking line searches and
// the block kernels they share.
//
// group_prox_inner_solve minimises F(x) = C ||y - D_S x||^2 + (1/2)(sum_g ||x_g||)^2
// over n groups of B = group_size coefficients (a squared group-L1 penalty);
// gradient_inner_solve minimises (1/2) ||y - D_S x||^2 with all n*B atoms as
// one block. Both are accelerated proximal-gradient iterations warm-started
// from the node values. A line-search trial never recomputes D_S x: the
// solver stores the image in signal space of each group of the extrapolated
// point and of the gradient, and a trial's reconstruction combines them.
//
// Sums run in fixed orders (the codes depend on them): "product order" is
// combine_rows' order, blocks of four atoms summed ((p0 + p1) + p2) + p3 and
// added while more than four remain, then one by one.
//
// A line search that rejects every trial, or stalls (F or Q not finite, a
// trial that can no longer move, L about to overflow), leaves the iterates,
// the residual and L as they were before it and ends the inner solve: further
// iterations would only repeat it at a larger L.
#pragma once

#include <cmath>

#include "engine/shrinkage.hpp"
#include "engine/solver_model.hpp"
#include "host/mex_api.hpp"

namespace sparse {

namespace group_detail {

// Sum of squares into a double: each block of four (while more than four
// remain) summed in float ((r0^2 + r1^2) + r2^2) + r3^2 and widened, then each
// remaining square widened and added.
inline double blocked_square_sum(const float* v, int n) {
    double sq = 0.0;
    int j = 0;
    for (; n - j > 4; j += 4) {
        const float block =
            ((v[j] * v[j] + v[j + 1] * v[j + 1]) + v[j + 2] * v[j + 2]) + v[j + 3] * v[j + 3];
        sq += static_cast<double>(block);
    }
    for (; j < n; ++j) sq += static_cast<double>(v[j] * v[j]);
    return sq;
}

// lin = sum g_i d_i and quad = sum d_i^2 in float, with d_i = a[i] - b[i]
// (b null: d_i = a[i]); each block of four products is summed in order and
// added, then the remaining products one by one.
inline void step_products(const float* g, const float* a, const float* b, int m, float& lin,
                          float& quad) {
    const auto d = [&](int i) { return b != nullptr ? a[i] - b[i] : a[i]; };
    lin = 0.0f;
    quad = 0.0f;
    int i = 0;
    for (; m - i > 4; i += 4) {
        const float d0 = d(i), d1 = d(i + 1), d2 = d(i + 2), d3 = d(i + 3);
        lin = lin + (((g[i] * d0 + g[i + 1] * d1) + g[i + 2] * d2) + g[i + 3] * d3);
        quad = quad + (((d0 * d0 + d1 * d1) + d2 * d2) + d3 * d3);
    }
    for (; i < m; ++i) {
        const float di = d(i);
        lin = lin + g[i] * di;
        quad = quad + di * di;
    }
}

// The momentum update t := (1 + sqrt(1 + 4 t^2)) / 2: the root in float, the
// halving in double.
inline float next_momentum(float t) {
    const float root = std::sqrt(1.0f + (4.0f * t) * t);
    return static_cast<float>(0.5 * static_cast<double>(1.0f + root));
}

// x_ext := x_cur + beta (x_cur - x_old), beta = (t_prev - 1) / t.
inline void extrapolate(float* x_ext, const float* x_cur, const float* x_old, float t_prev,
                        float t, int m) {
    const float beta = (t_prev - 1.0f) / t;
    for (int i = 0; i < m; ++i) x_ext[i] = x_cur[i] + beta * (x_cur[i] - x_old[i]);
}

// Node values := x for the nodes before the first index -1, positions below m
// only (a node beyond the solved groups keeps its value).
inline void write_back(feature_node* nodes, const float* x, int m) {
    for (int i = 0; i < m && nodes[i].index != -1; ++i) nodes[i].value = x[i];
}

}  // namespace group_detail

// ---- block kernels ----

// Leaves the images of the n groups of x in group_images, y - D_S x in
// group_sum and g = D_S^T (y - D_S x); returns ||y - D_S x||^2 (float dot).
template <class Model>
float model_base<Model>::group_loss_and_gradient(const float* const* rows, const float* y,
                                                 float* g, const float* x, int n) {
    const int B = group_size;
    float* sum = group_sum.data();
    zero(sum, dim);
    for (int k = 0; k < n; ++k) {
        combine_rows(group_images[k], rows + k * B, x + k * B, B, dim);
        add_to(sum, group_images[k], dim);
    }
    subtract(sum, y, sum, dim);
    const float loss = dot(sum, sum, dim);
    dot_rows(g, rows, sum, n * B, dim);
    return loss;
}

// As group_loss_and_gradient with one block of n*B atoms (group_images[0]).
template <class Model>
float model_base<Model>::loss_and_gradient(const float* const* rows, const float* y, float* g,
                                           const float* x, int n) {
    const int m = n * group_size;
    float* sum = group_sum.data();
    combine_rows(group_images[0], rows, x, m, dim);
    zero(sum, dim);
    add_to(sum, group_images[0], dim);
    subtract(sum, y, sum, dim);
    const float loss = dot(sum, sum, dim);
    dot_rows(g, rows, sum, m, dim);
    return loss;
}

template <class Model>
void model_base<Model>::group_gradient_images(const float* const* rows, const float* v, int n) {
    const int B = group_size;
    for (int k = 0; k < n; ++k) combine_rows(gradient_images[k], rows + k * B, v + k * B, B, dim);
}

template <class Model>
void model_base<Model>::gradient_image(const float* const* rows, const float* v, int n) {
    combine_rows(gradient_images[0], rows, v, n * group_size, dim);
}

// trial_images[g] := group_images[g] - float(s * gradient_images[g]), the
// product in double.
template <class Model>
void model_base<Model>::group_trial_reconstructions(double s, int n) {
    for (int k = 0; k < n; ++k)
        subtract_scaled_in_double(trial_images[k], group_images[k], gradient_images[k], s, dim);
}

template <class Model>
void model_base<Model>::trial_reconstruction(double s) {
    group_trial_reconstructions(s, 1);
}

// Over all n_atoms rows: adds diff_j * rows[k][j] to g[k] for every atom k
// (g is not cleared first), diff = y - sum_k x[k] rows[k] in product order;
// returns sum_j diff_j^2, summed sequentially. Uses group_sum as scratch.
template <class Model>
float model_base<Model>::dense_loss_and_gradient(const float* const* rows, const float* y,
                                                 float* g, const float* x) {
    float* a = group_sum.data();
    combine_rows(a, rows, x, n_atoms, dim);
    float loss = 0.0f;
    for (int j = 0; j < dim; ++j) {
        const float diff = y[j] - a[j];
        for (int k = 0; k < n_atoms; ++k) g[k] = g[k] + diff * rows[k][j];
        loss = loss + diff * diff;
    }
    return loss;
}

template <class Model>
float model_base<Model>::squared_norm(const float* v) {
    float sum = 0.0f;
    for (int j = 0; j < dim; ++j) sum = sum + v[j] * v[j];
    return sum;
}

// ---- line searches ----

// Backtracking on the proximal step of F from x_ext along grad (the gradient
// of the least-squares term): each trial shrinks the groups of x_ext - grad/L
// by the proximal map of (1/(2L)) (sum_g ||x_g||)^2 and is accepted when the
// quadratic model Q at the trial exceeds F there, or when Q stagnates. On
// acceptance: f_out := F, x_old := x_cur, x_cur := the trial, residual := the
// trial's residual; returns true with L as the accepted trial used it.
// Otherwise (every trial rejected, or a stall) returns false with L, the
// iterates and f_out unchanged.
template <class Model>
bool model_base<Model>::group_prox_line_search(const float* y, int n, float& L, float loss_ext,
                                               float& f_out) {
    const float L_entry = L;
    const int B = group_size;
    const int m = n * B;
    L = backtrack * L;
    double Q_prev = 0.0;
    for (int c = 0; c < 50; ++c) {
        const float s = 1.0f / L;
        for (int i = 0; i < m; ++i) x_step[i] = x_ext[i] - s * grad[i];
        for (int k = 0; k < n; ++k) {
            float sq = 0.0f;
            for (int b = 0; b < B; ++b) sq = sq + x_step[k * B + b] * x_step[k * B + b];
            step_group_sq[k] = sq;
        }
        group_trial_reconstructions(static_cast<double>(s), n);
        for (int k = 0; k < n; ++k) step_group_norm[k] = std::sqrt(step_group_sq[k]);
        self().squared_l1_prox(n, step_group_norm.data(), s, correlations.data());
        for (int k = 0; k < n; ++k) {
            const float ratio =
                step_group_norm[k] > 0.0f ? correlations[k] / step_group_norm[k] : 1.0f;
            shrink_ratio[k] = ratio;
            for (int b = 0; b < B; ++b) x_trial[k * B + b] = x_step[k * B + b] * ratio;
        }
        subtract_weighted_rows(trial_residual.data(), y, trial_images.data(), shrink_ratio.data(),
                               n, dim);
        const double sq = group_detail::blocked_square_sum(trial_residual.data(), dim);
        double S = 0.0;
        for (int k = 0; k < n; ++k) S += static_cast<double>(correlations[k]);
        const double penalty = (0.5 * S) * S;
        const float F = static_cast<float>(penalty + static_cast<double>(C) * sq);
        float lin, quad;
        group_detail::step_products(grad.data(), x_trial.data(), x_ext.data(), m, lin, quad);
        const float model_part = (lin + (L * quad) / 2.0f) + loss_ext;
        const float Q = static_cast<float>(static_cast<double>(model_part) + penalty);

        const bool stagnates =
            c > 0 && 1e-8 * Q_prev > std::fabs(Q_prev - static_cast<double>(Q));
        if (Q > F || stagnates) {
            f_out = F;
            for (int i = 0; i < m; ++i) {
                x_old[i] = x_cur[i];
                x_cur[i] = x_trial[i];
            }
            copy(residual.data(), trial_residual.data(), dim);
            return true;
        }
        // NaN or Inf data never passes; a trial at x_ext itself, once the
        // stagnation test has had its chance, repeats at every larger L.
        if (!std::isfinite(F) || !std::isfinite(Q) || (quad == 0.0f && c > 0)) break;
        float grown = L;
        if (Model::group_inner.divides_once_per_rejection) {
            grown = grown / backtrack;
        } else if (F - Q > 10.0f * F) {
            grown = grown / backtrack / backtrack / backtrack / backtrack;
        } else if (F - Q > 2.0f * F) {
            grown = grown / backtrack / backtrack;
        } else {
            grown = grown / backtrack;
        }
        if (!std::isfinite(grown)) break;
        L = grown;
        Q_prev = static_cast<double>(Q);
    }
    L = L_entry;
    return false;
}

// Backtracking on the gradient step of (1/2)||y - D_S x||^2 from x_ext: the
// trial x_ext - grad/L is accepted when the quadratic model Q exceeds F
// there (no stagnation test). Returns as group_prox_line_search does.
template <class Model>
bool model_base<Model>::gradient_line_search(const float* y, float& L, float half_loss_ext,
                                             float& f_out, int n) {
    const float L_entry = L;
    const int m = n * group_size;
    growth_factor = 1.5f;
    L = L / growth_factor;
    for (int c = 0; c < 50; ++c) {
        const float s = 1.0f / L;
        for (int i = 0; i < m; ++i) {
            x_trial[i] = (-s) * grad[i];
            x_step[i] = x_ext[i] + x_trial[i];
        }
        trial_reconstruction(static_cast<double>(s));
        for (int j = 0; j < dim; ++j) trial_residual[j] = y[j] - trial_images[0][j];
        const float F = static_cast<float>(
            0.5 * group_detail::blocked_square_sum(trial_residual.data(), dim));
        float lin, quad;
        group_detail::step_products(grad.data(), x_trial.data(), nullptr, m, lin, quad);
        const float Q = (lin + (L / 2.0f) * quad) + half_loss_ext;
        if (Q > F) {
            f_out = F;
            for (int i = 0; i < m; ++i) {
                x_old[i] = x_cur[i];
                x_cur[i] = x_step[i];
            }
            copy(residual.data(), trial_residual.data(), dim);
            return true;
        }
        // A zero step (a zero gradient) makes every trial the same point.
        if (!std::isfinite(F) || !std::isfinite(Q) || quad == 0.0f) break;
        float grown = L;
        if (F - Q > 10.0f * F) {
            for (int r = 0; r < 5; ++r) grown = grown * growth_factor;
        } else {
            grown = grown * growth_factor;
        }
        if (!std::isfinite(grown)) break;
        L = grown;
    }
    L = L_entry;
    return false;
}

// ---- inner solvers ----

// Refits nodes 0 .. n*B - 1 on F from their values; writes `objective` (F at
// the last accepted iterate, or at the start point when no trial was
// accepted) and leaves `residual` = y - D_S x of that iterate. Caveats: stops
// after at most iteration_cap + 2 line searches (the edition's cap), on the
// decrease test from the third search on, at a zero objective, or when a line
// search fails; the momentum is never restarted, so F need not fall
// monotonically.
template <class Model>
void model_base<Model>::group_prox_inner_solve(const float* const* rows, const float* y,
                                               feature_node* nodes, int n) {
    constexpr group_inner_policy policy = Model::group_inner;
    const int B = group_size;
    const int m = n * B;
    for (int i = 0; i < m; ++i) x_cur[i] = x_old[i] = nodes[i].value;
    float t = 1.0f, t_prev = 1.0f, F_prev = 0.0f, F_first = 0.0f;
    float f_w = 0.0f;
    max_inner_iter = 1000;
    int j = 0;
    for (; j < max_inner_iter; ++j) {
        group_detail::extrapolate(x_ext.data(), x_cur.data(), x_old.data(), t_prev, t, m);
        const float loss = group_loss_and_gradient(rows, y, grad.data(), x_ext.data(), n);
        for (int i = 0; i < m; ++i) grad[i] = (-2.0f * C) * grad[i];
        const float loss_ext = C * loss;
        if (j == 0) {
            // x_ext is the start point: its objective and residual stand
            // until a trial is accepted.
            double S = 0.0;
            for (int k = 0; k < n; ++k) {
                float sq = 0.0f;
                for (int b = 0; b < B; ++b) sq = sq + x_cur[k * B + b] * x_cur[k * B + b];
                S += static_cast<double>(std::sqrt(sq));
            }
            f_w = static_cast<float>((0.5 * S) * S + static_cast<double>(loss_ext));
            copy(residual.data(), group_sum.data(), dim);
        }
        group_gradient_images(rows, grad.data(), n);
        if (!self().group_prox_line_search(y, n, step, loss_ext, f_w)) break;
        if (j == 0) F_first = f_w;
        const float reference = policy.stop_relative_to_first ? F_first : F_prev;
        if ((F_prev - f_w < eps_inner * std::fabs(reference) && j > 1) ||
            (policy.iteration_cap > 0 && j > policy.iteration_cap) || f_w == 0.0f)
            break;
        F_prev = f_w;
        t_prev = t;
        t = group_detail::next_momentum(t);
    }
    if (policy.prints_iterations) mexPrintf("t = %d \n", j);
    objective = f_w;
    group_detail::write_back(nodes, x_cur.data(), m);
}

// Refits nodes 0 .. n*B - 1 on (1/2)||y - D_S x||^2 and leaves `residual` =
// y - D_S x of the last accepted iterate (`objective` is not written).
// Caveats: up to max_inner_iter = 1000 line searches; stops on the decrease
// relative to the first objective from the third search on, at an exact fit
// (objective 0), or when a line search fails.
template <class Model>
void model_base<Model>::gradient_inner_solve(const float* const* rows, const float* y,
                                             feature_node* nodes, int n) {
    const int m = n * group_size;
    for (int i = 0; i < m; ++i) x_cur[i] = x_old[i] = nodes[i].value;
    float t = 1.0f, t_prev = 1.0f, F_prev = 0.0f;
    float f_w = 0.0f;
    float eps_inner_f_w_temp = 0.0f;
    max_inner_iter = 1000;
    int j = 0;
    for (; j < max_inner_iter; ++j) {
        group_detail::extrapolate(x_ext.data(), x_cur.data(), x_old.data(), t_prev, t, m);
        const float loss = loss_and_gradient(rows, y, grad.data(), x_ext.data(), n);
        for (int i = 0; i < m; ++i) grad[i] = -grad[i];
        gradient_image(rows, grad.data(), n);
        const float half_loss = static_cast<float>(0.5 * static_cast<double>(loss));
        if (j == 0) {
            f_w = half_loss;
            copy(residual.data(), group_sum.data(), dim);
        }
        if (!self().gradient_line_search(y, step, half_loss, f_w, n)) break;
        if (j == 0) eps_inner_f_w_temp = eps_inner * f_w;
        if ((eps_inner_f_w_temp > F_prev - f_w && j > 1) || f_w == 0.0f) break;
        F_prev = f_w;
        t_prev = t;
        t = group_detail::next_momentum(t);
    }
    mexPrintf("Iter = %d \n", j);
    group_detail::write_back(nodes, x_cur.data(), m);
}

}  // namespace sparse
