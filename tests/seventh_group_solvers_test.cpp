// The seventh edition's CMP and ECMP against the reference: the values they
// hand the group inner solver call by call, planted recovery, and the lines
// one captured run of the changed solvers prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "editions/seventh/seventh_gateway.hpp"
#include "editions/seventh/seventh_model.hpp"
#include "engine/third_model.hpp"
#include "host/test_host.hpp"
#include "tests/group_test_models.hpp"
#include "tests/host_matrices.hpp"

namespace {

using group_testing::gaussian_unit_rows;
using testing_codes::relative_residual;
using testing_codes::solve_codes;
using sparse::feature_node;
using sparse::group_inner_policy;
using sparse::group_pursuit_policy;
using sparse::solver_parameter;
using testing_rows::row_set;
using testing_rows::rows_t;
using code_t = std::vector<feature_node>;

// One call into the group inner solver: the groups it refits and the C, step
// and eps_inner it was handed, and the step it left.
struct inner_call {
    int signal, n;
    float C, step_in, eps_inner, step_out;
};

// The reference group pursuits under the given policies, recording every
// call into the group inner solver (the final pass's too).
template <const group_inner_policy& Inner, const group_pursuit_policy& Pursuit>
class recording_model : public sparse::model_base<recording_model<Inner, Pursuit>> {
    using base = sparse::model_base<recording_model<Inner, Pursuit>>;

public:
    static constexpr group_inner_policy group_inner = Inner;
    static constexpr group_pursuit_policy group_pursuit = Pursuit;
    static constexpr const char* solver_type_table[] = {"NONE"};
    static constexpr int named_solver_slots = 1;

    std::vector<inner_call> calls;
    int signal = -1;

    recording_model(sparse::point_array atoms, int dim, int n_atoms, sparse::point_array signals,
                    int n_signals, solver_parameter* param)
        : base(atoms, dim, n_atoms, signals, n_signals, param, nullptr) {
        this->start();
    }
    ~recording_model() { this->finish(); }

    void allocate_workspace() { this->allocate_group_workspace(); }
    void free_workspace() { this->free_group_workspace(); }
    void solve_signal(const float* y, int type) {
        ++signal;
        if (type == 6) this->solve_cmp(y);
        if (type == 7) this->solve_ecmp(y);
    }
    void group_prox_inner_solve(const float* const* rows, const float* y, feature_node* nodes,
                                int n) {
        inner_call c{signal, n, this->C, this->step, this->eps_inner, 0.0f};
        base::group_prox_inner_solve(rows, y, nodes, n);
        c.step_out = this->step;
        calls.push_back(c);
    }
};

constexpr group_pursuit_policy reference_pursuit{};
using reference_recorder = recording_model<group_testing::reference_inner, reference_pursuit>;
using seventh_recorder = recording_model<seventh::solver_model::group_inner,
                                         seventh::solver_model::group_pursuit>;

solver_parameter parameters(int type, int K, int n_group, int n_iter) {
    solver_parameter p{};
    p.solver_type = type;
    p.K = K;
    p.n_group = n_group;
    p.n_iter = n_iter;
    p.e = 1e-5;
    p.e_inner = 1e-5;
    p.e_outer = 0.01;
    p.C = 100;
    return p;
}


bool same_codes(const std::vector<code_t>& a, const std::vector<code_t>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t s = 0; s < a.size(); ++s) {
        if (a[s].size() != b[s].size()) return false;
        for (std::size_t j = 0; j < a[s].size(); ++j)
            if (a[s][j].index != b[s][j].index || a[s][j].value != b[s][j].value) return false;
    }
    return true;
}

float scaled(double factor, float v) { return static_cast<float>(factor * static_cast<double>(v)); }

// The call sequence of CMP and ECMP into the group inner solver, reference
// against seventh edition, as one table of rules. Per signal:
//   CMP   loop call t: n = t + 1, C = block C, step = 0.6 * the step left by
//         the call before (the start step at t = 0), eps = 0.1 * eps_0;
//   ECMP  iteration t: candidate fit n = t + G, C = 100 * block C, step = 60 *
//         step_saved, eps = eps_0; refit n = t + 1, C = block C, step = 0.6 *
//         step_saved, eps = eps_0; step_saved := the step the refit left;
//   both  final pass on every group of the code, C = final factor * block C,
//         step = final factor * (CMP: the last step left; ECMP: step_saved),
//         eps = max(1e-8, 1e-3 * e_inner).
// Every value is compared as the float the routine computes.
TEST(SeventhGroupSolvers, CallSequenceIntoTheGroupInnerSolver) {
    const int n_atoms = 96, dim = 32, K = 3, G = 3, n_iter = 30, n_signals = 2;
    const row_set atoms(gaussian_unit_rows(n_atoms, dim, 131));
    const row_set signals(gaussian_unit_rows(n_signals, dim, 132));
    struct rule_t {
        const char* name;
        int type;
        bool seventh;
        double C_numerator, start_step_factor, final_C_factor, final_step_factor;
        int ecmp_iterations;  // exact count (no stop but the loop bound); -1: any
    };
    const std::vector<rule_t> rules = {
        {"reference CMP", 6, false, 5000, 0.1, 1, 1, -1},
        {"seventh CMP", 6, true, 1000, 1.0, 100, 60, -1},
        {"reference ECMP", 7, false, 5000, 0.1, 1, 1, -1},
        {"seventh ECMP", 7, true, 1000, 0.5, 100, 60, n_iter - 20},
    };
    const float eps_0 = static_cast<float>(1e-5);
    const float final_eps = static_cast<float>(std::max(1e-8, 1e-3 * 1e-5));
    for (const rule_t& rule : rules) {
        SCOPED_TRACE(rule.name);
        solver_parameter p = parameters(rule.type, K, G, n_iter);
        std::vector<inner_call> calls;
        std::vector<code_t> recorded, edition;
        if (rule.seventh) {
            seventh_recorder model(atoms.array, dim, n_atoms, signals.array, n_signals, &p);
            recorded = solve_codes(model, n_signals);
            calls = model.calls;
            solver_parameter q = parameters(rule.type, K, G, n_iter);
            seventh::solver_model real(atoms.array, dim, n_atoms, signals.array, n_signals, &q);
            edition = solve_codes(real, n_signals);
        } else {
            reference_recorder model(atoms.array, dim, n_atoms, signals.array, n_signals, &p);
            recorded = solve_codes(model, n_signals);
            calls = model.calls;
            solver_parameter q = parameters(rule.type, K, G, n_iter);
            third::solver_model real(atoms.array, dim, n_atoms, signals.array, n_signals, &q,
                                     nullptr);
            edition = solve_codes(real, n_signals);
        }
        // The recorder is the edition's own routine: the same codes bit for bit.
        EXPECT_TRUE(same_codes(recorded, edition));

        const double block_C = rule.C_numerator / dim;
        EXPECT_DOUBLE_EQ(p.C, block_C);
        const float loop_C = static_cast<float>(block_C);
        for (int s = 0; s < n_signals; ++s) {
            SCOPED_TRACE(s);
            std::vector<inner_call> mine;
            for (const inner_call& c : calls)
                if (c.signal == s) mine.push_back(c);
            // Every fixture signal runs long enough for a final pass.
            ASSERT_GE(mine.size(), 3u);
            const inner_call final_call = mine.back();
            mine.pop_back();
            float step = static_cast<float>(rule.start_step_factor * dim * block_C);
            int loop_calls = 0;
            if (rule.type == 6) {
                for (std::size_t t = 0; t < mine.size(); ++t) {
                    const inner_call& c = mine[t];
                    EXPECT_EQ(c.n, static_cast<int>(t) + 1) << t;
                    EXPECT_EQ(c.C, loop_C) << t;
                    EXPECT_EQ(c.step_in, scaled(0.6, step)) << t;
                    EXPECT_EQ(c.eps_inner, static_cast<float>(0.1 * eps_0)) << t;
                    step = c.step_out;
                }
                loop_calls = static_cast<int>(mine.size());
            } else {
                ASSERT_EQ(mine.size() % 2, 0u);
                for (std::size_t t = 0; 2 * t < mine.size(); ++t) {
                    const inner_call& fit = mine[2 * t];
                    const inner_call& refit = mine[2 * t + 1];
                    EXPECT_EQ(fit.n, static_cast<int>(t) + G) << t;
                    EXPECT_EQ(fit.C, static_cast<float>(100.0 * block_C)) << t;
                    EXPECT_EQ(fit.step_in, scaled(60.0, step)) << t;
                    EXPECT_EQ(fit.eps_inner, eps_0) << t;
                    EXPECT_EQ(refit.n, static_cast<int>(t) + 1) << t;
                    EXPECT_EQ(refit.C, loop_C) << t;
                    EXPECT_EQ(refit.step_in, scaled(0.6, step)) << t;
                    EXPECT_EQ(refit.eps_inner, eps_0) << t;
                    step = refit.step_out;
                }
                loop_calls = static_cast<int>(mine.size() / 2);
                if (rule.ecmp_iterations >= 0) {
                    EXPECT_EQ(loop_calls, rule.ecmp_iterations);
                }
            }
            EXPECT_EQ(final_call.n, loop_calls);
            EXPECT_EQ(final_call.C, static_cast<float>(rule.final_C_factor * block_C));
            EXPECT_EQ(final_call.step_in, scaled(rule.final_step_factor, step));
            EXPECT_EQ(final_call.eps_inner, final_eps);
        }
    }
}

// Planted K-sparse codes over an incoherent dictionary: the seventh edition's
// CMP and ECMP code every planted atom, and the K largest coefficients are
// the planted atoms; the code fits the signal closely.
TEST(SeventhGroupSolvers, RecoverPlantedCodes) {
    const int n_atoms = 128, dim = 64, K = 4, n_signals = 6;
    const rows_t dictionary = gaussian_unit_rows(n_atoms, dim, 141);
    const std::vector<code_t> planted = testing_codes::planted_codes(n_signals, K, n_atoms, 142);
    const rows_t ys = testing_codes::signals_of(dictionary, planted);
    const row_set atoms(dictionary), signals(ys);
    for (int type : {seventh::CMP, seventh::ECMP}) {
        for (int G : {1, 6}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << ", n_group " << G);
            solver_parameter p = parameters(type, K, G, 100);
            seventh::solver_model model(atoms.array, dim, n_atoms, signals.array, n_signals, &p);
            const std::vector<code_t> got = solve_codes(model, n_signals);
            for (int s = 0; s < n_signals; ++s) {
                std::vector<double> dense(n_atoms, 0.0);
                for (const feature_node& node : got[s]) dense[node.index] += node.value;
                std::vector<int> by_size(n_atoms);
                for (int a = 0; a < n_atoms; ++a) by_size[a] = a;
                std::sort(by_size.begin(), by_size.end(), [&](int a, int b) {
                    return std::fabs(dense[a]) > std::fabs(dense[b]);
                });
                std::vector<int> largest(by_size.begin(), by_size.begin() + K);
                std::sort(largest.begin(), largest.end());
                for (int t = 0; t < K; ++t) EXPECT_EQ(largest[t], planted[s][t].index) << s;
                EXPECT_LT(relative_residual(dictionary, ys[s], got[s]), 0.05) << s;
            }
        }
    }
}

// One captured run of OMP_CON, OMP_GROUP, CMP and ECMP through the plug-in
// entry (default n_iter 100): each run prints exactly these lines per signal.
//   OMP_CON    floor(1.5 K) norms ("%f"), each below the one before;
//   OMP_GROUP  "OMP objective = " t times (the first with |y| = 1), then
//              "Here 1" when the change test ended the loop before 20, then
//              "OMP iterations = t";
//   CMP        nothing;
//   ECMP       "ECMP objective = " 80 times (the first negative: -F), then
//              "ECMP iterations = 80".
TEST(SeventhGroupSolvers, MessagesOfOneRun) {
    const int n_atoms = 128, dim = 48, n_signals = 2, K = 2;
    const rows_t dictionary = gaussian_unit_rows(n_atoms, dim, 151);
    const rows_t ys = gaussian_unit_rows(n_signals, dim, 152);
    test_host::array dm(testing_rows::host_matrix(dictionary));
    test_host::array ym(testing_rows::host_matrix(ys));
    test_host::array km(test_host::make_scalar(K)), empty(test_host::make_empty());
    test_host::array types(test_host::make_matrix(1, 4, {1, 2, 6, 7}));
    test_host::array groups(test_host::make_scalar(2));
    auto r = test_host::call(seventh::mex_entry, 1,
                             {dm.get(), ym.get(), km.get(), empty.get(), empty.get(), empty.get(),
                              types.get(), empty.get(), empty.get(), empty.get(), groups.get()});
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_EQ(r.sparse_problem, "");

    const std::vector<std::string> lines = testing_rows::printed_lines(r.printed);
    std::size_t at = 0;
    const auto next_is = [&](const char* prefix) {
        return at < lines.size() && lines[at].rfind(prefix, 0) == 0;
    };
    const auto number_after = [&](const char* prefix) {
        double v = NAN;
        std::sscanf(lines[at].c_str() + std::string(prefix).size(), "%lf", &v);
        ++at;
        return v;
    };
    const auto end_of_run = [&]() {
        ASSERT_TRUE(next_is("Decoding time per signal = ")) << at;
        ++at;
        ASSERT_TRUE(at < lines.size() && lines[at].empty());
        ++at;
    };
    while (at < lines.size() && lines[at] != "OMP_CON") ++at;

    ASSERT_TRUE(next_is("OMP_CON"));
    ++at;
    for (int s = 0; s < n_signals; ++s) {
        double previous = 2.0;
        for (int j = 0; j < 3; ++j) {
            ASSERT_TRUE(at < lines.size() && std::isdigit(static_cast<unsigned char>(lines[at][0])))
                << at;
            const double norm = number_after("");
            EXPECT_LT(norm, previous);
            previous = norm;
        }
    }
    end_of_run();

    ASSERT_TRUE(next_is("OMP_GROUP"));
    ++at;
    for (int s = 0; s < n_signals; ++s) {
        int objectives = 0;
        while (next_is("OMP objective = ")) {
            const double v = number_after("OMP objective = ");
            if (objectives == 0) {
                EXPECT_EQ(v, 1.0);
            }
            ++objectives;
        }
        const bool here = next_is("Here 1");
        if (here) ++at;
        ASSERT_TRUE(next_is("OMP iterations = ")) << at;
        const int t = static_cast<int>(number_after("OMP iterations = "));
        EXPECT_EQ(objectives, t);
        EXPECT_EQ(here, t < 20) << t;
    }
    end_of_run();

    ASSERT_TRUE(next_is("CMP"));
    ++at;
    end_of_run();

    ASSERT_TRUE(next_is("ECMP"));
    ++at;
    for (int s = 0; s < n_signals; ++s) {
        int objectives = 0;
        while (next_is("ECMP objective = ")) {
            const double v = number_after("ECMP objective = ");
            if (objectives == 0) {
                EXPECT_LT(v, 0.0);
            }
            ++objectives;
        }
        EXPECT_EQ(objectives, 80);
        ASSERT_TRUE(next_is("ECMP iterations = ")) << at;
        EXPECT_EQ(number_after("ECMP iterations = "), 80);
    }
    end_of_run();
    EXPECT_EQ(at, lines.size());
}

}  // namespace
