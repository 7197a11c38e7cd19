// OMP_CON: orthogonal matching pursuit with a conjugate-gradient refit.
//
// For one signal y it adds one atom per iteration, the atom whose row
// correlates most strongly with the current residual, refits the coefficients
// of every atom chosen so far by conjugate gradient on the normal equations
// (warm-started from the previous values, the new atom from its projection
// coefficient), and stops after K atoms or once the residual norm falls below
// eps * dim. Nothing keeps an atom from being chosen twice: a repeat takes a
// second node, and the model's run merges the two into one entry.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <ctime>

#include "engine/conjugate_gradient_solver.hpp"
#include "engine/solver_model.hpp"

namespace sparse {

// The arrays are sized for what the loop writes whatever K is: node j and
// its terminator j + 1 for every j < K (and the K - 1 nodes that
// init_solution_nodes(K) sets), one row pointer and one right-hand side entry
// per chosen atom. A K above n_atoms (repeated atoms) or above 4 * dim (a code
// longer than a result row's 4 * dim, which the model then widens its rows
// for) is run as given; a K of zero or less needs only the terminator.
template <class Model>
void model_base<Model>::allocate_omp_con_workspace() {
    const std::size_t k = K > 0 ? static_cast<std::size_t>(K) : 0;
    const std::size_t atom_count = n_atoms > 0 ? static_cast<std::size_t>(n_atoms) : 0;
    const std::size_t signal_length = dim > 0 ? static_cast<std::size_t>(dim) : 0;
    const std::size_t slots = std::max(k, atom_count);

    solution_nodes.assign(slots + 1, feature_node{-1, 0.0f});
    solution = solution_nodes.data();
    reconstruction.assign(signal_length + 1, 0.0f);
    correlations.assign(k + 1, 0.0f);
    // select_atoms with K = 1 writes one atom and the -1.
    chosen.assign(std::max<std::size_t>(k, 1) + 1, -1);
    support_atoms.assign(slots, nullptr);
    residual.assign(signal_length, 0.0f);
    // One node per iteration, repeats included.
    longest_code = K > 0 ? K : 0;
}

template <class Model>
void model_base<Model>::free_omp_con_workspace() {
    solution = nullptr;
    std::vector<feature_node>().swap(solution_nodes);
    std::vector<float>().swap(reconstruction);
    std::vector<float>().swap(correlations);
    std::vector<int>().swap(chosen);
    std::vector<const float*>().swap(support_atoms);
    std::vector<float>().swap(residual);
}

template <class Model>
void model_base<Model>::solve_omp_con(const float* y) {
    start_clock = std::clock();
    self().init_solution_nodes(K, 0);
    copy(residual.data(), y, length);
    residual_norm = 0;

    // Room for twice the largest support; saturated so that a huge K asks for
    // more than can be had (and fails to allocate) instead of overflowing.
    const int refit_slots = K > INT_MAX / 2 ? INT_MAX : 2 * K;
    conjugate_gradient_solver conjugate_solver = new_refit_solver(refit_slots);
    max_outer_iter = K;
    solution[0] = feature_node{-1, 0.0f};

    const float tolerance = eps * static_cast<float>(dim);
    for (int j = 0; j < max_outer_iter; ++j) {
        // The norm of the last refit's residual (at j = 0 of the signal).
        residual_norm = norm2(residual.data(), length);
        if (!all_finite(residual.data(), length)) break;
        // A norm of 0 is an exact fit: nothing is left to select, and with
        // eps = 0 the tolerance test alone would let the division below make
        // 0/0.
        if (tolerance > residual_norm || residual_norm == 0.0f) {
            solution[j].index = -1;
            return;
        }
        // Selection reads only the residual's direction; the refit below
        // overwrites the scaled vector. A finite residual whose squared norm
        // overflows float (norm above about 1.8e19) is scaled by its largest
        // magnitude instead, which points the same way.
        const float scale =
            std::isfinite(residual_norm) ? residual_norm : norm_inf(residual.data(), length);
        for (int i = 0; i < length; ++i) residual[i] = residual[i] / scale;

        self().select_atoms(atoms, residual.data(), chosen.data(), 1);
        const int a = chosen[0];
        const float* row = atoms.items[a];
        support_atoms[j] = row;
        // Start the new coefficient from the projection of y onto the atom; a
        // zero atom (picked only when every correlation is 0) starts from 0.
        const float projection = dot(row, y, length);
        const float row_norm_sq = dot(row, row, length);
        solution[j] = feature_node{a, row_norm_sq != 0.0f ? projection / row_norm_sq : 0.0f};
        solution[j + 1].index = -1;

        const int n = j + 1;
        dot_rows(correlations.data(), support_atoms.data(), y, n, length);
        conjugate_solver.solve_normal_equations(
            support_atoms.data(), correlations.data(), solution, n, length,
            Model::omp_con_refit_tolerance_scale * static_cast<double>(eps));
        combine_rows_by_nodes(reconstruction.data(), support_atoms.data(), solution, n, length);
        subtract(residual.data(), y, reconstruction.data(), length);
    }
    // An Inf or NaN residual entry, met in the loop or left by the last refit,
    // comes from Inf/NaN input or from a fit that overflowed float (a
    // coefficient, a reconstruction or y - D_S x beyond 3.4e38): no coefficient
    // of the code can be trusted, so the code is left empty rather than
    // looping on or reporting garbage. Finite signals of any norm go through.
    if (!all_finite(residual.data(), length)) solution[0].index = -1;
}

}  // namespace sparse
