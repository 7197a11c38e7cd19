// The results text file of a model run, shared by every edition's model:
//
//     solver_type NAME
//     alpha_matrix_rows N
//     alpha_matrix_cols M
//     i a:v a:v ... -1:0.0000000000000000 \n      (one line per signal row)
//
// with every value printed "%.16f" from its double value. A template over the
// node type (an int32 `index` and a float or double `value`).
#pragma once

#include <cstdio>

namespace sparse {

// Writes the file at `path` from rows[0..n_rows-1], each ended by index -1; a
// null solver name prints as empty. Returns whether the file was opened,
// written completely and closed; on false nothing is printed, and a file
// that was opened may hold only part of the rows.
template <class Node>
bool write_code_rows_file(const char* path, const char* solver_name, int n_rows, int n_atoms,
                          const Node* const* rows) {
    std::FILE* file = std::fopen(path, "w");
    if (file == nullptr) return false;
    std::fprintf(file, "solver_type %s\n", solver_name != nullptr ? solver_name : "");
    std::fprintf(file, "alpha_matrix_rows %d\n", n_rows);
    std::fprintf(file, "alpha_matrix_cols %d\n", n_atoms);
    // The error indicator stays set once a write fails, so the rows stop at
    // the first failure rather than going on into a full disk.
    for (int i = 0; i < n_rows && !std::ferror(file); ++i) {
        std::fprintf(file, "%d ", i);
        for (const Node* node = rows[i]; node->index != -1; ++node)
            std::fprintf(file, "%d:%.16f ", node->index, static_cast<double>(node->value));
        std::fprintf(file, "%d:%.16f ", -1, 0.0);
        std::fprintf(file, "\n");
    }
    const bool written = !std::ferror(file);
    // fclose flushes the buffer, so a full device often fails only here.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

}  // namespace sparse
