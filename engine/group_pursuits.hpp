// Group pursuits: CMP, OMP_CH, ECMP and OMP_PROX.
//
// Each grows a signal's code by whole groups of B = K atoms per outer
// iteration, choosing atoms by their correlation with the residual, and
// refits every coefficient chosen so far after each growth step:
//   CMP       B candidates, group_prox_inner_solve on all groups, then the
//             groups are re-formed by signed coefficient value;
//   OMP_CH    G*B candidates fitted by CGLS, the B largest kept, CGLS refit;
//   ECMP      G*B candidates fitted by group_prox_inner_solve, the B largest
//             kept, refit likewise (the plug-in's default solver);
//   OMP_PROX  as OMP_CH with gradient_inner_solve in place of CGLS.
// G is the block's n_group. CMP, OMP_CH and ECMP write C := numerator / dim
// into the parameter block at every signal (the edition's
// group_pursuit_policy numerators: 5000 in the reference); later runs of the
// same call read it.
//
// A code holds at most 4 * dim entries: the growth stops when the next
// candidates would not fit. K <= 0 (and, for the three that choose G*B
// candidates, n_group <= 0) gives an empty code; so does a signal holding NaN
// or Inf, and a code that would carry NaN or Inf.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/conjugate_gradient_solver.hpp"
#include "engine/group_inner_solvers.hpp"
#include "engine/selection.hpp"
#include "engine/shrinkage.hpp"
#include "engine/solver_model.hpp"
#include "host/mex_api.hpp"

namespace sparse {

namespace group_detail {

inline std::size_t count_of(long long n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

}  // namespace group_detail

// Sized for what the routines write: a code of up to max_nonzeros positions
// plus its terminator (also when the dictionary has fewer atoms), and the
// groups of the largest inner solve the capacity test admits, which is at most
// max_nonzeros / B and at most the outer iterations run plus G.
template <class Model>
template <class Arrays>
void model_base<Model>::group_arrays(const Arrays& arrays) {
    constexpr group_pursuit_policy policy = Model::group_pursuit;
    max_outer_iter = param->n_iter;
    n_group = param->n_group;
    max_inner_iter = 200;
    group_size = param->K;
    backtrack = 0.6f;

    const long long B = std::max(group_size, 0);
    const long long G = std::max(n_group, 0);
    const int outer = std::max({min_int(policy.cmp_outer_cap, param->n_iter),
                                min_int(policy.ecmp_outer_cap, param->n_iter), 20});
    long long slots = B > 0 ? std::min<long long>(outer + G, max_nonzeros / B) : 0;
    group_slots = static_cast<int>(std::max<long long>(slots, 0));

    const std::size_t code = group_detail::count_of(std::max(n_atoms, max_nonzeros)) + 1;
    const std::size_t coefficients = group_detail::count_of(max_nonzeros) + 1;
    const std::size_t signal = group_detail::count_of(dim) + 1;
    const std::size_t groups = group_detail::count_of(group_slots);

    arrays(solution_nodes, code, feature_node{-1, 0.0f});
    arrays(support_atoms, code, nullptr);
    arrays(reconstruction, signal, 0.0f);
    arrays(residual, signal, 0.0f);
    arrays(group_sum, signal, 0.0f);
    arrays(trial_residual, signal, 0.0f);
    // The capacity test runs before the selection, so no more than
    // max_nonzeros candidates are ever selected.
    arrays(chosen, coefficients, -1);
    arrays(previous_support, coefficients, -1);
    arrays(candidate_scores, coefficients, 0.0f);
    // A group is kept only once the capacity test has passed (B <= G * B <=
    // max_nonzeros), so a K beyond 4 * dim needs no heap of K entries.
    arrays(group_heap, group_detail::count_of(std::min<long long>(B, max_nonzeros)) + 1,
           heap_entry{0, 0.0});
    for (std::vector<float>* x : {&x_old, &x_cur, &x_ext, &x_step, &x_trial, &grad})
        arrays(*x, coefficients, 0.0f);
    arrays(sort_scratch, groups, feature_node{0, 0.0f});
    arrays(step_group_sq, groups, 0.0f);
    arrays(step_group_norm, groups, 0.0f);
    arrays(correlations, groups, 0.0f);
    arrays(shrink_ratio, groups, 0.0f);
    arrays(image_store, 3 * groups * group_detail::count_of(dim), 0.0f);
    arrays(group_images, groups, nullptr);
    arrays(gradient_images, groups, nullptr);
    arrays(trial_images, groups, nullptr);
    longest_code = max_nonzeros;
}

// Every fit and selection of a group pursuit is capped at a code's
// max_nonzeros entries: its refit object, the selection heap and the list of
// a group's atoms.
template <class Model>
void model_base<Model>::plan_group_run(memory_plan& plan) {
    plan.running += refit_bytes(max_nonzeros + 1);
    plan_selection(plan, max_nonzeros);
    plan.run<int>(2.0 * std::max(max_nonzeros, 0));
}

template <class Model>
void model_base<Model>::allocate_group_workspace() {
    group_arrays(array_allocator{});
    solution = solution_nodes.data();
    const std::size_t groups = group_detail::count_of(group_slots);
    const std::size_t image = group_detail::count_of(dim);
    for (std::size_t g = 0; g < groups; ++g) {
        group_images[g] = image_store.data() + g * image;
        gradient_images[g] = image_store.data() + (groups + g) * image;
        trial_images[g] = image_store.data() + (2 * groups + g) * image;
    }
}

template <class Model>
void model_base<Model>::free_group_workspace() {
    solution = nullptr;
    std::vector<feature_node>().swap(solution_nodes);
    std::vector<const float*>().swap(support_atoms);
    for (std::vector<float>* v :
         {&reconstruction, &residual, &group_sum, &trial_residual, &x_old, &x_cur, &x_ext,
          &x_step, &x_trial, &grad, &step_group_sq, &step_group_norm, &correlations,
          &shrink_ratio, &image_store, &candidate_scores})
        std::vector<float>().swap(*v);
    std::vector<int>().swap(chosen);
    std::vector<int>().swap(previous_support);
    std::vector<heap_entry>().swap(group_heap);
    std::vector<feature_node>().swap(sort_scratch);
    std::vector<float*>().swap(group_images);
    std::vector<float*>().swap(gradient_images);
    std::vector<float*>().swap(trial_images);
}

// Positions base .. base + count - 1 := the candidates in `chosen`, each at
// value 0, then a terminator; `remember` also copies them to previous_support
// and records each candidate's correlation with the residual (0 marks a slot
// that the selection filled with atom 0 for want of a nonzero score).
template <class Model>
void model_base<Model>::place_candidates(int base, int count, bool remember) {
    for (int i = 0; i < count; ++i) {
        support_atoms[base + i] = atoms.items[chosen[i]];
        solution[base + i] = feature_node{chosen[i], 0.0f};
        if (remember) previous_support[i] = chosen[i];
    }
    solution[base + count].index = -1;
    if (remember)
        dot_rows(candidate_scores.data(), support_atoms.data() + base, residual.data(), count,
                 dim);
}

// Keeps, of the `count` candidates at base, the B of largest |value| as the
// new group (heap order, smallest kept magnitude first). A heap slot that no
// nonzero value filled still names atom 0 with value 0; it takes instead the
// next selected candidate (nonzero score) not yet in the group, or else a
// repeat of an atom of the group (merged in the result row), at value 0, so
// that the group holds selected atoms only. Returns false, leaving the code
// ended at base, when no candidate is left to form a group from.
template <class Model>
bool model_base<Model>::keep_largest_candidates(int base, int count) {
    const int B = group_size;
    self().keep_largest_in_heap(solution + base, group_heap.data(), previous_support.data(), B,
                                count);
    std::vector<int> in_group;
    for (int i = 0; i < B; ++i)
        if (group_heap[i].value != 0.0) in_group.push_back(group_heap[i].index);
    const auto is_in_group = [&](int atom) {
        return std::find(in_group.begin(), in_group.end(), atom) != in_group.end();
    };
    int next = 0;
    for (int i = 0; i < B; ++i) {
        if (group_heap[i].value != 0.0) continue;
        while (next < count && (candidate_scores[next] == 0.0f || is_in_group(chosen[next])))
            ++next;
        if (next < count) {
            group_heap[i].index = chosen[next];
            in_group.push_back(chosen[next]);
        } else if (!in_group.empty()) {
            group_heap[i].index = in_group.front();
        } else {
            solution[base].index = -1;
            return false;
        }
    }
    for (int i = 0; i < B; ++i) {
        const int atom = group_heap[i].index;
        previous_support[i] = atom;
        support_atoms[base + i] = atoms.items[atom];
        solution[base + i] = feature_node{atom, static_cast<float>(group_heap[i].value)};
    }
    solution[base + B].index = -1;
    return true;
}

// The closing refit of CMP and ECMP on the first `groups` groups, with C,
// step and eps_inner as the caller set them. Its values are the code: the
// pass minimises C * ||y - Dx||^2 + (1/2) (sum_g ||x_g||)^2, so it may trade a
// larger residual for a smaller penalty.
template <class Model>
void model_base<Model>::final_group_pass(const float* y, int groups) {
    self().group_prox_inner_solve(support_atoms.data(), y, solution, groups);
}

// A coefficient that is NaN or Inf comes from NaN or Inf data or an
// overflowing fit: no value of the code can be trusted, so it is emptied.
template <class Model>
void model_base<Model>::drop_code_if_not_finite() {
    for (const feature_node* node = solution; node->index != -1; ++node) {
        if (!std::isfinite(node->value)) {
            solution[0].index = -1;
            return;
        }
    }
}

template <class Model>
void model_base<Model>::solve_cmp(const float* y) {
    constexpr group_pursuit_policy policy = Model::group_pursuit;
    for (int i = 0; i < length; ++i) residual[i] = y[i];
    residual_norm = norm2(residual.data(), length);
    param->C = policy.cmp_ecmp_C_numerator / dim;
    step = static_cast<float>(policy.cmp_step_factor * dim * param->C);
    const float eps_0 = static_cast<float>(max_double(1e-5, param->e_inner));
    eps_inner = eps_0;
    const int T = max_outer_iter = min_int(policy.cmp_outer_cap, param->n_iter);
    solution[0].index = -1;
    C = static_cast<float>(param->C);
    const float decrease =
        policy.cmp_decrease_from_e_outer ? static_cast<float>(param->e_outer) : 0.01f;
    const int B = group_size;
    if (B <= 0 || !std::isfinite(residual_norm)) return;

    float F_prev = 0.0f, first_change = 0.0f;
    bool left_on_decrease = false;
    int t = 0;
    for (; t < T; ++t) {
        if (eps * static_cast<float>(dim) > residual_norm) break;
        const int base = t * B;
        if (base > max_nonzeros - B) break;
        self().select_atoms(atoms, residual.data(), chosen.data(), B);
        place_candidates(base, B, false);
        step = static_cast<float>(0.6 * static_cast<double>(step));
        eps_inner = static_cast<float>(policy.cmp_inner_tolerance_factor * eps_0);
        self().group_prox_inner_solve(support_atoms.data(), y, solution, t + 1);
        const float F = objective;
        const float change = std::fabs(F_prev - F);
        if (change - decrease * F < 0) {
            left_on_decrease = true;
            break;
        }
        if (policy.cmp_first_change_stop) {
            if (t == 2) first_change = change;
            if (t > 2 && 0.1 * static_cast<double>(decrease) * static_cast<double>(first_change) >
                             static_cast<double>(change)) {
                left_on_decrease = true;
                break;
            }
        }
        F_prev = F;
        if (t > 0) {
            const int n = (t + 1) * B;
            self().sort_nodes_by_value_descending(solution, n);
            for (int i = 0; i < n; ++i) support_atoms[i] = atoms.items[solution[i].index];
        }
        if (verbose && !policy.cmp_reports_iterations_always) {
            mexPrintf("CMP iterations = %d\n", t);
            mexPrintf("Obj = %f\n", static_cast<double>(F_prev));
        }
        residual_norm = norm2(residual.data(), length);
    }
    if (policy.cmp_reports_iterations_always) {
        mexPrintf("CMP iterations = %d\n", t);
    } else if (verbose) {
        mexPrintf("CMP iterations = %d\n", t);
        mexPrintf("Obj = %f\n", static_cast<double>(F_prev));
    }
    if (t >= 2) {
        C = static_cast<float>(policy.cmp_final_C_factor * param->C);
        step = static_cast<float>(policy.cmp_final_step_factor * static_cast<double>(step));
        eps_inner = static_cast<float>(max_double(
            policy.final_tolerance_floor, policy.final_tolerance_factor * param->e_inner));
        // Every group the code holds: after a decrease stop that includes
        // the group placed in the last iteration.
        self().final_group_pass(y, left_on_decrease ? t + 1 : t);
    }
    drop_code_if_not_finite();
}

template <class Model>
void model_base<Model>::solve_ecmp(const float* y) {
    constexpr group_pursuit_policy policy = Model::group_pursuit;
    copy(residual.data(), y, dim);
    residual_norm = norm2(residual.data(), length);
    param->C = policy.cmp_ecmp_C_numerator / dim;
    step = static_cast<float>(policy.ecmp_step_factor * dim * param->C);
    const float eps_0 = static_cast<float>(max_double(1e-5, param->e_inner));
    eps_inner = eps_0;
    const int T = max_outer_iter = min_int(policy.ecmp_outer_cap, param->n_iter);
    solution[0].index = -1;
    float step_saved = step;
    if (policy.ecmp_clears_verbose) verbose = 0;
    const int B = group_size;
    const long long GB = static_cast<long long>(n_group) * B;
    if (B <= 0 || n_group <= 0 || !std::isfinite(residual_norm)) return;

    float F_prev = 0.0f, first_change = 0.0f;
    bool left_on_decrease = false;
    int t = 0;
    for (; t < T - policy.ecmp_outer_reserve; ++t) {
        if (policy.ecmp_residual_stop && eps * static_cast<float>(dim) > residual_norm) {
            if (verbose) mexPrintf("norm_resedual<eps*n\n");
            break;
        }
        const int base = t * B;
        if (base > max_nonzeros - GB) break;
        const int count = static_cast<int>(GB);
        self().select_atoms(atoms, residual.data(), chosen.data(), count);
        place_candidates(base, count, true);

        step = static_cast<float>(policy.ecmp_candidate_step_factor * step_saved);
        C = static_cast<float>(100.0 * param->C);
        eps_inner = static_cast<float>(policy.ecmp_candidate_tolerance_factor * eps_0);
        self().group_prox_inner_solve(support_atoms.data(), y, solution, t + n_group);
        if (!keep_largest_candidates(base, count)) break;

        step = static_cast<float>(0.6 * static_cast<double>(step_saved));
        C = static_cast<float>(param->C);
        eps_inner = static_cast<float>(policy.ecmp_refit_tolerance_factor * eps_0);
        self().group_prox_inner_solve(support_atoms.data(), y, solution, t + 1);
        step_saved = step;
        const float F = objective;

        if (policy.ecmp_decrease_stops) {
            const float change = std::fabs(F_prev - F);
            if (change - policy.ecmp_relative_decrease * std::fabs(F_prev) < 0) {
                left_on_decrease = true;
                break;
            }
            if (policy.ecmp_first_change_stop) {
                if (t == 1) first_change = change;
                if (static_cast<double>(change) -
                        0.001 * static_cast<double>(std::fabs(first_change)) <
                    0) {
                    left_on_decrease = true;
                    break;
                }
            }
        }
        if (policy.ecmp_prints_objective_change)
            mexPrintf("ECMP objective = %f\n", static_cast<double>(F_prev - F));
        else if (verbose)
            mexPrintf("ECMP objective = %f\n", static_cast<double>(F));
        F_prev = F;
        residual_norm = norm2(residual.data(), length);
    }
    if (policy.ecmp_reports_iterations) mexPrintf("ECMP iterations = %d\n", t);
    if (t >= 2) {
        C = static_cast<float>(policy.ecmp_final_C_factor * param->C);
        step = static_cast<float>(policy.ecmp_final_step_factor * static_cast<double>(step_saved));
        eps_inner = static_cast<float>(max_double(
            policy.final_tolerance_floor, policy.final_tolerance_factor * param->e_inner));
        self().final_group_pass(y, left_on_decrease ? t + 1 : t);
    }
    drop_code_if_not_finite();
}

template <class Model>
bool model_base<Model>::group_least_squares_step(const float* y, int base, int count,
                                                 conjugate_gradient_solver& solver) {
    constexpr group_pursuit_policy policy = Model::group_pursuit;
    place_candidates(base, count, true);
    int iterations = solver.solve_least_squares(support_atoms.data(), y, solution, base + count,
                                                length, static_cast<double>(eps_inner), 4, 1000);
    if (policy.omp_ch_prints_fit_iterations)
        mexPrintf("conjugate_solver iterations = %d\n", iterations);
    if (!keep_largest_candidates(base, count)) return false;
    const int n = base + group_size;
    iterations = solver.solve_least_squares(support_atoms.data(), y, solution, n, length,
                                            static_cast<double>(eps_inner), 4, 1000);
    if (policy.omp_ch_prints_fit_iterations)
        mexPrintf("conjugate_solver iterations = %d\n", iterations);
    combine_rows_by_nodes(reconstruction.data(), support_atoms.data(), solution, n, length);
    subtract(residual.data(), y, reconstruction.data(), length);
    return true;
}

template <class Model>
void model_base<Model>::solve_omp_ch(const float* y) {
    constexpr group_pursuit_policy policy = Model::group_pursuit;
    copy(residual.data(), y, dim);
    residual_norm = self().group_start_norm(residual.data());
    param->C = policy.omp_ch_C_numerator / dim;
    const float eps_0 = static_cast<float>(max_double(1e-5, param->e_inner));
    eps_inner = eps_0;
    const int T = max_outer_iter =
        policy.omp_ch_iterations_from_n_iter ? min_int(20, param->n_iter) : 20;
    solution[0].index = -1;
    const int B = group_size;
    const long long GB = static_cast<long long>(n_group) * B;
    if (B <= 0 || n_group <= 0 || !std::isfinite(residual_norm)) return;

    // Room for (T + GB + 1) * B coefficients, never more than a code can hold.
    const long long wanted = (std::max(T, 0) + GB + 1) * B;
    conjugate_gradient_solver conjugate_solver =
        self().new_refit_solver(static_cast<int>(std::min<long long>(wanted, max_nonzeros + 1)));

    float first_change = 0.0f;
    int t = 0;
    for (; t < T; ++t) {
        const float prev_norm = residual_norm;
        // A zero residual is met by the residual stop; without it, it still
        // ends the loop, before a selection among correlations that are all 0.
        if (policy.omp_ch_residual_stop && eps_inner * static_cast<float>(dim) > residual_norm) {
            if (verbose) mexPrintf("norm_resedual<eps*n\n");
            break;
        }
        if (residual_norm == 0.0f) break;
        const int base = t * B;
        if (base > max_nonzeros - GB) break;
        const int count = static_cast<int>(GB);
        self().select_atoms(atoms, residual.data(), chosen.data(), count);
        if (!group_least_squares_step(y, base, count, conjugate_solver)) break;
        if (policy.omp_ch_drops_zero_first_fit && t == 0 &&
            std::all_of(solution, solution + B, [](const feature_node& x) { return x.value == 0.0f; })) {
            solution[0].index = -1;
            break;
        }
        residual_norm = norm2(residual.data(), length);
        const float change = std::fabs(prev_norm - residual_norm);
        if (change - 0.01f * first_change < 0) {
            if (policy.omp_ch_reports_change_stop) mexPrintf("Here 1\n");
            break;
        }
        if (t == 1) first_change = change;
        mexPrintf("OMP objective = %f\n",
                  static_cast<double>(policy.omp_ch_prints_start_norm ? std::fabs(prev_norm)
                                                                      : residual_norm));
    }
    mexPrintf("OMP iterations = %d\n", t);
    drop_code_if_not_finite();
}

template <class Model>
void model_base<Model>::solve_omp_prox(const float* y) {
    copy(residual.data(), y, dim);
    residual_norm = norm2(residual.data(), length);
    step = 10.0f;
    const float eps_0 = static_cast<float>(max_double(1e-5, param->e_inner));
    eps_inner = eps_0;
    // Twenty outer iterations whatever n_iter is.
    const int T = max_outer_iter = 20;
    solution[0].index = -1;
    float step_saved = step;
    const int B = group_size;
    const long long GB = static_cast<long long>(n_group) * B;
    if (B <= 0 || n_group <= 0 || !std::isfinite(residual_norm)) return;

    float first_change = 0.0f;
    int t = 0;
    for (; t < T; ++t) {
        const float prev_norm = residual_norm;
        if (eps_inner * static_cast<float>(dim) > residual_norm) {
            if (verbose) mexPrintf("norm_resedual<eps*n\n");
            break;
        }
        const int base = t * B;
        if (base > max_nonzeros - GB) break;
        const int count = static_cast<int>(GB);
        self().select_atoms(atoms, residual.data(), chosen.data(), count);
        place_candidates(base, count, true);
        step = step_saved / 10.0f;
        self().gradient_inner_solve(support_atoms.data(), y, solution, t + n_group);
        if (!keep_largest_candidates(base, count)) break;
        step = step_saved / 10.0f;
        self().gradient_inner_solve(support_atoms.data(), y, solution, t + 1);
        step_saved = step;
        residual_norm = norm2(residual.data(), length);
        const float change = std::fabs(prev_norm - residual_norm);
        if (change - 0.01f * first_change < 0) break;
        if (t == 1) first_change = change;
        mexPrintf("OMP objective = %f\n", static_cast<double>(residual_norm));
    }
    mexPrintf("OMP iterations = %d\n", t);
    drop_code_if_not_finite();
}

}  // namespace sparse
