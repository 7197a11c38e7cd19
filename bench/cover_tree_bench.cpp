// Speed of the cover tree: batch construction over n unit vectors, and a
// k = 5 search of 1,000 query points (in their own tree) against it, next to
// a brute-force scan of the same queries with the same distance. Data are
// unit vectors, uniform on the sphere or around 64 centres (per-coordinate
// spread 0.2/sqrt(dim) before normalising), fixed seed.
//
// Counters: points=x/s for builds; queries=x/s and distances_per_query (one
// counted run, outside the timing) for searches and scans.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "index/cover_tree.hpp"
#include "index/cover_tree_build.hpp"
#include "index/cover_tree_query.hpp"

namespace {

// The reference distance with a count of its calls.
struct counting_distance {
    static constexpr float scale_base = sparse::unit_sphere_distance::scale_base;
    static inline std::uint64_t calls = 0;
    float operator()(const float* p, const float* q, int dim, float bound) const {
        ++calls;
        return sparse::unit_sphere_distance()(p, q, dim, bound);
    }
};

constexpr int n_queries = 1000;
constexpr int k = 5;

struct data_set {
    int dim;
    std::vector<float> values;
    sparse::point_array points;
    ~data_set() { std::free(points.items); }
};

std::unique_ptr<data_set> make_set(int n, int dim, bool clustered, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::mt19937 centre_rng(7);
    std::vector<float> centres(64 * static_cast<std::size_t>(dim));
    for (float& c : centres) c = g(centre_rng) / std::sqrt(float(dim));
    auto set = std::make_unique<data_set>();
    set->dim = dim;
    set->values.resize(static_cast<std::size_t>(n) * dim);
    for (int i = 0; i < n; ++i) {
        float* row = set->values.data() + static_cast<std::size_t>(i) * dim;
        const float* centre = centres.data() + static_cast<std::size_t>(i % 64) * dim;
        double norm = 0;
        for (int j = 0; j < dim; ++j) {
            row[j] = clustered ? centre[j] + 0.2f * g(rng) / std::sqrt(float(dim)) : g(rng);
            norm += double(row[j]) * row[j];
        }
        for (int j = 0; j < dim; ++j) row[j] = float(row[j] / std::sqrt(norm));
    }
    for (int i = 0; i < n; ++i)
        sparse::push(set->points, set->values.data() + static_cast<std::size_t>(i) * dim);
    set->points.dim = dim;
    return set;
}

const data_set& cached_set(int n, int dim, bool clustered, unsigned seed) {
    static std::map<std::tuple<int, int, bool, unsigned>, std::unique_ptr<data_set>> cache;
    auto& slot = cache[{n, dim, clustered, seed}];
    if (!slot) slot = make_set(n, dim, clustered, seed);
    return *slot;
}

void args(benchmark::internal::Benchmark* b) {
    for (int clustered : {0, 1})
        for (int dim : {8, 16, 64, 256})
            for (int n : {1000, 10000, 100000}) {
                // Uniform unit vectors in 64 and more dimensions have all their
                // distances near sqrt 2: the build turns quadratic (16 s at
                // n = 10,000 in 256 dimensions), so n = 100,000 is left out.
                if (!clustered && dim >= 64 && n == 100000) continue;
                b->Args({n, dim, clustered});
            }
    b->ArgNames({"n", "dim", "clustered"})->Unit(benchmark::kMillisecond);
}

void cover_tree_build(benchmark::State& state) {
    const data_set& data = cached_set(int(state.range(0)), int(state.range(1)), state.range(2), 1);
    sparse::unit_cover_tree tree(data.dim);
    for (auto _ : state) {
        sparse::cover_tree_node root = tree.build_cover_tree(data.points);
        benchmark::DoNotOptimize(root);
        sparse::free_cover_tree(root);
    }
    state.counters["points"] =
        benchmark::Counter(double(data.points.index), benchmark::Counter::kIsIterationInvariantRate);
}

void cover_tree_search(benchmark::State& state) {
    const data_set& data = cached_set(int(state.range(0)), int(state.range(1)), state.range(2), 1);
    const data_set& queries = cached_set(n_queries, int(state.range(1)), state.range(2), 2);
    sparse::unit_cover_tree tree(data.dim);
    sparse::cover_tree_node data_root = tree.build_cover_tree(data.points);
    sparse::cover_tree_node query_root = tree.build_cover_tree(queries.points);
    {
        sparse::cover_tree<counting_distance> counting(data.dim);
        sparse::neighbour_rows rows;
        counting_distance::calls = 0;
        counting.find_k_nearest(data_root, query_root, rows, k);
        state.counters["distances_per_query"] = double(counting_distance::calls) / n_queries;
        sparse::free_neighbour_rows(rows);
    }
    for (auto _ : state) {
        sparse::neighbour_rows rows;
        tree.find_k_nearest(data_root, query_root, rows, k);
        benchmark::DoNotOptimize(rows.items);
        sparse::free_neighbour_rows(rows);
    }
    state.counters["queries"] =
        benchmark::Counter(double(n_queries), benchmark::Counter::kIsIterationInvariantRate);
    sparse::free_cover_tree(data_root);
    sparse::free_cover_tree(query_root);
}

// The k nearest of every query by a full scan, keeping the k best in order.
void brute_force_scan(benchmark::State& state) {
    const data_set& data = cached_set(int(state.range(0)), int(state.range(1)), state.range(2), 1);
    const data_set& queries = cached_set(n_queries, int(state.range(1)), state.range(2), 2);
    const sparse::unit_sphere_distance distance;
    for (auto _ : state) {
        for (int q = 0; q < n_queries; ++q) {
            float best[k];
            std::fill(best, best + k, sparse::no_bound);
            for (int i = 0; i < data.points.index; ++i) {
                const float d = distance(*queries.points[q], *data.points[i], data.dim, best[k - 1]);
                if (d < best[k - 1]) {
                    int j = k - 1;
                    for (; j > 0 && best[j - 1] > d; --j) best[j] = best[j - 1];
                    best[j] = d;
                }
            }
            benchmark::DoNotOptimize(best);
        }
    }
    state.counters["queries"] =
        benchmark::Counter(double(n_queries), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["distances_per_query"] = double(data.points.index);
}

BENCHMARK(cover_tree_build)->Apply(args);
BENCHMARK(cover_tree_search)->Apply(args);
BENCHMARK(brute_force_scan)->Apply(args);

}  // namespace

BENCHMARK_MAIN();
