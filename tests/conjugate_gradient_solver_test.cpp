#include "engine/conjugate_gradient_solver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using sparse::conjugate_gradient_solver;
using sparse::feature_node;

// n selected atom rows of dim floats, a signal, and D_S^T y for the
// normal-equations solve.
struct problem {
    int n = 0;
    int dim = 0;
    std::vector<std::vector<float>> atom_rows;
    // Borrowed pointers into atom_rows, filled by link(). Copying a problem copies them as they
    // are, so the copy keeps reading the source's floats until it is linked again; a move keeps
    // them valid because the float buffers only change owner.
    std::vector<const float*> rows;
    std::vector<float> y;

    problem(int n_, int dim_) : n(n_), dim(dim_), atom_rows(n_, std::vector<float>(dim_)), y(dim_) {}

    void link() {
        rows.clear();
        for (auto& r : atom_rows) rows.push_back(r.data());
    }

    // D_S^T y in double, rounded to float as a caller would hand it over.
    std::vector<float> rhs() const {
        std::vector<float> b(n);
        for (int i = 0; i < n; ++i) {
            double sum = 0;
            for (int j = 0; j < dim; ++j) sum += double(atom_rows[i][j]) * y[j];
            b[i] = float(sum);
        }
        return b;
    }
};

// Gaussian rows and signal: with dim well above n the Gram matrix is well
// conditioned.
problem random_problem(int n, int dim, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    problem p(n, dim);
    for (auto& r : p.atom_rows)
        for (float& v : r) v = normal(rng);
    for (float& v : p.y) v = normal(rng);
    p.link();
    return p;
}

// Applies D_S^T D_S without forming it: the first pass sums x[i] times atom i into signal, the
// second takes each atom's dot product with that signal.
std::vector<double> gram_times(const problem& p, const std::vector<double>& x) {
    std::vector<double> signal(p.dim, 0.0), out(p.n, 0.0);
    for (int i = 0; i < p.n; ++i)
        for (int j = 0; j < p.dim; ++j) signal[j] += double(p.atom_rows[i][j]) * x[i];
    for (int i = 0; i < p.n; ++i)
        for (int j = 0; j < p.dim; ++j) out[i] += double(p.atom_rows[i][j]) * signal[j];
    return out;
}

// Least-squares solution in double: Cholesky of D_S^T D_S against D_S^T y.
std::vector<double> least_squares_oracle(const problem& p) {
    const int n = p.n;
    std::vector<double> L(n * n, 0.0), b(n, 0.0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < p.dim; ++j) b[i] += double(p.atom_rows[i][j]) * p.y[j];
        for (int k = 0; k <= i; ++k) {
            // g starts as the Gram entry (i, k) and loses the products of the columns before k.
            // Row k is complete by then, and within row i the diagonal comes last, so the square
            // root sees all of that row's earlier entries.
            double g = 0;
            for (int j = 0; j < p.dim; ++j) g += double(p.atom_rows[i][j]) * p.atom_rows[k][j];
            for (int m = 0; m < k; ++m) g -= L[i * n + m] * L[k * n + m];
            L[i * n + k] = (i == k) ? std::sqrt(g) : g / L[k * n + k];
        }
    }
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) {  // L z = b
        double v = b[i];
        for (int m = 0; m < i; ++m) v -= L[i * n + m] * x[m];
        x[i] = v / L[i * n + i];
    }
    // Runs downwards in place: entries above i already hold the solution while x[i] still holds z.
    // L[m * n + i] reads the lower factor as its transpose.
    for (int i = n - 1; i >= 0; --i) {  // L^T x = z
        double v = x[i];
        for (int m = i + 1; m < n; ++m) v -= L[m * n + i] * x[m];
        x[i] = v / L[i * n + i];
    }
    return x;
}

// n coefficient nodes with distinct indices plus a terminator whose value is
// a sentinel: a solve must touch only the first n values.
std::vector<feature_node> make_nodes(const std::vector<float>& values) {
    std::vector<feature_node> nodes;
    // Indices run 7, 10, 13 and so on, so none equals its own position and a solve that wrote
    // positions into them would be noticed.
    for (size_t i = 0; i < values.size(); ++i) nodes.push_back({int(7 + 3 * i), values[i]});
    nodes.push_back({-1, 123.5f});
    return nodes;
}

std::vector<float> values_of(const std::vector<feature_node>& nodes) {
    std::vector<float> v;
    for (size_t i = 0; i + 1 < nodes.size(); ++i) v.push_back(nodes[i].value);
    return v;
}

// Compares representations, not values: 0 and -0 differ, and a NaN equals an identical NaN. The
// size test comes first so that memcmp stays inside both arrays.
bool same_bits(const std::vector<feature_node>& a, const std::vector<feature_node>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
}

std::vector<float> random_values(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    std::vector<float> v(n);
    for (float& x : v) x = uniform(rng);
    return v;
}

enum class solve { normal_equations, least_squares };

// Runs one solve with the callers' usual arguments (min_iter 4, max_iter 1000).
int run(conjugate_gradient_solver& cg, solve kind, const problem& p,
        std::vector<feature_node>& nodes, double eps) {
    if (kind == solve::least_squares)
        return cg.solve_least_squares(p.rows.data(), p.y.data(), nodes.data(), p.n, p.dim, eps, 4,
                                      1000);
    const std::vector<float> b = p.rhs();
    // No iteration limits are passed here; this call is bounded by the solver's max_iterations
    // member.
    cg.solve_normal_equations(p.rows.data(), b.data(), nodes.data(), p.n, p.dim, eps);
    // Stands for "no step count", so callers compare the result only for the least-squares solve.
    return -1;
}

const char* name_of(solve kind) {
    return kind == solve::least_squares ? "least squares" : "normal equations";
}

TEST(ConjugateGradientSolver, RefitSatisfiesNormalEquations) {
    struct refit_case {
        int n, dim;
        bool random_start;
    };
    // Covers a single atom, zero and random starts, and a dim of 41, which leaves one float over
    // after blocks of 8. Each case must fit the 12 by 48 solver below.
    const refit_case cases[] = {{1, 8, false}, {6, 32, true}, {9, 40, false}, {9, 41, true}};
    // One instance for every case: solves keep no state between calls.
    conjugate_gradient_solver cg(12, 48);
    unsigned seed = 1;
    for (const refit_case& c : cases) {
        const problem p = random_problem(c.n, c.dim, seed++);
        const std::vector<double> x_star = least_squares_oracle(p);
        const std::vector<float> rhs = p.rhs();
        double rhs_norm = 0;
        for (float v : rhs) rhs_norm += double(v) * v;
        rhs_norm = std::sqrt(rhs_norm);

        for (solve kind : {solve::normal_equations, solve::least_squares}) {
            SCOPED_TRACE(std::string(name_of(kind)) + " n=" + std::to_string(c.n) +
                         " dim=" + std::to_string(c.dim));
            // seed has already moved on, so the first case draws its atoms with 1 and would draw a
            // start with 2. Both kinds of solve get the same start.
            std::vector<feature_node> nodes =
                make_nodes(c.random_start ? random_values(c.n, seed) : std::vector<float>(c.n));
            // The least-squares eps is held against gamma, a squared gradient norm, so 1e-12
            // amounts to about 1e-6 on the norm itself.
            run(cg, kind, p, nodes, kind == solve::least_squares ? 1e-12 : 1e-5);

            std::vector<double> x(c.n);
            for (int i = 0; i < c.n; ++i) x[i] = nodes[i].value;
            const std::vector<double> gram_x = gram_times(p, x);
            double normal_residual = 0;
            for (int i = 0; i < c.n; ++i) {
                // The bound is absolute near zero and relative for large values: 1e-4 for a
                // solution entry of 0, 1e-3 for one of 9.
                EXPECT_NEAR(x[i], x_star[i], 1e-4 * (1 + std::fabs(x_star[i]))) << "atom " << i;
                const double b_i = double(rhs[i]);
                normal_residual += (b_i - gram_x[i]) * (b_i - gram_x[i]);
            }
            // Checks the equations directly, without the Cholesky solution, so a mistake in the
            // oracle alone cannot make a wrong answer pass.
            EXPECT_LT(std::sqrt(normal_residual), 1e-4 * rhs_norm);
            EXPECT_EQ(nodes[c.n].index, -1);
            EXPECT_EQ(nodes[c.n].value, 123.5f);
        }
    }
}

TEST(ConjugateGradientSolver, WarmStartAtSolutionReturnsAtOnce) {
    const problem p = random_problem(7, 30, 11);
    const std::vector<double> x_star = least_squares_oracle(p);
    // Rounding the solution to float leaves a residual far below the eps of 1e-3, so the solve has
    // to stop before its first update.
    std::vector<float> start(x_star.begin(), x_star.end());
    std::vector<feature_node> nodes = make_nodes(start);
    const std::vector<feature_node> before = nodes;

    conjugate_gradient_solver cg(7, 30);
    run(cg, solve::normal_equations, p, nodes, 1e-3);
    EXPECT_TRUE(same_bits(nodes, before));
}

// Small integers keep every product and sum exact, so these fits are exact in
// float and the residual or gradient is exactly zero where the plain
// iteration would divide 0 by 0 or a nonzero number by 0.
problem integer_problem() {
    problem p(3, 5);
    p.atom_rows = {{1, 0, 2, -1, 1}, {0, 1, 1, 2, -1}, {2, -1, 0, 1, 1}};
    // These coefficients give y = {8, -4, 3, -1, 6}, and starting from them leaves a residual of
    // exactly zero.
    const float x[3] = {2, -1, 3};
    for (int j = 0; j < 5; ++j)
        p.y[j] = x[0] * p.atom_rows[0][j] + x[1] * p.atom_rows[1][j] + x[2] * p.atom_rows[2][j];
    p.link();
    return p;
}

TEST(ConjugateGradientSolver, DegenerateInputsLeaveFiniteValues) {
    struct degenerate_case {
        const char* name;
        problem p;
        std::vector<float> start;
        std::vector<float> expected;
        int least_squares_steps;
    };
    problem zero_signal = random_problem(4, 12, 21);
    zero_signal.y.assign(12, 0.0f);
    problem zero_rows = random_problem(4, 12, 22);  // rhs and gradient vanish for any x
    for (auto& r : zero_rows.atom_rows) r.assign(12, 0.0f);
    problem one_step(1, 4);  // y = 2 * atom, reached exactly by the first update
    // From x = 0 the gradient is 8, gamma 64 and the curvature 4 * 8^2 = 256, so alpha is 0.25 and
    // x becomes 0.25 * 8 = 2 without rounding.
    one_step.atom_rows = {{1, 1, 1, 1}};
    one_step.y = {2, 2, 2, 2};
    one_step.link();
    const problem no_atoms = random_problem(0, 6, 23);
    problem nan_signal = random_problem(4, 12, 25);
    // y[3] enters each atom's dot product, so the whole gradient is NaN from the start and no step
    // may be taken.
    nan_signal.y[3] = std::nanf("");
    // A nonzero start tells values left alone from values reset to zero.
    const std::vector<float> anywhere = random_values(4, 24);
    // g = 2^20 * (2^20 * 2^-120) = 2^-80, nonzero, but gamma = g^2 = 2^-160
    // underflows to 0 while the curvature 2^-120 does not: the step is taken
    // with alpha = 0 (x unchanged) and counted, and the NaN beta it leaves in
    // the direction ends the next one.
    problem underflow(1, 1);
    underflow.atom_rows = {{std::ldexp(1.0f, 20)}};
    underflow.y = {0.0f};
    underflow.link();
    // 2^-120 is still a normal float, while 2^-160 lies below the smallest subnormal, 2^-149.
    const float tiny_start = std::ldexp(1.0f, -120);

    const degenerate_case cases[] = {
        {"zero signal, zero start", zero_signal, std::vector<float>(4), std::vector<float>(4), 0},
        {"zero rows", zero_rows, anywhere, anywhere, 0},
        {"exact fit at start", integer_problem(), {2, -1, 3}, {2, -1, 3}, 0},
        {"exact fit after one step", one_step, {0}, {2}, 1},
        {"no atoms", no_atoms, {}, {}, 0},
        {"NaN in the signal", nan_signal, anywhere, anywhere, 0},
        {"gamma underflows, curvature does not", underflow, {tiny_start}, {tiny_start}, 1},
    };
    for (const degenerate_case& c : cases) {
        // With eps 0 the tolerance gives no help, so the solve must recognise an exact zero or a
        // NaN by itself.
        for (double eps : {0.0, 1e-6}) {
            for (solve kind : {solve::normal_equations, solve::least_squares}) {
                SCOPED_TRACE(std::string(c.name) + ", " + name_of(kind) +
                             ", eps=" + std::to_string(eps));
                problem p = c.p;
                // The copy's pointers still lead to the floats of the problem that was linked
                // earlier.
                p.link();
                std::vector<feature_node> nodes = make_nodes(c.start);
                const std::vector<feature_node> before = nodes;
                conjugate_gradient_solver cg(p.n, p.dim);
                const int steps = run(cg, kind, p, nodes, eps);
                if (kind == solve::least_squares) {
                    EXPECT_EQ(steps, c.least_squares_steps);
                }
                // Exact comparison also rejects NaN, which is unequal to itself.
                EXPECT_EQ(values_of(nodes), c.expected);
                for (size_t i = 0; i < nodes.size(); ++i)
                    EXPECT_EQ(nodes[i].index, before[i].index);
                EXPECT_EQ(nodes.back().value, 123.5f);
            }
        }
    }
}

TEST(ConjugateGradientSolver, LeastSquaresStepCountFollowsMinAndMaxIter) {
    // eps = 10 puts tol far above every later gamma, so only min_iter and
    // max_iter decide the count.
    struct count_case {
        int min_iter, max_iter, expected;
    };
    // The expected count is min(min_iter + 1, max_iter), but not below 0: the tolerance counts
    // only after more than min_iter steps. For {4, 3} that is min(5, 3) = 3.
    const count_case cases[] = {{0, 1000, 1}, {4, 1000, 5}, {4, 3, 3}, {4, 0, 0}, {0, -2, 0}};
    // Eight atoms need up to eight steps to converge, so the longest case, five steps, ends before
    // gamma vanishes.
    const problem p = random_problem(8, 24, 31);
    conjugate_gradient_solver cg(8, 24);
    for (const count_case& c : cases) {
        SCOPED_TRACE("min_iter=" + std::to_string(c.min_iter) +
                     " max_iter=" + std::to_string(c.max_iter));
        std::vector<feature_node> nodes = make_nodes(random_values(8, 32));
        const std::vector<feature_node> before = nodes;
        EXPECT_EQ(cg.solve_least_squares(p.rows.data(), p.y.data(), nodes.data(), 8, 24, 10.0,
                                         c.min_iter, c.max_iter),
                  c.expected);
        // Works in both directions: zero steps must leave the nodes untouched, and a counted step
        // must change them.
        EXPECT_EQ(same_bits(nodes, before), c.expected == 0);
    }
}

// Textbook conjugate gradient in double on D_S^T D_S x = b from x = 0.
std::vector<double> double_cg(const problem& p, const std::vector<float>& b, int steps) {
    std::vector<double> x(p.n, 0.0), r(b.begin(), b.end()), dir = r;
    for (int k = 0; k < steps; ++k) {
        const std::vector<double> a_dir = gram_times(p, dir);
        double rr = 0, curvature = 0;
        for (int i = 0; i < p.n; ++i) rr += r[i] * r[i], curvature += dir[i] * a_dir[i];
        const double alpha = rr / curvature;
        double rr_new = 0;
        for (int i = 0; i < p.n; ++i) {
            x[i] += alpha * dir[i];
            r[i] -= alpha * a_dir[i];
            rr_new += r[i] * r[i];
        }
        // Needs the finished rr_new, hence a second loop. The factor rr_new / rr keeps the new
        // direction conjugate to the previous one.
        for (int i = 0; i < p.n; ++i) dir[i] = r[i] + rr_new / rr * dir[i];
    }
    return x;
}

TEST(ConjugateGradientSolver, MaxIterationsBoundsNormalEquations) {
    EXPECT_EQ(conjugate_gradient_solver(4, 10).max_iterations, 1000);
    // A third constructor argument does not alter the cap; only assigning the member does.
    EXPECT_EQ(conjugate_gradient_solver(4, 10, 77).max_iterations, 1000);

    // eps = 0: neither the residual test nor the stagnation test can fire.
    const problem p = random_problem(6, 20, 41);
    const std::vector<float> b = p.rhs();
    for (int cap : {0, 1, 2, 1000}) {
        SCOPED_TRACE("max_iterations=" + std::to_string(cap));
        conjugate_gradient_solver cg(6, 20);
        cg.max_iterations = cap;
        std::vector<feature_node> nodes = make_nodes(std::vector<float>(6));
        cg.solve_normal_equations(p.rows.data(), b.data(), nodes.data(), 6, 20, 0.0);
        // Small caps must reproduce the unfinished iterate, with cap 0 leaving the zero start. At
        // 1000 the 6-atom solve has long converged, so the exact solution is the reference.
        const std::vector<double> expected =
            cap == 1000 ? least_squares_oracle(p) : double_cg(p, b, cap);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(nodes[i].value, expected[i], 1e-4 * (1 + std::fabs(expected[i])));
    }
}

// ||y - D_S x|| in double.
double residual_norm(const problem& p, const std::vector<feature_node>& nodes) {
    double sum = 0;
    for (int j = 0; j < p.dim; ++j) {
        double r = p.y[j];
        for (int i = 0; i < p.n; ++i) r -= double(p.atom_rows[i][j]) * nodes[i].value;
        sum += r * r;
    }
    return std::sqrt(sum);
}

TEST(ConjugateGradientSolver, RankDeficientRefitsStayBoundedAndNeverEndWorse) {
    // Rows without full column rank: more rows than dim, and repeated rows.
    // Rounding puts the direction into their null space, where the step length
    // is noise; the solves must stop there, with values of the fit's size and
    // a residual no larger than the start's.
    struct rank_case {
        const char* name;
        problem p;
    };
    problem repeated = random_problem(8, 16, 53);
    for (int i = 4; i < 8; ++i) repeated.atom_rows[i] = repeated.atom_rows[i - 4];
    repeated.link();
    const rank_case cases[] = {{"6 rows of 2", random_problem(6, 2, 51)},
                               {"24 rows of 16", random_problem(24, 16, 52)},
                               {"4 rows twice", repeated}};
    for (const rank_case& c : cases) {
        problem p = c.p;
        p.link();
        // Each coefficient starts from its row's projection of y.
        std::vector<float> start(p.n);
        double y_norm = 0;
        for (float v : p.y) y_norm += double(v) * v;
        y_norm = std::sqrt(y_norm);
        double start_max = 0;
        for (int i = 0; i < p.n; ++i) {
            double along = 0, norm_sq = 0;
            for (int j = 0; j < p.dim; ++j) {
                along += double(p.atom_rows[i][j]) * p.y[j];
                norm_sq += double(p.atom_rows[i][j]) * p.atom_rows[i][j];
            }
            start[i] = float(along / norm_sq);
            start_max = std::max(start_max, std::fabs(double(start[i])));
        }
        for (double eps : {0.0, 1e-9}) {
            for (solve kind : {solve::normal_equations, solve::least_squares}) {
                SCOPED_TRACE(std::string(c.name) + ", " + name_of(kind) +
                             ", eps=" + std::to_string(eps));
                std::vector<feature_node> nodes = make_nodes(start);
                const double start_residual = residual_norm(p, nodes);
                conjugate_gradient_solver cg(p.n, p.dim);
                run(cg, kind, p, nodes, eps);
                for (int i = 0; i < p.n; ++i) {
                    ASSERT_TRUE(std::isfinite(nodes[i].value)) << "atom " << i;
                    EXPECT_LE(std::fabs(nodes[i].value), 1e3 * (start_max + y_norm)) << "atom " << i;
                }
                EXPECT_LE(residual_norm(p, nodes), start_residual + 1e-5 * y_norm);
            }
        }
    }
}

TEST(ConjugateGradientSolver, FullRankRefitsWithoutToleranceReachTheLeastSquaresFit) {
    // eps = 0: the solves run until gamma and the curvature fall below the
    // normal float range, where their ratio has no precision left (on the
    // near-fit start of 16 unit rows of 64 that ratio once gave a step of
    // arbitrary length); they must stop at the fit.
    struct full_rank_case {
        int n, dim;
        unsigned seed;
        bool near_fit_start;  // the fit with entry i off by (i % 3) percent
    };
    const full_rank_case cases[] = {{4, 16, 64, false}, {8, 16, 68, false}, {16, 64, 1776, true}};
    for (const full_rank_case& c : cases) {
        problem p = random_problem(c.n, c.dim, c.seed);
        for (auto& r : p.atom_rows) {
            double sq = 0;
            for (float v : r) sq += double(v) * v;
            for (float& v : r) v = float(v / std::sqrt(sq));
        }
        p.link();
        const std::vector<double> x_star = least_squares_oracle(p);
        std::vector<float> start(c.n);
        if (c.near_fit_start)
            for (int i = 0; i < c.n; ++i) start[i] = float(x_star[i] * (1 + 0.01 * (i % 3)));
        for (solve kind : {solve::normal_equations, solve::least_squares}) {
            SCOPED_TRACE(std::string(name_of(kind)) + " n=" + std::to_string(c.n));
            std::vector<feature_node> nodes = make_nodes(start);
            conjugate_gradient_solver cg(c.n, c.dim);
            run(cg, kind, p, nodes, 0.0);
            for (int i = 0; i < c.n; ++i)
                EXPECT_NEAR(nodes[i].value, x_star[i], 1e-4 * (1 + std::fabs(x_star[i])))
                    << "atom " << i;
        }
    }
}

}  // namespace
