// Dictionaries and planted sparse codes for the solver tests: unit-norm
// Gaussian rows, orthonormal bases, K-sparse codes and their signals.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/types.hpp"
#include "tests/row_set.hpp"

namespace testing_codes {

using sparse::feature_node;
using testing_rows::rows_t;

// n unit-norm Gaussian rows of length dim (normalised in double).
inline rows_t gaussian_unit_rows(int n, int dim, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    rows_t out(n, std::vector<float>(dim));
    for (auto& row : out) {
        std::vector<double> v(dim);
        double sq = 0;
        for (double& x : v) {
            x = normal(rng);
            sq += x * x;
        }
        for (int i = 0; i < dim; ++i) row[i] = static_cast<float>(v[i] / std::sqrt(sq));
    }
    return out;
}

// A random orthonormal basis of dim rows (Gram-Schmidt in double).
inline rows_t orthonormal_rows(int dim, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    std::vector<std::vector<double>> basis;
    while (static_cast<int>(basis.size()) < dim) {
        std::vector<double> v(dim);
        for (double& x : v) x = normal(rng);
        for (int pass = 0; pass < 2; ++pass)
            for (const auto& b : basis) {
                double p = 0;
                for (int i = 0; i < dim; ++i) p += v[i] * b[i];
                for (int i = 0; i < dim; ++i) v[i] -= p * b[i];
            }
        double sq = 0;
        for (double x : v) sq += x * x;
        for (double& x : v) x /= std::sqrt(sq);
        basis.push_back(v);
    }
    rows_t out(dim, std::vector<float>(dim));
    for (int a = 0; a < dim; ++a)
        for (int i = 0; i < dim; ++i) out[a][i] = static_cast<float>(basis[a][i]);
    return out;
}

// A sparse code as (atom, value) pairs in ascending atom order.
using code_t = std::vector<feature_node>;

inline std::vector<float> synthesize(const rows_t& atoms, const code_t& code) {
    std::vector<double> y(atoms[0].size(), 0.0);
    for (const feature_node& node : code)
        for (std::size_t i = 0; i < y.size(); ++i) y[i] += node.value * atoms[node.index][i];
    return std::vector<float>(y.begin(), y.end());
}

// n codes of K distinct atoms below n_atoms with values of magnitude in [1, 2].
inline std::vector<code_t> planted_codes(int n, int K, int n_atoms, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> magnitude(1.0f, 2.0f);
    std::vector<code_t> codes(n);
    for (code_t& code : codes) {
        std::vector<int> order(n_atoms);
        for (int a = 0; a < n_atoms; ++a) order[a] = a;
        std::shuffle(order.begin(), order.end(), rng);
        std::sort(order.begin(), order.begin() + K);
        for (int t = 0; t < K; ++t)
            code.push_back({order[t], (rng() % 2 ? 1.0f : -1.0f) * magnitude(rng)});
    }
    return codes;
}

}  // namespace testing_codes
