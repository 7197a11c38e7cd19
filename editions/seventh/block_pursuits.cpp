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

// The largest fit is (G + 19) * B coefficients, whatever n_iter is; saturated
// at the largest int.
int solver_model::block_refit_size() const {
    const long long n = candidate_count + static_cast<long long>(pass_limit) * std::max(K, 0);
    return n > 2147483647LL ? 2147483647 : static_cast<int>(n);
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
    if (tree_selection) {
        build_atom_block_trees();
        make_residual_blocks(residual_rows.data());
    }
    eps_inner = static_cast<float>(std::max(1e-5, param->e_inner));
    max_outer_iter = std::min(param->n_iter, 100);
    sparse::conjugate_gradient_solver solver = new_refit_solver(block_refit_size());
    const int half = n_blocks / 2;

    int t = 0;
    for (; t < pass_limit; ++t) {
        if (std::find(active.begin(), active.end(), 1) == active.end()) break;
        if (tree_selection) {
            select_tree_candidates(n_blocks);
        } else {
            for (int i = 0; i < batch_signals; ++i)
                if (active[i])
                    select_block_candidates(residual_rows[i], candidate_lists[i].data(),
                                            candidate_count, half);
        }
        for (int i = 0; i < batch_signals; ++i)
            if (active[i]) update_batch_signal(i, t, solver);
    }
    mexPrintf("OMP iterations = %d\n", t);
}

void solver_model::update_batch_signal(int i, int t, sparse::conjugate_gradient_solver& solver) {
    const int B = K;
    const int GB = candidate_count;
    const int base = t * B;
    feature_node* row = result_rows[i];
    if (base > max_nonzeros - GB) {
        active[i] = 0;
        return;
    }
    const float* y = signals.items[i];
    // The support list is shared by all signals: rebuild this one's from its
    // row, then take OMP_CH's growth step on the row with its candidates.
    for (int j = 0; j < base; ++j) support_atoms[j] = atoms.items[row[j].index];
    std::copy(candidate_lists[i].begin(), candidate_lists[i].begin() + GB, chosen.begin());
    // The step scores its candidates against the model's residual.
    copy_plain(residual.data(), residual_rows[i], dim);
    solution = row;
    const bool grown = group_least_squares_step(y, base, GB, solver);
    solution = solution_nodes.data();
    if (!grown) {  // no candidate could fill the group: the row keeps its groups
        active[i] = 0;
        return;
    }
    copy_plain(residual_rows[i], residual.data(), dim);
    previous_norms[i] = residual_norms[i];
    residual_norms[i] = norm2(residual_rows[i], length);

    const bool first_fit_zero =
        t == 0 && std::all_of(row, row + B, [](const feature_node& x) { return x.value == 0.0f; });
    if (first_fit_zero || !std::isfinite(residual_norms[i])) {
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
