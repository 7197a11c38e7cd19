/*
 * Stores a double matrix as raw bytes in a fixed-name file and reads it back, and rebuilds a cover
 * tree from a stream of raw node records. The matrix carries no size, so the reader must be given
 * the dimensions the writer used. The tree reader keeps unfinished nodes on a stack and hands each
 * completed subtree to its parent. Failures are thrown, after the rows or subtrees gathered so far
 * have been freed.
 */
#include "gateway/raw_files.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace sparse {

namespace {

const char* const matrix_file_name = "matrix.txt";

struct file_closer {
    std::FILE* file;
    ~file_closer() {
        if (file != nullptr) std::fclose(file);
    }
};

// Must run before the counts are cast to std::size_t, where a negative value would become a huge
// one. Zero passes.
void check_matrix_size(int n_rows, int n_cols) {
    if (n_rows < 0 || n_cols < 0) throw raw_file_error("matrix.txt: negative matrix size");
}

}  // namespace

void write_matrix_file(double** rows, int n_rows, int n_cols) {
    check_matrix_size(n_rows, n_cols);
    file_closer out{std::fopen(matrix_file_name, "wb")};
    if (out.file == nullptr) throw raw_file_error("matrix.txt: cannot be created");
    const std::size_t n = static_cast<std::size_t>(n_cols);
    for (int i = 0; i < n_rows; ++i)
        if (std::fwrite(rows[i], sizeof(double), n, out.file) != n)
            throw raw_file_error("matrix.txt: write failed");
    // Buffered data may reach the disk only at fclose, so its result is checked here. Clearing
    // out.file first keeps the destructor from closing the file a second time.
    std::FILE* file = out.file;
    out.file = nullptr;
    if (std::fclose(file) != 0) throw raw_file_error("matrix.txt: write failed");
}

void free_matrix_rows(double** rows, int n_rows) {
    if (rows == nullptr) return;
    for (int i = 0; i < n_rows; ++i) std::free(rows[i]);
    std::free(rows);
}

double** read_matrix_file(int n_rows, int n_cols) {
    check_matrix_size(n_rows, n_cols);
    // One slot at least, so that an empty table is not a null pointer.
    double** rows = static_cast<double**>(std::calloc(n_rows > 0 ? n_rows : 1, sizeof(double*)));
    if (rows == nullptr) throw std::bad_alloc();
    if (n_rows == 0) return rows;
    file_closer in{std::fopen(matrix_file_name, "rb")};
    const std::size_t n = static_cast<std::size_t>(n_cols);
    try {
        if (in.file == nullptr) throw raw_file_error("matrix.txt: cannot be opened");
        for (int i = 0; i < n_rows; ++i) {
            // With zero columns one byte is still requested, so a null result can only mean that
            // memory ran out.
            rows[i] = static_cast<double*>(std::malloc(n > 0 ? n * sizeof(double) : 1));
            if (rows[i] == nullptr) throw std::bad_alloc();
            if (std::fread(rows[i], sizeof(double), n, in.file) != n)
                throw raw_file_error("matrix.txt: holds fewer values than asked for");
        }
    } catch (...) {
        free_matrix_rows(rows, n_rows);  // unfilled slots are null
        throw;
    }
    return rows;
}

namespace {

constexpr std::size_t record_size = sizeof(cover_tree_node);

// A node whose children are being read: the node, the children read so far
// (each a whole subtree) and how many are still to come.
struct open_node {
    cover_tree_node node;
    grow_array<cover_tree_node> children;
    std::int32_t remaining;
};

// Resetting the array at the end leaves no pointer to the freed items.
void free_children(grow_array<cover_tree_node>& children) {
    for (std::int32_t i = 0; i < children.index; ++i) free_cover_tree(children.items[i]);
    std::free(children.items);
    children = grow_array<cover_tree_node>();
}

// Reads one record; the pointer fields are dropped.
cover_tree_node read_record(std::FILE* stream, const point_array& points) {
    unsigned char bytes[record_size];
    if (std::fread(bytes, 1, record_size, stream) != record_size)
        throw raw_file_error("tree-node file: the stream ends inside the tree");
    cover_tree_node n;
    std::memcpy(&n, bytes, record_size);
    // The stored address belongs to the writing process; nulling it keeps it from being followed
    // or freed.
    n.children = nullptr;
    // The range check must precede the lookup below: index 1 selects points[0], and index 0 would
    // wrap around as unsigned.
    if (n.index < 1 || n.index > points.index)
        throw raw_file_error("tree-node file: point number " + std::to_string(n.index) +
                             " outside 1.." + std::to_string(points.index));
    n.pt = *points[static_cast<std::uint32_t>(n.index - 1)];
    if (n.scale == leaf_scale) n.child_count = 0;  // no child records follow
    return n;
}

}  // namespace

cover_tree_node read_tree_node(std::FILE* stream, point_array points) {
    static_assert(sizeof(cover_tree_node) == 32 || sizeof(void*) != 8, "64-bit record");
    if (stream == nullptr) throw raw_file_error("tree-node file: no open stream");

    cover_tree_node root = read_record(stream, points);
    if (root.child_count == 0) return root;

    // Preorder with an explicit stack, so a deep file cannot exhaust the
    // call stack here.
    std::vector<open_node> open;
    try {
        open.push_back(open_node{root, {}, root.child_count});
        // Example: a root with 2 children, leaf A and node B, where B has one leaf C. A goes
        // straight into the root's list, B is opened, C joins B, B closes into the root, then the
        // root closes and is returned.
        for (;;) {
            open_node& top = open.back();
            if (top.remaining == 0) {
                cover_tree_node done = top.node;
                set_capacity(top.children, top.children.index);
                done.children = top.children.items;
                // The items now belong to done, so the open node gives them up before it is
                // popped. From pop_back on, top is dangling and must not be used.
                top.children = grow_array<cover_tree_node>();
                open.pop_back();
                if (open.empty()) return done;
                try {
                    push(open.back().children, done);
                } catch (...) {
                    free_cover_tree(done);  // held by no open node yet
                    throw;
                }
                continue;
            }
            // Counted when the child's record is read, not when its subtree is complete, so a
            // parent may stand at 0 while its last child is still open above it.
            --top.remaining;
            const cover_tree_node child = read_record(stream, points);
            if (child.child_count == 0) {
                push(top.children, child);
            } else {
                if (static_cast<int>(open.size()) >= max_tree_file_depth)
                    throw raw_file_error("tree-node file: the tree nests too deep");
                open.push_back(open_node{child, {}, child.child_count});
            }
        }
    } catch (...) {
        // Each open node owns just its finished children; an unfinished child is a separate stack
        // entry, so nothing is freed twice.
        for (open_node& o : open) free_children(o.children);
        throw;
    }
}

}  // namespace sparse
