// Top-K selection by magnitude, unions and supports of index sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/third_model.hpp"
#include "tests/row_set.hpp"

namespace {

using sparse::feature_node;
using sparse::heap_entry;
using sparse::point_array;
using sparse::solver_parameter;

// A dictionary of one-float atoms: atom i's row is {scores[i]}, so against
// r = {1} its correlation is exactly scores[i].
struct dictionary : testing_rows::row_set {
    // An empty score list gives a dictionary with no atoms and dim 0, since the base takes the row
    // length from the first row.
    explicit dictionary(const std::vector<float>& scores) : row_set(one_float_rows(scores)) {}
    // Static because it runs in the constructor's initializer, before the base that will own the
    // rows exists.
    static testing_rows::rows_t one_float_rows(const std::vector<float>& scores) {
        testing_rows::rows_t rows;
        for (float s : scores) rows.push_back({s});
        return rows;
    }
};

// A model with no workspace; its members are called directly.
struct selection_model {
    // A placeholder with a single atom. The tests pass their own arrays and sizes with each call,
    // so they can use more atoms than the model was built with.
    dictionary atoms{{0.0f}};
    point_array signals;
    // The model receives the address of this block, so it is declared before the model: members
    // are destroyed in reverse order and the block outlives its user.
    solver_parameter param{};
    std::unique_ptr<third::solver_model> model;
    selection_model() {
        param.solver_type = 0;
        model = std::make_unique<third::solver_model>(atoms.array, 1, 1, signals, 0, &param,
                                                      nullptr);
    }
    // Lets a test write m->method(...) and reach the third edition's methods directly.
    third::solver_model* operator->() { return model.get(); }
};

// The index set in out, terminator included.
std::vector<int> index_set(const std::vector<int>& out) {
    // Slots behind the first -1 are dropped, so writes past the terminator need a check of their
    // own. Without any -1 the whole buffer comes back, garbage included, and the comparison with
    // the expected set fails.
    const auto end = std::find(out.begin(), out.end(), -1);
    return std::vector<int>(out.begin(), end == out.end() ? end : end + 1);
}

// Prefilled into output buffers. It is no index or terminator used here, so a slot that still
// holds it was not written.
constexpr int garbage = 0x5a5a5a5a;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The expected sets are in heap order, weakest kept atom first, not in order of index or
// magnitude. A change to the sift or to its tie handling can therefore fail this test even if the
// same atoms are selected.
TEST(Selection, SelectAtomsWritesTheHeapInHeapOrder) {
    struct case_t {
        std::vector<float> scores;
        int K;
        std::vector<int> out;
    };
    // For scores 1, 7, 3, -9, 4, 8 and K = 3 the kept magnitudes end as root 7 with children 9 and
    // 8, hence atoms 1, 3, 5. With K = 4 and only two nonzero scores, 2 and 4 sink below the zero
    // entries, giving 0, 1, 0, 2.
    const std::vector<case_t> cases = {
        // Atom 2 replaces the root (3) and stays above atom 1: equal, not smaller.
        {{3, -5, 5, 1}, 2, {2, 1, -1}},
        // Fewer nonzero correlations than K: the spare slots name atom 0.
        {{0, 2, -4}, 4, {0, 1, 0, 2, -1}},
        // An equal magnitude offered later never enters.
        {{0, -2, 2, 2}, 1, {1, -1}},
        // One slot: NaN never enters, zeros of either sign leave atom 0.
        {{kNaN, 1, kNaN, 3, -3}, 1, {3, -1}},
        {{0.0f, -0.0f, 0.0f}, 1, {0, -1}},
        {{kNaN, kNaN}, 1, {0, -1}},
        {{1, 7, 3, -9, 4, 8}, 3, {1, 3, 5, -1}},
        {{3, 1}, 0, {-1}},
        {{3, 1}, -2, {-1}},
    };
    selection_model m;
    const float r[1] = {1.0f};
    for (const auto& c : cases) {
        dictionary atoms(c.scores);
        // Two slots more than the expected set, so that a write just past the terminator lands in
        // the buffer and shows up as a lost garbage value.
        std::vector<int> out(c.out.size() + 2, garbage);
        m->select_atoms(atoms.array, r, out.data(), c.K);
        EXPECT_EQ(index_set(out), c.out) << "K = " << c.K;
        EXPECT_EQ(out[c.out.size()], garbage) << "K = " << c.K;
    }
}

// select_atoms scans for its one atom instead of running the heap; on data
// full of ties, zeros and NaNs it must pick what the heap picks.
TEST(Selection, OneAtomScanMatchesTheHeap) {
    // The fixed seed makes the trials repeat exactly, so a reported trial number can be
    // reproduced.
    std::mt19937 rng(5u);
    const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, -2.0f, kNaN, 0.5f};
    selection_model m;
    const float r[1] = {1.0f};
    for (int trial = 0; trial < 500; ++trial) {
        // One to twelve atoms drawn from eight values: repeats are frequent, and some dictionaries
        // hold nothing but zeros and NaNs.
        std::vector<float> scores(1 + rng() % 12);
        for (float& v : scores) v = values[rng() % 8];
        dictionary atoms(scores);
        std::vector<int> by_scan(2, garbage), by_heap(2, garbage);
        m->select_atoms(atoms.array, r, by_scan.data(), 1);
        // The scores stand in for the correlations: with r = {1} each product is the score itself,
        // so both calls rank the same numbers.
        m->top_k_indices(scores.data(), by_heap.data(), 1, static_cast<int>(scores.size()));
        EXPECT_EQ(by_scan, by_heap) << "trial " << trial;
    }
}

TEST(Selection, KeepLargestRewritesOnlyTheFirstKNodes) {
    selection_model m;
    const std::vector<feature_node> input = {{4, 0.1f}, {7, -2.0f}, {9, 1.5f}};
    struct expected_t {
        int K;
        std::vector<feature_node> nodes;
        std::vector<int> out;
    };
    // For K = 2 the heap ends with 1.5 at the root and -2.0 below it, and nodes 0 and 1 are
    // overwritten in that order with their signs kept. Node 2 is not cleared, so atom 9 appears
    // twice in the array. For K = 0 no node changes.
    const std::vector<expected_t> cases = {
        {2, {{9, 1.5f}, {7, -2.0f}, {9, 1.5f}}, {9, 7, -1}},
        {0, input, {-1}},
    };
    for (const auto& c : cases) {
        // Both entry points must agree: one is handed a heap by the caller, the other takes none.
        for (bool own_heap : {false, true}) {
            std::vector<feature_node> nodes = input;
            std::vector<int> out(4, garbage);
            // For K = 0 the allocation has no elements; its pointer is valid to pass and delete
            // but not to read or write through.
            if (own_heap) {
                // Exactly K slots: a heap without a root must not be touched.
                std::unique_ptr<heap_entry[]> heap(new heap_entry[c.K]);
                m->keep_largest_in_heap(nodes.data(), heap.get(), out.data(), c.K, 3);
            } else {
                m->keep_largest(nodes.data(), out.data(), c.K, 3);
            }
            EXPECT_EQ(index_set(out), c.out);
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                EXPECT_EQ(nodes[i].index, c.nodes[i].index) << "K " << c.K << " node " << i;
                EXPECT_EQ(nodes[i].value, c.nodes[i].value) << "K " << c.K << " node " << i;
            }
        }
    }
}

// A K of zero or below must be handled before the heap root is used, in all three variants. Each
// still writes the -1 that callers scan for.
TEST(Selection, TopKWithoutSlotsWritesOnlyTheTerminator) {
    selection_model m;
    const float v[3] = {1, -3, 2};
    const int excluded[1] = {1};
    const int candidates[2] = {2, 0};
    for (int K : {0, -1}) {
        std::vector<int> out(3, garbage);
        m->top_k_indices(v, out.data(), K, 3);
        EXPECT_EQ(index_set(out), std::vector<int>{-1});
        EXPECT_EQ(out[1], garbage);
        out.assign(3, garbage);
        // The argument after K is the length of the excluded list, and the last one is the number
        // of values.
        m->top_k_indices_excluding(v, out.data(), excluded, K, 1, 3);
        EXPECT_EQ(index_set(out), std::vector<int>{-1});
        out.assign(3, garbage);
        m->top_k_indices_among(v, out.data(), candidates, K, 2);
        EXPECT_EQ(index_set(out), std::vector<int>{-1});
    }
    // No candidates: K' = min(K, 0) slots.
    std::vector<int> out(3, garbage);
    // The slot count follows the candidates as well as K, so no spare slot naming atom 0 is
    // written here.
    m->top_k_indices_among(v, out.data(), candidates, 2, 0);
    EXPECT_EQ(index_set(out), std::vector<int>{-1});
    // An excluded number outside the candidates is ignored.
    const int far_excluded[2] = {7, -5};
    // Neither 7 nor -5 is an index of v, so the result is the plain top two of 1, -3, 2: magnitude
    // 2 at the root, then 3.
    out.assign(3, garbage);
    m->top_k_indices_excluding(v, out.data(), far_excluded, 2, 2, 3);
    EXPECT_EQ(index_set(out), (std::vector<int>{2, 1, -1}));
}

// Sorted magnitudes of the selected slots. Atom 0 always has value 0 in the
// random data, so a spare slot (which names atom 0) reads as magnitude 0.
std::vector<float> selected_magnitudes(const std::vector<float>& v, const std::vector<int>& out,
                                       int K) {
    // Magnitudes are compared instead of indices because among equal magnitudes either atom is a
    // correct choice.
    std::vector<float> got;
    std::vector<int> nonzero;
    for (int j = 0; j < K; ++j) {
        got.push_back(std::fabs(v[out[j]]));
        if (v[out[j]] == 0.0f) {
            EXPECT_EQ(out[j], 0) << "a zero candidate entered slot " << j;
        } else {
            nonzero.push_back(out[j]);
        }
    }
    EXPECT_EQ(out[K], -1);
    // Only nonzero picks are tested for repeats, since several spare slots may all name atom 0.
    std::sort(nonzero.begin(), nonzero.end());
    EXPECT_EQ(std::adjacent_find(nonzero.begin(), nonzero.end()), nonzero.end())
        << "an atom was selected twice";
    std::sort(got.begin(), got.end());
    return got;
}

// The K largest magnitudes among the candidates, padded with zeros.
std::vector<float> largest_magnitudes(const std::vector<float>& v, const std::vector<int>& cands,
                                      int K) {
    std::vector<float> all;
    for (int i : cands) all.push_back(std::fabs(v[i]));
    std::sort(all.begin(), all.end(), std::greater<float>());
    // Cuts the list to K or pads it: magnitudes 2, 1.5, 0 become 2, 1.5 for K = 2 and 2, 1.5, 0, 0
    // for K = 4. The second sort gives the ascending order that selected_magnitudes returns.
    all.resize(K, 0.0f);
    std::sort(all.begin(), all.end());
    return all;
}

TEST(Selection, TopKMatchesASortOnRandomData) {
    selection_model m;
    std::mt19937 rng(20240611);
    for (int trial = 0; trial < 300; ++trial) {
        const int n = 1 + static_cast<int>(rng() % 60);
        // K runs from 1 to n + 3, so some trials ask for more atoms than exist and exercise the
        // spare slots.
        const int K = 1 + static_cast<int>(rng() % (n + 3));
        std::vector<float> v(n);
        // Few distinct magnitudes, so ties and zeros are common.
        for (float& x : v) x = static_cast<float>(static_cast<int>(rng() % 11) - 5) * 0.5f;
        // Needed by both helpers: a spare slot names atom 0 and must read as magnitude 0.
        v[0] = 0.0f;
        std::vector<int> out(K + 1, garbage);

        std::vector<int> everyone(n);
        for (int i = 0; i < n; ++i) everyone[i] = i;
        m->top_k_indices(v.data(), out.data(), K, n);
        EXPECT_EQ(selected_magnitudes(v, out, K), largest_magnitudes(v, everyone, K))
            << "top_k_indices, trial " << trial;

        std::vector<int> excluded, kept;
        // Splits the indices at random, about a third excluded. Either list can be empty, above
        // all for small n.
        for (int i = 0; i < n; ++i) (rng() % 3 == 0 ? excluded : kept).push_back(i);
        out.assign(K + 1, garbage);
        m->top_k_indices_excluding(v.data(), out.data(), excluded.data(), K,
                                   static_cast<int>(excluded.size()), n);
        EXPECT_EQ(selected_magnitudes(v, out, K), largest_magnitudes(v, kept, K))
            << "top_k_indices_excluding, trial " << trial;
        for (int j = 0; j < K; ++j) {
            // Atom 0 is skipped because a spare slot names it even when it is on the excluded
            // list.
            if (out[j] != 0) {
                EXPECT_FALSE(std::count(excluded.begin(), excluded.end(), out[j]));
            }
        }

        // The candidates need not arrive in ascending order.
        std::shuffle(kept.begin(), kept.end(), rng);
        // This variant has min(K, candidates) slots and puts its terminator right behind them, so
        // the buffer and the expected list are sized by that count, not by K.
        const int among = std::min(K, static_cast<int>(kept.size()));
        out.assign(among + 1, garbage);
        m->top_k_indices_among(v.data(), out.data(), kept.data(), K,
                               static_cast<int>(kept.size()));
        EXPECT_EQ(selected_magnitudes(v, out, among), largest_magnitudes(v, kept, among))
            << "top_k_indices_among, trial " << trial;
    }
}

TEST(Selection, UnionsTestBOnlyAgainstTheCopiedPart) {
    struct case_t {
        std::vector<int> a, b;
        int K, m;
        std::vector<int> out;
    };
    const std::vector<case_t> cases = {
        {{1, 2}, {2, 3}, 2, 2, {1, 2, 3, -1}},
        // A repeat in b that a lacks is appended twice.
        {{1, 2}, {3, 3}, 2, 2, {1, 2, 3, 3, -1}},
        {{1, 2}, {1, 2}, 2, 2, {1, 2, -1}},
        {{1, 2}, {5, 1, 6}, 2, 3, {1, 2, 5, 6, -1}},
        // Only the first K entries of a count.
        {{1, 2, 9}, {9}, 2, 1, {1, 2, 9, -1}},
        {{}, {4, 4}, 0, 2, {4, 4, -1}},
        {{7}, {}, 1, 0, {7, -1}},
    };
    selection_model m;
    for (const auto& c : cases) {
        std::vector<int> out(c.out.size() + 1, garbage);
        // Equal sizes go through the one-count method, the others through the two-count one; both
        // must follow the same rules.
        const int size = c.K == c.m
                             ? m->union_indices(out.data(), c.a.data(), c.b.data(), c.K)
                             : m->union_indices_two_sizes(out.data(), c.a.data(), c.b.data(), c.K,
                                                          c.m);
        // The returned size leaves out the terminator.
        EXPECT_EQ(size, static_cast<int>(c.out.size()) - 1);
        EXPECT_EQ(index_set(out), c.out);
        EXPECT_EQ(out.back(), garbage);
    }
}

TEST(Selection, SupportsAndTheirChanges) {
    selection_model m;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct support_case {
        std::vector<float> v;
        std::vector<int> out;
    };
    // Zeros of either sign and NaN do not count as support, while a value as small as -1e-30 does,
    // as there is no threshold.
    const std::vector<support_case> supports = {
        {{0.0f, -0.0f, 2.0f, 0.0f}, {2, -1}},
        {{nan, -1e-30f, 0.0f}, {1, -1}},
        {{}, {-1}},
    };
    for (const auto& c : supports) {
        std::vector<int> out(c.v.size() + 1, garbage);
        EXPECT_EQ(m->support_indices(c.v.data(), out.data(), static_cast<int>(c.v.size())),
                  static_cast<int>(c.out.size()) - 1);
        EXPECT_EQ(index_set(out), c.out);
    }

    struct change_case {
        std::vector<int> a, b;
        int n;
        std::vector<int> out;
    };
    // The result holds the numbers found in exactly one of the two sets: 1, 4 against 4, 6 leaves
    // 1, 6. It comes out ascending whatever the input order, so 3, 0 against nothing gives 0, 3.
    const std::vector<change_case> changes = {
        {{1, 4, -1}, {4, 6, -1}, 8, {1, 6, -1}},
        {{-1}, {-1}, 8, {-1}},
        {{3, 0, -1}, {-1}, 4, {0, 3, -1}},
        // Numbers at or above n are outside the marks.
        {{1, 9, -1}, {12, -1}, 4, {1, -1}},
    };
    for (const auto& c : changes) {
        // At most n numbers can differ, plus the terminator.
        std::vector<int> out(static_cast<std::size_t>(c.n) + 1, garbage);
        EXPECT_EQ(m->support_changes(out.data(), c.a.data(), c.b.data(), c.n),
                  static_cast<int>(c.out.size()) - 1);
        EXPECT_EQ(index_set(out), c.out);
    }
}

TEST(Selection, EntryHelpersWithoutCaller) {
    selection_model m;
    std::vector<heap_entry> a = {{5, 0.5}, {2, 0.2}, {8, 0.8}};
    const std::vector<heap_entry> b = {{2, 9.0}, {3, 9.0}, {5, 9.0}};
    // Entries match by index alone; the value -1.0 differs from the stored 0.8. With a count of 2
    // the third entry is not looked at.
    EXPECT_TRUE(m->entries_contain_index(a.data(), heap_entry{8, -1.0}, 3));
    EXPECT_FALSE(m->entries_contain_index(a.data(), heap_entry{8, -1.0}, 2));

    std::vector<int> out(7, garbage);
    EXPECT_EQ(m->union_entry_indices(out.data(), a.data(), b.data(), 3), 4);
    // Entries 2 and 5 of b are already in a, so only 3 is appended. Unlike the unions of plain
    // indices, this one writes no -1: callers must use the returned count.
    EXPECT_EQ(out, (std::vector<int>{5, 2, 8, 3, garbage, garbage, garbage}));

    // Indices are sorted, values stay where they were.
    EXPECT_EQ(m->sort_entry_indices(a.data(), 3), 2);
    EXPECT_EQ(a[0].index, 2);
    EXPECT_EQ(a[1].index, 5);
    EXPECT_EQ(a[2].index, 8);
    // Sorting breaks the pairing: index 2 now sits beside 0.5, which came in with index 5.
    EXPECT_EQ(a[0].value, 0.5);
    EXPECT_EQ(a[1].value, 0.2);
    EXPECT_EQ(a[2].value, 0.8);

    const float src[3] = {1.5f, -0.0f, 3.0f};
    float dst[4] = {9, 9, 9, 9};
    m->copy_floats(dst, src, 3);
    EXPECT_EQ(dst[0], 1.5f);
    // Checked by sign bit because -0.0f == 0.0f holds, so an equality test would miss a lost sign.
    EXPECT_TRUE(std::signbit(dst[1]));
    EXPECT_EQ(dst[2], 3.0f);
    EXPECT_EQ(dst[3], 9.0f);
}

}  // namespace
