// Tests of "matrix.txt", the tree-node reader and the small utilities.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gateway/raw_files.hpp"
#include "gateway/small_utilities.hpp"
#include "index/cover_tree.hpp"
#include "tests/failing_resizes.hpp"

namespace {

using sparse::cover_tree_node;
using sparse::raw_file_error;

// Runs each test in a fresh directory, since "matrix.txt" lives in the
// current one.
class MatrixFile : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/matrix_file_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        char here[4096];
        // The old directory has to be recorded before chdir, because TearDown needs it to get
        // back.
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        previous_ = here;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        // The order matters: the file name is relative, so it is removed while the test directory
        // is still current. Then the process moves out, and rmdir succeeds only on an empty
        // directory.
        std::remove("matrix.txt");
        EXPECT_EQ(chdir(previous_.c_str()), 0);
        rmdir(dir_.c_str());
    }
    static std::string file_bytes() {
        // Binary mode keeps the bytes as they are on disk, which the byte comparisons in the tests
        // rely on.
        std::ifstream in("matrix.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string dir_, previous_;
};

TEST_F(MatrixFile, WritesRowsAsRawDoublesAndReadsThemBack) {
    // 1e300 lies far outside the range of a float, so a detour through single precision would show
    // up.
    double row0[] = {1.5, -2.0, 1e300};
    double row1[] = {0.0, 10.0, -0.125};
    double* rows[] = {row0, row1};
    sparse::write_matrix_file(rows, 2, 3);
    const std::string bytes = file_bytes();
    // Two rows of three 8-byte doubles make 48 bytes, which leaves no space for a header or
    // separators. The check is fatal because the comparisons below read all 48 bytes.
    ASSERT_EQ(bytes.size(), 48u);
    EXPECT_EQ(std::memcmp(bytes.data(), row0, 24), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 24, row1, 24), 0);

    double** back = sparse::read_matrix_file(2, 3);
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(back[0][j], row0[j]);
        EXPECT_EQ(back[1][j], row1[j]);
    }
    // The rows returned by the reader belong to the caller, and freeing them needs the same row
    // count that was used for reading.
    sparse::free_matrix_rows(back, 2);

    // A value 0x0A (a line end) is written untranslated.
    double newline_bytes;
    const std::uint64_t bits = 0x0A0A0A0A0A0A0A0Aull;
    // Copying the bits is the well-defined way to get a double whose eight bytes are all 0x0A.
    std::memcpy(&newline_bytes, &bits, 8);
    double* one[] = {&newline_bytes};
    sparse::write_matrix_file(one, 1, 1);
    // The file held 48 bytes before, so finding exactly eight also shows that writing replaces the
    // old content and does not append to it.
    EXPECT_EQ(file_bytes(), std::string(8, '\n'));
}

TEST_F(MatrixFile, EmptyMissingAndShortFiles) {
    // This comes before any write, so no file exists yet. Zero rows must still give a non-null
    // table, while the one-row read below must fail on the missing file.
    double** none = sparse::read_matrix_file(0, 5);
    EXPECT_NE(none, nullptr) << "an empty table needs no file";
    sparse::free_matrix_rows(none, 0);
    EXPECT_THROW(sparse::read_matrix_file(1, 1), raw_file_error);
    double row[] = {1, 2, 3};
    double* rows[] = {row};
    sparse::write_matrix_file(rows, 1, 3);
    // The file holds one row of 24 bytes, and two rows of three would need 48.
    EXPECT_THROW(sparse::read_matrix_file(2, 3), raw_file_error);
    EXPECT_THROW(sparse::read_matrix_file(-1, 3), raw_file_error);
}

// ---- tree-node file ----

struct record {
    // The tests fill records by position as child count, scale, index. The two floats have
    // different defaults, so a reader that swapped them would be noticed.
    std::uint16_t child_count;
    std::int16_t scale;
    std::int32_t index;
    float cover_radius = 0.5f;
    float parent_distance = 0.25f;
};

std::string records(const std::vector<record>& list) {
    std::string bytes;
    for (const record& r : list) {
        cover_tree_node n{};
        // The writer's addresses: garbage to the reader.
        std::memset(&n, 0xAB, sizeof n);
        // The real fields go in after the fill, so only the pointers and any unused bytes keep the
        // garbage. A reader that trusted a stored address would not find a usable one.
        n.cover_radius = r.cover_radius;
        n.parent_distance = r.parent_distance;
        n.child_count = r.child_count;
        n.scale = r.scale;
        n.index = r.index;
        // A record is the node's raw memory image, so its size and layout are those of
        // cover_tree_node in this build.
        bytes.append(reinterpret_cast<const char*>(&n), sizeof n);
    }
    return bytes;
}

// Four points of two floats each.
struct fixture_points {
    float values[8] = {1, 0, 0, 1, -1, 0, 0, -1};
    sparse::point_array array;
    fixture_points() {
        // Each point is an address inside this object's own values array, two floats apart, so the
        // object must stay in place while the array is used. Point numbers start at 1: number 2 is
        // values + 2.
        for (int i = 0; i < 4; ++i) sparse::push(array, values + 2 * i);
    }
    // push allocates the item array on the heap, and only that array is freed; the floats are a
    // member.
    ~fixture_points() { std::free(array.items); }
};

// Reads the bytes; reports how many stayed unread.
cover_tree_node read_bytes(std::string bytes, const sparse::point_array& points,
                           long* unread = nullptr) {
    // The bytes come in by value, so the stream reads from a private buffer that stays alive until
    // the function returns.
    std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    // This is deliberately not a raw_file_error, so a failed open cannot pass for the reader
    // refusing bad data.
    if (f == nullptr) throw std::runtime_error("fmemopen failed");
    try {
        cover_tree_node n = sparse::read_tree_node(f, points);
        // The position must be taken before the stream is closed. A positive difference means that
        // the reader stopped before the end of the data.
        if (unread != nullptr) *unread = long(bytes.size()) - std::ftell(f);
        std::fclose(f);
        return n;
    } catch (...) {
        std::fclose(f);
        throw;
    }
}

TEST(TreeNodeFile, PreorderExample) {
    fixture_points p;
    // root, child 1, its leaf, child 2.
    const std::string bytes =
        records({{2, 0, 1}, {1, 1, 1}, {0, 100, 1}, {0, 100, 2}});
    long unread = -1;
    // The root takes two children. The first has scale 1 and one child, so the third record goes
    // below it, and the fourth returns to the root as its second child.
    cover_tree_node root = read_bytes(bytes, p.array, &unread);
    EXPECT_EQ(unread, 0);
    // Fatal, because the lines below index the children and would read outside the array if the
    // count were wrong.
    ASSERT_EQ(root.child_count, 2);
    EXPECT_EQ(root.pt, p.values);
    EXPECT_EQ(root.cover_radius, 0.5f);
    EXPECT_EQ(root.children[0].index, 1);
    ASSERT_EQ(root.children[0].child_count, 1);
    EXPECT_EQ(root.children[0].children[0].scale, 100);
    EXPECT_EQ(root.children[0].children[0].children, nullptr);
    EXPECT_EQ(root.children[1].index, 2);
    EXPECT_EQ(root.children[1].pt, p.values + 2) << "points re-attached by number";
    EXPECT_EQ(root.children[1].parent_distance, 0.25f);
    sparse::free_cover_tree(root);
}

TEST(TreeNodeFile, LeavesAndChildlessRecords) {
    fixture_points p;
    // A leaf record ends its branch whatever its count says.
    long unread = -1;
    cover_tree_node leaf = read_bytes(records({{7, 100, 3}, {0, 100, 1}}), p.array, &unread);
    // The record claims seven children, but scale 100 marks a leaf, so the count is reset to 0.
    // Exactly one 32-byte record must be left over.
    EXPECT_EQ(leaf.child_count, 0);
    EXPECT_EQ(leaf.children, nullptr);
    EXPECT_EQ(unread, 32);
    // A non-leaf with no children: the next record belongs to what follows.
    cover_tree_node bare = read_bytes(records({{0, 4, 2}, {0, 100, 1}}), p.array, &unread);
    // Scale 4 is not a leaf scale, so here it is the count of 0 that ends the branch.
    EXPECT_EQ(bare.children, nullptr);
    EXPECT_EQ(unread, 32);
}

TEST(TreeNodeFile, BadStreamsFailCleanly) {
    fixture_points p;
    EXPECT_THROW(sparse::read_tree_node(nullptr, p.array), raw_file_error);
    const std::string whole = records({{2, 0, 1}, {1, 1, 1}, {0, 100, 1}, {0, 100, 2}});
    // The cuts run from 0 to 125 of 128 bytes. Apart from the empty stream, each falls inside a
    // record, so both a torn record and missing children are covered.
    for (std::size_t cut = 0; cut < whole.size(); cut += 5)
        EXPECT_THROW(read_bytes(whole.substr(0, cut), p.array), raw_file_error) << cut;
    // With four points the valid numbers are 1 to 4. The smallest int also catches a check that
    // subtracts 1 first, which would overflow. The bad record comes last, when part of the tree
    // has already been built.
    for (int bad : {0, -1, 5, std::numeric_limits<int>::min()})
        EXPECT_THROW(read_bytes(records({{2, 0, 1}, {0, 100, 2}, {0, 100, bad}}), p.array),
                     raw_file_error)
            << bad;
    // A chain nested deeper than the reader allows.
    std::vector<record> chain(sparse::max_tree_file_depth + 1, record{1, 0, 1});
    // The closing leaf makes the chain complete, so its depth is the only reason left to refuse
    // it.
    chain.push_back({0, 100, 1});
    EXPECT_THROW(read_bytes(records(chain), p.array), raw_file_error);
}

// The writer the system lacks: records in preorder, a leaf-scale record
// without the records of its children.
void write_tree(const cover_tree_node& n, std::string& out) {
    // The node goes out before its children, the order in which the reader consumes records. The
    // child pointers are written along with it but mean nothing to the reader.
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    if (n.scale == sparse::leaf_scale) return;
    for (int j = 0; j < n.child_count; ++j) write_tree(n.children[j], out);
}

TEST(TreeNodeFile, BuiltTreeRoundTripsAndSearchesAlike) {
    std::mt19937 rng(3);
    std::normal_distribution<float> g;
    const int n = 300, dim = 8;
    std::vector<float> values(n * dim);
    for (int i = 0; i < n; ++i) {
        double norm = 0;
        for (int j = 0; j < dim; ++j) norm += double(values[i * dim + j] = g(rng)) * values[i * dim + j];
        for (int j = 0; j < dim; ++j) values[i * dim + j] = float(values[i * dim + j] / std::sqrt(norm));
    }
    sparse::point_array points;
    // values already has its final size, so the addresses stored in points remain valid for the
    // rest of the test.
    for (int i = 0; i < n; ++i) sparse::push(points, values.data() + i * dim);
    sparse::unit_cover_tree tree(dim);
    cover_tree_node built = tree.build_cover_tree(points);
    std::string bytes;
    write_tree(built, bytes);
    cover_tree_node read = read_bytes(bytes, points);

    sparse::neighbour_rows a, b;
    tree.find_k_nearest(built, built, a, 3);
    // Each tree is searched with itself as the set of queries, so every one of the 300 points gets
    // a row of neighbours.
    tree.find_k_nearest(read, read, b, 3);
    ASSERT_EQ(a.index, n);
    ASSERT_EQ(b.index, n);
    for (int r = 0; r < n; ++r) {
        // Rows and entries are compared by position, not as sets, so the tree that was read must
        // also lead the search through the points in the same order.
        ASSERT_EQ(a.items[r].index, b.items[r].index);
        for (int e = 0; e < a.items[r].index; ++e) {
            EXPECT_EQ(a.items[r].items[e].index, b.items[r].items[e].index);
            EXPECT_EQ(a.items[r].items[e].pt, b.items[r].items[e].pt);
        }
    }
    sparse::free_neighbour_rows(a);
    sparse::free_neighbour_rows(b);
    sparse::free_cover_tree(read);

    // Each allocation of the reader failing in turn leaves nothing behind
    // (the leak check of the sanitizer build).
    const int failures = test_support::fail_each_resize_in_turn([&] {
        // read_bytes copies the bytes for each call, so each attempt reads from the start,
        // whatever happened to the one before.
        cover_tree_node again = read_bytes(bytes, points);
        sparse::free_cover_tree(again);
    });
    EXPECT_GT(failures, 50);
    EXPECT_TRUE(test_support::no_leaks_so_far());
    sparse::free_cover_tree(built);
    // The item array goes last, after the trees and the reading attempts that use it.
    std::free(points.items);
}

// ---- small utilities ----

TEST(SmallUtilities, SplitSeconds) {
    const float inf = std::numeric_limits<float>::infinity();
    struct {
        float seconds;
        int hours, minutes;
        float rest;
    } cases[] = {{3725.5f, 1, 2, 5.5f}, {59.9f, 0, 0, 59.9f}, {7200.0f, 2, 0, 0.0f},
                 {0.0f, 0, 0, 0.0f},    {inf, 0, 0, inf},    {1e30f, 0, 0, 1e30f}};
    for (const auto& c : cases) {
        // Starting from -7 shows that each output is really written, even where the expected value
        // is 0.
        int h = -7, m = -7;
        float r = -7;
        sparse::split_seconds(c.seconds, &h, &m, &r);
        EXPECT_EQ(h, c.hours) << c.seconds;
        EXPECT_EQ(m, c.minutes) << c.seconds;
        EXPECT_EQ(r, c.rest) << c.seconds;
    }
    int h = -7, m = -7;
    float r = 0;
    // NaN is tested apart from the table because it does not compare equal to itself, so the
    // equality check on the rest would fail.
    sparse::split_seconds(std::nanf(""), &h, &m, &r);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(m, 0);
    EXPECT_TRUE(std::isnan(r));
}

TEST(SmallUtilities, QuicksortKeepsCompanions) {
    int keys3[] = {3, 1, 2};
    float comp3[] = {0.3f, 0.1f, 0.2f};
    sparse::quicksort_with_companion(keys3, comp3, 3);
    EXPECT_EQ(std::vector<int>(keys3, keys3 + 3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(std::vector<float>(comp3, comp3 + 3), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    int one = 5;
    float one_c = 1;
    // One element and no elements are the smallest inputs; with a length of 0 the null pointers
    // must not be read.
    sparse::quicksort_with_companion(&one, &one_c, 1);
    sparse::quicksort_with_companion(nullptr, nullptr, 0);
    EXPECT_EQ(one, 5);

    std::mt19937 rng(5);
    for (int n : {2, 7, 100, 5000}) {
        // A range of 3 forces long runs of equal keys, while a range of a million leaves few or
        // none.
        for (int range : {3, 1000000}) {
            std::vector<int> keys(n);
            std::vector<float> comp(n);
            for (int i = 0; i < n; ++i) {
                keys[i] = int(rng() % range);
                comp[i] = float(keys[i]) * 0.5f + 0.25f;  // tied to its key
            }
            std::vector<int> expected = keys;
            std::sort(expected.begin(), expected.end());
            sparse::quicksort_with_companion(keys.data(), comp.data(), n);
            EXPECT_EQ(keys, expected);
            // The companion is computed from its key, for example 2 gives 1.25, so equal keys have
            // equal companions. The check finds a separated pair without asking for a stable sort.
            for (int i = 0; i < n; ++i) EXPECT_EQ(comp[i], float(keys[i]) * 0.5f + 0.25f);
        }
    }
    // Sorted and all-equal input: the stack stays small.
    std::vector<int> same(3000, 4), sorted(3000);
    std::vector<float> c(3000, 1.0f);
    for (int i = 0; i < 3000; ++i) sorted[i] = i;
    // Both calls share c, which works because its values are all 1 and stay so in whatever order
    // they are moved.
    sparse::quicksort_with_companion(same.data(), c.data(), 3000);
    sparse::quicksort_with_companion(sorted.data(), c.data(), 3000);
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
}

}  // namespace
