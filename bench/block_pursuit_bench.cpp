// The seventh edition's block pursuits against OMP_GROUP (full correlation)
// over planted K-sparse signals. Two families:
//  - block_selection: one candidate selection for one residual, by full
//    correlation (OMP_GROUP), on 6 shuffled blocks (P_GMP), on half of the
//    blocks (BP_GMP), and the tree selection of all signals at once (CBP_GMP,
//    reported per signal, atom trees built outside the timing);
//  - block_refit: one growth step on its own (fit of the code and its G*B
//    candidates, keep B, refit), the step all four solvers share, at the
//    first pass and at a later one;
//  - block_pursuit: a whole run per solver number, with signals per second,
//    the fraction of planted atoms among the K largest coefficients, and the
//    mean residual ratio |y - D x| / |y|.
// Printing goes to the in-process host's buffer, cleared every iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/planted_data.hpp"
#include "editions/seventh/seventh_model.hpp"
#include "host/test_host.hpp"

namespace {

using sparse::feature_node;
using sparse::solver_parameter;

constexpr int K = 8;
constexpr int n_group = 6;

solver_parameter parameters(int type) {
    solver_parameter p{};
    p.solver_type = type;
    p.K = K;
    p.n_group = n_group;
    p.n_iter = 100;
    p.e = 1e-5;
    p.e_inner = 1e-5;
    p.C = 100;
    return p;
}

void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"type", "dim", "atoms"});
    for (int type : {2, 18, 19, 20})
        for (int dim : {256, 1024, 2048})
            for (int atoms : {1024, 8192, 32768}) b->Args({type, dim, atoms});
    b->Unit(benchmark::kMicrosecond);
}

// Whole runs: the selection sizes up to 8k atoms (CBP_GMP at 32k atoms takes
// minutes a run).
void run_sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"type", "dim", "atoms"});
    for (int type : {2, 18, 19, 20})
        for (int dim : {256, 1024, 2048})
            for (int atoms : {1024, 8192}) b->Args({type, dim, atoms});
    b->Unit(benchmark::kMillisecond);
}

void block_selection(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0)), dim = static_cast<int>(state.range(1)),
              n_atoms = static_cast<int>(state.range(2));
    const int n_signals = 16;
    bench::planted_problem problem(dim, n_atoms, K, n_signals);
    solver_parameter p = parameters(type == 2 ? 20 : type);  // block workspace for all four
    seventh::solver_model model(problem.atoms.points(), dim, n_atoms, problem.signals.points(),
                                n_signals, &p);
    model.make_atom_blocks();
    for (int i = 0; i < n_signals; ++i)
        std::copy(problem.signals.row(i), problem.signals.row(i) + dim, model.residual_rows[i]);
    if (type == 20) {
        model.build_atom_block_trees();
        model.make_residual_blocks(model.residual_rows.data());
    }
    const int GB = K * n_group;
    std::vector<int> out(GB + 1);
    for (auto _ : state) {
        switch (type) {
            case 2: model.select_top_atoms(model.residual_rows[0], out.data(), GB); break;
            case 18: model.select_block_candidates(model.residual_rows[0], out.data(), GB, 6); break;
            case 19:
                model.select_block_candidates(model.residual_rows[0], out.data(), GB,
                                              model.n_blocks / 2);
                break;
            default: model.select_tree_candidates(model.n_blocks); break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    const double per_call = type == 20 ? n_signals : 1;
    state.counters["signals"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * per_call, benchmark::Counter::kIsRate);
}

// The growth step at pass `pass` of signal 0 (the code built by the passes
// before it, candidates by full correlation), restored before every step.
// Its cost depends on dim and the rows fitted, not on the dictionary size.
void block_refit(benchmark::State& state) {
    const int dim = static_cast<int>(state.range(0)), pass = static_cast<int>(state.range(1));
    const int n_atoms = 8192, B = K, GB = K * n_group;
    bench::planted_problem problem(dim, n_atoms, K, 1);
    solver_parameter p = parameters(2);
    seventh::solver_model model(problem.atoms.points(), dim, n_atoms, problem.signals.points(), 1,
                                &p);
    const float* y = problem.signals.row(0);
    model.solution = model.solution_nodes.data();
    model.eps_inner = 1e-5f;
    std::copy(y, y + dim, model.residual.begin());
    sparse::conjugate_gradient_solver solver = model.new_refit_solver((n_group + 20) * B);
    for (int t = 0; t <= pass; ++t) {
        model.select_top_atoms(model.residual.data(), model.chosen.data(), GB);
        if (t < pass) model.group_least_squares_step(y, t * B, GB, solver);
    }
    const int base = pass * B;
    std::vector<feature_node> code(model.solution, model.solution + base);
    const std::vector<float> residual(model.residual.begin(), model.residual.begin() + dim);
    for (auto _ : state) {
        std::copy(code.begin(), code.end(), model.solution);
        std::copy(residual.begin(), residual.end(), model.residual.begin());
        benchmark::DoNotOptimize(model.group_least_squares_step(y, base, GB, solver));
    }
    state.counters["rows"] = base + GB;
}

// The mean of the "OMP iterations = %d" counts a run printed (per signal for
// OMP_GROUP and P_GMP, once for a batch run).
double mean_iterations(const std::string& printed) {
    const std::string key = "OMP iterations = ";
    double sum = 0;
    int lines = 0;
    for (std::size_t at = printed.find(key); at != std::string::npos;
         at = printed.find(key, at + 1)) {
        sum += std::atof(printed.c_str() + at + key.size());
        ++lines;
    }
    return lines > 0 ? sum / lines : 0.0;
}

void block_pursuit(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0)), dim = static_cast<int>(state.range(1)),
              n_atoms = static_cast<int>(state.range(2));
    const int n_signals = 16;
    bench::planted_problem problem(dim, n_atoms, K, n_signals);
    double recovered = 0, residual_ratio = 0, passes = 0;
    for (auto _ : state) {
        solver_parameter p = parameters(type);
        seventh::solver_model model(problem.atoms.points(), dim, n_atoms,
                                    problem.signals.points(), n_signals, &p);
        benchmark::DoNotOptimize(model.solve_all_signals());
        state.PauseTiming();
        passes = mean_iterations(test_host::printed());
        test_host::clear_printed();
        recovered = residual_ratio = 0;
        for (int s = 0; s < n_signals; ++s) {
            std::vector<feature_node> code;
            for (const feature_node* n = model.result_rows[s]; n->index != -1; ++n)
                code.push_back(*n);
            std::sort(code.begin(), code.end(), [](const feature_node& a, const feature_node& b) {
                return std::fabs(a.value) > std::fabs(b.value);
            });
            for (int j = 0; j < K && j < static_cast<int>(code.size()); ++j)
                recovered += std::binary_search(problem.supports[s].begin(),
                                                problem.supports[s].end(), code[j].index);
            std::vector<double> r(problem.signals.row(s), problem.signals.row(s) + dim);
            double y2 = 0, r2 = 0;
            for (double v : r) y2 += v * v;
            for (const auto& n : code)
                for (int j = 0; j < dim; ++j) r[j] -= n.value * problem.atoms.row(n.index)[j];
            for (double v : r) r2 += v * v;
            residual_ratio += std::sqrt(r2 / y2);
        }
        state.ResumeTiming();
    }
    state.counters["signals"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * n_signals, benchmark::Counter::kIsRate);
    state.counters["recovery"] = recovered / (n_signals * K);
    state.counters["residual"] = residual_ratio / n_signals;
    state.counters["passes"] = passes;
}

}  // namespace

BENCHMARK(block_selection)->Apply(sizes);
BENCHMARK(block_refit)
    ->ArgNames({"dim", "pass"})
    ->ArgsProduct({{256, 1024, 2048}, {0, 10}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(block_pursuit)->Apply(run_sizes)->Iterations(1);

BENCHMARK_MAIN();
