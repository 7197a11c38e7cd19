/*
 * Refits the nodes' values in place by conjugate gradient without forming the n x n matrix: each
 * product with it is a combination of atom rows into signal_vector, then a dot product of each row
 * with that vector. The residual is computed from the nodes once at the start and updated from
 * then on. The constructor sizes the work arrays and each call overwrites them, so one instance
 * must not run two refits at once.
 */
#include "editions/first/conjugate_gradient_solver.hpp"

#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "engine/types.hpp"

namespace first {
namespace {

using sparse::is_positive_finite;
using sparse::is_usable_divisor;

// A negative size cast directly would wrap to a huge std::size_t, so it is clamped to 0 first.
std::size_t slots(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

}  // namespace

conjugate_gradient_solver::conjugate_gradient_solver(int n, int dim)
    : ne_residual(slots(n)),
      ne_direction(slots(n), 0.0f),
      ne_product(slots(n), 0.0f),
      ne_step(slots(n), 0.0f),
      ne_scaled_product(slots(n), 0.0f),
      signal_vector(slots(dim), 0.0f),
      gradient(slots(n), 0.0f),
      capacity(n > 0 ? n : 0) {}

conjugate_gradient_solver::conjugate_gradient_solver(int n, int dim, int /*ignored*/)
    : conjugate_gradient_solver(n, dim) {}

void conjugate_gradient_solver::solve_normal_equations(const float* const* atoms, const float* rhs,
                                                       feature_node* nodes, int n, int dim,
                                                       double eps) {
    if (n > capacity) throw std::length_error("refit larger than the solver's capacity");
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
    float rho = static_cast<float>(norm2(r, n));
    if (eps > rho || !is_positive_finite(rho)) return;

    // s holds the negative of the usual direction, so alpha comes out
    // negative and x + alpha*s is the usual update.
    subtract(s, nullptr, r, n);
    combine_rows(signal, atoms, s, n, dim);
    dot_rows(product, atoms, signal, n, dim);
    double curvature = dot(s, product, n);
    if (!is_usable_divisor(curvature)) return;
    // With one coefficient, matrix 4 and r = 8: s = -8, product = -32, curvature = 256 and alpha =
    // -64 / 256 = -0.25, so the step is +2 = 8 / 4 and the new residual is 0.
    float alpha = static_cast<float>(static_cast<double>(dot(r, s, n)) / curvature);

    for (int i = 0; i < max_iterations; ++i) {
        scale(scaled_product, product, alpha, n);
        subtract(r, r, scaled_product, n);
        scale(step, s, alpha, n);
        node_add(nodes, step, n);

        rho = static_cast<float>(norm2(r, n));
        if (eps > rho || !is_positive_finite(rho)) return;

        // beta pairs the new residual with the old direction's product.
        const float beta = static_cast<float>(static_cast<double>(dot(r, product, n)) / curvature);
        // step was already added to the nodes, so it is free to hold beta*s; product and curvature
        // must still belong to the old direction up to here.
        scale(step, s, beta, n);
        subtract(s, step, r, n);

        combine_rows(signal, atoms, s, n, dim);
        dot_rows(product, atoms, signal, n, dim);
        curvature = dot(s, product, n);
        if (!is_usable_divisor(curvature)) return;
        alpha = static_cast<float>(static_cast<double>(dot(r, s, n)) / curvature);
    }
}

}  // namespace first
