// The seventh edition's batch block pursuits BP_GMP and CBP_GMP.
#include <algorithm>
#include <cmath>

#include "editions/seventh/plain_kernels.hpp"
#include "editions/seventh/seventh_model.hpp"
#include "host/mex_api.hpp"

namespace seventh {

namespace {
constexpr int pass_limit = 20;
}

bool solver_model::change_stops(int t, float change, float& first_change) {
    const bool stop = change - 0.01f * first_change < 0.0f && t > 1;
    if (t == 1) first_change = change;
    return stop;
}

void solver_model::solve_bp_gmp() { run_block_batch(false); }

void solver_model::solve_cbp_gmp() { run_block_batch(true); }

void solver_model::run_block_batch(bool tree_selection) {
    const int B = K;
    const int G = param->n_group;
    make_atom_blocks();
    for (int i = 0; i < batch_signals; ++i) {
        copy_plain(residual_rows[i], signals.items[i], dim);
        residual_norms[i] = norm2_plain(residual_rows[i], length);
        first_changes[i] = 0.0f;
        result_rows[i][0].index = -1;
        // A zero signal has nothing to fit, a non-finite one nothing to trust;
        // no group fits for K or n_group of zero or less.
        active[i] = B > 0 && G > 0 && residual_norms[i] != 0.0f &&
                    std::isfinite(residual_norms[i]);
    }
    (void)tree_selection;
    const float eps_0 = static_cast<float>(std::max(1e-5, param->e_inner));
    max_outer_iter = std::min(param->n_iter, 100);
    // The largest fit is (G + 19) * B coefficients, whatever n_iter is.
    sparse::conjugate_gradient_solver solver =
        new_refit_solver(candidate_count + pass_limit * std::max(B, 0));
    const int half = n_blocks / 2;

    int t = 0;
    for (; t < pass_limit; ++t) {
        if (std::find(active.begin(), active.end(), 1) == active.end()) break;
        for (int i = 0; i < batch_signals; ++i)
            if (active[i])
                select_block_candidates(residual_rows[i], candidate_lists[i].data(),
                                        candidate_count, half);
        for (int i = 0; i < batch_signals; ++i)
            if (active[i]) update_batch_signal(i, t, solver, eps_0);
    }
    mexPrintf("OMP iterations = %d\n", t);
}

void solver_model::update_batch_signal(int i, int t, sparse::conjugate_gradient_solver& solver,
                                       float eps_0) {
    const int B = K;
    const int GB = candidate_count;
    const int base = t * B;
    feature_node* row = result_rows[i];
    if (base > max_nonzeros - GB) {
        active[i] = 0;
        return;
    }
    const float* y = signals.items[i];
    float* r = residual_rows[i];
    for (int j = 0; j < base; ++j) support_atoms[j] = atoms.items[row[j].index];
    const int* candidates = candidate_lists[i].data();
    for (int j = 0; j < GB; ++j) {
        support_atoms[base + j] = atoms.items[candidates[j]];
        row[base + j] = feature_node{candidates[j], 0.0f};
        kept_candidates[j] = candidates[j];
    }
    row[base + GB].index = -1;
    const double eps = static_cast<double>(eps_0);
    solver.solve_least_squares(support_atoms.data(), y, row, base + GB, length, eps, 4, 1000);
    // The B candidates of largest coefficient become the new group, in heap
    // order.
    keep_largest_in_heap(row + base, kept_heap.data(), kept_candidates.data(), B, GB);
    for (int j = 0; j < B; ++j) support_atoms[base + j] = atoms.items[kept_candidates[j]];
    row[base + B].index = -1;
    solver.solve_least_squares(support_atoms.data(), y, row, base + B, length, eps, 4, 1000);
    combine_rows_by_nodes(reconstruction.data(), support_atoms.data(), row, base + B, length);
    subtract(r, y, reconstruction.data(), length);
    previous_norms[i] = residual_norms[i];
    residual_norms[i] = norm2(r, length);

    bool fitted_nothing = !std::isfinite(residual_norms[i]);
    if (t == 0) {
        fitted_nothing = true;
        for (int j = 0; j < B; ++j) fitted_nothing = fitted_nothing && row[j].value == 0.0f;
    }
    if (fitted_nothing) {
        // Orthogonal to every candidate (the fit leaves every coefficient 0),
        // or a fit that overflowed: no code to report.
        row[0].index = -1;
        active[i] = 0;
        return;
    }
    const float change = std::fabs(previous_norms[i] - residual_norms[i]);
    if (change_stops(t, change, first_changes[i])) active[i] = 0;
}

}  // namespace seventh
