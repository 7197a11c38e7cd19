#include "engine/conjugate_gradient_solver.hpp"

#include <cmath>
#include <cstddef>

namespace sparse {
namespace {

std::size_t coefficient_slots(int n) { return n > 0 ? static_cast<std::size_t>(n) + 1 : 1; }
std::size_t signal_slots(int dim) { return dim > 0 ? static_cast<std::size_t>(dim) : 0; }

}  // namespace

conjugate_gradient_solver::conjugate_gradient_solver(int n, int dim)
    : ne_residual(coefficient_slots(n)),
      ne_direction(coefficient_slots(n)),
      ne_product(coefficient_slots(n)),
      ne_step(coefficient_slots(n)),
      ne_scaled_product(coefficient_slots(n)),
      signal_vector(signal_slots(dim)),
      gradient(coefficient_slots(n)),
      ls_product(coefficient_slots(n)),
      ls_direction(coefficient_slots(n)),
      ls_signal_vector(signal_slots(dim)),
      max_iterations(1000) {}

conjugate_gradient_solver::conjugate_gradient_solver(int n, int dim, int /*ignored*/)
    : conjugate_gradient_solver(n, dim) {}

// The eight coefficient-space and two signal-space arrays of the constructor.
double conjugate_gradient_solver::planned_bytes(int n, int dim) {
    return (8.0 * static_cast<double>(coefficient_slots(n)) +
            2.0 * static_cast<double>(signal_slots(dim))) *
           static_cast<double>(sizeof(float));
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

    // s holds the negative of the usual direction, so alpha comes out
    // negative and x + alpha*s is the usual update.
    subtract(s, nullptr, r, n);
    combine_rows(signal, atoms, s, n, dim);
    dot_rows(product, atoms, signal, n, dim);
    double curvature = dot(s, product, n);
    if (!is_usable_divisor(curvature)) return;
    double alpha = static_cast<double>(dot(r, s, n)) / curvature;

    // Twice the first norm, so the stagnation test cannot stop the first update.
    float rho_prev = 2.0f * rho;
    for (int i = 0; i < max_iterations; ++i) {
        scale(scaled_product, product, alpha, n);
        subtract(r, r, scaled_product, n);
        scale(step, s, alpha, n);
        node_add(nodes, step, n);

        rho = norm2(r, n);
        if (eps > rho || !is_positive_finite(rho)) return;
        const float change = std::fabs(rho - rho_prev);
        if (0.1 * eps > static_cast<double>(change)) return;
        rho_prev = rho;

        // beta pairs the new residual with the old direction's product.
        const double beta = static_cast<double>(dot(r, product, n)) / curvature;
        scale(step, s, beta, n);
        subtract(s, step, r, n);

        combine_rows(signal, atoms, s, n, dim);
        dot_rows(product, atoms, signal, n, dim);
        curvature = dot(s, product, n);
        if (!is_usable_divisor(curvature)) return;
        alpha = static_cast<double>(dot(r, s, n)) / curvature;
    }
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

    // A step is taken whenever its length alpha = gamma / curvature is a
    // finite number, gamma = 0 included (x then stays as it is): only a 0/0,
    // a division by 0 or a non-finite curvature, which would put NaN or Inf
    // into x, ends the solve before its step.
    int k = 0;
    for (;;) {
        if (k >= max_iter) return k;

        combine_rows(image, atoms, p, n, dim);
        dot_rows(product, atoms, image, n, dim);
        const float curvature = dot(p, product, n);
        const float alpha = gamma / curvature;
        if (!std::isfinite(curvature) || !std::isfinite(alpha)) return k;

        node_axpy(nodes, p, alpha, n);
        axpy(residual, image, alpha, dim);
        axpy(g, product, alpha, n);

        const float gamma_new = dot(g, g, n);
        const float beta = gamma_new / gamma;
        scale_subtract(p, p, g, beta, n);
        gamma = gamma_new;

        ++k;
        if (k > min_iter && tol > gamma) return k;
    }
}

}  // namespace sparse
