// The node types of codes and selection heaps, which the index layer's
// routines and the engine share.
#pragma once

#include <cstdint>

namespace sparse {

// One nonzero of a sparse code: a 0-based atom number and its coefficient.
// A code is an array of nodes ended by a node whose index is -1; the
// terminator's value carries no meaning.
struct feature_node {
    std::int32_t index;
    float value;
};

// One slot of a top-K selection heap: the candidate's number and its signed
// score; the heap orders slots by the score's magnitude.
struct heap_entry {
    std::int32_t index;
    double value;
};

}  // namespace sparse
