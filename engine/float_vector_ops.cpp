// Single-precision vector kernels. Every loop below fixes the order in which
// products are rounded and added; the solvers' codes depend on it, so keep
// the orders when changing anything here.
#include "engine/float_vector_ops.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define SPARSE_X86_SIMD 1
#include <immintrin.h>
#endif

namespace sparse {
namespace {

// Visits 0..n-1 in steps of four while more than four elements remain, then
// one by one. Written as n - i > 4 so that i + 4 cannot overflow.
template <class Body>
inline void blocked_loop(int n, Body&& body) {
    int i = 0;
    for (; n - i > 4; i += 4) {
        body(i);
        body(i + 1);
        body(i + 2);
        body(i + 3);
    }
    for (; i < n; ++i) body(i);
}

// Four-lane reduction over the blocked loop: lane k collects the terms
// k, k+4, k+8, ... of the blocked part, the lanes are combined as
// ((lane0 + lane1) + lane2) + lane3 and the remaining terms are added in
// ascending order. The result is left in acc[0].
template <class Term>
inline float lane_sum(float (&acc)[4], int n, Term&& term) {
    acc[0] = acc[1] = acc[2] = acc[3] = 0.0f;
    int i = 0;
    for (; n - i > 4; i += 4) {
        acc[0] = acc[0] + term(i);
        acc[1] = acc[1] + term(i + 1);
        acc[2] = acc[2] + term(i + 2);
        acc[3] = acc[3] + term(i + 3);
    }
    acc[0] = ((acc[0] + acc[1]) + acc[2]) + acc[3];
    for (; i < n; ++i) acc[0] = acc[0] + term(i);
    return acc[0];
}

// Output elements j..j+Width-1 of a row combination, sharing one pass over
// the m rows: each group of four rows adds its bracketed sum
// ((p0 + p1) + p2) + p3 to the element, then the remaining rows add their
// products one by one.
template <int Width, class Weight>
inline void combine_columns(float* out, const float* const* rows, const Weight& weight, int m,
                            int j) {
    float sum[Width] = {};
    int i = 0;
    for (; m - i > 4; i += 4) {
        const float w0 = weight(i), w1 = weight(i + 1), w2 = weight(i + 2), w3 = weight(i + 3);
        const float* r0 = rows[i] + j;
        const float* r1 = rows[i + 1] + j;
        const float* r2 = rows[i + 2] + j;
        const float* r3 = rows[i + 3] + j;
        for (int k = 0; k < Width; ++k)
            sum[k] = sum[k] + (((r0[k] * w0 + r1[k] * w1) + r2[k] * w2) + r3[k] * w3);
    }
    for (; i < m; ++i) {
        const float w = weight(i);
        const float* r = rows[i] + j;
        for (int k = 0; k < Width; ++k) sum[k] = sum[k] + r[k] * w;
    }
    for (int k = 0; k < Width; ++k) out[j + k] = sum[k];
}

template <class Weight>
inline void combine_rows_with(float* out, const float* const* rows, const Weight& weight, int m,
                              int n) {
    int j = 0;
    for (; n - j > 4; j += 4) combine_columns<4>(out, rows, weight, m, j);
    for (; j < n; ++j) combine_columns<1>(out, rows, weight, m, j);
}

// Correlations of rows i..i+Width-1 with x, sharing one pass over the n
// columns: each group of four columns adds its bracketed sum to the output,
// then the remaining columns add their products one by one.
template <int Width>
inline void dot_row_block(float* out, const float* const* rows, const float* x, int i, int n) {
    float sum[Width] = {};
    const float* r[Width];
    for (int k = 0; k < Width; ++k) r[k] = rows[i + k];
    int j = 0;
    for (; n - j > 4; j += 4) {
        for (int k = 0; k < Width; ++k)
            sum[k] = sum[k] + (((r[k][j] * x[j] + r[k][j + 1] * x[j + 1]) +
                                r[k][j + 2] * x[j + 2]) +
                               r[k][j + 3] * x[j + 3]);
    }
    for (; j < n; ++j)
        for (int k = 0; k < Width; ++k) sum[k] = sum[k] + r[k][j] * x[j];
    for (int k = 0; k < Width; ++k) out[i + k] = sum[k];
}

#ifdef SPARSE_X86_SIMD

// SIMD paths. Vector lanes hold independent sums only, and every lane does
// the same rounded products and additions, in the same order, as the scalar
// code above; element-wise products and sums are exact per lane, so the
// results match bit for bit. Loads are unaligned: rows may start anywhere.

// Products of columns j..j+3 of four rows, transposed: c[k] holds column
// j+k, lane l the product of row l.
inline void column_products_sse2(const float* const (&r)[4], const float* x, int j,
                                 __m128 (&c)[4]) {
    const __m128 xj = _mm_loadu_ps(x + j);
    __m128 c0 = _mm_mul_ps(_mm_loadu_ps(r[0] + j), xj);
    __m128 c1 = _mm_mul_ps(_mm_loadu_ps(r[1] + j), xj);
    __m128 c2 = _mm_mul_ps(_mm_loadu_ps(r[2] + j), xj);
    __m128 c3 = _mm_mul_ps(_mm_loadu_ps(r[3] + j), xj);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    c[0] = c0;
    c[1] = c1;
    c[2] = c2;
    c[3] = c3;
}

// dot_row_block<4> with row k of the block in lane k: ((c0 + c1) + c2) + c3
// is each row's bracketed group sum. A remainder of exactly four columns
// (any n that is a multiple of four) is also read as one 4x4 block; its
// columns are then added one by one.
inline void dot_row_block4_sse2(float* out, const float* const* rows, const float* x, int i,
                                int n) {
    const float* const r[4] = {rows[i], rows[i + 1], rows[i + 2], rows[i + 3]};
    __m128 sum = _mm_setzero_ps();
    __m128 c[4];
    int j = 0;
    for (; n - j > 4; j += 4) {
        column_products_sse2(r, x, j, c);
        sum = _mm_add_ps(sum, _mm_add_ps(_mm_add_ps(_mm_add_ps(c[0], c[1]), c[2]), c[3]));
    }
    if (n - j == 4) {
        column_products_sse2(r, x, j, c);
        sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(sum, c[0]), c[1]), c[2]), c[3]);
    } else {
        for (; j < n; ++j)
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_setr_ps(r[0][j], r[1][j], r[2][j], r[3][j]),
                                             _mm_set1_ps(x[j])));
    }
    _mm_storeu_ps(out + i, sum);
}

void dot_rows_sse2(float* out, const float* const* rows, const float* x, int m, int n) {
    int i = 0;
    for (; m - i >= 4; i += 4) dot_row_block4_sse2(out, rows, x, i, n);
    for (; i < m; ++i) dot_row_block<1>(out, rows, x, i, n);
}

// Rows a and b side by side: a in the low 128-bit half, b in the high one.
__attribute__((target("avx"))) inline __m256 load_row_pair(const float* a, const float* b) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)), _mm_loadu_ps(b), 1);
}

// As column_products_sse2 for eight rows: rows 0..3 in the low half, rows
// 4..7 in the high half, each half transposed on its own.
__attribute__((target("avx"))) inline void column_products_avx(const float* const (&r)[8],
                                                               const float* x, int j,
                                                               __m256 (&c)[4]) {
    const __m256 xj = load_row_pair(x + j, x + j);
    const __m256 p0 = _mm256_mul_ps(load_row_pair(r[0] + j, r[4] + j), xj);
    const __m256 p1 = _mm256_mul_ps(load_row_pair(r[1] + j, r[5] + j), xj);
    const __m256 p2 = _mm256_mul_ps(load_row_pair(r[2] + j, r[6] + j), xj);
    const __m256 p3 = _mm256_mul_ps(load_row_pair(r[3] + j, r[7] + j), xj);
    const __m256 t0 = _mm256_unpacklo_ps(p0, p1);
    const __m256 t1 = _mm256_unpackhi_ps(p0, p1);
    const __m256 t2 = _mm256_unpacklo_ps(p2, p3);
    const __m256 t3 = _mm256_unpackhi_ps(p2, p3);
    c[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    c[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    c[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    c[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// dot_row_block4_sse2 for eight rows. When `next` is not null it points to
// eight more rows, which are prefetched while this block is read, two lines
// per group of columns, so each of them is in cache by the time its block
// comes: dictionary rows are often a page each, and the hardware prefetcher
// starts cold on every new page.
__attribute__((target("avx"))) void dot_row_block8_avx(float* out, const float* const* rows,
                                                       const float* x, int i, int n,
                                                       const float* const* next) {
    const float* const r[8] = {rows[i],     rows[i + 1], rows[i + 2], rows[i + 3],
                               rows[i + 4], rows[i + 5], rows[i + 6], rows[i + 7]};
    __m256 sum = _mm256_setzero_ps();
    __m256 c[4];
    int j = 0;
    for (; n - j > 4; j += 4) {
        if (next != nullptr) {
            // Group j/4 touches row (j/4) mod 8, in the 32 columns that
            // start at or below j (both addresses stay inside the row).
            const float* ahead = next[(j >> 2) & 7];
            const int first = j & ~31;
            _mm_prefetch(reinterpret_cast<const char*>(ahead + first), _MM_HINT_T0);
            if (n - first > 16)
                _mm_prefetch(reinterpret_cast<const char*>(ahead + first + 16), _MM_HINT_T0);
        }
        column_products_avx(r, x, j, c);
        sum = _mm256_add_ps(
            sum, _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(c[0], c[1]), c[2]), c[3]));
    }
    if (n - j == 4) {
        column_products_avx(r, x, j, c);
        sum = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(sum, c[0]), c[1]), c[2]), c[3]);
    } else {
        for (; j < n; ++j) {
            const __m256 column = _mm256_setr_ps(r[0][j], r[1][j], r[2][j], r[3][j], r[4][j],
                                                 r[5][j], r[6][j], r[7][j]);
            sum = _mm256_add_ps(sum, _mm256_mul_ps(column, _mm256_set1_ps(x[j])));
        }
    }
    _mm256_storeu_ps(out + i, sum);
}

__attribute__((target("avx"))) void dot_rows_avx(float* out, const float* const* rows,
                                                 const float* x, int m, int n) {
    int i = 0;
    // Prefetching two blocks ahead leaves the loads about 16 rows of time.
    for (; m - i >= 8; i += 8)
        dot_row_block8_avx(out, rows, x, i, n, m - i >= 24 ? rows + i + 16 : nullptr);
    if (m - i >= 4) {
        dot_row_block4_sse2(out, rows, x, i, n);
        i += 4;
    }
    for (; i < m; ++i) dot_row_block<1>(out, rows, x, i, n);
}

// combine_rows with each output element in its own lane: column j of the
// output only ever reads column j of the rows, so any number of columns can
// share one pass, each doing exactly combine_columns' rounded products and
// additions. Both run from column j while a whole register of columns is
// left and return where they stopped.
template <class Weight>
__attribute__((target("avx"))) int combine_rows_avx(float* out, const float* const* rows,
                                                    const Weight& weight, int m, int n, int j) {
    for (; n - j >= 8; j += 8) {
        __m256 sum = _mm256_setzero_ps();
        int i = 0;
        for (; m - i > 4; i += 4) {
            const __m256 p0 = _mm256_mul_ps(_mm256_loadu_ps(rows[i] + j), _mm256_set1_ps(weight(i)));
            const __m256 p1 =
                _mm256_mul_ps(_mm256_loadu_ps(rows[i + 1] + j), _mm256_set1_ps(weight(i + 1)));
            const __m256 p2 =
                _mm256_mul_ps(_mm256_loadu_ps(rows[i + 2] + j), _mm256_set1_ps(weight(i + 2)));
            const __m256 p3 =
                _mm256_mul_ps(_mm256_loadu_ps(rows[i + 3] + j), _mm256_set1_ps(weight(i + 3)));
            sum = _mm256_add_ps(sum, _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(p0, p1), p2), p3));
        }
        for (; i < m; ++i)
            sum = _mm256_add_ps(sum,
                                _mm256_mul_ps(_mm256_loadu_ps(rows[i] + j), _mm256_set1_ps(weight(i))));
        _mm256_storeu_ps(out + j, sum);
    }
    return j;
}

template <class Weight>
__attribute__((target("avx512f"))) int combine_rows_avx512(float* out, const float* const* rows,
                                                          const Weight& weight, int m, int n,
                                                          int j) {
    for (; n - j >= 16; j += 16) {
        __m512 sum = _mm512_setzero_ps();
        int i = 0;
        for (; m - i > 4; i += 4) {
            const __m512 p0 = _mm512_mul_ps(_mm512_loadu_ps(rows[i] + j), _mm512_set1_ps(weight(i)));
            const __m512 p1 =
                _mm512_mul_ps(_mm512_loadu_ps(rows[i + 1] + j), _mm512_set1_ps(weight(i + 1)));
            const __m512 p2 =
                _mm512_mul_ps(_mm512_loadu_ps(rows[i + 2] + j), _mm512_set1_ps(weight(i + 2)));
            const __m512 p3 =
                _mm512_mul_ps(_mm512_loadu_ps(rows[i + 3] + j), _mm512_set1_ps(weight(i + 3)));
            sum = _mm512_add_ps(sum, _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(p0, p1), p2), p3));
        }
        for (; i < m; ++i)
            sum = _mm512_add_ps(sum,
                                _mm512_mul_ps(_mm512_loadu_ps(rows[i] + j), _mm512_set1_ps(weight(i))));
        _mm512_storeu_ps(out + j, sum);
    }
    return j;
}

// subtract_scaled_in_double and subtract_weighted_rows: each output element
// is its own computation, so whole registers of elements run side by side,
// each lane doing the scalar code's conversions, products and sums. They
// return the first element they left to the scalar loop.
__attribute__((target("avx512f"))) int subtract_scaled_in_double_avx512(float* out,
                                                                       const float* a,
                                                                       const float* b, double s,
                                                                       int n) {
    const __m512d scale = _mm512_set1_pd(s);
    int j = 0;
    for (; n - j >= 8; j += 8) {
        // The zero-masked conversions are the plain ones with every lane
        // selected; they spare GCC 12 a false "uninitialized" warning.
        const __m512d wide = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(b + j));
        const __m256 product = _mm512_maskz_cvtpd_ps(0xFF, _mm512_mul_pd(scale, wide));
        _mm256_storeu_ps(out + j, _mm256_sub_ps(_mm256_loadu_ps(a + j), product));
    }
    return j;
}

__attribute__((target("avx"))) int subtract_scaled_in_double_avx(float* out, const float* a,
                                                                const float* b, double s,
                                                                int n) {
    const __m256d scale = _mm256_set1_pd(s);
    int j = 0;
    for (; n - j >= 4; j += 4) {
        const __m256d wide = _mm256_cvtps_pd(_mm_loadu_ps(b + j));
        const __m128 product = _mm256_cvtpd_ps(_mm256_mul_pd(scale, wide));
        _mm_storeu_ps(out + j, _mm_sub_ps(_mm_loadu_ps(a + j), product));
    }
    return j;
}

__attribute__((target("avx512f"))) int subtract_weighted_rows_avx512(float* out, const float* y,
                                                                    const float* const* rows,
                                                                    const float* w, int m,
                                                                    int n) {
    int j = 0;
    for (; n - j >= 16; j += 16) {
        __m512 sum = _mm512_setzero_ps();
        for (int k = 0; k < m; ++k)
            sum = _mm512_add_ps(sum, _mm512_mul_ps(_mm512_set1_ps(w[k]), _mm512_loadu_ps(rows[k] + j)));
        _mm512_storeu_ps(out + j, _mm512_sub_ps(_mm512_loadu_ps(y + j), sum));
    }
    return j;
}

__attribute__((target("avx"))) int subtract_weighted_rows_avx(float* out, const float* y,
                                                             const float* const* rows,
                                                             const float* w, int m, int n,
                                                             int j) {
    for (; n - j >= 8; j += 8) {
        __m256 sum = _mm256_setzero_ps();
        for (int k = 0; k < m; ++k)
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(w[k]), _mm256_loadu_ps(rows[k] + j)));
        _mm256_storeu_ps(out + j, _mm256_sub_ps(_mm256_loadu_ps(y + j), sum));
    }
    return j;
}

// lane_sum with the four lanes in one register: terms4(i) gives the terms
// i..i+3 as a vector, term(i) a single term for the remainder.
template <class Terms4, class Term>
inline float lane_sum_sse2(float (&acc)[4], int n, Terms4&& terms4, Term&& term) {
    __m128 lanes = _mm_setzero_ps();
    int i = 0;
    for (; n - i > 4; i += 4) lanes = _mm_add_ps(lanes, terms4(i));
    _mm_storeu_ps(acc, lanes);
    float sum = ((acc[0] + acc[1]) + acc[2]) + acc[3];
    for (; i < n; ++i) sum = sum + term(i);
    acc[0] = sum;
    return sum;
}

inline __m128 abs_ps(__m128 v) {  // clears the sign bits, as std::fabs does
    return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
}

// The values of nodes i..i+3 (each node is an int index followed by a float).
inline __m128 node_values(const feature_node* nodes, int i) {
    static_assert(sizeof(feature_node) == 2 * sizeof(float), "nodes are two 32-bit fields");
    const float* p = reinterpret_cast<const float*>(nodes + i);
    return _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(3, 1, 3, 1));
}

#endif  // SPARSE_X86_SIMD

#ifdef SPARSE_X86_SIMD
// Whether the operating system saves the opmask and upper ZMM registers
// across context switches (XCR0 bits 5-7 next to the SSE and AVX bits 1-2).
__attribute__((target("xsave"))) bool os_saves_avx512_state() {
    unsigned eax, ebx, ecx, edx;
    __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(1), "c"(0));
    if ((ecx & (1u << 27)) == 0) return false;  // no OSXSAVE: XCR0 cannot be read
    const unsigned long long xcr0 = _xgetbv(0);
    return (xcr0 & 0xE6) == 0xE6;
}
#endif

// The selected path, or -1 until the first query picks the best one.
std::atomic<int> selected_path{-1};

kernel_path detect_best_path() {
#ifdef SPARSE_X86_SIMD
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && os_saves_avx512_state()) return kernel_path::avx512;
    if (__builtin_cpu_supports("avx")) return kernel_path::avx;
    return kernel_path::sse2;
#else
    return kernel_path::scalar;
#endif
}

inline bool simd_reductions() { return active_kernel_path() != kernel_path::scalar; }

}  // namespace

kernel_path best_kernel_path() {
    static const kernel_path best = detect_best_path();
    return best;
}

kernel_path active_kernel_path() {
    int path = selected_path.load(std::memory_order_relaxed);
    if (path < 0) {
        path = static_cast<int>(best_kernel_path());
        selected_path.store(path, std::memory_order_relaxed);
    }
    return static_cast<kernel_path>(path);
}

void force_kernel_path(kernel_path path) {
    if (static_cast<int>(path) < 0 ||
        static_cast<int>(path) > static_cast<int>(best_kernel_path()))
        throw std::runtime_error("kernel path not supported by this CPU");
    selected_path.store(static_cast<int>(path), std::memory_order_relaxed);
}

float_vector_ops::float_vector_ops() : acc{0.0f, 0.0f, 0.0f, 0.0f} {}

void float_vector_ops::subtract(float* out, const float* a, const float* b, int n) {
    if (a == nullptr && b == nullptr)
        zero(out, n);  // both operands absent: the difference of nothing is zero
    else if (a == nullptr)
        blocked_loop(n, [&](int i) { out[i] = -b[i]; });
    else if (b == nullptr)
        blocked_loop(n, [&](int i) { out[i] = a[i]; });
    else
        blocked_loop(n, [&](int i) { out[i] = a[i] - b[i]; });
}

void float_vector_ops::subtract_scaled(float* out, const float* a, const float* b, float s,
                                       int n) {
    if (a == nullptr && b == nullptr) {
        zero(out, n);
    } else if (a == nullptr) {
        const float minus_s = -s;
        blocked_loop(n, [&](int i) { out[i] = minus_s * b[i]; });
    } else if (b == nullptr) {
        blocked_loop(n, [&](int i) { out[i] = a[i]; });
    } else {
        blocked_loop(n, [&](int i) { out[i] = a[i] - s * b[i]; });
    }
}

void float_vector_ops::scale_subtract(float* out, const float* a, const float* b, float s,
                                      int n) {
    if (a == nullptr && b == nullptr)
        zero(out, n);
    else if (a == nullptr)
        for (int i = 0; i < n; ++i) out[i] = -b[i];
    else if (b == nullptr)
        for (int i = 0; i < n; ++i) out[i] = s * a[i];
    else
        for (int i = 0; i < n; ++i) out[i] = s * a[i] - b[i];
}

void float_vector_ops::add_to(float* out, const float* a, int n) {
    blocked_loop(n, [&](int i) { out[i] = out[i] + a[i]; });
}

void float_vector_ops::add(float* out, const float* a, const float* b, int n) {
    blocked_loop(n, [&](int i) { out[i] = a[i] + b[i]; });
}

void float_vector_ops::axpy(float* out, const float* a, float s, int n) {
    blocked_loop(n, [&](int i) { out[i] = out[i] + s * a[i]; });
}

void float_vector_ops::add_axpy(float* out, const float* a, const float* b, float s, int n) {
    blocked_loop(n, [&](int i) { out[i] = out[i] + (a[i] + s * b[i]); });
}

void float_vector_ops::node_axpy(feature_node* nodes, const float* a, float s, int n) {
    for (int i = 0; i < n; ++i) nodes[i].value = nodes[i].value + s * a[i];
}

void float_vector_ops::scale_add(float* out, const float* a, float s, int n) {
    blocked_loop(n, [&](int i) { out[i] = s * out[i] + a[i]; });
}

void float_vector_ops::node_scatter_axpy(float* out, const feature_node* nodes, float s, int n) {
    for (int i = 0; i < n; ++i) out[nodes[i].index] = out[nodes[i].index] + s * nodes[i].value;
}

void float_vector_ops::node_add(feature_node* nodes, const float* a, int n) {
    for (int i = 0; i < n; ++i) nodes[i].value = nodes[i].value + a[i];
}

float float_vector_ops::dot(const float* a, const float* b, int n) {
    const auto term = [&](int i) { return a[i] * b[i]; };
#ifdef SPARSE_X86_SIMD
    if (simd_reductions())
        return lane_sum_sse2(
            acc, n, [&](int i) { return _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)); },
            term);
#endif
    return lane_sum(acc, n, term);
}

float float_vector_ops::node_dot(const feature_node* a, const feature_node* b, int n) {
    const auto term = [&](int i) { return a[i].value * b[i].value; };
#ifdef SPARSE_X86_SIMD
    if (simd_reductions())
        return lane_sum_sse2(
            acc, n, [&](int i) { return _mm_mul_ps(node_values(a, i), node_values(b, i)); },
            term);
#endif
    return lane_sum(acc, n, term);
}

void float_vector_ops::scale(float* out, const float* a, double s, int n) {
    blocked_loop(n, [&](int i) { out[i] = static_cast<float>(s * static_cast<double>(a[i])); });
}

void float_vector_ops::copy(float* out, const float* a, int n) {
    blocked_loop(n, [&](int i) { out[i] = a[i]; });
}

void float_vector_ops::zero(float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = 0.0f;
}

namespace {

// Row combinations: whole registers of columns on the SIMD paths, then the
// scalar column blocks, which give each column the same bits.
template <class Weight>
void combine_rows_on_path(float* out, const float* const* rows, const Weight& weight, int m,
                          int n) {
    int j = 0;
#ifdef SPARSE_X86_SIMD
    switch (active_kernel_path()) {
        case kernel_path::avx512:
            j = combine_rows_avx512(out, rows, weight, m, n, j);
            j = combine_rows_avx(out, rows, weight, m, n, j);
            break;
        case kernel_path::avx: j = combine_rows_avx(out, rows, weight, m, n, j); break;
        case kernel_path::sse2:
        case kernel_path::scalar: break;
    }
#endif
    for (; n - j > 4; j += 4) combine_columns<4>(out, rows, weight, m, j);
    for (; j < n; ++j) combine_columns<1>(out, rows, weight, m, j);
}

}  // namespace

void float_vector_ops::combine_rows(float* out, const float* const* rows, const float* x, int m,
                                    int n) {
    combine_rows_on_path(out, rows, [x](int i) { return x[i]; }, m, n);
}

void float_vector_ops::combine_rows_by_nodes(float* out, const float* const* rows,
                                             const feature_node* nodes, int m, int n) {
    combine_rows_on_path(out, rows, [nodes](int i) { return nodes[i].value; }, m, n);
}

void float_vector_ops::dot_rows(float* out, const float* const* rows, const float* x, int m,
                                int n) {
#ifdef SPARSE_X86_SIMD
    switch (active_kernel_path()) {
        // Sixteen rows a register would need three times the shuffles per
        // product that eight do; dot_rows is fastest on the AVX code.
        case kernel_path::avx512:
        case kernel_path::avx:
            dot_rows_avx(out, rows, x, m, n);
            return;
        case kernel_path::sse2:
            dot_rows_sse2(out, rows, x, m, n);
            return;
        case kernel_path::scalar:
            break;
    }
#endif
    int i = 0;
    for (; m - i > 4; i += 4) dot_row_block<4>(out, rows, x, i, n);
    for (; i < m; ++i) dot_row_block<1>(out, rows, x, i, n);
}

void float_vector_ops::subtract_scaled_in_double(float* out, const float* a, const float* b,
                                                 double s, int n) {
    int j = 0;
#ifdef SPARSE_X86_SIMD
    switch (active_kernel_path()) {
        case kernel_path::avx512: j = subtract_scaled_in_double_avx512(out, a, b, s, n); break;
        case kernel_path::avx: j = subtract_scaled_in_double_avx(out, a, b, s, n); break;
        case kernel_path::sse2:
        case kernel_path::scalar: break;
    }
#endif
    for (; j < n; ++j) out[j] = a[j] - static_cast<float>(s * static_cast<double>(b[j]));
}

void float_vector_ops::subtract_weighted_rows(float* out, const float* y,
                                              const float* const* rows, const float* w, int m,
                                              int n) {
    int j = 0;
#ifdef SPARSE_X86_SIMD
    switch (active_kernel_path()) {
        case kernel_path::avx512:
            j = subtract_weighted_rows_avx512(out, y, rows, w, m, n);
            j = subtract_weighted_rows_avx(out, y, rows, w, m, n, j);
            break;
        case kernel_path::avx: j = subtract_weighted_rows_avx(out, y, rows, w, m, n, 0); break;
        case kernel_path::sse2:
        case kernel_path::scalar: break;
    }
#endif
    for (; j < n; ++j) {
        float sum = 0.0f;
        for (int k = 0; k < m; ++k) sum = sum + w[k] * rows[k][j];
        out[j] = y[j] - sum;
    }
}

void float_vector_ops::combine_rows_by_nodes_step8(float* out, const float* const* rows,
                                                   const feature_node* nodes, int n, int m) {
    combine_rows_by_nodes(out, rows, nodes, m, n);
}

float float_vector_ops::norm2(const float* a, int n) {
    const auto term = [&](int i) { return a[i] * a[i]; };
#ifdef SPARSE_X86_SIMD
    if (simd_reductions())
        return std::sqrt(lane_sum_sse2(
            acc, n,
            [&](int i) {
                const __m128 v = _mm_loadu_ps(a + i);
                return _mm_mul_ps(v, v);
            },
            term));
#endif
    return std::sqrt(lane_sum(acc, n, term));
}

float float_vector_ops::norm_inf(const float* a, int n) {
    acc[0] = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float magnitude = std::fabs(a[i]);
        if (magnitude > acc[0]) acc[0] = magnitude;  // strict: ties and NaN keep the old value
    }
    return acc[0];
}

float float_vector_ops::norm1(const float* a, int n) {
    const auto term = [&](int i) { return std::fabs(a[i]); };
#ifdef SPARSE_X86_SIMD
    if (simd_reductions())
        return lane_sum_sse2(acc, n, [&](int i) { return abs_ps(_mm_loadu_ps(a + i)); }, term);
#endif
    return lane_sum(acc, n, term);
}

float float_vector_ops::abs_dot(const float* a, const float* b, int n) {
    const auto term = [&](int i) { return std::fabs(a[i] * b[i]); };
#ifdef SPARSE_X86_SIMD
    if (simd_reductions())
        return lane_sum_sse2(
            acc, n,
            [&](int i) { return abs_ps(_mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i))); },
            term);
#endif
    return lane_sum(acc, n, term);
}

float float_vector_ops::node_norm2(const feature_node* nodes, int n) {
    const auto term = [&](int i) { return nodes[i].value * nodes[i].value; };
#ifdef SPARSE_X86_SIMD
    if (simd_reductions())
        return std::sqrt(lane_sum_sse2(
            acc, n,
            [&](int i) {
                const __m128 v = node_values(nodes, i);
                return _mm_mul_ps(v, v);
            },
            term));
#endif
    return std::sqrt(lane_sum(acc, n, term));
}

// ---- packed_rows ----
//
// Each block of 16 rows keeps 16 independent sums, one per row, and adds to
// them exactly what dot_row_block adds to one: for every group of four
// columns while more than four remain, the bracketed sum
// ((p0 + p1) + p2) + p3 of that group's rounded products; then the remaining
// columns' products one by one. The paths differ only in how many of the 16
// sums one instruction carries.

namespace {

// The block's sums for `count` vectors (count <= max_batch), scalar path.
constexpr int max_batch = 8;

void packed_block_scalar(float* const* out, const float* block, const float* const* xs,
                         int count, int n, int rows_here) {
    for (int s = 0; s < count; ++s) {
        const float* x = xs[s];
        float sum[16] = {};
        int j = 0;
        for (; n - j > 4; j += 4) {
            const float* c = block + static_cast<std::size_t>(j) * 16;
            for (int l = 0; l < 16; ++l)
                sum[l] = sum[l] + (((c[l] * x[j] + c[16 + l] * x[j + 1]) + c[32 + l] * x[j + 2]) +
                                   c[48 + l] * x[j + 3]);
        }
        for (; j < n; ++j) {
            const float* c = block + static_cast<std::size_t>(j) * 16;
            for (int l = 0; l < 16; ++l) sum[l] = sum[l] + c[l] * x[j];
        }
        for (int l = 0; l < rows_here; ++l) out[s][l] = sum[l];
    }
}

#ifdef SPARSE_X86_SIMD

__attribute__((target("avx"))) void packed_block_avx(float* const* out, const float* block,
                                                     const float* const* xs, int count, int n,
                                                     int rows_here) {
    __m256 lo[max_batch], hi[max_batch];
    for (int s = 0; s < count; ++s) lo[s] = hi[s] = _mm256_setzero_ps();
    int j = 0;
    for (; n - j > 4; j += 4) {
        const float* c = block + static_cast<std::size_t>(j) * 16;
        const __m256 c0l = _mm256_loadu_ps(c), c0h = _mm256_loadu_ps(c + 8);
        const __m256 c1l = _mm256_loadu_ps(c + 16), c1h = _mm256_loadu_ps(c + 24);
        const __m256 c2l = _mm256_loadu_ps(c + 32), c2h = _mm256_loadu_ps(c + 40);
        const __m256 c3l = _mm256_loadu_ps(c + 48), c3h = _mm256_loadu_ps(c + 56);
        for (int s = 0; s < count; ++s) {
            const float* x = xs[s] + j;
            const __m256 x0 = _mm256_set1_ps(x[0]), x1 = _mm256_set1_ps(x[1]);
            const __m256 x2 = _mm256_set1_ps(x[2]), x3 = _mm256_set1_ps(x[3]);
            lo[s] = _mm256_add_ps(
                lo[s], _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c0l, x0),
                                                                 _mm256_mul_ps(c1l, x1)),
                                                   _mm256_mul_ps(c2l, x2)),
                                     _mm256_mul_ps(c3l, x3)));
            hi[s] = _mm256_add_ps(
                hi[s], _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c0h, x0),
                                                                 _mm256_mul_ps(c1h, x1)),
                                                   _mm256_mul_ps(c2h, x2)),
                                     _mm256_mul_ps(c3h, x3)));
        }
    }
    for (; j < n; ++j) {
        const float* c = block + static_cast<std::size_t>(j) * 16;
        const __m256 cl = _mm256_loadu_ps(c), ch = _mm256_loadu_ps(c + 8);
        for (int s = 0; s < count; ++s) {
            const __m256 xj = _mm256_set1_ps(xs[s][j]);
            lo[s] = _mm256_add_ps(lo[s], _mm256_mul_ps(cl, xj));
            hi[s] = _mm256_add_ps(hi[s], _mm256_mul_ps(ch, xj));
        }
    }
    for (int s = 0; s < count; ++s) {
        alignas(32) float sums[16];
        _mm256_store_ps(sums, lo[s]);
        _mm256_store_ps(sums + 8, hi[s]);
        std::copy(sums, sums + rows_here, out[s]);
    }
}

__attribute__((target("avx512f"))) void packed_block_avx512(float* const* out,
                                                            const float* block,
                                                            const float* const* xs, int count,
                                                            int n, int rows_here) {
    __m512 sum[max_batch];
    for (int s = 0; s < count; ++s) sum[s] = _mm512_setzero_ps();
    int j = 0;
    for (; n - j > 4; j += 4) {
        const float* c = block + static_cast<std::size_t>(j) * 16;
        const __m512 c0 = _mm512_loadu_ps(c), c1 = _mm512_loadu_ps(c + 16);
        const __m512 c2 = _mm512_loadu_ps(c + 32), c3 = _mm512_loadu_ps(c + 48);
        for (int s = 0; s < count; ++s) {
            const float* x = xs[s] + j;
            const __m512 group = _mm512_add_ps(
                _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(c0, _mm512_set1_ps(x[0])),
                                            _mm512_mul_ps(c1, _mm512_set1_ps(x[1]))),
                              _mm512_mul_ps(c2, _mm512_set1_ps(x[2]))),
                _mm512_mul_ps(c3, _mm512_set1_ps(x[3])));
            sum[s] = _mm512_add_ps(sum[s], group);
        }
    }
    for (; j < n; ++j) {
        const __m512 c = _mm512_loadu_ps(block + static_cast<std::size_t>(j) * 16);
        for (int s = 0; s < count; ++s)
            sum[s] = _mm512_add_ps(sum[s], _mm512_mul_ps(c, _mm512_set1_ps(xs[s][j])));
    }
    for (int s = 0; s < count; ++s) {
        alignas(64) float sums[16];
        _mm512_store_ps(sums, sum[s]);
        std::copy(sums, sums + rows_here, out[s]);
    }
}

#endif  // SPARSE_X86_SIMD

}  // namespace

packed_rows::packed_rows(const float* const* rows, int m, int n)
    : m_(std::max(m, 0)), n_(std::max(n, 0)) {
    if (m_ == 0 || n_ == 0) return;
    const std::size_t blocks = (static_cast<std::size_t>(m_) + block_rows - 1) / block_rows;
    data_.assign(blocks * static_cast<std::size_t>(n_) * block_rows, 0.0f);
    for (int i = 0; i < m_; ++i) {
        float* block = data_.data() + static_cast<std::size_t>(i / block_rows) * n_ * block_rows;
        const int l = i % block_rows;
        for (int j = 0; j < n_; ++j) block[static_cast<std::size_t>(j) * block_rows + l] = rows[i][j];
    }
}

double packed_rows::planned_bytes(int m, int n) {
    if (m <= 0 || n <= 0) return 0.0;
    const double blocks = static_cast<double>((static_cast<long long>(m) + block_rows - 1) / block_rows);
    return blocks * static_cast<double>(n) * block_rows * static_cast<double>(sizeof(float));
}

void packed_rows::dot(float* out, const float* x) const { dot_many(out, &x, 1); }

void packed_rows::dot_many(float* out, const float* const* xs, int count) const {
    if (m_ == 0) return;
    if (n_ == 0) {  // empty sums, as dot_rows writes them
        for (std::size_t k = 0; k < static_cast<std::size_t>(count) * m_; ++k) out[k] = 0.0f;
        return;
    }
    const kernel_path path = active_kernel_path();
    for (int first = 0; first < count; first += max_batch) {
        const int batch = std::min(max_batch, count - first);
        for (int i = 0; i < m_; i += block_rows) {
            const float* block = data_.data() + static_cast<std::size_t>(i / block_rows) * n_ * block_rows;
            const int rows_here = std::min(block_rows, m_ - i);
            float* outs[max_batch];
            for (int s = 0; s < batch; ++s)
                outs[s] = out + static_cast<std::size_t>(first + s) * m_ + i;
#ifdef SPARSE_X86_SIMD
            if (path == kernel_path::avx512) {
                packed_block_avx512(outs, block, xs + first, batch, n_, rows_here);
                continue;
            }
            if (path == kernel_path::avx) {
                packed_block_avx(outs, block, xs + first, batch, n_, rows_here);
                continue;
            }
#endif
            (void)path;
            packed_block_scalar(outs, block, xs + first, batch, n_, rows_here);
        }
    }
}

}  // namespace sparse
