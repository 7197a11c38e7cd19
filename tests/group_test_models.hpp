// Helpers of the group solver tests: random rows, a parameter block, and a model with the
// reference routines under a policy of the test's choosing.
#pragma once

#include <cmath>
#include <utility>
#include <vector>

#include "engine/group_inner_solvers.hpp"
#include "engine/group_pursuits.hpp"
#include "engine/omp_con.hpp"
#include "engine/selection.hpp"
#include "engine/shrinkage.hpp"
#include "engine/solver_model_impl.hpp"
#include "tests/planted_codes.hpp"
#include "tests/row_set.hpp"

namespace group_testing {

using testing_rows::rows_t;

using testing_codes::gaussian_unit_rows;

// The parameter block the group solver tests start from: solver `type`
// keeping K atoms in groups of n_group signals.
inline sparse::solver_parameter group_parameters(int type, int K, int n_group) {
    sparse::solver_parameter p{};
    p.solver_type = type;
    p.K = K;
    p.n_iter = 20;
    p.n_group = n_group;
    p.e = 1e-5;
    p.C = 100;
    p.e_inner = 1e-5;
    p.e_outer = 0.01;
    return p;
}

inline constexpr sparse::group_pursuit_policy reference_pursuit{};

// The reference model with its routines under the inner policy `Inner` and
// the pursuit policy `Pursuit`; every solver number runs ECMP's workspace and
// the routine named by `type` in solve_signal (2 OMP_CH, 6 CMP, 7 ECMP, 16
// OMP_PROX). It records each final pass: the groups it was handed, the
// residual norm and the penalised objective (in double) before and after it,
// and the code it left.
template <const sparse::group_inner_policy& Inner,
          const sparse::group_pursuit_policy& Pursuit = reference_pursuit>
class policy_model : public sparse::model_base<policy_model<Inner, Pursuit>> {
    using base = sparse::model_base<policy_model<Inner, Pursuit>>;

public:
    static constexpr sparse::group_inner_policy group_inner = Inner;
    static constexpr sparse::group_pursuit_policy group_pursuit = Pursuit;
    static constexpr const char* solver_type_table[] = {"NONE"};
    static constexpr int named_solver_slots = 1;

    struct final_pass_record {
        int groups;
        int code_length;
        float residual_before, residual_after;
        double objective_before, objective_after;
        std::vector<sparse::feature_node> code_after;
    };
    std::vector<final_pass_record> final_passes;

    policy_model(sparse::point_array atoms, int dim, int n_atoms, sparse::point_array signals,
                 int n_signals, sparse::solver_parameter* param)
        : base(atoms, dim, n_atoms, signals, n_signals, param, nullptr) {
        this->start();
    }
    ~policy_model() { this->finish(); }

    void allocate_workspace() { this->allocate_group_workspace(); }
    void free_workspace() { this->free_group_workspace(); }
    void solve_signal(const float* y, int type) {
        switch (type) {
            case 2: this->solve_omp_ch(y); return;
            case 6: this->solve_cmp(y); return;
            case 7: this->solve_ecmp(y); return;
            case 16: this->solve_omp_prox(y); return;
            default: return;
        }
    }

    void final_group_pass(const float* y, int groups) {
        final_pass_record r{groups, 0, this->norm2(this->residual.data(), this->length), 0.0f,
                            penalised_objective(y, groups), 0.0, {}};
        while (this->solution[r.code_length].index != -1) ++r.code_length;
        base::final_group_pass(y, groups);
        r.residual_after = this->norm2(this->residual.data(), this->length);
        r.objective_after = penalised_objective(y, groups);
        r.code_after.assign(this->solution, this->solution + r.code_length);
        final_passes.push_back(std::move(r));
    }

    // C * ||y - D_S x||^2 + (1/2) (sum_g ||x_g||)^2 over the first `groups`
    // groups of the code, with the model's current C, in double.
    double penalised_objective(const float* y, int groups) const {
        const int B = this->group_size;
        std::vector<double> r(y, y + this->dim);
        double penalty = 0.0;
        for (int g = 0; g < groups; ++g) {
            double squares = 0.0;
            for (int b = 0; b < B; ++b) {
                const int i = g * B + b;
                const double x = this->solution[i].value;
                const float* atom = this->support_atoms[i];
                for (int k = 0; k < this->dim; ++k) r[k] -= x * atom[k];
                squares += x * x;
            }
            penalty += std::sqrt(squares);
        }
        double loss = 0.0;
        for (double v : r) loss += v * v;
        return static_cast<double>(this->C) * loss + 0.5 * penalty * penalty;
    }
};

inline constexpr sparse::group_inner_policy reference_inner{};
inline constexpr sparse::group_inner_policy divide_once_inner = [] {
    sparse::group_inner_policy p;
    p.divides_once_per_rejection = true;
    p.stop_relative_to_first = false;
    p.iteration_cap = 0;
    p.prints_iterations = false;
    return p;
}();

inline constexpr sparse::group_inner_policy uncapped_inner = [] {
    sparse::group_inner_policy p;
    p.stop_relative_to_first = false;
    p.iteration_cap = 0;
    return p;
}();

using reference_model = policy_model<reference_inner>;
using uncapped_model = policy_model<uncapped_inner>;
using divide_once_model = policy_model<divide_once_inner>;

}  // namespace group_testing
