/*
 * Elementwise loops over float vectors and rows, plus a bounded min-heap that picks the strongest
 * rows. select_top_scores chains them: rows_dot_vector fills one score per row,
 * top_k_heap_insert_abs keeps the k largest magnitudes, and the heap's indices are copied out
 * unsorted. Nothing is shared between calls, and results go into arrays the caller provides.
 */
#include "index/vector_heap_routines.hpp"

#include <cstdio>
#include <vector>

namespace sparse {

void print_spaces(int n) {
    for (int i = 0; i < n; ++i) std::printf(" ");
}

void print_double_rows(int n_rows, int n_cols, double* const* rows) {
    for (int r = 0; r < n_rows; ++r) {
        for (int c = 0; c < n_cols; ++c) std::printf("%lf ", rows[r][c]);
        std::printf("\n");
    }
}

void clear_double_rows(int n_rows, int n_cols, double* const* rows) {
    for (int r = 0; r < n_rows; ++r)
        for (int c = 0; c < n_cols; ++c) rows[r][c] = 0.0;
}

void vector_subtract(float* out, const float* a, const float* b, int n) {
    if (a == nullptr) {
        for (int i = 0; i < n; ++i) out[i] = -b[i];
        return;
    }
    for (int i = 0; i < n; ++i) out[i] = a[i] - b[i];
}

void vector_add_into(float* out, const float* a, int n) {
    for (int i = 0; i < n; ++i) out[i] = out[i] + a[i];
}

void vector_scale(float* out, const float* a, float s, int n) {
    for (int i = 0; i < n; ++i) out[i] = s * a[i];
}

void vector_scale(float* out, const float* a, double s, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(static_cast<double>(a[i]) * s);
}

void rows_dot_vector(const float* const* rows, float* out, const float* v, int n_rows,
                     int n_cols) {
    for (int r = 0; r < n_rows; ++r) {
        // out is cleared before v is read, so the two must not overlap.
        out[r] = 0.0f;
        for (int c = 0; c < n_cols; ++c) out[r] = out[r] + rows[r][c] * v[c];
    }
}

void rows_combine(const float* const* rows, float* out, const float* w, int n_rows, int n_cols) {
    for (int c = 0; c < n_cols; ++c) out[c] = 0.0f;
    for (int r = 0; r < n_rows; ++r)
        for (int c = 0; c < n_cols; ++c) out[c] = out[c] + rows[r][c] * w[r];
}

double vector_dot(const float* a, const float* b, int n) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int i = 0;
    // The strict test leaves one to four elements to the tail for n >= 1: n = 9 takes two lane
    // passes and one tail element. Moving this bound regroups the sum and can change its last
    // bits.
    for (; i + 4 < n; i += 4) {
        s0 += static_cast<double>(a[i] * b[i]);
        s1 += static_cast<double>(a[i + 1] * b[i + 1]);
        s2 += static_cast<double>(a[i + 2] * b[i + 2]);
        s3 += static_cast<double>(a[i + 3] * b[i + 3]);
    }
    double t = ((s0 + s1) + s2) + s3;
    for (; i < n; ++i) t += static_cast<double>(a[i] * b[i]);
    return t;
}

double vector_norm2(const float* a, int n) { return std::sqrt(vector_dot(a, a, n)); }

void top_k_heap_insert_abs(heap_entry* heap, double x, int k, int index) {
    x = std::fabs(x);
    // k is tested first so that an empty heap's root is never read.
    if (k < 1 || !(x > heap[0].value)) return;
    heap[0] = heap_entry{index, x};
    int p = 0;
    for (;;) {
        int c = 2 * p + 1;
        if (c >= k) return;
        // The smaller child moves up, which keeps the parent no larger than either child; c < k -
        // 1 keeps c + 1 inside the heap.
        if (c < k - 1 && heap[c].value > heap[c + 1].value) ++c;
        if (!(heap[p].value > heap[c].value)) return;
        std::swap(heap[p], heap[c]);
        p = c;
    }
}

void select_top_scores(const point_array& atoms, const float* v, int* out, int k) {
    if (k < 1) return;
    const int n = atoms.index > 0 ? atoms.index : 0;
    std::vector<float> score(static_cast<std::size_t>(n));
    rows_dot_vector(atoms.items, score.data(), v, n, atoms.dim);
    std::vector<heap_entry> heap(static_cast<std::size_t>(k) + 1, heap_entry{0, 0.0});
    for (int i = 0; i < n; ++i)
        top_k_heap_insert_abs(heap.data(), static_cast<double>(std::fabs(score[i])), k, i);
    // For scores {0, -3, 2} and k = 2 the heap ends as {2, 2.0}, {1, 3.0}, so out is {2, 1}: the
    // weakest kept row comes first.
    for (int j = 0; j < k; ++j) out[j] = heap[j].index;
}

}  // namespace sparse
