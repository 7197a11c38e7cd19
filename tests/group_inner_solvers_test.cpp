// The group line searches and inner solvers on tiny problems, against
// double-precision oracles: the proximal map of the squared group-L1 penalty,
// a replay of the backtracking rule, the group optimality conditions and the
// normal equations; plus the degenerate starts that must end cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/third_model.hpp"
#include "host/test_host.hpp"
#include "tests/group_test_models.hpp"

namespace {

using group_testing::divide_once_model;
using group_testing::gaussian_unit_rows;
using group_testing::group_parameters;
using group_testing::reference_model;
using sparse::feature_node;
using sparse::solver_parameter;
using testing_rows::row_set;
using testing_rows::rows_t;
using dvec = std::vector<double>;

// Proximal map of (s/2)(sum_g ||p_g||)^2 at v (groups of B), in double: every
// group norm shrinks by tau = s S_k / (1 + k s) over the k largest norms.
dvec group_prox(const dvec& v, int B, double s) {
    const int n = static_cast<int>(v.size()) / B;
    dvec norms(n);
    for (int g = 0; g < n; ++g) {
        double sq = 0;
        for (int b = 0; b < B; ++b) sq += v[g * B + b] * v[g * B + b];
        norms[g] = std::sqrt(sq);
    }
    dvec sorted(norms);
    std::sort(sorted.rbegin(), sorted.rend());
    double tau = 0, sum = 0;
    for (int k = 1; k <= n; ++k) {
        sum += sorted[k - 1];
        const double candidate = s * sum / (1 + k * s);
        if (candidate > sorted[k - 1]) break;
        tau = candidate;
    }
    dvec p(v.size(), 0.0);
    for (int g = 0; g < n; ++g) {
        const double ratio = norms[g] > 0 ? std::max(norms[g] - tau, 0.0) / norms[g] : 1.0;
        for (int b = 0; b < B; ++b) p[g * B + b] = v[g * B + b] * ratio;
    }
    return p;
}

// y - sum_i x_i rows_i, in double.
dvec residual_of(const rows_t& rows, const std::vector<float>& y, const dvec& x) {
    dvec r(y.begin(), y.end());
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t j = 0; j < r.size(); ++j) r[j] -= x[i] * rows[i][j];
    return r;
}

double squared(const dvec& v) {
    double s = 0;
    for (double x : v) s += x * x;
    return s;
}

// One line-search problem: 3 groups of 2 atoms of length 8, a point x_ext and
// the gradient there as the inner solvers leave them in the workspace. The
// aligned problem (orthonormal atoms, y in their span, x_ext = 0) has trials
// near an exact fit, where the model Q falls far below F.
struct line_search_problem {
    static constexpr int dim = 8, B = 2, n = 3, m = n * B;
    rows_t rows;
    std::vector<float> y;
    std::vector<float> x_ext;
    row_set atoms;
    explicit line_search_problem(bool aligned)
        : rows(aligned ? unit_rows() : gaussian_unit_rows(m, dim, 71)),
          y(aligned ? std::vector<float>{0.5f, -1.0f, 0.25f, 2.0f, -0.75f, 1.5f, 0, 0}
                    : gaussian_unit_rows(1, dim, 72)[0]),
          x_ext(aligned ? std::vector<float>(m, 0.0f)
                        : std::vector<float>{0.9f, -0.4f, 0.05f, 0.1f, -0.7f, 0.3f}),
          atoms(rows) {}
    static rows_t unit_rows() {
        rows_t r(m, std::vector<float>(dim, 0.0f));
        for (int i = 0; i < m; ++i) r[i][i] = 1.0f;
        return r;
    }
    row_set no_signals{rows_t{}};
    solver_parameter p = group_parameters(third::ECMP, B, 1);

    // Returns the loss kernel's ||y - D x_ext||^2.
    template <class Model>
    float load(Model& model, bool group, float C) {
        for (int i = 0; i < m; ++i) {
            model.support_atoms[i] = atoms.array.items[i];
            model.x_ext[i] = model.x_cur[i] = model.x_old[i] = x_ext[i];
        }
        model.C = C;
        const float* const* r = model.support_atoms.data();
        float loss;
        if (group) {
            loss = model.group_loss_and_gradient(r, y.data(), model.grad.data(),
                                                 model.x_ext.data(), n);
            for (int i = 0; i < m; ++i) model.grad[i] = (-2.0f * C) * model.grad[i];
            model.group_gradient_images(r, model.grad.data(), n);
        } else {
            loss = model.loss_and_gradient(r, y.data(), model.grad.data(), model.x_ext.data(), n);
            for (int i = 0; i < m; ++i) model.grad[i] = -model.grad[i];
            model.gradient_image(r, model.grad.data(), n);
        }
        return loss;
    }
};

// What the backtracking rule gives in exact arithmetic: the accepted point and
// L, the rejection branches taken, and how close any decision came to a tie.
struct replay_t {
    bool accepted = false;
    double L = 0;
    dvec x;
    int branch_counts[3] = {0, 0, 0};  // divided by 0.6 once, twice, four times (or x1.5, x1.5^5)
    double closest_call = 1e300;
};

replay_t replay_group(const line_search_problem& pr, const std::vector<float>& grad, double C,
                      double loss_ext, double L_entry, bool divide_once) {
    replay_t out;
    double L = 0.6 * L_entry;
    for (int c = 0; c < 50; ++c) {
        const double s = 1 / L;
        dvec v(pr.m);
        for (int i = 0; i < pr.m; ++i) v[i] = pr.x_ext[i] - s * grad[i];
        const dvec x = group_prox(v, pr.B, s);
        double S = 0;
        for (int g = 0; g < pr.n; ++g)
            S += std::sqrt(x[2 * g] * x[2 * g] + x[2 * g + 1] * x[2 * g + 1]);
        const double F = C * squared(residual_of(pr.rows, pr.y, x)) + 0.5 * S * S;
        double lin = 0, quad = 0;
        for (int i = 0; i < pr.m; ++i) {
            const double d = x[i] - pr.x_ext[i];
            lin += grad[i] * d;
            quad += d * d;
        }
        const double Q = lin + L * quad / 2 + loss_ext + 0.5 * S * S;
        out.closest_call = std::min(out.closest_call, std::fabs(Q - F) / std::fabs(F));
        if (Q > F) {
            out.accepted = true;
            out.L = L;
            out.x = x;
            return out;
        }
        out.closest_call = std::min({out.closest_call, std::fabs(F - Q - 10 * F) / std::fabs(F),
                                     std::fabs(F - Q - 2 * F) / std::fabs(F)});
        const int branch = divide_once ? 0 : F - Q > 10 * F ? 2 : F - Q > 2 * F ? 1 : 0;
        ++out.branch_counts[branch];
        L /= std::pow(0.6, branch == 2 ? 4 : branch == 1 ? 2 : 1);
    }
    return out;
}

replay_t replay_gradient(const line_search_problem& pr, const std::vector<float>& grad,
                         double half_loss_ext, double L_entry) {
    replay_t out;
    double L = L_entry / 1.5;
    for (int c = 0; c < 50; ++c) {
        dvec x(pr.m);
        double lin = 0, quad = 0;
        for (int i = 0; i < pr.m; ++i) {
            const double d = -grad[i] / L;
            x[i] = pr.x_ext[i] + d;
            lin += grad[i] * d;
            quad += d * d;
        }
        const double F = 0.5 * squared(residual_of(pr.rows, pr.y, x));
        const double Q = lin + L / 2 * quad + half_loss_ext;
        out.closest_call = std::min(out.closest_call, std::fabs(Q - F) / std::fabs(F));
        if (Q > F) {
            out.accepted = true;
            out.L = L;
            out.x = x;
            return out;
        }
        out.closest_call = std::min(out.closest_call, std::fabs(F - Q - 10 * F) / std::fabs(F));
        const bool far = F - Q > 10 * F;
        ++out.branch_counts[far ? 2 : 0];
        L *= far ? std::pow(1.5, 5) : 1.5;
    }
    return out;
}

// The accepted trial is the prox (or gradient) step of x_ext at the returned
// L, the model's residual is y - D x of that trial, f_out is F there, and L
// follows the rule's branches: a first trial accepted returns 0.6 L (1 / 1.5
// for the gradient search); rejections divide by 0.6 once, twice or four
// times (or, dividing once, always once), or multiply by 1.5 or 1.5^5.
template <class Model>
void check_line_searches(bool divide_once) {
    const double entries[] = {1.6e4, 3e3, 300, 150, 100, 30, 3, 1.4, 1.2, 0.3, 0.03, 3e-4};
    const float Cs[] = {0.5f, 4.0f, 50.0f, 5000.0f};
    int checked = 0, first_trial = 0;
    int branches[2][3] = {{0, 0, 0}, {0, 0, 0}};  // group, gradient search
    for (int search = 0; search < 4; ++search) {
        const bool group = search % 2 == 0, aligned = search >= 2;
        for (float C : Cs) {
            if (!group && C != Cs[0]) continue;
            for (double L_entry : entries) {
                SCOPED_TRACE(::testing::Message() << (group ? "group" : "gradient")
                                                  << (aligned ? ", aligned" : "") << ", C = " << C
                                                  << ", L = " << L_entry);
                line_search_problem pr(aligned);
                Model model(pr.atoms.array, pr.dim, pr.atoms.count(), pr.no_signals.array, 0,
                            &pr.p);
                const float loss = pr.load(model, group, C);
                const float loss_ext = group ? C * loss : static_cast<float>(0.5 * loss);
                const std::vector<float> grad(model.grad.begin(), model.grad.begin() + pr.m);
                const replay_t want = group ? replay_group(pr, grad, C, loss_ext, L_entry, divide_once)
                                            : replay_gradient(pr, grad, loss_ext, L_entry);
                if (want.closest_call < 1e-3) continue;  // a near tie: float may decide otherwise
                float L = static_cast<float>(L_entry), f_out = -1;
                const bool accepted =
                    group ? model.group_prox_line_search(pr.y.data(), pr.n, L, loss_ext, f_out)
                          : model.gradient_line_search(pr.y.data(), L, loss_ext, f_out, pr.n);
                ASSERT_TRUE(want.accepted);
                ASSERT_TRUE(accepted);
                ++checked;
                for (int b = 0; b < 3; ++b) branches[group ? 0 : 1][b] += want.branch_counts[b];
                if (want.branch_counts[0] + want.branch_counts[1] + want.branch_counts[2] == 0) {
                    ++first_trial;
                    const float expected = group ? 0.6f * static_cast<float>(L_entry)
                                                 : static_cast<float>(L_entry) / 1.5f;
                    EXPECT_EQ(L, expected);
                }
                EXPECT_NEAR(L, want.L, 1e-5 * want.L);
                for (int i = 0; i < pr.m; ++i)
                    EXPECT_NEAR(model.x_cur[i], want.x[i], 2e-5 * (1 + std::fabs(want.x[i])))
                        << "coefficient " << i;
                const dvec x_cur(model.x_cur.begin(), model.x_cur.begin() + pr.m);
                const dvec r = residual_of(pr.rows, pr.y, x_cur);
                for (int j = 0; j < pr.dim; ++j)
                    EXPECT_NEAR(model.residual[j], r[j], 1e-5) << "residual " << j;
                double S = 0;
                for (int g = 0; g < pr.n && group; ++g)
                    S += std::hypot(x_cur[2 * g], x_cur[2 * g + 1]);
                const double F = (group ? C : 0.5) * squared(r) + 0.5 * S * S;
                EXPECT_NEAR(f_out, F, 1e-5 * F);
                for (int i = 0; i < pr.m; ++i) EXPECT_EQ(model.x_old[i], pr.x_ext[i]);
            }
        }
    }
    // Every branch of both rules was taken somewhere in the table.
    EXPECT_GE(checked, 40);
    EXPECT_GE(first_trial, 4);
    EXPECT_GT(branches[0][0], 0);
    EXPECT_GT(branches[1][0], 0);
    EXPECT_GT(branches[1][2], 0);
    if (!divide_once) {
        EXPECT_GT(branches[0][1], 0);
        EXPECT_GT(branches[0][2], 0);
    }
}

TEST(GroupLineSearch, AcceptedTrialAndStepFollowTheRule) {
    check_line_searches<reference_model>(false);
}

TEST(GroupLineSearch, DividingOncePerRejectionIsAnEditionChoice) {
    check_line_searches<divide_once_model>(true);
}

// A small support of three groups, y mostly in the span of the first two.
struct inner_problem {
    static constexpr int dim = 16, B = 2, n = 3, m = n * B;
    rows_t rows = gaussian_unit_rows(m, dim, 81);
    std::vector<float> y;
    row_set atoms{rows};
    row_set no_signals{rows_t{}};
    solver_parameter p = group_parameters(third::ECMP, B, 1);
    inner_problem() {
        const std::vector<float> noise = gaussian_unit_rows(1, dim, 82)[0];
        y.assign(dim, 0.0f);
        const float weights[] = {1.5f, -1.0f, 0.8f, 0.6f};
        for (int j = 0; j < dim; ++j) {
            double v = 0.05 * noise[j];
            for (int i = 0; i < 4; ++i) v += weights[i] * rows[i][j];
            y[j] = static_cast<float>(v);
        }
    }
    void link(reference_model& model) {
        for (int i = 0; i < m; ++i) model.support_atoms[i] = atoms.array.items[i];
    }
};

// Warm-started group solves converge to the minimiser of F: on every nonzero
// group 2C D_g^T r = S x_g / ||x_g||, on every zero group ||2C D_g^T r|| <= S,
// with S = sum_g ||x_g||; `objective` is F at the returned code.
TEST(GroupInnerSolve, RepeatedWarmStartsMeetTheGroupOptimalityConditions) {
    for (float C : {0.05f, 0.5f, 5.0f}) {
        SCOPED_TRACE(::testing::Message() << "C = " << C);
        inner_problem pr;
        reference_model model(pr.atoms.array, pr.dim, pr.atoms.count(), pr.no_signals.array, 0,
                              &pr.p);
        pr.link(model);
        std::vector<feature_node> nodes(pr.m + 1);
        for (int i = 0; i < pr.m; ++i) nodes[i] = {i, 0.0f};
        nodes[pr.m].index = -1;
        model.C = C;
        model.eps_inner = 1e-7f;
        for (int call = 0; call < 60; ++call) {
            model.step = 1.0f;
            model.group_prox_inner_solve(model.support_atoms.data(), pr.y.data(), nodes.data(),
                                         pr.n);
        }
        dvec x(pr.m);
        for (int i = 0; i < pr.m; ++i) x[i] = nodes[i].value;
        const dvec r = residual_of(pr.rows, pr.y, x);
        double S = 0;
        for (int g = 0; g < pr.n; ++g) S += std::hypot(x[2 * g], x[2 * g + 1]);
        EXPECT_NEAR(model.objective, C * squared(r) + 0.5 * S * S, 1e-4);
        for (int g = 0; g < pr.n; ++g) {
            double h[2];
            for (int b = 0; b < 2; ++b) {
                h[b] = 0;
                for (int j = 0; j < pr.dim; ++j) h[b] += 2 * C * pr.rows[2 * g + b][j] * r[j];
            }
            const double norm = std::hypot(x[2 * g], x[2 * g + 1]);
            if (norm > 1e-6) {
                for (int b = 0; b < 2; ++b)
                    EXPECT_NEAR(h[b], S * x[2 * g + b] / norm, 2e-3 * S) << "group " << g;
            } else {
                EXPECT_LE(std::hypot(h[0], h[1]), S * (1 + 2e-3)) << "group " << g;
            }
        }
    }
}

// From zero nodes, warm-started solves reach the least-squares fit of their
// support: D_S^T (y - D_S x) = 0. (One solve may stop early: its decrease
// test also holds on the first step at which the momentum raises F.)
TEST(GradientInnerSolve, ReachesTheLeastSquaresFit) {
    inner_problem pr;
    reference_model model(pr.atoms.array, pr.dim, pr.atoms.count(), pr.no_signals.array, 0,
                          &pr.p);
    pr.link(model);
    std::vector<feature_node> nodes(pr.m + 1);
    for (int i = 0; i < pr.m; ++i) nodes[i] = {i, 0.0f};
    nodes[pr.m].index = -1;
    model.eps_inner = 1e-9f;
    test_host::clear_printed();
    for (int call = 0; call < 40; ++call) {
        model.step = 1.0f;
        model.gradient_inner_solve(model.support_atoms.data(), pr.y.data(), nodes.data(), pr.n);
    }
    EXPECT_EQ(test_host::printed().rfind("Iter = ", 0), 0u);
    dvec x(pr.m);
    for (int i = 0; i < pr.m; ++i) x[i] = nodes[i].value;
    const dvec r = residual_of(pr.rows, pr.y, x);
    for (int i = 0; i < pr.m; ++i) {
        double g = 0;
        for (int j = 0; j < pr.dim; ++j) g += pr.rows[i][j] * r[j];
        EXPECT_LT(std::fabs(g), 1e-4) << "atom " << i;
    }
    for (int j = 0; j < pr.dim; ++j) EXPECT_NEAR(model.residual[j], r[j], 1e-5);
}

// Starts at which no trial is ever accepted: a zero signal at zero
// coefficients, an exact fit, NaN data. The solve ends at once with the start
// point's values, objective and residual, L as it was, and its one message.
TEST(GroupInnerSolve, StartsWithoutAnAcceptedTrialEndCleanly) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct case_t {
        const char* name;
        bool group;
        std::vector<float> y;
        std::vector<float> start;
        const char* message;
    };
    // Rows 0..3 are the unit vectors e_0..e_3 of length 4.
    const rows_t unit = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const std::vector<case_t> cases = {
        {"zero signal, group solve", true, {0, 0, 0, 0}, {0, 0, 0, 0}, "t = 0 \n"},
        {"zero signal, gradient solve", false, {0, 0, 0, 0}, {0, 0, 0, 0}, "Iter = 0 \n"},
        {"exact fit, gradient solve", false, {3, -2, 1, 5}, {3, -2, 1, 5}, "Iter = 0 \n"},
        {"NaN signal, group solve", true, {1, nan, 0, 2}, {0.5f, 0, 0, 1}, "t = 0 \n"},
        {"NaN signal, gradient solve", false, {1, nan, 0, 2}, {0.5f, 0, 0, 1}, "Iter = 0 \n"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const row_set atoms(unit), no_signals(rows_t{});
        solver_parameter p = group_parameters(third::ECMP, 2, 1);
        reference_model model(atoms.array, 4, 4, no_signals.array, 0, &p);
        for (int i = 0; i < 4; ++i) model.support_atoms[i] = atoms.array.items[i];
        std::vector<feature_node> nodes = {{0, c.start[0]}, {1, c.start[1]}, {2, c.start[2]},
                                           {3, c.start[3]}, {-1, 0.0f}};
        model.C = 2.0f;
        model.eps_inner = 1e-5f;
        model.step = 7.0f;
        model.objective = -1.0f;
        test_host::clear_printed();
        if (c.group)
            model.group_prox_inner_solve(model.support_atoms.data(), c.y.data(), nodes.data(), 2);
        else
            model.gradient_inner_solve(model.support_atoms.data(), c.y.data(), nodes.data(), 2);
        EXPECT_EQ(test_host::printed(), c.message);
        EXPECT_EQ(model.step, 7.0f);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(nodes[i].value, c.start[i]) << "node " << i;
        for (int j = 0; j < 4; ++j) {
            const float r = c.y[j] - c.start[j];
            if (std::isnan(r))
                EXPECT_TRUE(std::isnan(model.residual[j]));
            else
                EXPECT_EQ(model.residual[j], r) << "residual " << j;
        }
        if (c.group && !std::isnan(c.y[1])) {
            EXPECT_EQ(model.objective, 0.0f);
        }
    }
}

// The reference stops after 22 line searches at most; an edition without the
// cap runs on (here a negative eps_inner keeps the decrease test from ever
// holding).
TEST(GroupInnerSolve, IterationCapIsAnEditionChoice) {
    inner_problem pr;
    for (int which = 0; which < 2; ++which) {
        std::vector<feature_node> nodes(pr.m + 1);
        for (int i = 0; i < pr.m; ++i) nodes[i] = {i, 0.0f};
        nodes[pr.m].index = -1;
        test_host::clear_printed();
        const auto solve = [&](auto& model) {
            for (int i = 0; i < pr.m; ++i) model.support_atoms[i] = pr.atoms.array.items[i];
            model.C = 0.5f;
            model.eps_inner = -1.0f;
            model.step = 1.0f;
            model.group_prox_inner_solve(model.support_atoms.data(), pr.y.data(), nodes.data(),
                                         pr.n);
        };
        if (which == 0) {
            reference_model model(pr.atoms.array, pr.dim, pr.atoms.count(), pr.no_signals.array,
                                  0, &pr.p);
            solve(model);
            EXPECT_EQ(test_host::printed(), "t = 21 \n");
        } else {
            group_testing::uncapped_model model(pr.atoms.array, pr.dim, pr.atoms.count(),
                                                pr.no_signals.array, 0, &pr.p);
            solve(model);
            int t = 0;
            ASSERT_EQ(std::sscanf(test_host::printed().c_str(), "t = %d", &t), 1);
            EXPECT_GT(t, 21);
        }
    }
}

}  // namespace
