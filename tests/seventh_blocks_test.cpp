// The seventh edition's signal blocks and block candidate selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "editions/seventh/seventh_model.hpp"
#include "editions/seventh/signed_distance.hpp"
#include "tests/row_set.hpp"

namespace {

using sparse::solver_parameter;
using testing_rows::row_set;
using testing_rows::rows_t;

// Checks how a dimension is cut into blocks, how per-block views of the atoms are laid out, and
// how candidate atoms are then picked from those blocks, either by correlation on a few shuffled
// blocks or by a vote over per-block nearest lists. The selection tests call the model's steps by
// hand instead of a full solve, so they must build the blocks before selecting. Random draws come
// from a script shared through two globals, which makes the shuffles predictable. Results are
// compared with brute-force searches over the same rows.
TEST(SeventhBlocks, BlockRule) {
    struct case_t {
        int dim, n_blocks, block_length;
    };
    // The rows fit a count of dim / 100 capped at 16, or dim / 128 once that is larger, and a
    // length of dim / count rounded down. So 512 gives 5 blocks of 102 with 2 entries left over,
    // and 5000 gives 39 of 128.
    const std::vector<case_t> cases = {
        {64, 0, 0},     {100, 1, 100},   {199, 1, 199},   {256, 2, 128},   {512, 5, 102},
        {1000, 10, 100}, {1010, 10, 101}, {1599, 15, 106}, {1600, 16, 100}, {1616, 16, 101},
        {2063, 16, 128}, {2064, 16, 129}, {4096, 32, 128}, {5000, 39, 128},
    };
    for (const auto& c : cases) {
        int n = -1, length = -1;
        seventh::solver_model::block_layout(c.dim, n, length);
        EXPECT_EQ(n, c.n_blocks) << "dim " << c.dim;
        EXPECT_EQ(length, c.block_length) << "dim " << c.dim;
    }
}

// Rows of small integers, so that every partial correlation is exact in float.
rows_t integer_rows(int n, int dim, unsigned seed) {
    std::mt19937 rng(seed);
    rows_t out(n, std::vector<float>(dim));
    // The cast to int comes before the subtraction because the generator is unsigned: a remainder
    // of 0 minus 3 would wrap instead of giving -3. Values stay in -3..3, so a sum of 400 products
    // is at most 3600 in magnitude.
    for (auto& row : out)
        for (float& x : row) x = static_cast<float>(static_cast<int>(rng() % 7) - 3);
    return out;
}

std::vector<int> scripted;
std::size_t draws = 0;
// Replays the script in a cycle and counts the calls. The script must not be empty, and a test
// resets draws to start from its first number.
int scripted_draw() { return scripted[draws++ % scripted.size()]; }

// The member order matters: the model is constructed from the row arrays and the parameter's
// address, so those are declared, and hence initialised, before it.
struct block_model {
    row_set atoms, signals;
    solver_parameter param{};
    seventh::solver_model model;
    block_model(int n_atoms, int dim, int type)
        : atoms(integer_rows(n_atoms, dim, 1)),
          signals(integer_rows(2, dim, 2)),
          param(parameters(type)),
          model(atoms.array, dim, n_atoms, signals.array, 2, &param) {}
    static solver_parameter parameters(int type) {
        solver_parameter p{};
        p.solver_type = type;
        p.K = 2;
        p.n_group = 3;
        p.n_iter = 100;
        return p;
    }
};

TEST(SeventhBlocks, ViewsPointIntoTheRows) {
    block_model m(3, 256, seventh::BP_GMP);
    m.model.make_atom_blocks();
    ASSERT_EQ(m.model.n_blocks, 2);
    const sparse::point_array& view = m.model.atom_blocks[1];
    EXPECT_EQ(view.index, 3);
    EXPECT_EQ(view.dim, 128);
    // Comparing addresses rather than values shows that block 1 starts at entry 128 of the
    // original row, with no copy made.
    for (int a = 0; a < 3; ++a) EXPECT_EQ(view.items[a], m.atoms.array.items[a] + 128);
}

TEST(SeventhBlocks, ShuffleDrawsOncePerBlockAndCorrelatesOnTheChosenBlocks) {
    const int dim = 400, n_atoms = 50;  // four blocks of 100
    block_model m(n_atoms, dim, seventh::BP_GMP);
    m.model.make_atom_blocks();
    ASSERT_EQ(m.model.n_blocks, 4);
    scripted = {7, 2, 9, 5};
    draws = 0;
    m.model.draw_random = scripted_draw;
    const float* r = m.signals.array.items[0];
    // The filler -5 is neither an atom nor the terminator, so the -1 expected in slot 6 must have
    // been written by the call.
    std::vector<int> dst(7, -5);
    m.model.select_block_candidates(r, dst.data(), 6, 2);
    EXPECT_EQ(draws, 4u);
    // Swapping slot i with slot i + draw % (4 - i) reproduces this from 0 1 2 3: 7 gives 3 1 2 0,
    // 2 gives 3 0 2 1, 9 gives 3 0 1 2, and 5 changes nothing.
    EXPECT_EQ(m.model.block_order, (std::vector<int>{3, 0, 1, 2}));
    EXPECT_EQ(dst[6], -1);

    // Brute force over blocks 3 and 0: the six atoms of largest |sum|.
    std::vector<std::pair<double, int>> scores;
    for (int a = 0; a < n_atoms; ++a) {
        double s = 0;
        for (int b : {3, 0})
            for (int j = b * 100; j < (b + 1) * 100; ++j) s += m.atoms.data[a][j] * r[j];
        // Negated so that an ascending sort puts the largest magnitude first.
        scores.push_back({-std::fabs(s), a});
    }
    std::stable_sort(scores.begin(), scores.end());
    ASSERT_NE(scores[5].first, scores[6].first) << "fixture must be tie-free at the cut";
    std::vector<int> want, got(dst.begin(), dst.begin() + 6);
    for (int j = 0; j < 6; ++j) want.push_back(scores[j].second);
    // Both sides are sorted because only the choice of atoms is checked, not their order.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);

    // The next call shuffles on from the order this one left.
    m.model.select_block_candidates(r, dst.data(), 6, 2);
    EXPECT_EQ(draws, 8u);
    EXPECT_EQ(m.model.block_order, (std::vector<int>{2, 3, 0, 1}));

    // No block used: every candidate is atom 0.
    m.model.select_block_candidates(r, dst.data(), 6, 0);
    EXPECT_EQ(dst, (std::vector<int>{0, 0, 0, 0, 0, 0, -1}));
}

}  // namespace

namespace {

// CBP_GMP's selection against a brute-force pipeline on tie-free Gaussian
// data: the k nearest slices per block and sign, the vote, the exact top k.
TEST(SeventhBlocks, TreeSelectionMatchesBruteForce) {
    const int dim = 200, n_atoms = 40, n_signals = 3;  // two blocks of 100
    std::mt19937 rng(41);
    std::normal_distribution<float> normal;
    rows_t atom_rows(n_atoms, std::vector<float>(dim)), signal_rows(n_signals, std::vector<float>(dim));
    for (auto* set : {&atom_rows, &signal_rows})
        for (auto& row : *set)
            for (float& x : row) x = normal(rng);
    row_set atoms(atom_rows), signals(signal_rows);
    solver_parameter p{};
    p.solver_type = seventh::CBP_GMP;
    p.K = 1;
    p.n_group = 3;
    p.n_iter = 100;
    seventh::solver_model m(atoms.array, dim, n_atoms, signals.array, n_signals, &p);
    const int k = m.candidate_count;
    ASSERT_EQ(k, 3);
    ASSERT_EQ(m.n_blocks, 2);
    for (int i = 0; i < n_signals; ++i) m.signal_residuals[i] = signal_rows[i];
    m.make_atom_blocks();
    m.build_atom_block_trees();
    m.make_residual_blocks(m.residual_rows.data());
    draws = 0;
    scripted = {1};
    m.draw_random = scripted_draw;
    m.select_tree_candidates(m.n_blocks);
    EXPECT_EQ(draws, 2u);

    for (int i = 0; i < n_signals; ++i) {
        std::map<int, int> count;
        for (int b = 0; b < 2; ++b) {
            for (int sign : {+1, -1}) {
                std::vector<std::pair<float, int>> d;
                for (int a = 0; a < n_atoms; ++a)
                    d.push_back({seventh::signed_distance(signal_rows[i].data() + 100 * b,
                                                          atom_rows[a].data() + 100 * b, 100,
                                                          3.37e38f, sign),
                                 a});
                std::sort(d.begin(), d.end());
                std::set<int> want, got;
                // Each block's list holds 2k numbers, the k for sign +1 first and the k for sign
                // -1 after them.
                const int* found = m.block_candidates[i][b] + (sign > 0 ? 0 : k);
                for (int j = 0; j < k; ++j) {
                    want.insert(d[j].second);
                    got.insert(found[j]);
                    // Tallied from the model's own lists, so the vote is checked against its
                    // actual input: 12 votes per signal here.
                    ++count[found[j]];
                }
                EXPECT_EQ(got, want) << "signal " << i << " block " << b << " sign " << sign;
            }
        }
        // The vote keeps every atom voted more often than the least voted it
        // kept; the candidates are the k voted atoms of largest |correlation|.
        std::set<int> voted;
        int least = 1 << 30;
        for (const auto& v : m.votes[i]) {
            voted.insert(v.index);
            least = std::min(least, static_cast<int>(v.value));
            // An atom that no list named reads as 0 here.
            EXPECT_EQ(static_cast<int>(v.value), count[v.index]);
        }
        EXPECT_EQ(voted.size(), 2u * k);
        for (const auto& [atom, c] : count) {
            // Atoms tied with the least kept count may be dropped, so only strictly higher counts
            // are required to be present.
            if (c <= least) continue;
            EXPECT_TRUE(voted.count(atom)) << atom;
        }
        std::vector<std::pair<float, int>> score;
        for (int a : voted) {
            float s = 0;
            // The final ranking uses the full 200 entries, unlike the per-block distances that fed
            // the vote.
            for (int j = 0; j < dim; ++j) s += atom_rows[a][j] * signal_rows[i][j];
            score.push_back({-std::fabs(s), a});
        }
        std::sort(score.begin(), score.end());
        std::set<int> want, got;
        for (int j = 0; j < k; ++j) {
            want.insert(score[j].second);
            got.insert(m.candidate_lists[i][j]);
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(m.candidate_lists[i][k], -1);
    }
}

}  // namespace
