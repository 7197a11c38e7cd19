// The first edition's pursuits: OMP_CON, SP (which COSOMP runs too) and IHT,
// and its selection members. Every refit is the normal-equations solve, with
// D_S^T y computed by dot_rows into `correlations` just before it; node
// values are doubles, the tolerance the fixed eps = 0.001 with no factor of
// dim. Progress goes to standard output, always.
#include <cmath>
#include <cstdio>
#include <vector>

#include "editions/first/solver_model.hpp"
#include "engine/index_selection.hpp"

namespace first {
namespace {

// The projection coefficient <d, y> / <d, d> of a newly selected atom, the
// quotient in double; a zero atom (chosen only when every correlation is 0)
// starts from 0 instead of 0/0.
double projection_coefficient(float_vector_ops& ops, const float* row, const float* y,
                              int length) {
    const double along = ops.dot(row, y, length);
    const double norm_sq = ops.dot(row, row, length);
    return norm_sq != 0.0 ? along / norm_sq : 0.0;
}

// A step quotient num/den of two float dot products; den is 0 only when the
// difference vector it measures is 0, and then no step is taken.
float step_quotient(float num, float den) { return den != 0.0f ? num / den : 0.0f; }

}  // namespace

// ---- selection ----

void solver_model::top_k_heap_insert(heap_entry* heap, double x, int K_in, int index) {
    if (K_in <= 0) return;
    const double magnitude = std::fabs(x);
    if (!(heap[0].value < magnitude)) return;  // NaN never enters
    heap[0] = heap_entry{index, magnitude};
    int b = 0;
    for (;;) {
        int c = 2 * b + 1;
        if (c >= K_in) return;
        // On equal magnitudes the left child is taken.
        if (c < K_in - 1 && heap[c + 1].value < heap[c].value) ++c;
        if (!(heap[c].value < heap[b].value)) return;
        std::swap(heap[b], heap[c]);
        b = c;
    }
}

void solver_model::select_atoms(point_array atoms_in, const float* r, int* out, int K_in) {
    sparse::index_selection::select_atoms(*this, atoms_in, r, out, K_in);
}

void solver_model::keep_largest(const feature_node* nodes, int* out, int K_in, int n) {
    std::vector<heap_entry> heap = sparse::index_selection::empty_heap(K_in);
    for (int i = 0; i < n; ++i) top_k_heap_insert(heap.data(), nodes[i].value, K_in, nodes[i].index);
    sparse::index_selection::write_heap_indices(heap.data(), out, K_in);
}

void solver_model::top_k_indices(const float* v, int* out, int K_in, int n) {
    sparse::index_selection::top_k_indices(*this, v, out, K_in, n);
}

int solver_model::union_indices(int* out, const int* a, const int* b, int K_in) {
    return sparse::index_selection::union_indices_two_sizes(out, a, b, K_in, K_in);
}

int solver_model::support_indices(const float* v, int* out, int n) {
    return sparse::index_selection::support_indices(v, out, n);
}

int solver_model::support_changes(int* out, const int* /*a*/, const int* /*b*/, int /*n*/) {
    out[0] = -1;
    return 0;
}

// ---- OMP_CON ----

void solver_model::solve_omp_con(const float* y) {
    init_solution_nodes(K, 0);
    copy(residual.data(), y, length);
    residual_norm = 0;
    conjugate_gradient_solver conjugate_solver(K, length);
    // The code starts empty, also for K = 0.
    solution[0] = feature_node{-1, 0.0};

    for (int p = 0; p < K; ++p) {
        // The norm of the last refit's residual (at p = 0 of the signal).
        residual_norm = norm2(residual.data(), length);
        std::printf("iteration = %d,norm resedual = %f!\n", p, residual_norm);
        if (0.001 > residual_norm) {
            solution[p].index = -1;
            break;
        }
        // Selection reads only the residual's direction; the refit below
        // overwrites the scaled vector.
        for (int i = 0; i < length; ++i)
            residual[i] = static_cast<float>(static_cast<double>(residual[i]) / residual_norm);

        select_atoms(atoms, residual.data(), chosen.data(), 1);
        const int a = chosen[0];
        support_atoms[p] = atoms.items[a];
        solution[p] = feature_node{a, projection_coefficient(*this, atoms.items[a], y, length)};
        solution[p + 1].index = -1;

        const int n = p + 1;
        dot_rows(correlations.data(), support_atoms.data(), y, n, length);
        conjugate_solver.solve_normal_equations(support_atoms.data(), correlations.data(),
                                                solution.data(), n, length, 0.001);
        combine_rows_by_nodes(reconstruction.data(), support_atoms.data(), solution.data(), n,
                              length);
        subtract(residual.data(), y, reconstruction.data(), length);
    }
    std::printf("OMP finished!\n");
}

// ---- SP and COSOMP ----

void solver_model::solve_cosomp(const float* y) { solve_sp(y); }

// Each iteration refits the union of the kept atoms and K new ones from their
// single-atom coefficients (not from the previous fit), keeps the K largest
// with the values that candidate refit gave them, and refits those K.
void solver_model::solve_sp(const float* y) {
    feature_node* code = solution.data();
    init_solution_nodes(2 * K + 1, 1);
    copy(residual.data(), y, length);
    residual_norm = norm2(y, length);

    select_atoms(atoms, residual.data(), chosen.data(), K);
    for (int i = 0; i < K; ++i) {
        support_atoms[i] = atoms.items[chosen[i]];
        code[i] = feature_node{chosen[i], projection_coefficient(*this, support_atoms[i], y, length)};
        previous_support[i] = chosen[i];
    }
    code[K].index = -1;
    previous_support[K] = -1;

    conjugate_gradient_solver conjugate_solver(2 * K, length);
    const auto refit = [&](int n, double tolerance) {
        dot_rows(correlations.data(), support_atoms.data(), y, n, length);
        conjugate_solver.solve_normal_equations(support_atoms.data(), correlations.data(), code, n,
                                                length, tolerance);
    };
    const auto update_residual = [&]() {
        combine_rows_by_nodes(reconstruction.data(), support_atoms.data(), code, K, length);
        subtract(residual.data(), y, reconstruction.data(), length);
    };
    refit(K, 0.001);
    update_residual();

    std::vector<feature_node> candidates(2 * static_cast<std::size_t>(K) + 1);
    float p = static_cast<float>(residual_norm);
    for (int iteration = 0; iteration < 100; ++iteration) {
        residual_norm = norm2(residual.data(), length);
        if (0.001 > residual_norm) break;
        if (0.001 * eps > std::fabs(static_cast<double>(p) - residual_norm)) break;
        p = static_cast<float>(residual_norm);

        select_atoms(atoms, residual.data(), new_support.data(), K);
        const int count = union_indices(support.data(), previous_support.data(),
                                        new_support.data(), K);
        for (int i = 0; i < count; ++i) {
            support_atoms[i] = atoms.items[support[i]];
            code[i] = feature_node{support[i],
                                   projection_coefficient(*this, support_atoms[i], y, length)};
        }
        code[count].index = -1;
        refit(count, eps);

        // Prune to the K largest; each kept atom takes the value the candidate
        // refit gave it (the first candidate node of that atom; 0 for a slot
        // that names atom 0 without atom 0 being a candidate).
        keep_largest(code, previous_support.data(), K, count);
        std::copy(code, code + count, candidates.begin());
        for (int i = 0; i < K; ++i) {
            const int atom = previous_support[i];
            double value = 0.0;
            for (int c = 0; c < count; ++c) {
                if (candidates[c].index == atom) {
                    value = candidates[c].value;
                    break;
                }
            }
            code[i] = feature_node{atom, value};
            support_atoms[i] = atoms.items[atom];
        }
        code[K].index = -1;

        refit(K, 0.001);
        update_residual();
    }
}

// ---- IHT ----

void solver_model::threshold_to_k(float* v) {
    top_k_indices(v, new_support.data(), K, n_atoms);
    for (int i = 0; i < K; ++i) {
        const int atom = new_support[i];
        solution[i] = feature_node{atom, static_cast<double>(v[atom])};
        support_atoms[i] = atoms.items[atom];
    }
    solution[K].index = -1;
    zero(v, n_atoms);
    for (int i = 0; i < K; ++i) v[solution[i].index] = static_cast<float>(solution[i].value);
}

// Thresholded gradient steps with a step that never grows, and from the third
// iteration a two-stage over-relaxation of the last three iterates, taken
// when it lowers the residual energy. The reference's support-change loop
// runs only on changes, which this edition never reports.
void solver_model::solve_iht(const float* y) {
    double mu = 100000.0;
    residual_norm = norm2(y, length);
    float p = static_cast<float>(residual_norm);
    copy(residual.data(), y, length);
    for (auto* v : {&fit, &previous_fit, &older_fit}) zero(v->data(), length);
    for (auto* v : {&coefficients, &previous_coefficients, &older_coefficients})
        zero(v->data(), n_atoms);
    solution[0] = feature_node{-1, 0.0};

    float* x = coefficients.data();
    float* g = residual_correlations.data();
    for (int j = 1; j <= 500; ++j) {
        if (j > 1) copy(older_coefficients.data(), previous_coefficients.data(), n_atoms);
        copy(previous_coefficients.data(), x, n_atoms);
        int s = support_indices(x, previous_support.data(), n_atoms);
        dot_rows(g, atoms.items, residual.data(), n_atoms, length);
        if (s == 0) {
            top_k_indices(g, previous_support.data(), K, n_atoms);
            s = K;
        }
        for (int i = 0; i < s; ++i) {
            const int atom = previous_support[i];
            support_atoms[i] = atoms.items[atom];
            solution[i] = feature_node{atom, static_cast<double>(g[atom])};
        }
        solution[s].index = -1;

        // Step size ||g_S||^2 / ||D_S g_S||^2 in double, the running minimum;
        // a quotient that is not a number leaves mu as it was.
        combine_rows_by_nodes(step_image.data(), support_atoms.data(), solution.data(), s, length);
        const double gradient_sq = node_dot(solution.data(), solution.data(), s);
        const double image_sq = dot(step_image.data(), step_image.data(), length);
        mu = min_double(gradient_sq / image_sq, mu);

        copy(x, previous_coefficients.data(), n_atoms);
        axpy(x, g, static_cast<float>(mu), n_atoms);
        threshold_to_k(x);

        if (j > 1) copy(older_fit.data(), previous_fit.data(), length);
        copy(previous_fit.data(), fit.data(), length);
        combine_rows_by_nodes(fit.data(), support_atoms.data(), solution.data(), K, length);
        subtract(residual.data(), y, fit.data(), length);

        if (j > 2) {
            // First stage: extrapolate along the last step.
            subtract(fit_difference.data(), fit.data(), previous_fit.data(), length);
            const float alpha1 =
                step_quotient(dot(fit_difference.data(), residual.data(), length),
                              dot(fit_difference.data(), fit_difference.data(), length));
            subtract(relaxed_coefficients.data(), x, previous_coefficients.data(), n_atoms);
            scale_add(relaxed_coefficients.data(), x, alpha1, n_atoms);
            scale(relaxed_fit.data(), fit.data(), static_cast<double>(1.0f + alpha1), length);
            subtract_scaled(relaxed_fit.data(), relaxed_fit.data(), previous_fit.data(), alpha1,
                            length);
            subtract(relaxed_residual.data(), y, relaxed_fit.data(), length);

            // Second stage: extrapolate from two iterations back.
            subtract(fit_difference.data(), relaxed_fit.data(), older_fit.data(), length);
            const float alpha2 =
                step_quotient(dot(fit_difference.data(), relaxed_residual.data(), length),
                              dot(fit_difference.data(), fit_difference.data(), length));
            subtract(candidate_coefficients.data(), relaxed_coefficients.data(),
                     older_coefficients.data(), n_atoms);
            scale_add(candidate_coefficients.data(), relaxed_coefficients.data(), alpha2,
                      n_atoms);
            threshold_to_k(candidate_coefficients.data());
            combine_rows_by_nodes(candidate_fit.data(), support_atoms.data(), solution.data(), K,
                                  length);
            subtract(candidate_residual.data(), y, candidate_fit.data(), length);

            // The code keeps the candidate's nodes even when it is refused.
            const float ratio = dot(candidate_residual.data(), candidate_residual.data(), length) /
                                dot(residual.data(), residual.data(), length);
            if (ratio < 1.0f) {
                copy(x, candidate_coefficients.data(), n_atoms);
                copy(residual.data(), candidate_residual.data(), length);
                copy(fit.data(), candidate_fit.data(), length);
            }
        }

        support_indices(x, support.data(), n_atoms);
        support_changes(new_support.data(), support.data(), previous_support.data(), n_atoms);

        residual_norm = norm2(residual.data(), length);
        std::printf("Iter = %d, norm_resedual =%f\n", j, residual_norm);
        if (0.001 > residual_norm) break;
        if (0.001 * eps > std::fabs(static_cast<double>(p) - residual_norm)) break;
        p = static_cast<float>(residual_norm);
    }
}

}  // namespace first
