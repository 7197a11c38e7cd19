// The process-wide length of the points seen so far. It is 0 when the
// library is loaded, is fixed by the first vector read from a point file, and
// keeps its value across files and calls. Only the point-file reader
// (gateway/point_file_reader.cpp) reads and sets it; a cover tree keeps its
// own point length.
#pragma once

namespace sparse {

extern int point_dim;

// Puts point_dim back to its load-time value. For tests and fuzzing only.
void reset_point_dim();

}  // namespace sparse
