// The sparse text-file reader: accepted and malformed lines, the layout of
// the table, long lines, numbered series, the double-valued variant and the
// sort of a row.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "engine/types.hpp"
#include "gateway/sparse_file_reader.hpp"

namespace {

using sparse::feature_node;

// A node as the first edition stores it.
struct double_node {
    std::int32_t index;
    double value;
};

using Row = std::vector<std::pair<int, double>>;

// Takes ownership of what the reader allocated. The nodes of all rows share one block that starts
// at table[0], so two frees release everything, and table[0] has to be read before the table goes.
// This happens for a count of 0 too, so even an empty file needs a table with a first slot.
template <class Node>
std::vector<Row> take_rows(Node** table, int count) {
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i) {
        Row row;
        for (const Node* n = table[i]; n->index != -1; ++n) row.emplace_back(n->index, n->value);
        rows.push_back(row);
    }
    std::free(table[0]);
    std::free(table);
    return rows;
}

// Presents a string as a stream. fmemopen reads from the caller's buffer, so bytes must live as
// long as file; the destructor closes the stream before the members are destroyed.
struct memory_file {
    explicit memory_file(const std::string& text) : bytes(text.begin(), text.end()) {
        file = fmemopen(bytes.data(), bytes.size(), "r");
    }
    ~memory_file() {
        if (file != nullptr) std::fclose(file);
    }
    std::vector<char> bytes;
    std::FILE* file;
};

// Status and rows of reading text as a file of float nodes.
template <class Node = feature_node>
std::pair<int, std::vector<Row>> read_text(const std::string& text) {
    if (text.empty()) {
        // fmemopen refuses an empty buffer; use a real empty file.
        char path[] = "/tmp/sparse_reader_XXXXXX";
        // mkstemp replaces the X characters in path and creates the file. Its descriptor is closed
        // at once because the reader opens the file by name, which also puts read_sparse_file
        // under test.
        const int fd = mkstemp(path);
        close(fd);
        Node** table = nullptr;
        int count = -1;
        const int status = sparse::read_sparse_file(path, &table, &count);
        std::remove(path);
        if (status != 0) return {status, {}};
        return {0, take_rows(table, count)};
    }
    memory_file f(text);
    // Starts from a non-null pointer and a count of -1, so that a failed read is seen to reset
    // both to null and 0 instead of just leaving them alone.
    Node** table = reinterpret_cast<Node**>(1);
    int count = -1;
    const int status = sparse::read_sparse_stream(f.file, &table, &count);
    if (status != 0) {
        EXPECT_EQ(table, nullptr);
        EXPECT_EQ(count, 0);
        return {status, {}};
    }
    return {0, take_rows(table, count)};
}

// One malformed line fails the whole read, good lines before it included. The leading label must
// be a number but is not kept, and the indices of a line must be at least 1 and strictly rising,
// so a repeated index is refused like a falling one.
TEST(SparseFileReader, LinesBecomeRowsOrFailTheRead) {
    struct line_case {
        const char* text;
        int status;
        std::vector<Row> rows;
    };
    // 1e39 is a valid double but lies above float's maximum of about 3.4e38, so a float node
    // stores infinity; 1e400 overflows the double itself and fails the line.
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<line_case> cases = {
        {"1 3:0.5 7:1.25\n", 0, {{{3, 0.5}, {7, 1.25}}}},
        {"1\n", 0, {{}}},
        {"\n", 1, {}},
        {"1 7:1 3:2\n", 1, {}},
        {"1 0:2\n", 1, {}},
        {"1 3:2 3:4\n", 1, {}},
        {"1 -2:2\n", 1, {}},
        {"1 3:0.5x\n", 1, {}},
        {"1 3x:0.5\n", 1, {}},
        {"1 :0.5\n", 0, {{}}},                   // leading colons are skipped: no pair
        {"1 3:\n", 1, {}},
        {"1 3:0.5\r\n", 0, {{{3, 0.5}}}},
        {"2.5 1:1\n-1 2:2\n", 0, {{{1, 1}}, {{2, 2}}}},
        {"x 1:1\n", 1, {}},
        {"1 2:1 9\n", 0, {{{2, 1}}}},              // a last token without a colon is dropped
        {"1\t2:1\t\t4:-3e2  \n", 0, {{{2, 1}, {4, -300}}}},
        {"1 3:0.5", 0, {{{3, 0.5}}}},              // no line end on the last line
        {"1 1:1\n\n", 1, {}},                      // an empty line is malformed
        {"1 2147483647:1\n", 0, {{{2147483647, 1}}}},
        {"1 2147483648:1\n", 1, {}},               // beyond the 32-bit index range
        {"1 4294967297:1\n", 1, {}},               // would wrap to 1
        {"1 99999999999999999999:1\n", 1, {}},     // strtol's own range error
        {"1 2:1e400\n", 1, {}},                    // double overflow
        {"1 2:1e39\n", 0, {{{2, inf}}}},           // a double beyond the float range
        {"", 0, {}},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto [status, rows] = read_text(c.text);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(rows, c.rows);
    }
}

TEST(SparseFileReader, RowsFollowEachOtherInOneBlock) {
    memory_file f("1 1:1 2:2\n1\n1 5:5\n");
    feature_node** table = nullptr;
    int count = 0;
    ASSERT_EQ(sparse::read_sparse_stream(f.file, &table, &count), 0);
    ASSERT_EQ(count, 3);
    // The first row takes 3 nodes, two pairs and a terminator; the second is a terminator alone,
    // so the third starts one node later. Callers that release only table[0] rely on this unbroken
    // layout.
    EXPECT_EQ(table[1], table[0] + 3);
    EXPECT_EQ(table[2], table[1] + 1);
    EXPECT_EQ(table[2][0].index, 5);
    EXPECT_EQ(table[2][1].index, -1);
    std::free(table[0]);
    std::free(table);
}

TEST(SparseFileReader, LongLinesAreReadWholeAndTheBufferKeepsItsSize) {
    std::string long_line = "1";
    for (int i = 1; long_line.size() < 5000; ++i) long_line += " " + std::to_string(i) + ":0.25";
    const std::string text = long_line + "\n1 2:2\n";
    memory_file f(text);
    // The buffer comes from malloc and is passed by address together with its size, since growing
    // may move it. Whatever pointer is left after the loop is the one to free.
    char* line = static_cast<char*>(std::malloc(1024));
    int size = 1024;
    std::vector<int> sizes;
    std::vector<std::string> lines;
    while (sparse::read_line(f.file, &line, &size) != nullptr) {
        sizes.push_back(size);
        lines.push_back(line);
    }
    std::free(line);
    // 1024 doubles to 2048, 4096 and 8192 before a line of just over 5000 characters fits. The
    // short second line reports 8192 as well: a grown buffer is reused, not shrunk.
    EXPECT_EQ(sizes, (std::vector<int>{8192, 8192}));
    EXPECT_EQ(lines, (std::vector<std::string>{long_line + "\n", "1 2:2\n"}));

    const auto [status, rows] = read_text(text);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_GT(rows[0].size(), 500u);
    EXPECT_EQ(rows[0].back().second, 0.25);
}

// Lines whose text (line end included or not) meets the buffer's sizes of
// 1024 and 2048 bytes: each line is read whole, the buffer always has room
// for its closing zero, and the row parses. The sanitizer build sees a
// write past the buffer.
TEST(SparseFileReader, LinesAtTheBufferSizesAreReadWhole) {
    // With a line end, 1022 characters make 1023 and the closing zero fills 1024 exactly, while
    // 1023 need one byte more and force growth. 2047 without a line end and 2048 do the same at
    // the next size.
    for (int length : {1022, 1023, 1024, 1025, 2047, 2048}) {
        for (bool line_end : {true, false}) {
            SCOPED_TRACE(::testing::Message() << length << " characters"
                                              << (line_end ? " and a line end" : ", last line"));
            std::string line = "1";
            // Stops about 20 characters short, which leaves room for the 8 characters of the last
            // pair, so the resize only ever lengthens the line. The padding turns 0.5 into
            // 0.5000..., the same value, and the indices stay far below 999, so they keep rising.
            for (int i = 1; line.size() + 20 < static_cast<std::size_t>(length); ++i)
                line += " " + std::to_string(i) + ":0.25";
            line += " 999:0.5";
            line.resize(static_cast<std::size_t>(length), '0');  // trailing zeros of the last value
            const std::string text = line_end ? line + "\n" : line;
            memory_file f(text);
            int size = 1024;
            char* buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
            ASSERT_NE(sparse::read_line(f.file, &buffer, &size), nullptr);
            EXPECT_EQ(std::string(buffer), text);
            EXPECT_LT(text.size(), static_cast<std::size_t>(size));
            EXPECT_EQ(sparse::read_line(f.file, &buffer, &size), nullptr);
            std::free(buffer);

            const auto [status, rows] = read_text(text);
            ASSERT_EQ(status, 0);
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].back(), (std::pair<int, double>{999, 0.5}));
            EXPECT_EQ(rows[0].front(), (std::pair<int, double>{1, 0.25}));
        }
    }
}

// 1e300 would become infinity in a float node, so its survival shows that the value is never
// narrowed on the way. The float reading of 0.1 is compared with 0.1f widened to double, which
// differs from the double 0.1.
TEST(SparseFileReader, DoubleNodesKeepTheDoubleValue) {
    const auto [status, rows] = read_text<double_node>("1 3:1e300 4:0.1\n");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(rows, (std::vector<Row>{{{3, 1e300}, {4, 0.1}}}));
    const auto [float_status, float_rows] = read_text("1 4:0.1\n");
    ASSERT_EQ(float_status, 0);
    EXPECT_EQ(float_rows[0][0].second, static_cast<double>(0.1f));
}

// Gives each test its own temporary folder with files named set1, set2 and so on. Files must be
// made through write, which records them: the folder can be removed only when it is empty.
class SparseFileSeries : public testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/sparse_series_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        base_ = std::string(dir) + "/set";
    }
    void TearDown() override {
        for (const std::string& p : written_) std::remove(p.c_str());
        // Cuts the 4 characters of "/set" off base_ to get the folder's name back; a different
        // suffix in SetUp needs a different length here.
        std::remove(base_.substr(0, base_.size() - 4).c_str());
    }
    void write(int number, const std::string& text) {
        const std::string path = base_ + std::to_string(number);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the reader opens the file.
        std::ofstream(path) << text;
        written_.push_back(path);
    }
    std::string base_;
    std::vector<std::string> written_;
};

TEST_F(SparseFileSeries, ReadsTheNumberedFilesInOrder) {
    write(1, "1 1:1\n");
    write(2, "");
    write(3, "1 2:2\n1 3:3\n");
    feature_node*** tables = nullptr;
    int count = -1;
    ASSERT_EQ(sparse::read_sparse_file_series(&tables, base_.c_str(), &count, 3), 0);
    // The count is overwritten by each file, so 2 is the number of rows in file 3, not the total
    // of 3. Table k belongs to file k + 1, and the empty second file still takes its place.
    EXPECT_EQ(count, 2);  // the last file's
    EXPECT_EQ(tables[0][0][0].index, 1);
    EXPECT_EQ(tables[2][0][0].index, 2);
    EXPECT_EQ(tables[2][1][0].index, 3);
    sparse::free_sparse_file_series(tables, 3);  // the empty file's block included
}

TEST_F(SparseFileSeries, StopsAtTheFirstFailureAndReleasesWhatItRead) {
    write(1, "1 1:1\n");
    // The index falls from 2 to 1, so the second file is malformed. The first has been read by
    // then, and since the caller gets a null pointer, only the reader can release it.
    write(2, "1 2:1 1:1\n");
    feature_node*** tables = reinterpret_cast<feature_node***>(1);
    int count = 0;
    EXPECT_EQ(sparse::read_sparse_file_series(&tables, base_.c_str(), &count, 3), 1);
    EXPECT_EQ(tables, nullptr);

    testing::internal::CaptureStderr();
    EXPECT_EQ(sparse::read_sparse_file_series(&tables, (base_ + "missing").c_str(), &count, 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "can't open input file " + base_ + "missing1\n");

    // 1023 characters and the digit 1 make a name of 1024, which is refused. The message names
    // file 1 although 12345 files are asked for, so the length is judged for each name in turn.
    const std::string long_base(1023, 'a');
    testing::internal::CaptureStderr();
    EXPECT_EQ(sparse::read_sparse_file_series(&tables, long_base.c_str(), &count, 12345), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "input file name too long: " + long_base + "1\n");
}

TEST(SparseFileReader, SortRowByIndexIsAnExchangeSort) {
    std::vector<feature_node> row = {{5, 1}, {2, 2}, {9, 3}, {2, 4}, {-1, 0}};
    feature_node* p = row.data();
    // The length of 4 leaves out the terminator; counting it would sort -1 to the front and make
    // the row look empty. Exchanging only for a strictly smaller index keeps 2:2 before 2:4 in
    // this row.
    sparse::sort_row_by_index(&p, 4);
    const std::vector<std::pair<int, float>> expected = {{2, 2}, {2, 4}, {5, 1}, {9, 3}, {-1, 0}};
    for (std::size_t i = 0; i < row.size(); ++i) {
        EXPECT_EQ(row[i].index, expected[i].first);
        EXPECT_EQ(row[i].value, expected[i].second);
    }
}

}  // namespace
