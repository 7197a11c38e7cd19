// Reader of point text files: one vector per line, each padded with zeros to
// a multiple of 8 values.
//
// A number starts at a digit or at '-' and is read with the runtime's "%f"
// conversion; every other character is skipped. The first vector ever read
// fixes sparse::point_dim; every later row, in this file or in any later one,
// must pad to the same length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "index/grow_array.hpp"

namespace sparse {

// A point file that cannot be read: it cannot be opened, fails while being
// read, or holds rows of differing padded length.
struct point_file_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Where the reader prints its one message ("Can't handle vectors of
// differing length, bailing\n"): the editions differ.
using reader_message_sink = void (*)(const char* text);

// Writes text to standard output and flushes it.
void print_to_stdout(const char* text);

// The longest padded row whose length still fits an int32 count.
constexpr std::int32_t max_point_row_length = std::numeric_limits<std::int32_t>::max() / 8 * 8;

// Opens path in text mode, reads it and closes it. The caller owns the rows
// and the row table of the result (release them with free_point_rows).
// A line whose padded length would exceed max_row_length is refused as soon as
// its values pass that bound, before any row of that length is sized.
// Throws point_file_error (or std::bad_alloc) after releasing everything the
// read allocated and closing the file.
point_array read_point_file(const char* path, reader_message_sink message = print_to_stdout,
                            std::int32_t max_row_length = max_point_row_length);

// Reads an already opened stream from its current position; the stream is
// left open. name_for_messages names the source in error texts.
point_array read_point_stream(std::FILE* file, const char* name_for_messages,
                              reader_message_sink message = print_to_stdout,
                              std::int32_t max_row_length = max_point_row_length);

}  // namespace sparse
