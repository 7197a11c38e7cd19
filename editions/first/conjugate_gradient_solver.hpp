// The first edition's least-squares refit: conjugate gradient on the normal
// equations D_S^T D_S x = D_S^T y, over the double values of feature nodes.
//
// D_S is the dim x n matrix whose columns are the n selected atom rows. One
// instance is built per coded signal with room for the largest support it
// will fit and reused for every refit of that signal.
#pragma once

#include <vector>

#include "editions/first/feature_node.hpp"
#include "editions/first/float_vector_ops.hpp"

namespace first {

class conjugate_gradient_solver : public float_vector_ops {
public:
    // Coefficient-space arrays hold one float per coefficient, signal_vector dim.
    std::vector<float> ne_residual;        // r = D_S^T y - D_S^T D_S x
    std::vector<float> ne_direction;       // search direction s
    std::vector<float> ne_product;         // D_S^T D_S s
    std::vector<float> ne_step;            // alpha*s, later beta*s
    std::vector<float> ne_scaled_product;  // alpha*D_S^T D_S s
    std::vector<float> signal_vector;      // D_S x, then D_S s
    std::vector<float> gradient;           // D_S^T D_S x
    int max_iterations = 500;              // update cap of solve_normal_equations

    // Room for up to n coefficients over signals of dim floats (negative
    // sizes count as 0).
    conjugate_gradient_solver(int n, int dim);
    // Same as (n, dim), update cap included; the third argument is ignored.
    conjugate_gradient_solver(int n, int dim, int ignored);

    // Refits the values of nodes[0..n-1] (x on entry, warm start) toward the
    // solution of D_S^T D_S x = rhs, rhs = D_S^T y from the caller. alpha and
    // beta are double quotients of float dot products rounded to float; x
    // moves in double. Stops when eps > ||r|| (absolute, in the units of rhs;
    // checked first, so a start that already fits makes no update) or after
    // max_iterations updates; there is no stagnation test.
    // Caveats: assumes D_S^T D_S positive definite. A residual norm or a
    // curvature <s, D_S^T D_S s> that is 0 or not finite (zero rows, an exact
    // fit with eps <= 0, Inf/NaN input) stops it with x as it stands. n must
    // not exceed the capacity given to the constructor (std::length_error).
    void solve_normal_equations(const float* const* atoms, const float* rhs, feature_node* nodes,
                                int n, int dim, double eps);

private:
    int capacity;
};

}  // namespace first
