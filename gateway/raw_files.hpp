// Two raw formats that hold in-memory data as it lies in memory.
//
// "matrix.txt" (in the current directory): n_rows x n_cols little-endian
// doubles, row 0 first, no header; reader and writer are both told the size.
//
// The tree-node file: cover_tree_node records (32 bytes on LP64) in
// preorder; a record of scale leaf_scale ends its branch, whatever its child
// count says. The pointer fields are the writing process's addresses and are
// never used: a node's point is found again by its 1-based index.
#pragma once

#include <cstdio>
#include <stdexcept>

#include "index/cover_tree.hpp"

namespace sparse {

// A raw file that cannot be opened, written or read in full, or a tree-node
// record that does not fit the point set it is read for.
struct raw_file_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Creates or truncates "matrix.txt" (binary mode) and writes each of the
// n_rows rows of n_cols doubles. Throws raw_file_error when it cannot.
void write_matrix_file(double** rows, int n_rows, int n_cols);

// Reads n_rows rows of n_cols doubles from "matrix.txt" into a new row table
// (malloc; release with free_matrix_rows). n_rows 0 gives an empty table and
// needs no file. Throws raw_file_error, having released everything, when the
// file cannot be opened or holds fewer values.
double** read_matrix_file(int n_rows, int n_cols);
void free_matrix_rows(double** rows, int n_rows);

// Reads one node and its whole subtree from stream and gives every node the
// point points[index - 1]. A leaf record gets no children (its count is set
// to 0). Throws raw_file_error, having released what it read, for an unopened
// stream, a stream that ends inside the tree, an index outside 1..points.index
// or a tree nested deeper than max_tree_file_depth. The caller frees the
// result with free_cover_tree.
constexpr int max_tree_file_depth = 1 << 15;
cover_tree_node read_tree_node(std::FILE* stream, point_array points);

}  // namespace sparse
