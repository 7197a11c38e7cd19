// The K-sparse solvers of the third edition (OMP_CON, SP, COSOMP, IHT and
// OMPR) over planted K-sparse signals, at three (dim, atoms, K) sizes: each
// iteration builds the solver model over a batch of signals and codes them
// all, as one plug-in run does (SP's progress lines go to the test host's
// buffer, cleared after every run).
// Reports signals per second, and checks the codes once before timing:
// `support_agreement` is the fraction of signals whose code names exactly the
// planted atoms, `atoms_per_signal` the mean code length. A run whose codes
// are all empty is reported as an error, not as a speed. `result_MB`,
// `packed_MB` and `group_MB` give the memory of the result rows, of the
// packed copy of the dictionary and of the grouped signals' arrays.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench/planted_data.hpp"
#include "engine/float_vector_ops.hpp"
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

// The fields every solver reads, at the plug-in's defaults.
solver_parameter solver_parameters(int type, int K) {
    solver_parameter p{};
    p.solver_type = type;
    p.K = K;
    p.n_iter = 20;
    p.e = 1e-5;
    return p;
}

// Adds the plug-in's defaults for the group size and the inner solves.
solver_parameter with_group_defaults(solver_parameter p) {
    p.n_group = 6;
    p.C = 100;
    p.e_inner = 1e-5;
    p.e_outer = 0.01;
    return p;
}

// Times whole runs over the problem, each from a fresh copy of `start` (a run
// may write back into its block); the rate is in signals per second.
void time_runs(benchmark::State& state, bench::planted_problem& problem,
               const solver_parameter& start) {
    const int n_signals = problem.signals.count();
    for (auto _ : state) {
        solver_parameter p = start;
        third::solver_model model(problem.atoms.points(), problem.atoms.length,
                                  problem.atoms.count(), problem.signals.points(), n_signals, &p,
                                  nullptr);
        benchmark::DoNotOptimize(model.solve_all_signals());
        test_host::clear_printed();
    }
    state.counters["signals"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * n_signals, benchmark::Counter::kIsRate);
}

struct code_check {
    double agreement = 0;
    double mean_length = 0;
    long long nonzeros = 0;
    // Memory the run held besides the caller's data, in bytes: the result
    // rows, the packed copy of the dictionary and the grouped signals' arrays.
    double result_bytes = 0, packed_bytes = 0, group_bytes = 0;
};

template <class T>
double bytes_of(const std::vector<T>& v) {
    return static_cast<double>(v.capacity() * sizeof(T));
}

code_check check_codes(bench::planted_problem& problem, int type, int dim, int n_atoms, int K) {
    solver_parameter p = solver_parameters(type, K);
    const int n_signals = problem.signals.count();
    third::solver_model model(problem.atoms.points(), dim, n_atoms, problem.signals.points(),
                              n_signals, &p, nullptr);
    code_check check;
    check.nonzeros = model.solve_all_signals();
    test_host::clear_printed();
    check.result_bytes = bytes_of(model.result_block) + bytes_of(model.result_rows);
    check.packed_bytes = static_cast<double>(model.packed_atoms.bytes());
    for (const auto& lane : model.omp_con_group)
        check.group_bytes += bytes_of(lane.solution_nodes) + bytes_of(lane.residual) +
                             bytes_of(lane.reconstruction) + bytes_of(lane.correlations) +
                             bytes_of(lane.support_atoms);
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

    time_runs(state, problem, solver_parameters(type, K));
    state.counters["support_agreement"] = check.agreement;
    state.counters["atoms_per_signal"] = check.mean_length;
    state.counters["result_MB"] = check.result_bytes / 1e6;
    state.counters["packed_MB"] = check.packed_bytes / 1e6;
    state.counters["group_MB"] = check.group_bytes / 1e6;
}

// ---- The L1 solvers (ProxL12, FISTA, DALM, ADM, TRUN, FTRUN) at two sizes,
// with the plug-in's default parameters. Their codes also carry near-zero
// entries (ADM keeps float residue above 1e-9), so `support_agreement` and
// `atoms_per_signal` count only entries above 0.01 in magnitude. ----

void l1_problem_sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"dim", "atoms", "K", "signals"});
    b->Args({64, 256, 10, 64});
    b->Args({256, 1024, 20, 8});
    b->Unit(benchmark::kMillisecond);
}

// The plug-in's defaults for the fields these solvers read or write.
solver_parameter l1_parameters(int type, int K) {
    solver_parameter p = with_group_defaults(solver_parameters(type, K));
    p.lambda = 0.05;
    p.spare_ratio = 0.7;
    return p;
}

void l1_planted(benchmark::State& state, int type) {
    const int dim = static_cast<int>(state.range(0));
    const int n_atoms = static_cast<int>(state.range(1));
    const int K = static_cast<int>(state.range(2));
    const int n_signals = static_cast<int>(state.range(3));
    bench::planted_problem problem(dim, n_atoms, K, n_signals);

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

    time_runs(state, problem, l1_parameters(type, K));
    state.counters["support_agreement"] = double(agreeing) / n_signals;
    state.counters["atoms_per_signal"] = double(kept) / n_signals;
}

}  // namespace

// OMP_CON on each kernel path (the fifth argument: 0 scalar, 1 sse2, 2 avx,
// 3 avx512): every path gives the same codes, so the ratios are pure speed.
void omp_con_on_path(benchmark::State& state) {
    const auto path = static_cast<sparse::kernel_path>(state.range(4));
    if (static_cast<int>(path) > static_cast<int>(sparse::best_kernel_path())) {
        state.SkipWithError("kernel path not supported by this CPU");
        return;
    }
    sparse::force_kernel_path(path);
    planted(state, third::OMP_CON);
    sparse::force_kernel_path(sparse::best_kernel_path());
}

void sizes_on_every_path(benchmark::internal::Benchmark* b) {
    b->ArgNames({"dim", "atoms", "K", "signals", "path"});
    for (int path = 0; path <= static_cast<int>(sparse::kernel_path::avx512); ++path) {
        b->Args({64, 256, 10, 256, path});
        b->Args({256, 1024, 20, 64, path});
        b->Args({1024, 4096, 50, 8, path});
    }
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(planted, OMP_CON, third::OMP_CON)->Apply(problem_sizes);
BENCHMARK(omp_con_on_path)->Apply(sizes_on_every_path);
BENCHMARK_CAPTURE(planted, SP, third::SP)->Apply(problem_sizes);
BENCHMARK_CAPTURE(planted, COSOMP, third::COSOMP)->Apply(problem_sizes);
BENCHMARK_CAPTURE(planted, IHT, third::IHT)->Apply(problem_sizes);
BENCHMARK_CAPTURE(planted, OMPR, third::OMPR)->Apply(problem_sizes);

// ---- Group pursuits ----
// OMP_CH (2), CMP (6), ECMP (7) and OMP_PROX (16) at (dim, atoms, K) = (256,
// 1024, 20) on 16 planted signals, with the plug-in's defaults (groups of K
// atoms, n_group 6, n_iter 20). Counters from one checked run before timing:
// `support_agreement` (nonzero atoms exactly the planted ones),
// `planted_found` (fraction of planted atoms the codes hold),
// `relative_residual` (mean ||y - D x|| / ||y||) and `atoms_per_signal`.
namespace {
namespace group_bench {

constexpr int dim = 256, n_atoms = 1024, K = 20, n_signals = 16;

solver_parameter group_parameters(int type) {
    return with_group_defaults(solver_parameters(type, K));
}

struct group_code_check {
    double agreement = 0, found = 0, residual = 0, mean_length = 0;
    long long nonzeros = 0;
};

group_code_check check_group_codes(bench::planted_problem& problem, int type) {
    solver_parameter p = group_parameters(type);
    third::solver_model model(problem.atoms.points(), dim, n_atoms, problem.signals.points(),
                              n_signals, &p, nullptr);
    group_code_check check;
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
    const group_code_check check = check_group_codes(problem, type);
    if (check.nonzeros == 0) {
        state.SkipWithError("the solver returned only empty codes");
        return;
    }
    time_runs(state, problem, group_parameters(type));
    state.SetLabel(third::solver_model::solver_name(type));
    state.counters["support_agreement"] = check.agreement;
    state.counters["planted_found"] = check.found;
    state.counters["relative_residual"] = check.residual;
    state.counters["atoms_per_signal"] = check.mean_length;
}

}  // namespace group_bench
}  // namespace

BENCHMARK(group_bench::group_pursuit_planted)
    ->ArgName("solver")
    ->Arg(third::OMP_CH)
    ->Arg(third::CMP)
    ->Arg(third::ECMP)
    ->Arg(third::OMP_PROX)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(l1_planted, ProxL12, third::ProxL12)->Apply(l1_problem_sizes);
BENCHMARK_CAPTURE(l1_planted, FISTA, third::FISTA)->Apply(l1_problem_sizes);
BENCHMARK_CAPTURE(l1_planted, DALM, third::DALM)->Apply(l1_problem_sizes);
BENCHMARK_CAPTURE(l1_planted, ADM, third::ADM)->Apply(l1_problem_sizes);
BENCHMARK_CAPTURE(l1_planted, TRUN, third::TRUN)->Apply(l1_problem_sizes);
BENCHMARK_CAPTURE(l1_planted, FTRUN, third::FTRUN)->Apply(l1_problem_sizes);

BENCHMARK_MAIN();
