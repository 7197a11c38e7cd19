// The seventh edition's three added kernels: one row or one running sum at a
// time, in element order, without the four lanes of the shared kernels.
#pragma once

#include <cmath>

namespace seventh {

// out[i] := a[i] for i < n; the same values as float_vector_ops::copy.
inline void copy_plain(float* out, const float* a, int n) {
    int i = 0;
    for (; n - i >= 4; i += 4) {
        out[i] = a[i];
        out[i + 1] = a[i + 1];
        out[i + 2] = a[i + 2];
        out[i + 3] = a[i + 3];
    }
    for (; i < n; ++i) out[i] = a[i];
}

// out[i] := <rows[i], x> over n floats for i < count, one row at a time: each
// group of four products is summed in order and added to the row's sum while
// more than four columns remain, then the rest one by one. The same floats as
// float_vector_ops::dot_rows bit for bit; count <= 0 writes nothing.
inline void dot_rows_plain(float* out, const float* const* rows, const float* x, int count,
                           int n) {
    for (int i = 0; i < count; ++i) {
        const float* r = rows[i];
        float sum = 0.0f;
        int j = 0;
        for (; n - j > 4; j += 4)
            sum = sum + (((r[j] * x[j] + r[j + 1] * x[j + 1]) + r[j + 2] * x[j + 2]) +
                         r[j + 3] * x[j + 3]);
        for (; j < n; ++j) sum = sum + r[j] * x[j];
        out[i] = sum;
    }
}

// Euclidean norm of n floats from one left-to-right float sum of squares.
// From nine values on it can differ in the last bits from
// float_vector_ops::norm2, which adds four lanes.
inline float norm2_plain(const float* a, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum = sum + a[i] * a[i];
    return std::sqrt(sum);
}

}  // namespace seventh
