// The seventh edition's tree distance: the Euclidean distance of raw values
// from p to sign * q, with an early stop once a bound is passed.
#pragma once

#include <cmath>

namespace seventh {

// Distance from p to sign * q over n floats (sign +1 or -1). The squares are
// summed in pairs from the first element, each product rounded to float; after
// every complete block of 128 floats the walk stops and returns the partial
// distance when it already exceeds `bound`, so a stopped walk always returns
// more than the bound (callers only ever reject it). Walks shorter than 128
// floats, and the rest after the last full block, run to the end. An odd n
// adds its last square after the pairs; even lengths are unaffected.
// Caveat: bound * bound overflows to infinity from about 1.8e19 on, and then
// the walk never stops early; NaN input gives NaN.
inline float signed_distance(const float* p, const float* q, int n, float bound, int sign) {
    const float s = static_cast<float>(sign);
    const float limit = bound * bound;
    float sum = 0.0f;
    int i = 0;
    for (const int blocked = n / 128 * 128; i < blocked;) {
        for (const int end = i + 128; i < end; i += 2) {
            const float a = p[i] - s * q[i];
            const float b = p[i + 1] - s * q[i + 1];
            sum = (sum + a * a) + b * b;
        }
        // sqrtf of a sum just above bound * bound can round to the bound
        // itself, which would pass the callers' <= tests: stop only when the
        // partial distance is beyond the bound.
        if (sum > limit) {
            const float partial = std::sqrt(sum);
            if (partial > bound) return partial;
        }
    }
    for (; i + 1 < n; i += 2) {
        const float a = p[i] - s * q[i];
        const float b = p[i + 1] - s * q[i + 1];
        sum = (sum + a * a) + b * b;
    }
    if (i < n) {
        const float a = p[i] - s * q[i];
        sum = sum + a * a;
    }
    return std::sqrt(sum);
}

}  // namespace seventh
