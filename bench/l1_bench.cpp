// The L1 solvers of the third edition (ProxL12 8, FISTA 10, DALM 11, ADM 12,
// TRUN 13, FTRUN 14) over planted K-sparse signals, at two (dim, atoms, K)
// sizes: each iteration builds the solver model over a batch of signals and
// codes them all, as one plug-in run does. Reports signals per second, and
// checks the codes once before timing: `support_agreement` is the fraction of
// signals whose entries of magnitude above 0.01 name exactly the planted atoms
// (the L1 codes also carry near-zero entries), `atoms_per_signal` the mean
// code length with those entries. A run whose codes are all empty is reported
// as an error, not as a speed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/planted_data.hpp"
#include "engine/third_model.hpp"

namespace {

using sparse::feature_node;
using sparse::solver_parameter;

void l1_problem_sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"type", "dim", "atoms", "K", "signals"});
    for (int type : {third::ProxL12, third::FISTA, third::DALM, third::ADM, third::TRUN,
                     third::FTRUN}) {
        b->Args({type, 64, 256, 10, 64});
        b->Args({type, 256, 1024, 20, 8});
    }
    b->Unit(benchmark::kMillisecond);
}

// The plug-in's defaults for the fields these solvers read or write.
solver_parameter l1_parameters(int type, int K) {
    solver_parameter p{};
    p.solver_type = type;
    p.K = K;
    p.n_iter = 20;
    p.n_group = 6;
    p.e = 1e-5;
    p.C = 100.0;
    p.lambda = 0.05;
    p.e_inner = 1e-5;
    p.e_outer = 0.01;
    p.spare_ratio = 0.7;
    return p;
}

void l1_planted(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const int dim = static_cast<int>(state.range(1));
    const int n_atoms = static_cast<int>(state.range(2));
    const int K = static_cast<int>(state.range(3));
    const int n_signals = static_cast<int>(state.range(4));
    bench::planted_problem problem(dim, n_atoms, K, n_signals);
    state.SetLabel(third::solver_model::solver_name(type));

    int agreeing = 0;
    long long kept = 0;
    {
        solver_parameter p = l1_parameters(type, K);
        third::solver_model model(problem.atoms.points(), dim, n_atoms, problem.signals.points(),
                                  n_signals, &p, nullptr);
        if (model.solve_all_signals() == 0) {
            state.SkipWithError("the solver returned only empty codes");
            return;
        }
        for (int s = 0; s < n_signals; ++s) {
            std::vector<int> found;
            for (const feature_node* node = model.result_rows[s]; node->index != -1; ++node)
                if (std::fabs(node->value) > 0.01f) found.push_back(node->index);
            kept += static_cast<long long>(found.size());
            if (found == problem.supports[s]) ++agreeing;
        }
    }

    for (auto _ : state) {
        solver_parameter p = l1_parameters(type, K);
        third::solver_model model(problem.atoms.points(), dim, n_atoms, problem.signals.points(),
                                  n_signals, &p, nullptr);
        benchmark::DoNotOptimize(model.solve_all_signals());
    }
    state.counters["signals"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * n_signals, benchmark::Counter::kIsRate);
    state.counters["support_agreement"] = double(agreeing) / n_signals;
    state.counters["atoms_per_signal"] = double(kept) / n_signals;
}

}  // namespace

BENCHMARK(l1_planted)->Apply(l1_problem_sizes);

BENCHMARK_MAIN();
