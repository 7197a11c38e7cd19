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

// v minus its projection onto the orthonormal basis, twice over.
inline void project_out(std::vector<double>& v, const std::vector<std::vector<double>>& basis) {
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& b : basis) {
            double p = 0;
            for (std::size_t i = 0; i < v.size(); ++i) p += v[i] * b[i];
            for (std::size_t i = 0; i < v.size(); ++i) v[i] -= p * b[i];
        }
}

// A random orthonormal basis of dim rows (Gram-Schmidt in double).
inline rows_t orthonormal_rows(int dim, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    std::vector<std::vector<double>> basis;
    while (static_cast<int>(basis.size()) < dim) {
        std::vector<double> v(dim);
        for (double& x : v) x = normal(rng);
        project_out(v, basis);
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

// The weighted sum of the code's atoms, accumulated in double (each product
// in the node's value type) and stored as float. Node is any (index, value)
// pair type: the first edition's nodes carry double values.
template <class Node = feature_node>
std::vector<float> synthesize(const rows_t& atoms, const std::vector<Node>& code) {
    std::vector<double> y(atoms[0].size(), 0.0);
    for (const Node& node : code)
        for (std::size_t i = 0; i < y.size(); ++i) y[i] += node.value * atoms[node.index][i];
    return std::vector<float>(y.begin(), y.end());
}

// The signal of every code, in order.
template <class Node>
rows_t signals_of(const rows_t& atoms, const std::vector<std::vector<Node>>& codes) {
    rows_t out;
    for (const auto& code : codes) out.push_back(synthesize(atoms, code));
    return out;
}

// K distinct atoms below n_atoms, ascending, with values of magnitude in
// [1, 2] and random signs, drawn from rng in the node's value type (so a
// double-valued node draws a different stream from a float one).
template <class Node = feature_node>
std::vector<Node> planted_code(int K, int n_atoms, std::mt19937& rng) {
    using value_t = decltype(Node::value);
    std::uniform_real_distribution<value_t> magnitude(1, 2);
    std::vector<int> order(n_atoms);
    for (int a = 0; a < n_atoms; ++a) order[a] = a;
    std::shuffle(order.begin(), order.end(), rng);
    std::sort(order.begin(), order.begin() + K);
    std::vector<Node> code;
    for (int t = 0; t < K; ++t)
        code.push_back({order[t], (rng() % 2 ? value_t(1) : value_t(-1)) * magnitude(rng)});
    return code;
}

// n such codes drawn one after another from one generator seeded with seed.
template <class Node = feature_node>
std::vector<std::vector<Node>> planted_codes(int n, int K, int n_atoms, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::vector<Node>> codes;
    for (int s = 0; s < n; ++s) codes.push_back(planted_code<Node>(K, n_atoms, rng));
    return codes;
}

// n planted codes over the atoms and their signals.
struct planted_set {
    std::vector<code_t> codes;
    rows_t signals;
};

inline planted_set plant(const rows_t& atoms, int n, int K, unsigned seed) {
    planted_set out;
    out.codes = planted_codes(n, K, static_cast<int>(atoms.size()), seed);
    out.signals = signals_of(atoms, out.codes);
    return out;
}

// A model's merged result rows for its first n_signals signals, each up to
// its terminator.
template <class Model>
std::vector<code_t> result_codes(const Model& model, int n_signals) {
    std::vector<code_t> out(n_signals);
    for (int s = 0; s < n_signals; ++s)
        for (const feature_node* node = model.result_rows[s]; node->index != -1; ++node)
            out[s].push_back(*node);
    return out;
}

// Codes every signal with the model and returns its result rows.
template <class Model>
std::vector<code_t> solve_codes(Model& model, int n_signals) {
    model.solve_all_signals();
    return result_codes(model, n_signals);
}

// ||y - D x|| / ||y||, in double.
inline double relative_residual(const rows_t& atoms, const std::vector<float>& y,
                                const code_t& code) {
    std::vector<double> r(y.begin(), y.end());
    double yy = 0;
    for (float v : y) yy += double(v) * v;
    for (const feature_node& node : code)
        for (std::size_t i = 0; i < r.size(); ++i) r[i] -= double(node.value) * atoms[node.index][i];
    double rr = 0;
    for (double v : r) rr += v * v;
    return std::sqrt(rr / yy);
}

}  // namespace testing_codes
