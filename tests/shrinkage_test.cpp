// Shrinkage operators and the sorts of feature nodes by value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine/shrinkage.hpp"
#include "engine/third_model.hpp"

namespace {

using sparse::feature_node;
using sparse::point_array;
using sparse::solver_parameter;

// A model with no workspace over a one-atom dictionary; its members are called
// directly, with sort_scratch and weights sized by each test.
struct shrinkage_model {
    // The members are declared in dependency order: rows takes a pointer into atom's buffer, and
    // the constructor points atoms at rows. The model comes last so that it is destroyed first,
    // while the buffers it was given still exist.
    std::vector<float> atom{1.0f};
    std::vector<float*> rows{atom.data()};
    point_array atoms, signals;
    solver_parameter param{};
    std::unique_ptr<third::solver_model> model;
    shrinkage_model() {
        // index is the number of items in use, so this describes one row of length 1. The items
        // array is borrowed from the rows vector and must not be freed through atoms.
        atoms.index = atoms.capacity = 1;
        atoms.items = rows.data();
        atoms.dim = 1;
        param.solver_type = 0;
        model = std::make_unique<third::solver_model>(atoms, 1, 1, signals, 0, &param, nullptr);
    }
    third::solver_model* operator->() { return model.get(); }
};

// Same float, sign of zero included.
void expect_same(const std::vector<float>& got, const std::vector<float>& want) {
    // The assertion stops only this helper, not the calling test, but it keeps the loop from
    // reading past the shorter vector.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], want[i]) << "entry " << i;
        // The comparison above treats 0.0f and -0.0f as equal, so the sign bit needs its own
        // check.
        EXPECT_EQ(std::signbit(got[i]), std::signbit(want[i])) << "entry " << i;
    }
}

// With magnitudes sorted in descending order, candidate c_j is s times the sum of the first j,
// divided by 1 + s*j. For {3, -1} and s = 1 that gives 3/2, then 4/3. For the single entry -4 with
// s = 3, tau is 12/4 = 3 and the result is -1.
TEST(Shrinkage, SquaredL1ProxExamples) {
    struct case_t {
        std::vector<float> v;
        float s;
        std::vector<float> out;
    };
    const std::vector<case_t> cases = {
        // c_1 = 1.5 is accepted, c_2 = 4/3 > 1 stops the scan: tau = 1.5.
        {{3, -1}, 1.0f, {1.5f, 0.0f}},
        // Equal magnitudes: every candidate is accepted, tau = 6/4.
        {{2, -2, 2}, 1.0f, {0.5f, -0.5f, 0.5f}},
        {{0, 0, 0}, 0.5f, {0, 0, 0}},
        {{-4}, 3.0f, {-1.0f}},
    };
    shrinkage_model m;
    for (const auto& c : cases) {
        m->sort_scratch.assign(c.v.size(), feature_node{0, 0.0f});
        // The fill of 99 matches no expected value, so an entry the prox fails to write shows up
        // in the comparison.
        std::vector<float> out(c.v.size(), 99.0f);
        EXPECT_EQ(m->squared_l1_prox(static_cast<int>(c.v.size()), c.v.data(), c.s, out.data()), 0);
        expect_same(out, c.out);
    }
    // n = 0 writes nothing; a scratch left short by the caller is grown.
    float untouched = 99.0f;
    const float v[2] = {3, -1};
    EXPECT_EQ(m->squared_l1_prox(0, v, 1.0f, &untouched), 0);
    EXPECT_EQ(untouched, 99.0f);
    m->sort_scratch.clear();
    std::vector<float> out(2);
    m->squared_l1_prox(2, v, 1.0f, out.data());
    expect_same(out, {1.5f, 0.0f});
}

// The prox x of (s/2)(||x||_1)^2 at v satisfies x = soft(v, s*||x||_1).
TEST(Shrinkage, SquaredL1ProxMeetsItsOptimalityConditions) {
    // The test needs no second solver. It takes tau back from the output's own norm and checks
    // that soft thresholding v by it gives the output again. For v = {3, -1} and s = 1 the output
    // norm is 1.5, so tau is 1.5 and the magnitudes must be 1.5 and 0.
    shrinkage_model m;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-3.0f, 3.0f);
    // Drawing the logarithm spreads the steps from about 0.018 to 4.5, which covers both weak
    // shrinkage and steps that remove most entries.
    std::uniform_real_distribution<float> log_step(-4.0f, 1.5f);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = 1 + static_cast<int>(rng() % 40);
        const float s = std::exp(log_step(rng));
        std::vector<float> v(n), out(n);
        for (float& x : v) x = value(rng);
        m->sort_scratch.assign(n, feature_node{0, 0.0f});
        m->squared_l1_prox(n, v.data(), s, out.data());
        double l1 = 0;
        for (float x : out) l1 += std::fabs(x);
        const double tau = s * l1;
        for (int i = 0; i < n; ++i) {
            const double shrunk = std::max(std::fabs(v[i]) - tau, 0.0);
            // The tolerance grows with the input's magnitude because the prox works in float while
            // this reference is computed in double.
            EXPECT_NEAR(std::fabs(out[i]), shrunk, 1e-4 * (1 + std::fabs(v[i])))
                << "trial " << trial << " entry " << i;
            // Only nonzero results must keep the input's sign; the optimality condition says
            // nothing about the sign of a zero.
            if (out[i] != 0) {
                EXPECT_EQ(std::signbit(out[i]), std::signbit(v[i]));
            }
        }
    }
}

// The weighted form shrinks entry i by weights[i] * t. In the last case t = 0.5 and the weights 0,
// 1, 2 give thresholds 0, 0.5 and 1, so 5 is kept, -3 becomes -2.5 and 0.5 becomes 0.
TEST(Shrinkage, SoftThresholds) {
    shrinkage_model m;
    struct case_t {
        std::vector<float> v;
        float t;
        std::vector<float> weights;  // empty: plain soft_threshold
        std::vector<float> out;
    };
    const std::vector<case_t> cases = {
        {{2.5f, -0.5f, -3.0f}, 1.0f, {}, {1.5f, 0.0f, -2.0f}},
        // A magnitude equal to t leaves a zero of the input's sign.
        {{1.0f, -1.0f}, 1.0f, {}, {0.0f, -0.0f}},
        {{-0.25f, 4.0f}, 0.0f, {}, {-0.25f, 4.0f}},
        {{2.5f, -0.5f, -3.0f}, 1.0f, {1.0f, 1.0f, 0.5f}, {1.5f, 0.0f, -2.5f}},
        // A zero weight copies the coefficient, whatever t is.
        {{5.0f, -3.0f, 0.5f, -0.0f}, 1e30f, {0.0f, 0.0f, 0.0f, 0.0f}, {5.0f, -3.0f, 0.5f, -0.0f}},
        {{5.0f, -3.0f, 0.5f}, 0.5f, {0.0f, 1.0f, 2.0f}, {5.0f, -2.5f, 0.0f}},
    };
    for (const auto& c : cases) {
        std::vector<float> out(c.v.size(), 99.0f);
        const int n = static_cast<int>(c.v.size());
        if (c.weights.empty()) {
            EXPECT_EQ(m->soft_threshold(n, c.v.data(), c.t, out.data()), 0);
        } else {
            // The weights are not an argument: the method reads them from the model, so they must
            // be set, one per entry, before the call.
            m->weights = c.weights;
            EXPECT_EQ(m->weighted_soft_threshold(n, c.v.data(), c.t, out.data()), 0);
        }
        expect_same(out, c.out);
    }
}

// Each node's index records its starting position, which lets the tests tell equal values apart
// after a sort.
std::vector<feature_node> numbered(const std::vector<float>& values) {
    std::vector<feature_node> nodes;
    for (std::size_t i = 0; i < values.size(); ++i)
        nodes.push_back({static_cast<int>(i), values[i]});
    return nodes;
}

// The expected index order is part of the contract. In the first case the two 2s start at
// positions 0 and 2 and end up as 2, 0, where a stable sort would give 0, 2.
TEST(Shrinkage, ExchangeSortsLeaveTheirTieOrder) {
    shrinkage_model m;
    struct case_t {
        std::vector<float> values;
        bool ascending;
        std::vector<int> indices;
        std::vector<float> sorted;
    };
    const std::vector<case_t> cases = {
        {{2, 1, 2, 0}, true, {3, 1, 2, 0}, {0, 1, 2, 2}},
        {{0, 2, 1, 2}, false, {1, 3, 2, 0}, {2, 2, 1, 0}},
        {{5}, true, {0}, {5}},
    };
    for (const auto& c : cases) {
        std::vector<feature_node> nodes = numbered(c.values);
        const int n = static_cast<int>(nodes.size());
        if (c.ascending) m->sort_nodes_by_value_ascending(nodes.data(), n);
        else m->sort_nodes_by_value_descending(nodes.data(), n);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(nodes[i].index, c.indices[i]) << "position " << i;
            EXPECT_EQ(nodes[i].value, c.sorted[i]) << "position " << i;
        }
    }
}

// The quicksort leaves values descending and moves whole nodes.
void expect_sorted_permutation(const std::vector<float>& values) {
    std::vector<feature_node> nodes = numbered(values);
    sparse::quicksort_nodes(nodes.data(), static_cast<int>(nodes.size()));
    std::vector<bool> seen(values.size(), false);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // The range is asserted first because the index is then used to subscript seen and values.
        // With as many nodes as values, no index out of range and none repeated, every input node
        // must be present.
        ASSERT_GE(nodes[i].index, 0);
        ASSERT_LT(nodes[i].index, static_cast<int>(values.size()));
        ASSERT_FALSE(seen[nodes[i].index]) << "index " << nodes[i].index << " twice";
        seen[nodes[i].index] = true;
        ASSERT_EQ(nodes[i].value, values[nodes[i].index]) << "value left its index";
        if (i > 0) {
            ASSERT_GE(nodes[i - 1].value, nodes[i].value) << "position " << i;
        }
    }
}

TEST(Shrinkage, QuicksortGivesADescendingPermutation) {
    std::mt19937 rng(3);
    // The short inputs cover zero and one node, a pair in each order, and a small list with a
    // repeated value.
    std::vector<std::vector<float>> inputs = {{}, {1.5f}, {1, 2}, {2, 1}, {3, 1, 4, 1, 5, 9, 2, 6}};
    std::vector<float> random(5000), ties(5000), ascending(5000);
    for (std::size_t i = 0; i < random.size(); ++i) {
        random[i] = std::uniform_real_distribution<float>(-1, 1)(rng);
        // Only the values 0 to 3 occur, so 5000 nodes fall into four large groups of ties.
        ties[i] = static_cast<float>(rng() % 4);
        // Ascending input is the exact reverse of the order the sort must produce.
        ascending[i] = static_cast<float>(i);
    }
    inputs.insert(inputs.end(), {random, ties, ascending});
    for (const auto& values : inputs) expect_sorted_permutation(values);
    // Nothing at all is touched for an empty range.
    sparse::quicksort_nodes(nullptr, 0);
}

// Long runs of equal values must neither recurse once per node nor take
// quadratic time.
TEST(Shrinkage, QuicksortOfManyEqualValues) {
    // With one value throughout, no pivot can separate the nodes by value.
    expect_sorted_permutation(std::vector<float>(200000, 0.5f));
    std::vector<float> two_values(200000, 1.0f);
    // Every third node becomes 2 and the rest stay 1, so both values form long runs that start out
    // interleaved.
    for (std::size_t i = 0; i < two_values.size(); i += 3) two_values[i] = 2.0f;
    expect_sorted_permutation(two_values);
}

}  // namespace
