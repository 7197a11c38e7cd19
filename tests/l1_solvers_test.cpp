// The L1 family through the reference model: optimality conditions of each
// problem on the iterate before the debias, planted recovery, FISTA's scale
// equivariance, the objective after a rejected line search, the dual
// projection and truncation rule, code collection, degenerate signals and the
// parameter write-backs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/l1_dual.hpp"
#include "engine/third_model.hpp"
#include "host/test_host.hpp"
#include "tests/parameter_blocks.hpp"
#include "tests/planted_codes.hpp"
#include "tests/row_set.hpp"

namespace {

using sparse::feature_node;
using sparse::solver_parameter;
using testing_codes::code_t;
using testing_codes::gaussian_unit_rows;
using testing_codes::orthonormal_rows;
using testing_codes::plant;
using testing_codes::planted_set;
using testing_rows::row_set;
using testing_rows::rows_t;

solver_parameter l1_parameters(int type) {
    return testing_codes::test_parameters(type, 5);
}

// A model of one solver over a dictionary, coding signals one by one so that
// its iterate and raw code can be read after each.
struct single_signal_model {
    row_set atoms;
    row_set no_signals{rows_t{}};
    solver_parameter param;
    third::solver_model model;

    single_signal_model(const rows_t& dictionary, int type, int dim_override = -1)
        : atoms(dictionary),
          param(l1_parameters(type)),
          model(atoms.array, dim_override >= 0 ? dim_override : atoms.dim(), atoms.count(),
                no_signals.array, 0, &param, nullptr) {}

    code_t solve(const std::vector<float>& y) {
        model.solve_signal(y.data(), param.solver_type);
        code_t code;
        for (const feature_node* node = model.solution; node->index != -1; ++node)
            code.push_back(*node);
        return code;
    }
};

// r := y - D x in double, and c_j := <d_j, r>.
std::vector<double> correlations_of_residual(const rows_t& atoms, const std::vector<float>& y,
                                             const std::vector<float>& x) {
    std::vector<double> r(y.begin(), y.end());
    for (std::size_t j = 0; j < atoms.size(); ++j)
        for (std::size_t i = 0; i < r.size(); ++i) r[i] -= double(x[j]) * atoms[j][i];
    std::vector<double> c(atoms.size(), 0.0);
    for (std::size_t j = 0; j < atoms.size(); ++j)
        for (std::size_t i = 0; i < r.size(); ++i) c[j] += atoms[j][i] * r[i];
    return c;
}

// min ||y - Dx||^2 / 2 + lambda ||x||_1 in double by cyclic coordinate descent
// (the oracle for the float solvers); returns the minimum.
double lasso_minimum(const rows_t& atoms, const std::vector<float>& y, double lambda) {
    const std::size_t n = atoms.size(), m = y.size();
    std::vector<double> x(n, 0.0), r(y.begin(), y.end()), norm_sq(n, 0.0);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < m; ++i) norm_sq[j] += double(atoms[j][i]) * atoms[j][i];
    for (int sweep = 0; sweep < 20000; ++sweep) {
        double largest_change = 0;
        for (std::size_t j = 0; j < n; ++j) {
            if (norm_sq[j] == 0) continue;
            double c = 0;
            for (std::size_t i = 0; i < m; ++i) c += atoms[j][i] * r[i];
            const double z = x[j] + c / norm_sq[j];
            const double t = lambda / norm_sq[j];
            const double next = z > t ? z - t : (z < -t ? z + t : 0.0);
            const double d = next - x[j];
            if (d != 0)
                for (std::size_t i = 0; i < m; ++i) r[i] -= d * atoms[j][i];
            x[j] = next;
            largest_change = std::max(largest_change, std::fabs(d));
        }
        if (largest_change < 1e-13) break;
    }
    double loss = 0, l1 = 0;
    for (double v : r) loss += v * v;
    for (double v : x) l1 += std::fabs(v);
    return 0.5 * loss + lambda * l1;
}

double lasso_objective(const rows_t& atoms, const std::vector<float>& y,
                       const std::vector<float>& x, double lambda) {
    std::vector<double> r(y.begin(), y.end());
    double l1 = 0;
    for (std::size_t j = 0; j < atoms.size(); ++j) {
        l1 += std::fabs(x[j]);
        for (std::size_t i = 0; i < r.size(); ++i) r[i] -= double(x[j]) * atoms[j][i];
    }
    double loss = 0;
    for (double v : r) loss += v * v;
    return 0.5 * loss + lambda * l1;
}

// The optimality conditions of min ||y - Dx||^2 / 2 + lambda ||x||_1 (and of
// ProxL12's problem, whose lambda is ||x||_1 / (2 C)) on the iterate before
// the debias: |<d_j, r>| <= lambda everywhere and <d_j, r> = lambda sign(x_j)
// wherever |x_j| is clearly nonzero (float residue near 0 is no support), and
// for the LASSO solvers an objective close to the double-precision minimum.
// FISTA stops at its first objective increase, soon after lambda reaches its
// target, so its conditions hold only loosely while its objective is close.
TEST(L1Solvers, IterateBeforeTheDebiasIsOptimal) {
    struct case_t {
        const char* name;
        int type;
        rows_t atoms;
        double kkt;        // relative tolerance on lambda
        double objective;  // relative distance to the minimum, or 0: not checked
    };
    const rows_t gaussian = gaussian_unit_rows(128, 64, 11);
    const std::vector<case_t> cases = {
        {"ProxL12, Gaussian 128 x 64", third::ProxL12, gaussian, 1e-2, 0},
        {"FISTA, Gaussian 128 x 64", third::FISTA, gaussian, 0.3, 1e-3},
        {"FISTA, orthonormal 32", third::FISTA, orthonormal_rows(32, 12), 0.3, 1e-3},
        {"DALM, Gaussian 128 x 64", third::DALM, gaussian, 1e-2, 1e-4},
        {"ADM, Gaussian 128 x 64", third::ADM, gaussian, 8e-2, 1e-4},
    };
    for (const case_t& c : cases) {
        single_signal_model run(c.atoms, c.type);
        const planted_set planted = plant(c.atoms, 4, 5, 13);
        for (std::size_t s = 0; s < planted.signals.size(); ++s) {
            SCOPED_TRACE(::testing::Message() << c.name << ", signal " << s);
            const std::vector<float>& y = planted.signals[s];
            run.solve(y);
            const std::vector<float>& x = run.model.x_cur;
            double lambda = 0;
            switch (c.type) {
                case third::ProxL12: {
                    double l1 = 0;
                    for (int j = 0; j < run.atoms.count(); ++j) l1 += std::fabs(x[j]);
                    lambda = l1 / (2.0 * run.model.target_C);
                    break;
                }
                case third::FISTA: lambda = run.model.target_lambda; break;
                case third::DALM: lambda = 0.01; break;
                case third::ADM: lambda = run.model.rho; break;
            }
            ASSERT_GT(lambda, 0.0);
            const std::vector<double> corr = correlations_of_residual(c.atoms, y, x);
            int support = 0;
            for (int j = 0; j < run.atoms.count(); ++j) {
                EXPECT_LE(std::fabs(corr[j]), lambda * (1 + c.kkt)) << "atom " << j;
                if (std::fabs(x[j]) > 1e-3) {
                    ++support;
                    EXPECT_NEAR(corr[j], x[j] > 0 ? lambda : -lambda, lambda * c.kkt)
                        << "atom " << j;
                }
            }
            EXPECT_GE(support, 5);
            if (c.objective > 0) {
                const double best = lasso_minimum(c.atoms, y, lambda);
                const double got = lasso_objective(c.atoms, y, x, lambda);
                EXPECT_GE(got, best * (1 - 1e-6));
                EXPECT_LE(got, best * (1 + c.objective));
            }
        }
    }
}

// After the debias (ProxL12, FISTA, ADM), or with weights freed by the
// truncation (TRUN, FTRUN), the planted values come back; DALM keeps its
// lambda's bias.
TEST(L1Solvers, RecoverPlantedCodes) {
    struct case_t {
        int type;
        double tolerance;  // on each value, relative above magnitude 1
    };
    const std::vector<case_t> cases = {
        {third::ProxL12, 1e-4}, {third::FISTA, 1e-4}, {third::DALM, 0.03},
        {third::ADM, 1e-4},     {third::TRUN, 0.08},  {third::FTRUN, 0.03},
    };
    const rows_t dictionary = gaussian_unit_rows(128, 64, 21);
    const planted_set planted = plant(dictionary, 6, 5, 22);
    const row_set atoms(dictionary), signals(planted.signals);
    for (const case_t& c : cases) {
        solver_parameter p = l1_parameters(c.type);
        third::solver_model model(atoms.array, atoms.dim(), atoms.count(), signals.array,
                                  signals.count(), &p, nullptr);
        model.solve_all_signals();
        for (int s = 0; s < signals.count(); ++s) {
            SCOPED_TRACE(::testing::Message() << third::solver_model::solver_name(c.type)
                                              << ", signal " << s);
            std::vector<float> got(atoms.count(), 0.0f), want(atoms.count(), 0.0f);
            for (const feature_node* node = model.result_rows[s]; node->index != -1; ++node)
                got[node->index] = node->value;
            for (const feature_node& node : planted.codes[s]) want[node.index] = node.value;
            for (int j = 0; j < atoms.count(); ++j)
                EXPECT_NEAR(got[j], want[j], c.tolerance * std::max(1.0f, std::fabs(want[j])))
                    << "atom " << j;
        }
    }
}

// Powers of two commute with float rounding, and FISTA's lambda and ADM's mu
// and rho all scale with the signal: coding 2y gives exactly twice the iterate
// of y. FISTA's soft thresholding leaves no coefficient near the absolute
// 1e-9 code threshold, so its debiased code doubles too; ADM's iterate keeps
// tiny entries that can cross that threshold, so its code is compared only
// where both collections keep the same atoms.
TEST(L1Solvers, FistaAndAdmAreScaleEquivariantBitForBit) {
    const rows_t dictionary = gaussian_unit_rows(96, 48, 31);
    const planted_set planted = plant(dictionary, 6, 4, 32);
    for (int type : {third::FISTA, third::ADM}) {
        single_signal_model run(dictionary, type);
        int codes_compared = 0;
        for (std::size_t s = 0; s < planted.signals.size(); ++s) {
            SCOPED_TRACE(::testing::Message() << third::solver_model::solver_name(type)
                                              << ", signal " << s);
            const code_t once = run.solve(planted.signals[s]);
            const std::vector<float> x_once = run.model.x_cur;
            std::vector<float> doubled(planted.signals[s]);
            for (float& v : doubled) v *= 2.0f;
            const code_t twice = run.solve(doubled);
            for (int j = 0; j < run.atoms.count(); ++j)
                EXPECT_EQ(run.model.x_cur[j], 2.0f * x_once[j]) << "atom " << j;
            ASSERT_FALSE(once.empty());
            if (type == third::FISTA) {
                ASSERT_EQ(once.size(), twice.size());
            }
            if (once.size() != twice.size()) continue;
            ++codes_compared;
            for (std::size_t t = 0; t < once.size(); ++t) {
                EXPECT_EQ(twice[t].index, once[t].index);
                EXPECT_EQ(twice[t].value, 2.0f * once[t].value);
            }
        }
        EXPECT_GE(codes_compared, 3);
    }
}

// The objective the solvers report is the composite value at their iterate,
// the penalty counted once. On an orthonormal dictionary ProxL12 reaches the
// exact minimiser, where every trial of a line search equals its start point
// and the whole search is rejected.
TEST(L1Solvers, ObjectiveCountsThePenaltyOnce) {
    const rows_t dictionary = orthonormal_rows(32, 41);
    const planted_set planted = plant(dictionary, 4, 4, 42);
    for (int type : {third::FISTA, third::ProxL12}) {
        single_signal_model run(dictionary, type);
        for (std::size_t s = 0; s < planted.signals.size(); ++s) {
            SCOPED_TRACE(::testing::Message() << third::solver_model::solver_name(type)
                                              << ", signal " << s);
            run.solve(planted.signals[s]);
            const std::vector<float>& x = run.model.x_cur;
            std::vector<double> r(planted.signals[s].begin(), planted.signals[s].end());
            double l1 = 0;
            for (std::size_t j = 0; j < dictionary.size(); ++j) {
                l1 += std::fabs(x[j]);
                for (std::size_t i = 0; i < r.size(); ++i) r[i] -= double(x[j]) * dictionary[j][i];
            }
            double loss = 0;
            for (double v : r) loss += v * v;
            const double want = type == third::ProxL12
                                    ? run.model.target_C * loss + 0.5 * l1 * l1
                                    : 0.5 * loss + run.model.target_lambda * l1;
            EXPECT_NEAR(run.model.objective, want, 1e-4 * want);
        }
    }
}

// A soft-thresholding line search started at a fixed point (here x = 0 with
// |<d, y>| below lambda) rejects all 50 trials; it then reports the loss at the
// unchanged iterate, not what its output held before.
TEST(L1Solvers, FullyRejectedSoftThresholdSearchReportsTheLoss) {
    for (bool weighted : {false, true}) {
        SCOPED_TRACE(weighted ? "weighted" : "plain");
        single_signal_model run({{1.0f}}, weighted ? third::FTRUN : third::FISTA);
        sparse::model_base<third::solver_model>& m = run.model;
        const std::vector<float> y = {0.25f};
        m.x_cur[0] = m.x_old[0] = m.x_ext[0] = 0.0f;
        m.grad[0] = -0.25f;  // <d, D x - y> at x = 0
        m.weights[0] = 1.0f;
        m.current_lambda = 0.5f;
        float L = 1.0f, f_out = 99.0f;
        const float f_y = 0.03125f;  // ||y||^2 / 2
        if (weighted)
            m.weighted_fista_line_search(m.atoms.items, y.data(), m.x_ext.data(), L, f_y, f_out);
        else
            m.fista_line_search(m.atoms.items, y.data(), m.x_ext.data(), L, f_y, f_out);
        EXPECT_EQ(m.x_cur[0], 0.0f);
        EXPECT_EQ(f_out, f_y);
        EXPECT_GT(L, 1e8f);  // divided by 1.5, then grown by 1.5 at each of 50 rejections
    }
}

// A zero signal, or one orthogonal to every atom, solves every problem with
// x = 0: each solver returns an empty code without iterating, and the
// write-backs still happen. ProxL12, FISTA and ADM report the end their full
// loop would reach: it never moves x off 0 and runs out at 1000.
TEST(L1Solvers, ZeroAndOrthogonalSignalsGiveEmptyCodesAtOnce) {
    const rows_t dictionary = {{1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0},
                               {0, 0, 1, 0, 0, 0, 0, 0}, {1, -1, 0, 0, 0, 0, 0, 0}};
    const std::vector<std::vector<float>> signals = {std::vector<float>(8, 0.0f),
                                                     {0, 0, 0, 0, 3, -1, 0, 2}};
    struct case_t {
        int type;
        const char* printed;  // what the verbose run prints for the signal
        double e_inner;       // the block's e_inner afterwards
    };
    const std::vector<case_t> cases = {
        {third::ProxL12, "iter = 1000\nStarting the debiasing phase...\n", 1e-5},
        {third::FISTA, "iter = 1000\nStarting the debiasing phase...\n", 1e-5},
        {third::DALM, "==== CONVERGED ==== \n", 1e-5},
        // With x at 0 every ratio of ADM's tests is 0/0.
        {third::ADM, "iter = 1000\nmu = *\nStarting the debiasing phase...\n", 5e-5},
        {third::TRUN, "", 0.001},
        {third::FTRUN, "", 0.001},
    };
    for (const case_t& c : cases) {
        for (std::size_t s = 0; s < signals.size(); ++s) {
            SCOPED_TRACE(::testing::Message() << third::solver_model::solver_name(c.type)
                                              << ", signal " << s);
            single_signal_model run(dictionary, c.type);
            run.model.verbose = 1;
            test_host::clear_printed();
            EXPECT_TRUE(run.solve(signals[s]).empty());
            std::string printed = test_host::printed();
            const std::size_t mu = printed.find("mu = ");
            if (mu != std::string::npos) printed.replace(mu + 5, printed.find('\n', mu) - mu - 5, "*");
            EXPECT_EQ(printed, c.printed);
            EXPECT_EQ(run.param.e_inner, c.e_inner);
            for (int j = 0; j < run.atoms.count(); ++j) EXPECT_EQ(run.model.x_cur[j], 0.0f);
        }
    }
}

TEST(L1Solvers, AdmProjectDual) {
    struct case_t {
        float z, w, want;
    };
    const std::vector<case_t> cases = {
        {2, 1, 1}, {-3, 1, -1}, {0.5f, 1, 0.5f}, {1, 1, 1}, {-1, 1, -1},
        {5, 0, 0}, {0, 0, 0},   {0, 1, 0},       {0.25f, 0.5f, 0.25f}, {-2, 0.5f, -0.5f},
    };
    single_signal_model run({{1.0f}}, third::ADM);
    for (const case_t& c : cases) {
        float z = c.z;
        run.model.adm_project_dual(&z, &c.w, 0, 0, 1);
        EXPECT_EQ(z, c.want) << "z = " << c.z << ", w = " << c.w;
    }
}

// DALM's two guards: a zero dual gradient makes no step (not 0/0), and an
// l1 norm that stays exactly where it was, zero included, is no change; any
// other change is relative to the previous norm, infinite from 0.
TEST(L1Solvers, DalmGuards) {
    using sparse::l1_detail::dalm_step_length;
    using sparse::l1_detail::relative_change;
    EXPECT_EQ(dalm_step_length(0.0f, 0.0f, 0.01f, 0.5), 0.0f);
    EXPECT_EQ(dalm_step_length(0.0f, 0.0f, 0.01f, 0.0), 0.0f);
    EXPECT_EQ(dalm_step_length(4.0f, 1.0f, 0.01f, 2.0),
              static_cast<float>(4.0 / (static_cast<double>(0.01f * 4.0f) + 2.0)));
    EXPECT_EQ(dalm_step_length(3.0f, 0.0f, 0.01f, 2.0),
              static_cast<float>(3.0 / static_cast<double>(0.01f * 3.0f)));
    struct case_t {
        float now, before, want;
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (const case_t& c : std::vector<case_t>{
             {0, 0, 0}, {2, 2, 0}, {3, 2, 0.5f}, {1, 2, 0.5f}, {1, 0, inf}, {inf, inf, 0}}) {
        EXPECT_EQ(relative_change(c.now, c.before), c.want) << c.now << " from " << c.before;
    }
}

// The truncation rule: tau = 6 * max|x| / dim / min(k, 6); the first gap above
// tau sets the truncation value to the magnitude just past it, and weight 0
// goes to the magnitudes strictly above that value.
TEST(L1Solvers, TruncationRule) {
    struct case_t {
        const char* name;
        std::vector<float> x;
        int k;
        float want_value;
        std::vector<float> want_weights;
    };
    std::vector<float> equal(4096, -0.5f);
    std::vector<float> ones(4096, 1.0f);
    const std::vector<case_t> cases = {
        {"one gap, below the largest", {0, 0.1f, -0.2f, 5}, 1, 5, {1, 1, 1, 1}},
        {"first of two gaps", {0, -0.1f, 5, 6}, 1, 5, {1, 1, 1, 0}},
        {"no gap above tau keeps the value", {1, 1.2f, 1.4f, 1.6f}, 1, 7, {1, 1, 1, 1}},
        // tau at k = 1 is 6 * 4 / 10 = 2.4, from k = 6 on 0.4: the gap of 1 counts.
        {"k = 1: gap below tau", {0, 1, 2, 3, 4}, 1, 7, {1, 1, 1, 1, 1}},
        {"k = 6: gap above tau", {0, 1, 2, 3, 4}, 6, 1, {1, 1, 0, 0, 0}},
        {"k = 9 as k = 6", {0, 1, 2, 3, 4}, 9, 1, {1, 1, 0, 0, 0}},
        {"one atom", {3}, 1, 7, {1}},
        {"one atom above the value", {9}, 1, 7, {0}},
        {"many equal magnitudes", equal, 1, 7, ones},
        {"no atoms", {}, 1, 7, {}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.x.size());
        const rows_t dictionary(n, std::vector<float>(10, 0.0f));
        single_signal_model run(dictionary, third::TRUN, 10);
        run.model.update_truncation_weights(c.x.data(), c.k, 7.0f, 0.001f, 0.0f);
        EXPECT_EQ(run.model.truncation_value, c.want_value);
        for (int j = 0; j < n; ++j) EXPECT_EQ(run.model.new_weights[j], c.want_weights[j]) << j;
    }
}

// The shared collection: magnitudes above the threshold in atom order, the
// scan ending once more than 4 * dim - 10 are taken.
TEST(L1Solvers, CollectionThresholdAndCap) {
    struct case_t {
        const char* name;
        int dim;
        std::vector<float> x;
        std::vector<int> want;
    };
    const std::vector<case_t> cases = {
        {"threshold 1e-9 is strict", 8, {1e-9f, 2e-9f, -1e-9f, -3e-9f, 0}, {1, 3}},
        {"dim 3 keeps 3", 3, std::vector<float>(40, 1.0f), {0, 1, 2}},
        {"dim 2 keeps 1", 2, std::vector<float>(40, -1.0f), {0}},
        {"dim 4 keeps 7, lowest atoms first", 4, {0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {1, 3, 4, 5, 6, 7, 8}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const rows_t dictionary(c.x.size(), std::vector<float>(c.dim, 0.0f));
        single_signal_model run(dictionary, third::FISTA);
        std::copy(c.x.begin(), c.x.end(), run.model.x_cur.begin());
        const int count = run.model.collect_l1_code(1e-9);
        ASSERT_EQ(count, static_cast<int>(c.want.size()));
        for (int t = 0; t < count; ++t) EXPECT_EQ(run.model.solution[t].index, c.want[t]);
        EXPECT_EQ(run.model.solution[count].index, -1);
        EXPECT_LE(count, run.model.row_stride - 1);
    }
}

// A TRUN stage solves min ||W x||_1 + ||y - Dx||^2 / (2 rho) from where the
// last stage left x: |<d_j, r>| <= rho w_j, with equality and sign where x_j is
// clearly nonzero. The second of two stages uses the weights the rule drew
// from the first (what a one-stage run leaves) and rho = 0.01 / ||y||_inf^2.
// A stage stops on a small relative change of x, so the conditions hold to a
// fraction of rho; dual correlations kept from the first stage while the dual
// is cleared would miss them by more than rho.
TEST(L1Solvers, TrunStageSolvesItsWeightedProblem) {
    const rows_t dictionary = gaussian_unit_rows(128, 64, 81);
    const planted_set planted = plant(dictionary, 4, 5, 82);
    for (std::size_t s = 0; s < planted.signals.size(); ++s) {
        SCOPED_TRACE(::testing::Message() << "signal " << s);
        const std::vector<float>& y = planted.signals[s];
        single_signal_model first(dictionary, third::TRUN);
        first.param.n_iter = 1;
        first.solve(y);
        single_signal_model both(dictionary, third::TRUN);
        both.param.n_iter = 2;
        both.solve(y);
        const std::vector<float>& w = first.model.weights;
        const std::vector<float>& x = both.model.x_cur;
        const double rho = both.model.rho;
        ASSERT_GT(rho, 0.0);
        const std::vector<double> corr = correlations_of_residual(dictionary, y, x);
        int freed = 0;
        for (int j = 0; j < both.atoms.count(); ++j) {
            const double bound = rho * w[j];
            freed += w[j] == 0.0f;
            EXPECT_LE(std::fabs(corr[j]), bound + 0.4 * rho) << "atom " << j;
            if (std::fabs(x[j]) > 1e-3) {
                EXPECT_NEAR(corr[j], x[j] > 0 ? bound : -bound, 0.4 * rho) << "atom " << j;
            }
        }
        EXPECT_GT(freed, 0);
    }
}

// TRUN's rho is 0.01 / ||y||_inf, an absolute weight against a residual
// that scales with the signal. On a signal of scale 1e-5 it outweighs the
// data (the code is empty); on one of scale 1e5 it is tiny beside ||y||.
// Either way every coefficient stays finite, and the large signal keeps its
// planted atoms.
TEST(L1Solvers, TrunSurvivesRhoOverflowAndUnderflow) {
    const rows_t dictionary = gaussian_unit_rows(64, 32, 61);
    const planted_set planted = plant(dictionary, 3, 3, 62);
    for (float scale : {1e-5f, 1e5f}) {
        single_signal_model run(dictionary, third::TRUN);
        for (std::size_t s = 0; s < planted.signals.size(); ++s) {
            SCOPED_TRACE(::testing::Message() << "scale " << scale << ", signal " << s);
            std::vector<float> y(planted.signals[s]);
            for (float& v : y) v *= scale;
            const code_t code = run.solve(y);
            for (int j = 0; j < run.atoms.count(); ++j)
                EXPECT_TRUE(std::isfinite(run.model.x_cur[j])) << "atom " << j;
            if (scale < 1) {
                EXPECT_TRUE(code.empty());
                continue;
            }
            for (const feature_node& want : planted.codes[s]) {
                auto it = std::find_if(code.begin(), code.end(), [&](const feature_node& n) {
                    return n.index == want.index;
                });
                ASSERT_NE(it, code.end()) << "atom " << want.index;
                EXPECT_NEAR(it->value / scale, want.value, 0.1 * std::fabs(want.value));
            }
        }
    }
}

// rho is set afresh at every stage. Dividing the last stage's rho by ||y||_inf
// once more compounds to 0.01 / ||y||_inf^k at stage k: then a signal of peak
// below 1 loses most planted supports and empties codes, and over a single
// atom the code can take the wrong sign. With rho afresh, planted 2-sparse
// signals keep their supports at scales 0.3, 1 and 3, and single-atom codes
// sit near the least-squares value with its sign.
TEST(L1Solvers, TrunFindsPlantedSupportsAtEveryScale) {
    const rows_t dictionary = gaussian_unit_rows(256, 64, 91);
    const planted_set planted = plant(dictionary, 40, 2, 92);
    for (float scale : {0.3f, 1.0f, 3.0f}) {
        single_signal_model run(dictionary, third::TRUN);
        int found = 0;
        for (std::size_t s = 0; s < planted.signals.size(); ++s) {
            std::vector<float> y(planted.signals[s]);
            for (float& v : y) v *= scale;
            const code_t code = run.solve(y);
            int kept = 0;
            for (const feature_node& want : planted.codes[s])
                for (const feature_node& got : code)
                    kept += got.index == want.index && std::fabs(got.value) > 1e-3;
            found += kept == 2;
        }
        EXPECT_EQ(found, static_cast<int>(planted.signals.size())) << "scale " << scale;
    }
}

TEST(L1Solvers, TrunOverOneAtomCodesNearTheLeastSquaresValue) {
    const rows_t atom = gaussian_unit_rows(1, 16, 93);
    std::mt19937 rng(94);
    std::normal_distribution<float> normal;
    single_signal_model run(atom, third::TRUN);
    for (int s = 0; s < 3; ++s) {
        std::vector<float> y(16);
        for (int i = 0; i < 16; ++i) y[i] = (1.0f + 0.4f * s) * atom[0][i] + 0.3f * normal(rng);
        double fit = 0;
        for (int i = 0; i < 16; ++i) fit += double(atom[0][i]) * y[i];
        SCOPED_TRACE(::testing::Message() << "signal " << s << ", least squares " << fit);
        const code_t code = run.solve(y);
        ASSERT_EQ(code.size(), 1u);
        EXPECT_GT(code[0].value * fit, 0.0);
        EXPECT_NEAR(code[0].value, fit, 0.05 * std::fabs(fit));
    }
}

// Every signal ProxL12 codes writes C := 10000 / dim into the block; ADM,
// TRUN and FTRUN write e_inner; later runs of the same call read the block.
TEST(L1Solvers, ParameterWriteBacks) {
    const rows_t dictionary = gaussian_unit_rows(32, 64, 71);
    const planted_set planted = plant(dictionary, 1, 2, 72);
    struct case_t {
        int type;
        double C, e_inner;
    };
    const std::vector<case_t> cases = {
        {third::ProxL12, 156.25, 1e-5}, {third::FISTA, 100.0, 1e-5}, {third::DALM, 100.0, 1e-5},
        {third::ADM, 100.0, 5e-5},      {third::TRUN, 100.0, 0.001}, {third::FTRUN, 100.0, 0.001},
    };
    for (const case_t& c : cases) {
        single_signal_model run(dictionary, c.type);
        run.solve(planted.signals[0]);
        EXPECT_EQ(run.param.C, c.C) << third::solver_model::solver_name(c.type);
        EXPECT_EQ(run.param.e_inner, c.e_inner) << third::solver_model::solver_name(c.type);
    }
}

}  // namespace
