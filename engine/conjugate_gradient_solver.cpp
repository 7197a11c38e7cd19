#include "engine/conjugate_gradient_solver.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

namespace sparse {
namespace {

std::size_t coefficient_slots(int n) { return n > 0 ? static_cast<std::size_t>(n) + 1 : 1; }
std::size_t signal_slots(int dim) { return dim > 0 ? static_cast<std::size_t>(dim) : 0; }

// The guards of the solves sum in double, apart from the solves' own sums.
double squared_norm(const float* v, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += static_cast<double>(v[i]) * v[i];
    return sum;
}

// trace(D_S^T D_S): the sum of the rows' squared norms.
double squared_row_norms(const float* const* atoms, int n, int dim) {
    double sum = 0.0;
    for (int j = 0; j < n; ++j) sum += squared_norm(atoms[j], dim);
    return sum;
}

// A few float roundings of a quantity of squared norm `squared`.
double rounding_of(double squared) {
    const double unit = 8.0 * FLT_EPSILON;
    return unit * unit * squared;
}

// Whether a step along direction d, of squared norm direction_sq and
// curvature <d, D_S^T D_S d>, is formed from numbers with precision. It is
// not when the curvature is below the normal float range, nor when d lies in
// the null space of D_S up to rounding (its curvature a tiny share of the
// mean row's): there the step length is noise, and on a rank-deficient set
// of rows (more rows than dim, repeated rows) it grows the coefficients
// without bound while D_S x hardly moves. A full-rank set whose smallest
// eigenvalue of D_S^T D_S is above that share never meets the second test.
bool step_has_precision(double curvature, double direction_sq, double mean_row_sq) {
    return curvature >= FLT_MIN && curvature >= 64.0 * FLT_EPSILON * mean_row_sq * direction_sq;
}

// A solve ends worse than it started when the squared residual of its end,
// formed afresh, is not finite or clearly above that of its start.
bool ends_worse(double start_sq, double end_sq, double slack) {
    return !(end_sq <= 1.001 * start_sq + slack);
}

}  // namespace

// Every work array, listed once for the allocation and for its estimate.
template <class Arrays>
void conjugate_gradient_solver::work_arrays(const Arrays& arrays, int n, int dim) {
    for (std::vector<float>* v : {&ne_residual, &ne_direction, &ne_product, &ne_step,
                                  &ne_scaled_product, &gradient, &ls_product, &ls_direction,
                                  &start_values})
        arrays(*v, coefficient_slots(n), 0.0f);
    arrays(signal_vector, signal_slots(dim), 0.0f);
    arrays(ls_signal_vector, signal_slots(dim), 0.0f);
}

conjugate_gradient_solver::conjugate_gradient_solver(int n, int dim) {
    work_arrays(array_allocator{}, n, dim);
}

conjugate_gradient_solver::conjugate_gradient_solver(int n, int dim, int /*ignored*/)
    : conjugate_gradient_solver(n, dim) {}

double conjugate_gradient_solver::planned_bytes(int n, int dim) {
    memory_plan plan;
    conjugate_gradient_solver unallocated;
    unallocated.work_arrays(array_counter{plan}, n, dim);
    return plan.kept;
}

void conjugate_gradient_solver::solve_normal_equations(const float* const* atoms, const float* rhs,
                                                       feature_node* nodes, int n, int dim,
                                                       double eps) {
    float* r = ne_residual.data();
    float* s = ne_direction.data();
    float* product = ne_product.data();
    float* step = ne_step.data();
    float* scaled_product = ne_scaled_product.data();
    float* signal = signal_vector.data();
    float* gram_x = gradient.data();

    combine_rows_by_nodes(signal, atoms, nodes, n, dim);
    dot_rows(gram_x, atoms, signal, n, dim);
    subtract(r, rhs, gram_x, n);
    float rho = norm2(r, n);
    if (eps > rho || !is_positive_finite(rho)) return;

    // The fit's scale: the start fit D_S x, or the signal's share that rhs
    // shows when that is larger.
    const double row_sq = squared_row_norms(atoms, n, dim);
    const double signal_sq = std::max(squared_norm(signal, dim),
                                      row_sq > 0.0 ? squared_norm(rhs, n) / row_sq : 0.0);
    const double slack = rounding_of(row_sq * signal_sq);
    const double mean_row_sq = row_sq / n;
    const double start_sq = squared_norm(r, n);
    for (int j = 0; j < n; ++j) start_values[j] = nodes[j].value;
    // The normal-equations residual of the values reached, formed afresh; a
    // result worse than the start is replaced by the start.
    const auto finish = [&] {
        combine_rows_by_nodes(signal, atoms, nodes, n, dim);
        dot_rows(gram_x, atoms, signal, n, dim);
        subtract(r, rhs, gram_x, n);
        if (ends_worse(start_sq, squared_norm(r, n), slack))
            for (int j = 0; j < n; ++j) nodes[j].value = start_values[j];
    };
    const auto has_precision = [&](double curvature) {
        return rho >= FLT_MIN && step_has_precision(curvature, squared_norm(s, n), mean_row_sq);
    };

    // s holds the negative of the usual direction, so alpha comes out
    // negative and x + alpha*s is the usual update.
    subtract(s, nullptr, r, n);
    combine_rows(signal, atoms, s, n, dim);
    dot_rows(product, atoms, signal, n, dim);
    double curvature = dot(s, product, n);
    if (!is_usable_divisor(curvature) || !has_precision(curvature)) return;
    double alpha = static_cast<double>(dot(r, s, n)) / curvature;

    // Twice the first norm, so the stagnation test cannot stop the first update.
    float rho_prev = 2.0f * rho;
    for (int i = 0; i < max_iterations; ++i) {
        scale(scaled_product, product, alpha, n);
        subtract(r, r, scaled_product, n);
        scale(step, s, alpha, n);
        node_add(nodes, step, n);

        rho = norm2(r, n);
        if (eps > rho || !is_positive_finite(rho)) return finish();
        const float change = std::fabs(rho - rho_prev);
        if (0.1 * eps > static_cast<double>(change)) return finish();
        rho_prev = rho;

        // beta pairs the new residual with the old direction's product.
        const double beta = static_cast<double>(dot(r, product, n)) / curvature;
        scale(step, s, beta, n);
        subtract(s, step, r, n);

        combine_rows(signal, atoms, s, n, dim);
        dot_rows(product, atoms, signal, n, dim);
        curvature = dot(s, product, n);
        if (!is_usable_divisor(curvature) || !has_precision(curvature)) return finish();
        alpha = static_cast<double>(dot(r, s, n)) / curvature;
    }
    finish();
}

int conjugate_gradient_solver::solve_least_squares(const float* const* atoms, const float* y,
                                                   feature_node* nodes, int n, int dim,
                                                   double eps, int min_iter, int max_iter) {
    float* residual = signal_vector.data();
    float* g = gradient.data();
    float* p = ls_direction.data();
    float* product = ls_product.data();
    float* image = ls_signal_vector.data();

    combine_rows_by_nodes(residual, atoms, nodes, n, dim);
    subtract(residual, residual, y, dim);
    dot_rows(g, atoms, residual, n, dim);
    if (returns_when_fitted && eps > static_cast<double>(norm2(residual, dim))) return 0;

    float gamma = dot(g, g, n);
    const float tol = static_cast<float>(eps * static_cast<double>(gamma));
    subtract(p, nullptr, g, n);

    const double signal_sq = squared_norm(y, dim);
    const double mean_row_sq = n > 0 ? squared_row_norms(atoms, n, dim) / n : 0.0;
    const double start_sq = squared_norm(residual, dim);
    for (int j = 0; j < n; ++j) start_values[j] = nodes[j].value;
    // The residual of the values reached, formed afresh from y (the updated
    // one drifts from it once x is large); a result worse than the start is
    // replaced by the start.
    const auto finish = [&](int steps) {
        if (steps == 0) return 0;
        combine_rows_by_nodes(residual, atoms, nodes, n, dim);
        subtract(residual, residual, y, dim);
        if (ends_worse(start_sq, squared_norm(residual, dim), rounding_of(signal_sq)))
            for (int j = 0; j < n; ++j) nodes[j].value = start_values[j];
        return steps;
    };

    // A step is taken whenever its length alpha = gamma / curvature is a
    // finite number formed from numbers with precision, gamma = 0 included (x
    // then stays as it is): a 0/0, a division by 0 or a non-finite curvature,
    // which would put NaN or Inf into x, and a gamma below the normal float
    // range or a step without precision, whose length is noise, end the
    // solve before its step.
    int k = 0;
    for (;;) {
        if (k >= max_iter) return finish(k);

        combine_rows(image, atoms, p, n, dim);
        dot_rows(product, atoms, image, n, dim);
        const float curvature = dot(p, product, n);
        const float alpha = gamma / curvature;
        if (!std::isfinite(curvature) || !std::isfinite(alpha)) return finish(k);
        if ((gamma != 0.0f && gamma < FLT_MIN) ||
            !step_has_precision(curvature, squared_norm(p, n), mean_row_sq))
            return finish(k);

        node_axpy(nodes, p, alpha, n);
        axpy(residual, image, alpha, dim);
        axpy(g, product, alpha, n);

        const float gamma_new = dot(g, g, n);
        const float beta = gamma_new / gamma;
        scale_subtract(p, p, g, beta, n);
        gamma = gamma_new;

        ++k;
        if (k > min_iter && tol > gamma) return finish(k);
    }
}

}  // namespace sparse
