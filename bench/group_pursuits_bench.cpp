// The group pursuits OMP_CH (2), CMP (6), ECMP (7) and OMP_PROX (16) of the
// third edition over planted K-sparse signals at (dim, atoms, K) = (256, 1024,
// 20), with the plug-in's defaults (groups of K atoms, n_group 6, n_iter 20).
// Each iteration builds the solver model over the batch and codes it, as one
// plug-in run does. Counters, from one checked run before timing:
// `support_agreement` is the fraction of signals whose nonzero atoms are
// exactly the planted ones, `planted_found` the fraction of planted atoms the
// codes hold, `relative_residual` the mean ||y - D x|| / ||y||, and
// `atoms_per_signal` the mean code length. The solvers' own progress lines
// go to the test host's capture, not to the terminal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench/planted_data.hpp"
#include "engine/third_model.hpp"
#include "host/test_host.hpp"

namespace {

using sparse::feature_node;
using sparse::solver_parameter;

constexpr int dim = 256, n_atoms = 1024, K = 20, n_signals = 16;

solver_parameter group_parameters(int type) {
    solver_parameter p{};
    p.solver_type = type;
    p.K = K;
    p.n_iter = 20;
    p.n_group = 6;
    p.e = 1e-5;
    p.C = 100;
    p.e_inner = 1e-5;
    p.e_outer = 0.01;
    return p;
}

struct code_check {
    double agreement = 0, found = 0, residual = 0, mean_length = 0;
    long long nonzeros = 0;
};

code_check check_codes(bench::planted_problem& problem, int type) {
    solver_parameter p = group_parameters(type);
    third::solver_model model(problem.atoms.points(), dim, n_atoms, problem.signals.points(),
                              n_signals, &p, nullptr);
    code_check check;
    check.nonzeros = model.solve_all_signals();
    for (int s = 0; s < n_signals; ++s) {
        std::vector<int> nonzero;
        std::vector<double> r(problem.signals.row(s), problem.signals.row(s) + dim);
        double yy = 0;
        for (double v : r) yy += v * v;
        for (const feature_node* node = model.result_rows[s]; node->index != -1; ++node) {
            if (node->value != 0.0f) nonzero.push_back(node->index);
            const float* atom = problem.atoms.row(node->index);
            for (int j = 0; j < dim; ++j) r[j] -= double(node->value) * atom[j];
        }
        double rr = 0;
        for (double v : r) rr += v * v;
        check.residual += std::sqrt(rr / yy) / n_signals;
        if (nonzero == problem.supports[s]) check.agreement += 1.0 / n_signals;
        for (int a : problem.supports[s])
            if (std::binary_search(nonzero.begin(), nonzero.end(), a))
                check.found += 1.0 / (n_signals * K);
    }
    check.mean_length = double(check.nonzeros) / n_signals;
    return check;
}

void group_pursuit_planted(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    bench::planted_problem problem(dim, n_atoms, K, n_signals);
    const code_check check = check_codes(problem, type);
    if (check.nonzeros == 0) {
        state.SkipWithError("the solver returned only empty codes");
        return;
    }
    for (auto _ : state) {
        solver_parameter p = group_parameters(type);
        third::solver_model model(problem.atoms.points(), dim, n_atoms, problem.signals.points(),
                                  n_signals, &p, nullptr);
        benchmark::DoNotOptimize(model.solve_all_signals());
        test_host::clear_printed();
    }
    state.SetLabel(third::solver_model::solver_name(type));
    state.counters["signals"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * n_signals, benchmark::Counter::kIsRate);
    state.counters["support_agreement"] = check.agreement;
    state.counters["planted_found"] = check.found;
    state.counters["relative_residual"] = check.residual;
    state.counters["atoms_per_signal"] = check.mean_length;
}

}  // namespace

BENCHMARK(group_pursuit_planted)
    ->ArgName("solver")
    ->Arg(third::OMP_CH)
    ->Arg(third::CMP)
    ->Arg(third::ECMP)
    ->Arg(third::OMP_PROX)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
