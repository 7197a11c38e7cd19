// The first edition's sparse-vector node: like the reference node, but its
// value is a double, so codes, training rows and projection weights keep
// double precision until they meet a float vector.
#pragma once

#include <cstdint>

namespace first {

// One nonzero: a 0-based index and its double coefficient. A sparse vector is
// an array of nodes ended by a node whose index is -1.
struct feature_node {
    std::int32_t index;
    double value;
};

}  // namespace first
