// The K-sparse solvers of the third edition (OMP_CON, SP, COSOMP, IHT and
// OMPR) over planted K-sparse signals, at three (dim, atoms, K) sizes: each
// iteration builds the solver model over a batch of signals and codes them
// all, as one plug-in run does (SP's progress lines go to the test host's
// buffer, cleared after every run).
// Reports signals per second, and checks the codes once before timing:
// `support_agreement` is the fraction of signals whose code names exactly the
// planted atoms, `atoms_per_signal` the mean code length. A run whose codes
// are all empty is reported as an error, not as a speed.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/planted_data.hpp"
#include "engine/third_model.hpp"
#include "host/test_host.hpp"

namespace {

using sparse::feature_node;
using sparse::solver_parameter;

void problem_sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"dim", "atoms", "K", "signals"});
    b->Args({64, 256, 10, 256});
    b->Args({256, 1024, 20, 64});
    b->Args({1024, 4096, 50, 8});
    b->Unit(benchmark::kMillisecond);
}

solver_parameter solver_parameters(int type, int K) {
    solver_parameter p{};
    p.solver_type = type;
    p.K = K;
    p.n_iter = 20;
    p.e = 1e-5;
    return p;
}

struct code_check {
    double agreement = 0;
    double mean_length = 0;
    long long nonzeros = 0;
};

code_check check_codes(bench::planted_problem& problem, int type, int dim, int n_atoms, int K) {
    solver_parameter p = solver_parameters(type, K);
    const int n_signals = problem.signals.count();
    third::solver_model model(problem.atoms.points(), dim, n_atoms, problem.signals.points(),
                              n_signals, &p, nullptr);
    code_check check;
    check.nonzeros = model.solve_all_signals();
    test_host::clear_printed();
    int agreeing = 0;
    for (int s = 0; s < n_signals; ++s) {
        std::vector<int> found;
        for (const feature_node* node = model.result_rows[s]; node->index != -1; ++node)
            if (node->value != 0.0f) found.push_back(node->index);
        if (found == problem.supports[s]) ++agreeing;
    }
    check.agreement = n_signals > 0 ? double(agreeing) / n_signals : 0.0;
    check.mean_length = n_signals > 0 ? double(check.nonzeros) / n_signals : 0.0;
    return check;
}

void planted(benchmark::State& state, int type) {
    const int dim = static_cast<int>(state.range(0));
    const int n_atoms = static_cast<int>(state.range(1));
    const int K = static_cast<int>(state.range(2));
    const int n_signals = static_cast<int>(state.range(3));
    bench::planted_problem problem(dim, n_atoms, K, n_signals);

    const code_check check = check_codes(problem, type, dim, n_atoms, K);
    if (check.nonzeros == 0) {
        state.SkipWithError("the solver returned only empty codes");
        return;
    }

    for (auto _ : state) {
        solver_parameter p = solver_parameters(type, K);
        third::solver_model model(problem.atoms.points(), dim, n_atoms, problem.signals.points(),
                                  n_signals, &p, nullptr);
        benchmark::DoNotOptimize(model.solve_all_signals());
        test_host::clear_printed();
    }
    state.counters["signals"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * n_signals, benchmark::Counter::kIsRate);
    state.counters["support_agreement"] = check.agreement;
    state.counters["atoms_per_signal"] = check.mean_length;
}

}  // namespace

BENCHMARK_CAPTURE(planted, OMP_CON, third::OMP_CON)->Apply(problem_sizes);
BENCHMARK_CAPTURE(planted, SP, third::SP)->Apply(problem_sizes);
BENCHMARK_CAPTURE(planted, COSOMP, third::COSOMP)->Apply(problem_sizes);
BENCHMARK_CAPTURE(planted, IHT, third::IHT)->Apply(problem_sizes);
BENCHMARK_CAPTURE(planted, OMPR, third::OMPR)->Apply(problem_sizes);

BENCHMARK_MAIN();
