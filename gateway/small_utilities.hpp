// Two small free routines: splitting a duration, and an in-place quicksort
// of int keys that carries a float companion array along.
#pragma once

namespace sparse {

// Splits seconds into whole hours, whole minutes and the rest, in float
// (each whole part is the floor plus 0.01, truncated). A duration that is not
// finite, or whose hours or minutes would not fit an int, is returned whole in
// rest with 0 hours and 0 minutes.
void split_seconds(float seconds, int* hours, int* minutes, float* rest);

// Sorts keys[0..n) ascending in place; companion[i] stays paired with
// keys[i]. No recursion: a fixed stack of 300 ranges, the shorter part of each
// split first, so the depth stays within log2(n) + 1. Equal keys keep no
// particular order, and many equal keys make it quadratic. n <= 1 does nothing.
void quicksort_with_companion(int* keys, float* companion, int n);

}  // namespace sparse
