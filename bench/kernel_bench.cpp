// Throughput of the vector kernels that dominate the pursuit solvers: the
// correlation of a vector with every atom (dot_rows over the dictionary), the
// weighted sum of the K chosen atoms (combine_rows_by_nodes) and a single dot
// product, at three (dim, atoms, K) sizes over unit-norm Gaussian atoms.
// Each reports GFLOP/s, counting one multiply and one add per product.
// dot_rows and dot run once on every kernel path (the fourth argument:
// 0 scalar, 1 sse2, 2 avx, 3 avx512); all paths give the same bits. The
// packed copy of the dictionary runs the same pass for one signal and for
// eight signals at once (the `signals` argument).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/planted_data.hpp"
#include "engine/float_vector_ops.hpp"

namespace {

using sparse::feature_node;

const int kProblemSizes[][3] = {{64, 256, 10}, {256, 1024, 20}, {1024, 4096, 50}};

void problem_sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"dim", "atoms", "K"});
    for (const auto& size : kProblemSizes) b->Args({size[0], size[1], size[2]});
}

void problem_sizes_on_every_path(benchmark::internal::Benchmark* b) {
    b->ArgNames({"dim", "atoms", "K", "path"});
    for (const auto& size : kProblemSizes)
        for (int path = 0; path <= static_cast<int>(sparse::kernel_path::avx512); ++path)
            b->Args({size[0], size[1], size[2], path});
}

// Forces the kernel path named by the fourth argument for the lifetime of
// the object, then goes back to the best one; a path this CPU lacks makes
// the benchmark report an error instead of a speed.
class kernel_path_argument {
public:
    explicit kernel_path_argument(benchmark::State& state)
        : path_(static_cast<sparse::kernel_path>(state.range(3))) {
        supported_ = static_cast<int>(path_) <= static_cast<int>(sparse::best_kernel_path());
        if (supported_)
            sparse::force_kernel_path(path_);
        else
            state.SkipWithError("kernel path not supported by this CPU");
    }
    ~kernel_path_argument() { sparse::force_kernel_path(sparse::best_kernel_path()); }
    bool supported() const { return supported_; }

private:
    sparse::kernel_path path_;
    bool supported_;
};

struct kernel_data {
    int dim, n_atoms, K;
    bench::planted_problem problem;
    explicit kernel_data(const benchmark::State& state)
        : dim(static_cast<int>(state.range(0))),
          n_atoms(static_cast<int>(state.range(1))),
          K(static_cast<int>(state.range(2))),
          problem(dim, n_atoms, K, 1) {}
    const float* signal() { return problem.signals.row(0); }
};

void report(benchmark::State& state, double flops_per_call, double bytes_per_call) {
    const double calls = static_cast<double>(state.iterations());
    state.counters["GFLOP"] = benchmark::Counter(calls * flops_per_call * 1e-9,
                                                 benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(calls * bytes_per_call));
}

// One selection pass: every atom against the residual.
void dot_rows_over_dictionary(benchmark::State& state) {
    kernel_path_argument path(state);
    if (!path.supported()) return;
    kernel_data data(state);
    sparse::float_vector_ops ops;
    std::vector<float> out(data.n_atoms);
    const float* x = data.signal();
    float* out_ptr = out.data();
    for (auto _ : state) {
        ops.dot_rows(out_ptr, data.problem.atoms.table.data(), x, data.n_atoms, data.dim);
        benchmark::DoNotOptimize(out_ptr);
        benchmark::ClobberMemory();
    }
    const double products = double(data.n_atoms) * data.dim;
    report(state, 2.0 * products, 4.0 * (products + data.dim + data.n_atoms));
}

// The same pass over the dictionary's packed copy, for `signals` vectors at
// once (the fifth argument), on every path.
void packed_dot_over_dictionary(benchmark::State& state) {
    kernel_path_argument path(state);
    if (!path.supported()) return;
    kernel_data data(state);
    const int count = static_cast<int>(state.range(4));
    const sparse::packed_rows packed(data.problem.atoms.table.data(), data.n_atoms, data.dim);
    std::vector<const float*> xs(count, data.signal());
    std::vector<float> out(static_cast<std::size_t>(count) * data.n_atoms);
    float* out_ptr = out.data();
    for (auto _ : state) {
        packed.dot_many(out_ptr, xs.data(), count);
        benchmark::DoNotOptimize(out_ptr);
        benchmark::ClobberMemory();
    }
    const double products = double(data.n_atoms) * data.dim * count;
    report(state, 2.0 * products, 4.0 * (double(data.n_atoms) * data.dim));
    state.counters["signals"] = count;
}

void packed_sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"dim", "atoms", "K", "path", "signals"});
    for (const auto& size : kProblemSizes)
        for (int path = 0; path <= static_cast<int>(sparse::kernel_path::avx512); ++path)
            for (int count : {1, 8}) b->Args({size[0], size[1], size[2], path, count});
}

// One reconstruction: the K planted atoms of a signal weighted by their nodes.
void combine_rows_by_nodes_over_support(benchmark::State& state) {
    kernel_data data(state);
    sparse::float_vector_ops ops;
    std::vector<const float*> rows;
    std::vector<feature_node> nodes;
    for (int a : data.problem.supports[0]) {
        rows.push_back(data.problem.atoms.row(a));
        nodes.push_back({a, 1.5f});
    }
    nodes.push_back({-1, 0.0f});
    std::vector<float> out(data.dim);
    float* out_ptr = out.data();
    for (auto _ : state) {
        ops.combine_rows_by_nodes(out_ptr, rows.data(), nodes.data(), data.K, data.dim);
        benchmark::DoNotOptimize(out_ptr);
        benchmark::ClobberMemory();
    }
    const double products = double(data.K) * data.dim;
    report(state, 2.0 * products, 4.0 * (products + data.dim) + 8.0 * data.K);
}

// One projection coefficient: an atom against the signal.
void dot_of_atom_and_signal(benchmark::State& state) {
    kernel_path_argument path(state);
    if (!path.supported()) return;
    kernel_data data(state);
    sparse::float_vector_ops ops;
    const float* atom = data.problem.atoms.row(0);
    const float* x = data.signal();
    for (auto _ : state) {
        float d = ops.dot(atom, x, data.dim);
        benchmark::DoNotOptimize(d);
    }
    report(state, 2.0 * data.dim, 8.0 * data.dim);
}

}  // namespace

BENCHMARK(dot_rows_over_dictionary)->Apply(problem_sizes_on_every_path);
BENCHMARK(packed_dot_over_dictionary)->Apply(packed_sizes);
BENCHMARK(combine_rows_by_nodes_over_support)->Apply(problem_sizes);
BENCHMARK(dot_of_atom_and_signal)->Apply(problem_sizes_on_every_path);

BENCHMARK_MAIN();
