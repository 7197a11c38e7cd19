// Planted sparse-coding problems for the benchmarks: a dictionary of
// unit-norm Gaussian atoms and signals that are exact K-atom combinations of
// it (distinct atoms, random signs, magnitudes uniform in [1, 2]). Every draw
// comes from one generator with a fixed seed, so a run codes the same data
// each time.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "engine/types.hpp"
#include "index/grow_array.hpp"

namespace bench {

constexpr std::uint32_t planted_seed = 20240611;

// `count` rows of `length` floats in one block, with a row table that the
// engine's point arrays can point at.
struct float_rows {
    int length = 0;
    std::vector<float> block;
    std::vector<float*> table;

    float_rows(int count, int length_in)
        : length(length_in), block(static_cast<std::size_t>(count) * length_in), table(count) {
        for (int i = 0; i < count; ++i) table[i] = row(i);
    }
    float* row(int i) { return block.data() + static_cast<std::size_t>(i) * length; }
    int count() const { return static_cast<int>(table.size()); }

    // A shallow view: the rows stay owned by this object.
    sparse::point_array points() {
        sparse::point_array view;
        view.index = count();
        view.capacity = count();
        view.items = table.data();
        view.dim = length;
        return view;
    }
};

struct planted_problem {
    float_rows atoms;
    float_rows signals;
    std::vector<std::vector<int>> supports;  // planted atoms of each signal, ascending

    planted_problem(int dim, int n_atoms, int K, int n_signals)
        : atoms(n_atoms, dim), signals(n_signals, dim), supports(n_signals) {
        std::mt19937 rng(planted_seed);
        std::normal_distribution<double> gaussian(0.0, 1.0);
        for (int a = 0; a < n_atoms; ++a) {
            float* row = atoms.row(a);
            double norm2 = 0.0;
            for (int j = 0; j < dim; ++j) {
                const double v = gaussian(rng);
                row[j] = static_cast<float>(v);
                norm2 += v * v;
            }
            const double scale = 1.0 / std::sqrt(norm2);
            for (int j = 0; j < dim; ++j) row[j] = static_cast<float>(row[j] * scale);
        }

        std::uniform_real_distribution<double> magnitude(1.0, 2.0);
        std::bernoulli_distribution negative(0.5);
        std::vector<int> order(n_atoms);
        std::vector<double> y(dim);
        for (int s = 0; s < n_signals; ++s) {
            // Partial Fisher-Yates shuffle: the first K entries are K distinct atoms.
            std::iota(order.begin(), order.end(), 0);
            for (int k = 0; k < K; ++k) {
                std::uniform_int_distribution<int> pick(k, n_atoms - 1);
                std::swap(order[k], order[pick(rng)]);
            }
            std::fill(y.begin(), y.end(), 0.0);
            for (int k = 0; k < K; ++k) {
                const double c = (negative(rng) ? -1.0 : 1.0) * magnitude(rng);
                const float* atom = atoms.row(order[k]);
                for (int j = 0; j < dim; ++j) y[j] += c * atom[j];
            }
            for (int j = 0; j < dim; ++j) signals.row(s)[j] = static_cast<float>(y[j]);
            supports[s].assign(order.begin(), order.begin() + K);
            std::sort(supports[s].begin(), supports[s].end());
        }
    }
};

}  // namespace bench
