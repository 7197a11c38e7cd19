// Plain value types and helpers shared by the engine, the gateways and every
// edition; the node types are index/node_types.hpp's.
#pragma once

#include <cmath>
#include <cstdint>

#include "index/node_types.hpp"

namespace sparse {

// The parameter block of one plug-in call. The gateway fills it once; every
// model of the call reads it through a pointer, and a few solvers write C and
// e_inner back, so later runs of the same call see what earlier ones wrote.
struct solver_parameter {
    std::int32_t solver_type;
    std::int32_t K;
    std::int32_t n_iter;
    std::int32_t n_group;
    double e;
    double C;
    double lambda;
    double reserved;  // the road sets 0; nothing reads it
    double e_inner;
    double e_outer;
    double spare_ratio;  // the road sets 0.7; nothing reads it
};

// The engine's min/max helpers. When neither argument wins (a tie, or a NaN
// among the floating types) the second argument is returned, so a NaN in the
// first argument never wins.
inline int max_int(int a, int b) { return a > b ? a : b; }
inline int min_int(int a, int b) { return a < b ? a : b; }
inline double max_double(double a, double b) { return a > b ? a : b; }
inline double min_double(double a, double b) { return a < b ? a : b; }
inline float min_float(float a, float b) { return a < b ? a : b; }
inline float max_float(float a, float b) { return a > b ? a : b; }

// Refit guards. A residual norm that can carry an iteration on: 0 is an
// exact fit (the next direction would be 0 and its step 0/0), Inf or NaN
// would spread into x through the step length.
inline bool is_positive_finite(float v) { return v > 0.0f && std::isfinite(v); }
// A curvature <s, A s> that can divide a step length without making it
// infinite or NaN.
inline bool is_usable_divisor(double v) { return v != 0.0 && std::isfinite(v); }

// True when none of the n floats of v is Inf or NaN (true for n <= 0).
inline bool all_finite(const float* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// True when every value of the code (nodes up to the index -1) is finite.
inline bool code_is_finite(const feature_node* code) {
    for (; code->index != -1; ++code)
        if (!std::isfinite(code->value)) return false;
    return true;
}

}  // namespace sparse
