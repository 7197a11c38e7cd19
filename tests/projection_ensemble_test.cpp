// The random-projection ensemble: projection arithmetic, the vote ranking,
// the search against brute force in every projection, and the inputs that
// must neither over-read nor abort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "editions/first/data_layer.hpp"
#include "engine/types.hpp"
#include "index/point_dim.hpp"
#include "index/projection_ensemble.hpp"
#include "tests/failing_resizes.hpp"

namespace {

using sparse::feature_node;

// Has the member names and order that the templates below need, so one set of helpers can build
// and read both float and double nodes; only the precision of `value` differs.
struct double_node {
    std::int32_t index;
    double value;
};

// Projection matrices held as node rows ended by -1, with the pointer tables
// the routines take.
template <class Node>
struct projection_set {
    // entries[p][r]: the {column, weight} pairs of row r of projection p.
    explicit projection_set(const std::vector<std::vector<std::vector<std::pair<int, double>>>>& e) {
        // Builds in three passes, each taking addresses only from a finished level: nodes go into
        // `storage`, then row pointers into `tables`, then table pointers into `pointers`.
        // Addresses taken from the local `rows` would dangle, because it is copied in.
        for (const auto& matrix : e) {
            std::vector<std::vector<Node>> rows;
            for (const auto& row : matrix) {
                std::vector<Node> nodes;
                // The weight takes on the node's precision here: 0.1 becomes 0.1f in a float node
                // and stays a double in double_node. The cast is needed because braces reject a
                // narrowing conversion.
                for (const auto& [i, w] : row) nodes.push_back(Node{i, static_cast<decltype(Node::value)>(w)});
                nodes.push_back(Node{-1, 0});
                rows.push_back(nodes);
            }
            storage.push_back(rows);
        }
        for (auto& matrix : storage) {
            std::vector<Node*> table;
            for (auto& row : matrix) table.push_back(row.data());
            tables.push_back(table);
        }
        for (auto& table : tables) pointers.push_back(table.data());
    }
    // The returned pointers lead into this object's own vectors, so it must stay alive and
    // unchanged while a routine uses them.
    Node* const* const* get() const { return pointers.data(); }
    std::vector<std::vector<std::vector<Node>>> storage;
    std::vector<std::vector<Node*>> tables;
    std::vector<Node**> pointers;
};

// Owns rows of floats and exposes them as a point array. All rows must have the length of the
// first one, which alone sets `dim`; with no rows, both the count and `dim` are 0.
struct dense_rows {
    explicit dense_rows(std::vector<std::vector<float>> r) : values(std::move(r)) {
        // The row addresses are taken after the move into `values`, so they point at the buffers
        // this object keeps.
        for (auto& row : values) pointers.push_back(row.data());
        points.index = static_cast<std::int32_t>(pointers.size());
        points.items = pointers.data();
        points.dim = values.empty() ? 0 : static_cast<int>(values[0].size());
    }
    std::vector<std::vector<float>> values;
    std::vector<float*> pointers;
    sparse::point_array points;
};

std::vector<std::vector<float>> random_rows(int n, int dim, unsigned seed) {
    // A fixed seed repeats the same rows on each run with a given standard library; callers pass
    // different seeds so that data and queries are not the same draws.
    std::mt19937 gen(seed);
    std::normal_distribution<float> normal;
    std::vector<std::vector<float>> rows(n, std::vector<float>(dim));
    for (auto& row : rows)
        for (float& v : row) v = normal(gen);
    return rows;
}

// Votes as a map number -> count, placeholders (count 0) left out.
template <class Node>
std::map<int, double> votes_of(const std::vector<Node>& row) {
    // Keying by number drops the order of the slots, so a row compares equal to an expected set
    // however the ranking arranged it.
    std::map<int, double> m;
    for (const Node& n : row)
        if (n.value != 0) m[n.index] = n.value;
    return m;
}

// The 1-based numbers of the k nearest rows of data to q, by double distance.
std::vector<int> brute_force(const std::vector<float*>& data, const float* q, int dim, int k) {
    std::vector<std::pair<double, int>> d;
    for (std::size_t j = 0; j < data.size(); ++j) {
        double s = 0;
        // Squared distances suffice, since leaving out the square root does not change the order.
        for (int c = 0; c < dim; ++c) s += (double(data[j][c]) - q[c]) * (double(data[j][c]) - q[c]);
        d.emplace_back(s, static_cast<int>(j) + 1);
    }
    // Pairs sort by distance first and then by number, so of two equally distant rows the lower
    // number comes first.
    std::sort(d.begin(), d.end());
    std::vector<int> out;
    // With k above the number of rows, all rows are returned and the list is shorter than k.
    for (int i = 0; i < k && i < static_cast<int>(d.size()); ++i) out.push_back(d[i].second);
    return out;
}

// The counts are 5 three times, 8 twice and 9 once, so with two places 9 drops out. The slots are
// checked directly: the smaller count comes first, not the larger.
TEST(RankByVotes, KeepsTheMostFrequentNumbers) {
    const int a[] = {5, 8}, b[] = {5, 9}, c[] = {5, 8};
    const int* lists[] = {a, b, c};
    std::vector<feature_node> row(2);
    sparse::rank_by_votes(row.data(), lists, 3, 2);
    EXPECT_EQ(row[0].index, 8);
    EXPECT_EQ(row[0].value, 2.0f);
    EXPECT_EQ(row[1].index, 5);
    EXPECT_EQ(row[1].value, 3.0f);

    // Fewer distinct numbers than places: placeholders {j, 0} remain.
    const int d[] = {7, 7, 7};
    // A single list with 7 in all three positions gives 7 three votes: occurrences are counted,
    // not lists. One place is then taken and two keep their placeholders.
    const int* one[] = {d};
    std::vector<double_node> drow(3);
    sparse::rank_by_votes(drow.data(), one, 1, 3);
    EXPECT_EQ(votes_of(drow), (std::map<int, double>{{7, 3.0}}));
    int placeholders = 0;
    for (const double_node& n : drow) placeholders += n.value == 0.0 && n.index >= 0 && n.index < 3;
    EXPECT_EQ(placeholders, 2);

    // Equal counts competing for the last place: the offers come in the order
    // the numbers first occur (4, 3, 2, 1), and the heap's rules decide.
    const int e[] = {4, 3, 2}, f[] = {1, 1, 2};
    // Counts are 4:1, 3:1, 2:2 and 1:2. The first three offers fill the places; 1 with two votes
    // then displaces 4, while 3 stays with its single vote.
    const int* tie[] = {e, f};
    std::vector<feature_node> t(3);
    sparse::rank_by_votes(t.data(), tie, 2, 3);
    EXPECT_EQ(votes_of(t), (std::map<int, double>{{1, 2}, {2, 2}, {3, 1}}));
    // The two slots left still hold votes from the call before, so the next check also shows that
    // old contents do not survive. There all four numbers have one vote, and the later 9 and 8 do
    // not displace 4 and 3 on an equal count.
    t.resize(2);
    const int g[] = {4, 3}, h[] = {9, 8};
    const int* all_once[] = {g, h};
    sparse::rank_by_votes(t.data(), all_once, 2, 2);
    EXPECT_EQ(votes_of(t), (std::map<int, double>{{4, 1}, {3, 1}}));
}

TEST(ProjectionEnsemble, ProjectionsNormaliseInTheirPrecision) {
    const dense_rows x({{3, 4}, {0, 0}});
    const projection_set<feature_node> identity({{{{1, 1.0}}, {{2, 1.0}}}});
    const auto sets = sparse::project_point_array(identity.get(), x.points, 1, 2, 2);
    // The identity leaves (3, 4), whose length is 5, so normalising gives 3/5 and 4/5.
    EXPECT_EQ(sets[0].rows[0][0], 0.6f);
    EXPECT_EQ(sets[0].rows[0][1], 0.8f);
    // A zero projection stays zero instead of turning into 0/0.
    EXPECT_EQ(sets[0].rows[1][0], 0.0f);
    EXPECT_EQ(sets[0].rows[1][1], 0.0f);

    // A weight of 0.1 times 9: float product or double product rounded to float.
    const dense_rows y({{9, 1}});
    const std::vector<std::vector<std::vector<std::pair<int, double>>>> weights = {
        {{{1, 0.1}}, {{2, 1.0}}}};
    // Repeats the expected rounding step by step: the square in float, the sum and root in double,
    // the norm rounded to float, then a float division. The comparisons below are exact, so a
    // change in this order can fail them.
    const auto expected = [](float v0) {
        const float n = static_cast<float>(std::sqrt(double(v0 * v0) + 1.0));
        return std::vector<float>{v0 / n, 1.0f / n};
    };
    // The temporary projection set lives until the end of this statement, but `f` is read later,
    // so the result must not point into the projection's nodes.
    const auto f = sparse::project_point_array(projection_set<feature_node>(weights).get(),
                                               y.points, 1, 1, 2);
    const auto d = sparse::project_point_array(projection_set<double_node>(weights).get(),
                                               y.points, 1, 1, 2);
    EXPECT_EQ(std::vector<float>(f[0].rows[0], f[0].rows[0] + 2), expected(0.90000004f));
    EXPECT_EQ(std::vector<float>(d[0].rows[0], d[0].rows[0] + 2), expected(0.9f));
}

// Node is the reference float node or the first edition's double node (whose
// routines are instantiated in editions/first/data_layer.cpp).
template <class Node>
void check_one_identity_projection() {
    const int n = 60, dim = 5, k = 4, n_queries = 12;
    auto data_rows = random_rows(n, dim, 1);
    auto query_rows = random_rows(n_queries, dim, 2);
    // The ensemble searches normalised projections. Scaling the rows to unit length first lets
    // brute force on the unprojected rows rank by the same distances.
    for (auto* set : {&data_rows, &query_rows})
        for (auto& row : *set) {
            double s = 0;
            for (float v : row) s += double(v) * v;
            for (float& v : row) v = static_cast<float>(v / std::sqrt(s));
        }
    const dense_rows data(data_rows), queries(query_rows);
    std::vector<std::vector<std::vector<std::pair<int, double>>>> id(1);
    // Columns are numbered from 1, so row 0 of the identity reads column 1 and row 4 reads column
    // 5.
    for (int r = 0; r < dim; ++r) id[0].push_back({{r + 1, 1.0}});
    const projection_set<Node> identity(id);

    sparse::point_dim = 16;  // a point file's length, which the ensemble must keep
    const sparse::projected_trees trees =
        sparse::build_projected_trees(identity.get(), data.points, 1, dim);
    std::vector<std::vector<Node>> results(n_queries, std::vector<Node>(k));
    std::vector<Node*> result_rows;
    for (auto& r : results) result_rows.push_back(r.data());
    sparse::query_projected_trees(result_rows.data(), trees, queries.pointers.data(), dim,
                                  identity.get(), k, n_queries, n_queries);
    EXPECT_EQ(sparse::point_dim, 16);
    // The value outlives this test, so it is reset here rather than left at 16 for whatever runs
    // next.
    sparse::reset_point_dim();

    for (int q = 0; q < n_queries; ++q) {
        SCOPED_TRACE(q);
        std::map<int, double> expected;
        // With a single projection a point can be found only once, so each of the k neighbours has
        // exactly one vote.
        for (int j : brute_force(data.pointers, queries.pointers[q], dim, k)) expected[j] = 1;
        EXPECT_EQ(votes_of(results[q]), expected);
    }

    // Each allocation of the trees failing in turn: nothing is left behind
    // (the leak check of the sanitizer build) and the results are unchanged.
    const int failures = test_support::fail_each_resize_in_turn([&] {
        const sparse::projected_trees t =
            sparse::build_projected_trees(identity.get(), data.points, 1, dim);
        std::vector<std::vector<Node>> again(n_queries, std::vector<Node>(k));
        std::vector<Node*> again_rows;
        for (auto& r : again) again_rows.push_back(r.data());
        sparse::query_projected_trees(again_rows.data(), t, queries.pointers.data(), dim,
                                      identity.get(), k, n_queries, n_queries);
        for (int q = 0; q < n_queries; ++q) EXPECT_EQ(votes_of(again[q]), votes_of(results[q]));
    });
    // A lower bound on the injected failures: if hardly any allocation had been made to fail, the
    // leak check below would prove little.
    EXPECT_GT(failures, 50);
    EXPECT_TRUE(test_support::no_leaks_so_far());
}

TEST(ProjectionEnsemble, OneIdentityProjectionIsThePlainKNearestSearch) {
    check_one_identity_projection<feature_node>();
    check_one_identity_projection<first::feature_node>();
}

TEST(ProjectionEnsemble, VotesCountTheProjectionsThatFindAPoint) {
    // n_ranked is below n_queries on purpose: queries 7 and 8 are projected but must get no
    // ranking.
    const int n = 50, dim = 12, proj_dim = 3, P = 4, k = 3, n_queries = 9, n_ranked = 7;
    const dense_rows data(random_rows(n, dim, 3)), queries(random_rows(n_queries, dim, 4));
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> column(1, dim);
    std::normal_distribution<double> weight;
    std::vector<std::vector<std::vector<std::pair<int, double>>>> entries(P);
    for (auto& matrix : entries)
        for (int r = 0; r < proj_dim; ++r) {
            std::vector<int> cols = {column(gen), column(gen), column(gen)};
            // Sorting and removing repeats leaves one to three distinct columns in ascending
            // order; draws of 7, 2, 7 become 2, 7.
            std::sort(cols.begin(), cols.end());
            cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
            std::vector<std::pair<int, double>> row;
            for (int c : cols) row.emplace_back(c, weight(gen));
            matrix.push_back(row);
        }
    const projection_set<double_node> projections(entries);
    const sparse::projected_trees trees =
        sparse::build_projected_trees(projections.get(), data.points, P, proj_dim);
    // Projects the queries separately so that brute force can run in the same projected space as
    // the trees.
    const auto query_sets = sparse::project_query_vectors(projections.get(), queries.pointers.data(),
                                                          dim, P, n_queries, proj_dim);

    // No ranking can produce the index -5, so a slot that still holds it was not written.
    std::vector<std::vector<double_node>> results(n_queries, std::vector<double_node>(k, {-5, -5}));
    std::vector<double_node*> result_rows;
    for (auto& r : results) result_rows.push_back(r.data());
    sparse::query_projected_trees(result_rows.data(), trees, queries.pointers.data(), dim,
                                  projections.get(), k, n_queries, n_ranked);
    for (int q = 0; q < n_queries; ++q) {
        SCOPED_TRACE(q);
        if (q >= n_ranked) {
            EXPECT_EQ(results[q][0].index, -5);  // beyond n_ranked: untouched
            continue;
        }
        std::map<int, double> votes;
        // Recounts the votes by exhaustive search over the projected rows the trees themselves
        // hold, so this checks the search and the vote count, not the projection arithmetic.
        for (int p = 0; p < P; ++p)
            for (int j : brute_force(trees.sets[p].rows, query_sets[p].rows[q], proj_dim, k))
                votes[j] += 1;
        // Which of several points tied for the last place is kept depends on the ranking, so only
        // the k largest counts are compared. With counts 3, 2, 2, 2 and k = 3, the kept counts
        // must be 3, 2, 2, whichever two of the tied points are chosen.
        std::vector<double> counts;
        for (const auto& [j, c] : votes) counts.push_back(c);
        std::sort(counts.rbegin(), counts.rend());
        counts.resize(std::min<std::size_t>(counts.size(), k));
        const std::map<int, double> got = votes_of(results[q]);
        std::vector<double> got_counts;
        for (const auto& [j, c] : got) {
            // A point that brute force never found gets a fresh entry of 0 here, which cannot
            // equal the nonzero count in `got`, so a wrong neighbour fails.
            EXPECT_EQ(c, votes[j]) << "point " << j;
            got_counts.push_back(c);
        }
        std::sort(got_counts.rbegin(), got_counts.rend());
        EXPECT_EQ(got_counts, counts);
    }
}

TEST(ProjectionEnsemble, ShortRowsEmptySetsAndBadEntries) {
    const dense_rows data({{1, 0}, {0, 1}}), queries({{1, 1}});
    // The second projection swaps the two axes, which keeps all distances, so both projections
    // find the same two points.
    const projection_set<feature_node> identity({{{{1, 1.0}}, {{2, 1.0}}}, {{{2, 1.0}}, {{1, 1.0}}}});
    // k = 4 above the two data points: each projection finds both, twice in all.
    const sparse::projected_trees trees = sparse::build_projected_trees(identity.get(), data.points, 2, 2);
    std::vector<feature_node> row(4, feature_node{-5, -5});
    feature_node* rows[] = {row.data()};
    sparse::query_projected_trees(rows, trees, queries.pointers.data(), 2, identity.get(), 4, 1, 1);
    EXPECT_EQ(votes_of(row), (std::map<int, double>{{1, 2}, {2, 2}}));
    // Two slots hold the points and the other two must be placeholders; the missing neighbours
    // must neither vote nor leave the initial -5 behind.
    for (const feature_node& n : row) EXPECT_TRUE(n.value == 2 || (n.value == 0 && n.index >= 0));

    // No data points: every slot keeps its placeholder.
    const dense_rows none(std::vector<std::vector<float>>{});
    sparse::point_array empty = none.points;
    // With no rows dense_rows reports a length of 0, which the projections' columns 1 and 2 would
    // exceed; the real length is set so that only the lack of points is tested.
    empty.dim = 2;
    const sparse::projected_trees empty_trees = sparse::build_projected_trees(identity.get(), empty, 2, 2);
    // `row` still holds the votes of the previous query, so an empty result shows that the slots
    // are reset even when there is nothing to find.
    sparse::query_projected_trees(rows, empty_trees, queries.pointers.data(), 2, identity.get(), 4, 1, 1);
    EXPECT_TRUE(votes_of(row).empty());
    // No queries, or k = 0: nothing is written.
    row.assign(4, feature_node{-5, -5});
    // Here n_ranked is 1 but there are no queries, so the number of queries must limit the writing
    // as well.
    sparse::query_projected_trees(rows, trees, queries.pointers.data(), 2, identity.get(), 4, 0, 1);
    sparse::query_projected_trees(rows, trees, queries.pointers.data(), 2, identity.get(), 0, 1, 1);
    EXPECT_EQ(row[0].index, -5);

    // A projection column beyond the vectors is refused before anything is read.
    const projection_set<feature_node> wide({{{{3, 1.0}}, {{1, 1.0}}}});
    EXPECT_THROW(sparse::build_projected_trees(wide.get(), data.points, 1, 2), sparse::ensemble_error);
    // Column 0 lies below the 1-based range and must be refused just like column 3 of two.
    const projection_set<feature_node> zero_column({{{{0, 1.0}}, {{1, 1.0}}}});
    EXPECT_THROW(sparse::build_projected_trees(zero_column.get(), data.points, 1, 2),
                 sparse::ensemble_error);
    // The trees are valid here, but the query has one coordinate while the projections read column
    // 2, so the query side must check against its own length.
    const dense_rows short_queries(std::vector<std::vector<float>>{{1.0f}});
    EXPECT_THROW(sparse::query_projected_trees(rows, trees, short_queries.pointers.data(), 1,
                                               identity.get(), 2, 1, 1),
                 sparse::ensemble_error);
}

// A projection of no rows (or fewer) is refused with its message, by the
// data side and the query side alike, before anything is read.
TEST(ProjectionEnsemble, ProjectionsOfNoRowsAreRefused) {
    const dense_rows data({{1, 0}, {0, 1}}), queries({{1, 1}});
    const projection_set<feature_node> identity({{{{1, 1.0}}, {{2, 1.0}}}});
    // The matrix passed has two good rows, so the refusal must come from the `proj_dim` argument
    // alone.
    for (int proj_dim : {0, -1}) {
        SCOPED_TRACE(::testing::Message() << "proj_dim = " << proj_dim);
        const auto expect_refused = [](const auto& call) {
            try {
                call();
                // Reached only if the call returns normally; an exception of another type is not
                // caught here and fails the test by itself.
                ADD_FAILURE() << "accepted";
            } catch (const sparse::ensemble_error& e) {
                EXPECT_STREQ(e.what(), "ensemble: projections need at least one row");
            }
        };
        expect_refused([&] { sparse::build_projected_trees(identity.get(), data.points, 1, proj_dim); });
        expect_refused([&] {
            sparse::project_query_vectors(identity.get(), queries.pointers.data(), 2, 1, 1, proj_dim);
        });
    }
}

}  // namespace
