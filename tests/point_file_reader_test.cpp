// Tests of the growable array and of the point-file reader.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gateway/point_file_reader.hpp"
#include "index/grow_array.hpp"
#include "index/point_dim.hpp"

// The failed-growth test asks for more memory than any machine has; under
// AddressSanitizer that must come back as a null pointer, as it does from
// the plain runtime, instead of ending the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using sparse::grow_array;
using sparse::point_array;
using sparse::point_file_error;
using Rows = std::vector<std::vector<float>>;

// Copies the rows out and releases the array.
Rows take_rows(point_array& parsed) {
    Rows rows;
    // `index` is the number of rows held, while `dim` is the padded length shared by them all, so
    // the copies include the zero padding. With `dim` 0 the range is empty and the row comes out
    // as an empty vector.
    for (std::int32_t i = 0; i < parsed.index; ++i)
        rows.emplace_back(*parsed[i], *parsed[i] + parsed.dim);
    // The copies must be complete before this, since it releases the rows they are read from.
    sparse::free_point_rows(parsed);
    return rows;
}

// Parses text held in memory through the stream reader, with no file on disk. `point_dim` is not
// reset here, so a length fixed by an earlier read still applies.
point_array read_text(const std::string& text) {
    // `fmemopen` takes a writable buffer and reads from it in place, so the text is copied and the
    // copy has to outlive the stream.
    std::vector<char> bytes(text.begin(), text.end());
    std::FILE* file = fmemopen(bytes.data(), bytes.size(), "r");
    if (file == nullptr) throw std::runtime_error("fmemopen failed");
    try {
        point_array parsed = sparse::read_point_stream(file, "memory");
        std::fclose(file);
        return parsed;
    } catch (...) {
        // The stream belongs to this function, not to the reader, so it is closed on the throwing
        // path as well before the error goes on.
        std::fclose(file);
        throw;
    }
}

// Expected rows as the reader stores them, rounded up to a multiple of 8: 3 values give (3 + 7) /
// 8 * 8 = 8, 9 give 16, and an empty row stays at 0.
Rows padded(std::vector<std::vector<float>> rows) {
    for (auto& row : rows) row.resize((row.size() + 7) / 8 * 8, 0.0f);
    return rows;
}

// Every test starts and ends with point_dim at its load-time value.
class PointFileReader : public testing::Test {
protected:
    void SetUp() override {
        sparse::reset_point_dim();
        // `mkdtemp` overwrites the X's with the name it chose, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/point_file_reader_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // `rmdir` removes only an empty directory, so the files go first.
        for (const std::string& path : written_) std::remove(path.c_str());
        rmdir(dir_.c_str());
        sparse::reset_point_dim();
    }
    // Binary mode keeps "\r\n" as written. The temporary stream is closed at the end of its
    // statement, so the text is on disk before the path is returned.
    std::string write_file(const std::string& text) {
        std::string path = dir_ + "/points" + std::to_string(written_.size()) + ".txt";
        std::ofstream(path, std::ios::binary) << text;
        written_.push_back(path);
        return path;
    }
    std::string dir_;
    // Paths to delete in `TearDown`; its size also numbers the next file, which keeps names
    // distinct within a test.
    std::vector<std::string> written_;
};

TEST_F(PointFileReader, ReadsLinesIntoZeroPaddedRows) {
    struct Case {
        const char* name;
        std::string text;
        Rows rows;
        int dim;
    };
    // The texts pin the number grammar. In "1,-2.5e1;x3" the comma, semicolon and letter separate,
    // and -2.5e1 reads as -25. In "- 7 -" the first '-' has no digits and yields the starting
    // value 0, the last one yields 7 again.
    const std::vector<Case> cases = {
        {"three values pad to 8", "1 2 3\n", padded({{1, 2, 3}}), 8},
        {"eight values get no padding", "1 2 3 4 5 6 7 8\n", {{1, 2, 3, 4, 5, 6, 7, 8}}, 8},
        {"nine values pad to 16", "1 2 3 4 5 6 7 8 9\n", padded({{1, 2, 3, 4, 5, 6, 7, 8, 9}}), 16},
        {"any non-number separates", "1,-2.5e1;x3\n", padded({{1, -25, 3}}), 8},
        {"'.' and '+' before digits are skipped", ".5 +4\n", padded({{5, 4}}), 8},
        {"lone '-' repeats the last value, 0 at first", "- 7 -\n", padded({{0, 7, 7}}), 8},
        {"'-' before a letter", "2 -x5\n", padded({{2, 2, 5}}), 8},
        {"last value carries to the next line", "4\n-\n", padded({{4}, {4}}), 8},
        {"CRLF line ends", "1 2\r\n3 4\r\n", padded({{1, 2}, {3, 4}}), 8},
        {"last line without newline", "1 2\n3 4", padded({{1, 2}, {3, 4}}), 8},
        {"only blank lines give empty rows", "\n\n", {{}, {}}, 0},
        {"empty file", "", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the length from the case before would still be in force, and the nine-value
        // case, which pads to 16, would be refused after rows of 8.
        sparse::reset_point_dim();
        point_array parsed = read_text(c.text);
        EXPECT_EQ(parsed.dim, c.dim);
        EXPECT_EQ(sparse::point_dim, c.dim);
        // Holds for rows of length 0 too: a blank line still gets a row pointer that is not null.
        for (std::int32_t i = 0; i < parsed.index; ++i) EXPECT_NE(*parsed[i], nullptr);
        EXPECT_EQ(take_rows(parsed), c.rows);
    }
}

TEST_F(PointFileReader, RejectsUnreadableFilesAndDifferingLengths) {
    const std::string bail = "Can't handle vectors of differing length, bailing\n";
    const std::string mismatch = "point file \"{path}\", line ";
    struct Case {
        const char* name;
        std::vector<std::string> earlier_files;  // read successfully first
        std::string text;
        std::string path;  // when set, read this path instead of a file holding text
        std::string message;  // {path} stands for the path read
        std::string printed;
        int point_dim_after;
    };
    // `point_dim_after` shows that a refused line leaves the length as it was: 8 when the first
    // line had one value, 0 when it was blank, since a blank first line fixes the length at 0 for
    // the lines after it. The directory case gets past opening and fails on the first read, hence
    // its different message.
    const std::vector<Case> cases = {
        {"missing file", {}, "", "/nonexistent/points.txt",
         "cannot open point file \"{path}\": No such file or directory", "", 0},
        {"a directory", {}, "", dir_, "error reading point file \"{path}\": Is a directory", "", 0},
        {"8 then 16 values", {}, "1\n1 2 3 4 5 6 7 8 9\n", "",
         mismatch + "2: vector of 16 values (after padding to a multiple of 8) where 8 were expected",
         bail, 8},
        {"blank line after vectors", {}, "1 2\n3\n\n", "",
         mismatch + "3: vector of 0 values (after padding to a multiple of 8) where 8 were expected",
         bail, 8},
        {"empty first line, then a vector", {}, "\n1 2\n", "",
         mismatch + "2: vector of 8 values (after padding to a multiple of 8) where 0 were expected",
         bail, 0},
        {"length fixed by an earlier read", {"1 2 3 4 5 6 7 8 9\n"}, "1 2\n", "",
         mismatch + "1: vector of 8 values (after padding to a multiple of 8) where 16 were expected",
         bail, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sparse::reset_point_dim();
        for (const std::string& earlier : c.earlier_files) {
            // Read after the reset and with no further one, so its nine values fix the length at
            // 16 for the read under test.
            point_array parsed = sparse::read_point_file(write_file(earlier).c_str());
            sparse::free_point_rows(parsed);
        }
        const std::string path = c.path.empty() ? write_file(c.text) : c.path;
        std::string expected = c.message;
        // Replaces the six characters of "{path}". Every message in the table needs the
        // placeholder, because `replace` throws when `find` returns `npos`.
        expected.replace(expected.find("{path}"), 6, path);

        testing::internal::CaptureStdout();
        // Stays in place if the read succeeds, so a missing exception shows up as a wrong message.
        std::string message = "(no error)";
        try {
            point_array parsed = sparse::read_point_file(path.c_str());
            sparse::free_point_rows(parsed);
        } catch (const point_file_error& e) {
            message = e.what();
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(message, expected);
        EXPECT_EQ(sparse::point_dim, c.point_dim_after);
    }
}

// A line is refused once its values pass the longest multiple of 8 within the
// bound (padding would take it beyond), at the line where that happens.
TEST_F(PointFileReader, RowLengthBoundRefusesLongLinesWithTheirNumber) {
    const std::string sixteen = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16";
    struct Case {
        std::int32_t bound;
        std::string text;
        std::string message;  // empty: the file reads
    };
    // The limit is the bound rounded down to a multiple of 8. Bound 23 allows 16 values, since a
    // 17th would pad the row to 24; bound 24 takes those same 17. Bound 7 allows none, yet a blank
    // line still passes.
    const std::vector<Case> cases = {
        {16, sixteen + "\n" + sixteen + "\n", ""},
        {16, sixteen + "\n" + sixteen + " 17\n", "line 2: more than 16 values on one line"},
        {23, sixteen + " 17\n", "line 1: more than 16 values on one line"},
        {24, sixteen + " 17\n", ""},
        {7, "\n", ""},
        {7, "1\n", "line 1: more than 0 values on one line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sparse::reset_point_dim();
        const std::string path = write_file(c.text);
        std::string message;
        try {
            point_array parsed = sparse::read_point_file(path.c_str(), sparse::print_to_stdout, c.bound);
            sparse::free_point_rows(parsed);
        } catch (const point_file_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message.empty() ? "" : "point file \"" + path + "\", " + c.message);
    }
}

TEST_F(PointFileReader, LengthPersistsAcrossCallsButLastValueDoesNot) {
    point_array first = sparse::read_point_file(write_file("9 8\n").c_str());
    EXPECT_EQ(take_rows(first), padded({{9, 8}}));

    // No reset in between: the row is padded to the 8 fixed by the first file, but the lone '-'
    // gives 0 and not that file's last value, 8.
    point_array second = read_text("-\n");
    EXPECT_EQ(second.dim, 8);
    EXPECT_EQ(take_rows(second), padded({{0}}));

    // An empty file reads nothing and reports the length already in force.
    point_array empty = read_text("");
    EXPECT_EQ(empty.index, 0);
    EXPECT_EQ(empty.dim, 8);
    sparse::free_point_rows(empty);
}

// The count includes ".", ".." and the descriptor `opendir` itself holds, so it has meaning only
// when compared with another count from here.
int open_descriptor_count() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

TEST_F(PointFileReader, ClosesTheFileOnSuccessAndOnFailure) {
    const std::string good = write_file("1 2\n3 4\n");
    // The second line pads to 16 against 8, so the reader throws partway through an open file.
    const std::string bad = write_file("1 2\n1 2 3 4 5 6 7 8 9\n");
    const int before = open_descriptor_count();

    point_array parsed = sparse::read_point_file(good.c_str());
    sparse::free_point_rows(parsed);
    testing::internal::CaptureStdout();
    EXPECT_THROW(sparse::read_point_file(bad.c_str()), point_file_error);
    // Ends the capture before the second count, so that descriptors used for capturing do not
    // enter it; the text itself is dropped.
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(open_descriptor_count(), before);
}

TEST(GrowArray, PushGrowsToTwicePlusThreeAndKeepsValues) {
    grow_array<int> array;
    EXPECT_EQ(array.dim, 0);
    std::vector<std::int32_t> capacities;
    for (int v = 0; v < 10; ++v) {
        const std::int32_t before = array.capacity;
        sparse::push(array, v * v);
        if (array.capacity != before) capacities.push_back(array.capacity);
    }
    // Growth happens on the pushes that find the array full, at 0, 3 and 9 items: 2*0+3 = 3, 2*3+3
    // = 9, 2*9+3 = 21.
    EXPECT_EQ(capacities, (std::vector<std::int32_t>{3, 9, 21}));
    ASSERT_EQ(array.index, 10);
    for (int v = 0; v < 10; ++v) EXPECT_EQ(*array[v], v * v);
    EXPECT_EQ(array.last(), 81);
    array.drop_last();
    EXPECT_EQ(array.last(), 64);

    // `drop_last` left 9 items in a capacity of 21; this trims the storage to exactly those 9, and
    // the last one must survive the move.
    sparse::set_capacity(array, array.index);
    EXPECT_EQ(array.capacity, 9);
    EXPECT_EQ(*array[8], 64);
    std::free(array.items);
}

TEST(GrowArray, PopHandsOverTheLastArrayOrAFreshOne) {
    grow_array<grow_array<float>> spares;
    // Popping from an empty array is allowed and gives an array with no storage, ready to be
    // pushed to.
    const grow_array<float> fresh = sparse::pop(spares);
    EXPECT_EQ(fresh.index, 0);
    EXPECT_EQ(fresh.capacity, 0);
    EXPECT_EQ(fresh.items, nullptr);

    grow_array<float> used;
    sparse::push(used, 1.5f);
    // The push copies the array's header, not its floats, so `used` and the stored element share
    // one block.
    sparse::push(spares, used);
    const grow_array<float> taken = sparse::pop(spares);
    EXPECT_EQ(spares.index, 0);
    EXPECT_EQ(taken.items, used.items);
    EXPECT_EQ(taken.index, 1);
    std::free(spares.items);
    // `taken.items` and `used.items` are the same block, so it is freed once, through `taken`.
    std::free(taken.items);
}

TEST(GrowArray, FailedGrowthThrowsAndKeepsTheOldStorage) {
    struct big { char bytes[1 << 20]; };
    grow_array<big> array;
    // Comes from `malloc` so that the growth under test may hand it to the allocator. One byte is
    // enough, as no element is ever read or written.
    void* block = std::malloc(1);
    array.items = static_cast<big*>(block);
    // Index equal to capacity forces the push to grow. The new count, 2 * 2^28 + 3, still fits in
    // 32 bits, so it is the allocation that fails and not the arithmetic.
    array.index = array.capacity = 1 << 28;  // growing would need 512 TiB
    EXPECT_THROW(sparse::push(array, big{}), std::bad_alloc);
    // The failed push must leave pointer, capacity and index untouched, so the owner can still use
    // the old block and free it, as happens below.
    EXPECT_EQ(array.items, block);
    EXPECT_EQ(array.capacity, 1 << 28);
    EXPECT_EQ(array.index, 1 << 28);
    std::free(block);
}

}  // namespace
