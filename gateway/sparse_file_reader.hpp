// Reader of sparse text files: one vector per line, "label index:value ...",
// indices 1-based and strictly ascending. Each line becomes one row of nodes
// ended by a node of index -1; the label is checked and dropped.
//
// The routines are templates over the node type: a struct with an int32
// `index` and a floating `value`. The value is stored as the double strtod
// gives, converted to the node's value type (a float node turns a double
// beyond the float range into an infinity).
//
// Memory layout of one file: a row table of row pointers (one per line, at
// least one slot) and one node block holding every row back to back; slot 0
// of the table always holds the block, even for a file without lines. Both
// come from malloc: release the block (table[0]) and then the table, or use
// free_sparse_file_series for a series.
#pragma once

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace sparse {

// Reads one whole line (line end included when there is one) into *line,
// doubling *max_line_len and growing the buffer while the line does not fit.
// Text after a zero byte in a line is not seen by the parser. Returns *line,
// or null when the stream is at its end. Throws std::bad_alloc when the
// buffer cannot grow.
char* read_line(std::FILE* stream, char** line, int* max_line_len);

namespace sparse_file_detail {

constexpr int initial_line_length = 1024;

struct free_deleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

template <class T>
T* allocate(std::size_t n) {
    T* p = static_cast<T*>(std::malloc((n > 0 ? n : 1) * sizeof(T)));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// strtok's splitting without its hidden state: skips leading separators,
// cuts the token at the next one and moves cursor past it. Null when no
// token is left.
char* next_token(char*& cursor, const char* separators);

// The reader's line buffer, grown by read_line.
struct line_buffer {
    int size = initial_line_length;
    char* text = allocate<char>(static_cast<std::size_t>(initial_line_length));
    line_buffer() = default;
    line_buffer(const line_buffer&) = delete;
    line_buffer& operator=(const line_buffer&) = delete;
    ~line_buffer() { std::free(text); }
    char* next(std::FILE* stream) { return read_line(stream, &text, &size); }
};

// Lines and nodes the parsing pass will need: the lines L and the tokens
// after the labels T (each line's count ends at a token that starts with a
// line end) give room for T + 2L nodes. False when the line count leaves the
// int range or a read fails.
bool count_lines_and_tokens(std::FILE* stream, line_buffer& line, int* lines,
                            std::size_t* nodes);

// The label: an integer at the start of its token. The index: a whole token
// that is an int32 above previous. The value: a double token followed by its
// end or by whitespace, without range error.
bool parse_label(char* token);
bool parse_index(char* token, long previous, std::int32_t* index);
bool parse_value(char* token, double* value);

}  // namespace sparse_file_detail

// Reads the stream from its start (it must be seekable) in two passes: one
// counts the lines and tokens, one parses into a table sized by that count.
// Returns 0 and hands over the table and its line count, or returns 1 with
// *rows null and *row_count 0 for a malformed line, a read error, or a stream
// that changed between the passes; nothing is printed and nothing leaks.
template <class Node>
int read_sparse_stream(std::FILE* stream, Node*** rows, int* row_count) {
    using namespace sparse_file_detail;
    *rows = nullptr;
    *row_count = 0;
    line_buffer line;
    int lines = 0;
    std::size_t capacity = 0;
    if (std::fseek(stream, 0, SEEK_SET) != 0) return 1;
    if (!count_lines_and_tokens(stream, line, &lines, &capacity)) return 1;
    if (std::fseek(stream, 0, SEEK_SET) != 0) return 1;

    malloc_ptr<Node*> table(allocate<Node*>(static_cast<std::size_t>(lines)));
    malloc_ptr<Node> block(allocate<Node>(capacity));
    Node* nodes = block.get();
    std::size_t used = 0;
    for (int i = 0; i < lines; ++i) {
        if (line.next(stream) == nullptr) return 1;  // the stream lost lines
        table.get()[i] = nodes + used;
        char* cursor = line.text;
        if (!parse_label(next_token(cursor, " \t"))) return 1;
        long previous = 0;
        for (;;) {
            char* index_token = next_token(cursor, ":");
            char* value_token = next_token(cursor, " \t");
            if (value_token == nullptr) break;
            // One slot stays free for the row's terminator.
            if (used + 1 >= capacity) return 1;  // the stream gained tokens
            std::int32_t index;
            double value;
            if (!parse_index(index_token, previous, &index)) return 1;
            if (!parse_value(value_token, &value)) return 1;
            previous = index;
            nodes[used].index = index;
            nodes[used].value = static_cast<decltype(nodes[used].value)>(value);
            ++used;
        }
        if (used >= capacity) return 1;
        nodes[used].index = -1;
        nodes[used].value = 0;
        ++used;
    }
    if (line.next(stream) != nullptr || std::ferror(stream)) return 1;  // the stream gained lines

    if (lines == 0) table.get()[0] = nodes;
    *rows = table.release();
    block.release();
    *row_count = lines;
    return 0;
}

// Opens path in text mode and reads it as read_sparse_stream does. A file
// that cannot be opened writes "can't open input file <path>" to the standard
// error stream and returns 1.
template <class Node>
int read_sparse_file(const char* path, Node*** rows, int* row_count) {
    *rows = nullptr;
    *row_count = 0;
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        std::fprintf(stderr, "can't open input file %s\n", path);
        return 1;
    }
    int status = 1;
    try {
        status = read_sparse_stream(file, rows, row_count);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    std::fclose(file);
    return status;
}

// Releases the n tables of a series (each table's node block, then the
// table), then the array of tables. A null array is ignored.
template <class Node>
void free_sparse_file_series(Node*** tables, int n) {
    if (tables == nullptr) return;
    for (int i = 0; i < n; ++i) {
        if (tables[i] == nullptr) continue;
        std::free(tables[i][0]);
        std::free(tables[i]);
    }
    std::free(tables);
}

// Reads the files <base_name>1 .. <base_name>n in that order, file i into
// (*tables)[i - 1]. *row_count ends as the line count of the last file.
// Returns 0, or the status of the first file that fails, after releasing the
// tables read so far (*tables is then null). A name that does not fit the
// 1024-byte name buffer fails with status 1 and a message on the standard
// error stream; so does a negative n.
template <class Node>
int read_sparse_file_series(Node**** tables, const char* base_name, int* row_count, int n) {
    *tables = nullptr;
    if (n < 0) {
        std::fprintf(stderr, "can't read a series of %d input files\n", n);
        return 1;
    }
    using sparse_file_detail::allocate;
    Node*** series = allocate<Node**>(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) series[i] = nullptr;
    for (int i = 1; i <= n; ++i) {
        char filename_extend[1024];
        const int length = std::snprintf(filename_extend, sizeof filename_extend, "%s%d",
                                         base_name, i);
        int status = 1;
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof filename_extend) {
            std::fprintf(stderr, "input file name too long: %s%d\n", base_name, i);
        } else {
            try {
                status = read_sparse_file(filename_extend, &series[i - 1], row_count);
            } catch (...) {
                free_sparse_file_series(series, n);
                throw;
            }
        }
        if (status != 0) {
            free_sparse_file_series(series, n);
            return status;
        }
    }
    *tables = series;
    return 0;
}

// Sorts the first n nodes of *row by ascending index with an exchange sort;
// the terminator is not among the n. Nodes of equal index are never swapped
// with each other directly.
template <class Node>
void sort_row_by_index(Node** row, int n) {
    Node* r = *row;
    for (int i = 0; i < n - 1; ++i)
        for (int j = i + 1; j < n; ++j)
            if (r[i].index > r[j].index) {
                const Node t = r[i];
                r[i] = r[j];
                r[j] = t;
            }
}

}  // namespace sparse
