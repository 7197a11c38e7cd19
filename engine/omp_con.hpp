// OMP_CON: orthogonal matching pursuit with a conjugate-gradient refit.
//
// For one signal y it adds one atom per iteration, the atom whose row
// correlates most strongly with the current residual, refits the coefficients
// of every atom chosen so far by conjugate gradient on the normal equations
// (warm-started from the previous values, the new atom from its projection
// coefficient), and stops after K atoms (the edition's omp_con_iterations(K))
// or once the residual norm falls below eps * dim. Nothing keeps an atom from being chosen twice: a repeat takes a
// second node, and the model's run merges the two into one entry.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <ctime>

#include "engine/conjugate_gradient_solver.hpp"
#include "engine/solver_model.hpp"
#include "host/mex_api.hpp"

namespace sparse {

// The arrays are sized for what the loop writes whatever K is. With
// n = omp_con_iterations(K) (K itself in the reference): node j and its
// terminator j + 1 for every j < n (and the n - 1 nodes that
// init_solution_nodes(n) sets), one row pointer and one right-hand side entry
// per chosen atom. An n above n_atoms (repeated atoms) or above 4 * dim (a code
// longer than a result row's 4 * dim, which the model then widens its rows
// for) is run as given; an n of zero or less needs only the terminator.
template <class Model>
typename model_base<Model>::omp_con_sizes model_base<Model>::omp_con_workspace_sizes() const {
    const int iterations = Model::omp_con_iterations(K);
    const std::size_t k = iterations > 0 ? static_cast<std::size_t>(iterations) : 0;
    const std::size_t atom_count = n_atoms > 0 ? static_cast<std::size_t>(n_atoms) : 0;
    const std::size_t signal_length = dim > 0 ? static_cast<std::size_t>(dim) : 0;
    return {k, std::max(k, atom_count), signal_length};
}

template <class Model>
template <class Arrays>
void model_base<Model>::omp_con_arrays(const Arrays& arrays) {
    const omp_con_sizes size = omp_con_workspace_sizes();
    arrays(solution_nodes, size.slots + 1, feature_node{-1, 0.0f});
    arrays(reconstruction, size.signal_length + 1, 0.0f);
    arrays(correlations, size.iterations + 1, 0.0f);
    // select_atoms with K = 1 writes one atom and the -1.
    arrays(chosen, std::max<std::size_t>(size.iterations, 1) + 1, -1);
    arrays(support_atoms, size.slots, nullptr);
    arrays(residual, size.signal_length, 0.0f);
    // One node per iteration, repeats included.
    longest_code = static_cast<int>(size.iterations);
}

template <class Model>
template <class Arrays>
void model_base<Model>::omp_con_lane_arrays(omp_con_lane_storage& store, const Arrays& arrays) {
    const omp_con_sizes size = omp_con_workspace_sizes();
    arrays(store.solution_nodes, size.slots + 1, feature_node{-1, 0.0f});
    arrays.grow(store.residual, size.signal_length, 0.0f);
    arrays.grow(store.reconstruction, size.signal_length + 1, 0.0f);
    arrays.grow(store.correlations, size.iterations + 1, 0.0f);
    arrays(store.support_atoms, size.slots, nullptr);
}

// Room for twice the largest support; saturated so that a huge K asks for
// more than can be had instead of overflowing.
template <class Model>
int model_base<Model>::omp_con_refit_size() const {
    return K > INT_MAX / 2 ? INT_MAX : 2 * K;
}

// One refit object and the selection of one atom per signal; a run that codes
// several signals at once holds a lane's arrays and refit object for each.
template <class Model>
void model_base<Model>::plan_omp_con_run(memory_plan& plan) {
    const int width = std::min(self().signals_per_pass(), std::max(signals.index, 0));
    plan_selection(plan, 1);
    if (width <= 1) {
        plan.running += refit_bytes(omp_con_refit_size());
        return;
    }
    const array_counter count{plan};
    omp_con_lane_storage lane_sizes;
    for (int s = 0; s < width; ++s) {
        omp_con_lane_arrays(lane_sizes, count);
        plan.running += refit_bytes(omp_con_refit_size());
    }
    plan.run<omp_con_lane_storage>(width);
    plan.run<conjugate_gradient_solver>(width);
    // The scores of every waiting lane, and the lists of waiting lanes.
    plan.run<float>(static_cast<double>(width) * std::max(atoms.index, 0));
    plan.run<const float*>(4.0 * width);
}

template <class Model>
void model_base<Model>::allocate_omp_con_workspace() {
    omp_con_arrays(array_allocator{});
    solution = solution_nodes.data();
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
    std::vector<omp_con_lane_storage>().swap(omp_con_group);
    group_codes.clear();
}

template <class Model>
void model_base<Model>::solve_omp_con(const float* y) {
    start_clock = std::clock();
    omp_con_lane lane{y,
                      solution_nodes.data(),
                      residual.data(),
                      reconstruction.data(),
                      correlations.data(),
                      support_atoms.data(),
                      nullptr,
                      0,
                      false};
    conjugate_gradient_solver conjugate_solver = self().new_refit_solver(omp_con_refit_size());
    lane.refit = &conjugate_solver;
    omp_con_begin(lane);
    while (omp_con_needs_atom(lane)) {
        self().select_atoms(atoms, lane.residual, chosen.data(), 1);
        omp_con_add_atom(lane, chosen[0]);
    }
    solution = solution_nodes.data();
}

template <class Model>
void model_base<Model>::omp_con_begin(omp_con_lane& lane) {
    const int iterations = Model::omp_con_iterations(K);
    solution = lane.solution;
    self().init_solution_nodes(iterations, 0);
    copy(lane.residual, lane.y, length);
    residual_norm = 0;
    max_outer_iter = iterations;
    lane.solution[0] = feature_node{-1, 0.0f};
    lane.j = 0;
    lane.active = true;
}

// The top of iteration j: the stop tests on the last refit's residual, then
// the residual scaled for selection. Returns false once the signal is done.
template <class Model>
bool model_base<Model>::omp_con_needs_atom(omp_con_lane& lane) {
    if (!lane.active) return false;
    const int j = lane.j;
    float* r = lane.residual;
    if (j < max_outer_iter) {
        // The norm of the last refit's residual (of y itself at j = 0).
        residual_norm = norm2(r, length);
        if (all_finite(r, length)) {
            // A norm of 0 is an exact fit: nothing is left to select, and
            // with eps = 0 the tolerance test alone would let the division
            // below make 0/0.
            const float tolerance = eps * static_cast<float>(dim);
            if (tolerance > residual_norm || residual_norm == 0.0f) {
                lane.solution[j].index = -1;
                lane.active = false;
                return false;
            }
            // Selection reads only the residual's direction; the refit
            // overwrites the scaled vector. A finite residual whose squared
            // norm overflows float (norm above about 1.8e19) is scaled by its
            // largest magnitude instead, which points the same way.
            if (Model::omp_con_normalises_residual) {
                const float scale =
                    std::isfinite(residual_norm) ? residual_norm : norm_inf(r, length);
                for (int i = 0; i < length; ++i) r[i] = r[i] / scale;
            }
            return true;
        }
    }
    // An Inf or NaN residual entry, met in the loop or left by the last refit,
    // comes from Inf/NaN input or from a fit that overflowed float (a
    // coefficient, a reconstruction or y - D_S x beyond 3.4e38): no coefficient
    // of the code can be trusted, so the code is left empty rather than
    // looping on or reporting garbage. Finite signals of any norm go through.
    if (!all_finite(r, length)) lane.solution[0].index = -1;
    lane.active = false;
    return false;
}

template <class Model>
void model_base<Model>::omp_con_add_atom(omp_con_lane& lane, int a) {
    const int j = lane.j;
    const float* y = lane.y;
    feature_node* code = lane.solution;
    const float* row = atoms.items[a];
    lane.support_atoms[j] = row;
    // Start the new coefficient from the projection of y onto the atom; a
    // zero atom (picked only when every correlation is 0) starts from 0.
    const float projection = dot(row, y, length);
    const float row_norm_sq = dot(row, row, length);
    code[j] = feature_node{a, row_norm_sq != 0.0f ? projection / row_norm_sq : 0.0f};
    code[j + 1].index = -1;

    const int n = j + 1;
    // The right-hand side D_S y: each row's correlation with y is its own
    // sum, so only the new row's needs computing.
    dot_rows(lane.correlations + j, lane.support_atoms + j, y, 1, length);
    lane.refit->solve_normal_equations(
        lane.support_atoms, lane.correlations, code, n, length,
        Model::omp_con_refit_tolerance_scale * static_cast<double>(eps));
    combine_rows_by_nodes(lane.reconstruction, lane.support_atoms, code, n, length);
    subtract(lane.residual, y, lane.reconstruction, length);
    if (Model::omp_con_prints_norm)
        mexPrintf("%f\n", static_cast<double>(norm2(lane.residual, length)));
    lane.j = n;
}

// Several signals at once: every lane runs exactly the iterations
// solve_omp_con runs for its signal, and the correlations of all lanes that
// need an atom come from one pass over the packed dictionary, which gives
// each lane the bits select_atoms gives it.
template <class Model>
void model_base<Model>::solve_omp_con_group(const float* const* ys, int count) {
    start_clock = std::clock();
    omp_con_group.resize(static_cast<std::size_t>(count));
    // Each lane keeps a pointer to its refit object: the reserve keeps the
    // vector from moving them while they are added.
    std::vector<conjugate_gradient_solver> refits;
    refits.reserve(static_cast<std::size_t>(count));
    for (int s = 0; s < count; ++s) {
        omp_con_lane_storage& store = omp_con_group[static_cast<std::size_t>(s)];
        omp_con_lane_arrays(store, array_allocator{});
        refits.push_back(self().new_refit_solver(omp_con_refit_size()));
        store.lane = omp_con_lane{ys[s],
                                  store.solution_nodes.data(),
                                  store.residual.data(),
                                  store.reconstruction.data(),
                                  store.correlations.data(),
                                  store.support_atoms.data(),
                                  &refits.back(),
                                  0,
                                  false};
        omp_con_begin(store.lane);
    }
    const int n = std::max(atoms.index, 0);
    if (packed_atoms.rows() != n || packed_atoms.columns() != atoms.dim)
        packed_atoms = packed_rows(atoms.items, n, atoms.dim);
    std::vector<omp_con_lane*> waiting;
    std::vector<const float*> residuals;
    for (;;) {
        waiting.clear();
        residuals.clear();
        for (omp_con_lane_storage& store : omp_con_group)
            if (omp_con_needs_atom(store.lane)) {
                waiting.push_back(&store.lane);
                residuals.push_back(store.lane.residual);
            }
        if (waiting.empty()) break;
        const std::size_t scores = waiting.size() * static_cast<std::size_t>(n);
        if (selection_scores.size() < scores) selection_scores.resize(scores);
        packed_atoms.dot_many(selection_scores.data(), residuals.data(),
                              static_cast<int>(waiting.size()));
        for (std::size_t s = 0; s < waiting.size(); ++s) {
            select_by_scores(selection_scores.data() + s * n, n, chosen.data(), 1);
            omp_con_add_atom(*waiting[s], chosen[0]);
        }
    }
    group_codes.clear();
    for (omp_con_lane_storage& store : omp_con_group) group_codes.push_back(store.lane.solution);
    solution = solution_nodes.data();
}

}  // namespace sparse
