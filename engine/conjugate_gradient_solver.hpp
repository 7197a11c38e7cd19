// Least-squares refit of the coefficients of a set of selected atoms.
//
// D_S below is the dim x n matrix whose columns are the n selected atom rows:
// D_S x is the weighted sum of the rows (combine_rows) and D_S^T v the vector
// of the rows' dot products with v (dot_rows). Both solves move the values of
// the first n feature nodes (x on entry, the refit on return) toward the
// minimiser of ||D_S x - y||^2; the node indices are neither read nor written.
//
// A solver routine builds one instance with room for the largest support it
// will fit and reuses it for every refit: one per coded signal, or one for
// all signals of the seventh edition's batch run. A solve keeps no state
// between calls. All work arrays are allocated once, here.
#pragma once

#include <vector>

#include "engine/float_vector_ops.hpp"
#include "engine/memory_plan.hpp"
#include "engine/types.hpp"

namespace sparse {

class conjugate_gradient_solver : public float_vector_ops {
public:
    // Coefficient-space arrays hold n + 1 floats, signal-space arrays dim.
    std::vector<float> ne_residual;        // normal equations: r = D_S^T y - D_S^T D_S x
    std::vector<float> ne_direction;       // normal equations: search direction s
    std::vector<float> ne_product;         // normal equations: D_S^T D_S s
    std::vector<float> ne_step;            // normal equations: alpha*s, later beta*s
    std::vector<float> ne_scaled_product;  // normal equations: alpha*D_S^T D_S s
    std::vector<float> signal_vector;      // normal equations: D_S x, then D_S s;
                                           // least squares: the residual D_S x - y
    std::vector<float> gradient;           // normal equations: D_S^T D_S x;
                                           // least squares: g = D_S^T (D_S x - y)
    std::vector<float> ls_product;         // least squares: D_S^T D_S p
    std::vector<float> ls_direction;       // least squares: search direction p
    std::vector<float> ls_signal_vector;   // least squares: D_S p
    std::vector<float> start_values;       // x on entry, handed back if the solve ends worse
    int max_iterations = 1000;             // update cap of solve_normal_equations
    // When set, solve_least_squares leaves x as it is, making no step, if the
    // start residual ||D_S x - y|| is already below its eps (strictly).
    bool returns_when_fitted = false;

    // Room for up to n coefficients and signals of dim floats. Negative sizes
    // count as 0 (every solve then has nothing to do).
    conjugate_gradient_solver(int n, int dim);
    // Same as (n, dim); the third argument is ignored.
    conjugate_gradient_solver(int n, int dim, int ignored);
    // The bytes of the work arrays that (n, dim) allocates.
    static double planned_bytes(int n, int dim);


    // Conjugate gradient on the normal equations D_S^T D_S x = rhs, rhs =
    // D_S^T y from the caller; alpha and beta are double quotients of float
    // dot products. Stops when ||r|| = ||rhs - D_S^T D_S x|| < eps (absolute,
    // in the units of rhs), when ||r|| changes by less than 0.1*eps between
    // updates, or after max_iterations updates.
    // Caveats: assumes D_S^T D_S positive definite. A residual norm or a
    // curvature <s, D_S^T D_S s> that is 0 or not finite (zero rows or rhs,
    // exact fit with eps <= 0, Inf/NaN input, float under- or overflow of the
    // squares) stops it with x as it stands: a zero or exactly fitting
    // problem never puts NaN or Inf into x. So does a step without precision
    // (see solve_least_squares). With at least one update made, it ends on
    // the start values when its end residual, formed afresh, is not finite or
    // clearly above the start's.
    void solve_normal_equations(const float* const* atoms, const float* rhs, feature_node* nodes,
                                int n, int dim, double eps);

    // CGLS on ||D_S x - y||^2 (y: dim floats) with float alpha and beta.
    // Returns the number of steps made: max_iter at most (0 when max_iter <=
    // 0); beyond min_iter steps it stops once gamma = ||g||^2 < eps*gamma_0,
    // eps being relative to the squared start gradient. With
    // returns_when_fitted, eps is first compared with the start residual norm
    // (absolute) and 0 is returned when it is larger.
    // Caveats: a step is skipped, and the solve ends with x as it stands,
    // where its length gamma / <p, D_S^T D_S p> would be 0/0, a division by 0
    // or not finite, or the curvature is not finite (exact fit, zero signal at
    // x = 0, zero rows, n = 0, Inf/NaN input, float overflow of the squares),
    // before min_iter steps if need be: a zero or exactly fitting problem never
    // puts NaN or Inf into x. A gamma that underflows to 0 against a nonzero
    // curvature still takes its (zero) step and counts it. A step without
    // precision ends it the same way: a positive gamma or a curvature below
    // the normal float range, or a direction p in the null space of D_S up to
    // rounding (curvature below 64 float epsilons of ||p||^2 times the mean
    // squared row norm; met on rank-deficient rows, where such steps grow x
    // without bound while D_S x hardly moves). With at least one step made,
    // the solve ends on the start values when ||D_S x - y|| of its end,
    // formed afresh, is not finite or clearly above the start's.
    int solve_least_squares(const float* const* atoms, const float* y, feature_node* nodes, int n,
                            int dim, double eps, int min_iter, int max_iter);

private:
    // Holds no arrays: only planned_bytes builds one, to count them.
    conjugate_gradient_solver() = default;
    template <class Arrays>
    void work_arrays(const Arrays& arrays, int n, int dim);
};

}  // namespace sparse
