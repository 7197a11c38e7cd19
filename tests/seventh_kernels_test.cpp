// The seventh edition's signed tree distance and its three plain kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "editions/seventh/plain_kernels.hpp"
#include "editions/seventh/signed_distance.hpp"
#include "engine/float_vector_ops.hpp"

namespace {

using seventh::signed_distance;

std::vector<float> gaussian(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal;
    std::vector<float> v(n);
    for (float& x : v) x = normal(rng);
    return v;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The pairwise walk in plain code, to the end.
float full_distance(const std::vector<float>& p, const std::vector<float>& q, float s) {
    float sum = 0.0f;
    std::size_t i = 0;
    for (; i + 1 < p.size(); i += 2) {
        const float a = p[i] - s * q[i], b = p[i + 1] - s * q[i + 1];
        sum = (sum + a * a) + b * b;
    }
    if (i < p.size()) sum = sum + (p[i] - s * q[i]) * (p[i] - s * q[i]);
    return std::sqrt(sum);
}

TEST(SignedDistance, SignIdentitiesAndShortWalks) {
    for (int n : {2, 8, 101, 120, 128, 200, 256, 1010}) {
        SCOPED_TRACE(n);
        const auto p = gaussian(n, 1 + n), q = gaussian(n, 2 + n);
        std::vector<float> minus_q(n), minus_p(n);
        for (int i = 0; i < n; ++i) minus_q[i] = -q[i], minus_p[i] = -p[i];
        for (float bound : {3.37e38f, 1e3f, 1.0f, 0.0f}) {
            EXPECT_TRUE(same_bits(signed_distance(p.data(), q.data(), n, bound, -1),
                                  signed_distance(p.data(), minus_q.data(), n, bound, +1)));
            EXPECT_EQ(signed_distance(p.data(), p.data(), n, bound, +1), 0.0f);
            EXPECT_EQ(signed_distance(p.data(), minus_p.data(), n, bound, -1), 0.0f);
        }
        // Below 128 floats, or with no finite bound, the walk runs to the end.
        for (float bound : {0.0f, 0.5f, 3.37e38f}) {
            if (n >= 128 && bound < 1e19f) continue;
            for (int s : {+1, -1}) {
                EXPECT_TRUE(same_bits(signed_distance(p.data(), q.data(), n, bound, s),
                                      full_distance(p, q, static_cast<float>(s))));
            }
        }
    }
}

TEST(SignedDistance, StopsEarlyOnlyBeyondTheBound) {
    // 256 floats whose first 128 already sum to 4 against bound 1: the partial
    // distance 2 comes back.
    std::vector<float> p(256, 0.0f), q(256, 0.0f);
    p[0] = 2.0f;
    p[200] = 5.0f;
    EXPECT_EQ(signed_distance(p.data(), q.data(), 256, 1.0f, +1), 2.0f);
    EXPECT_TRUE(same_bits(signed_distance(p.data(), q.data(), 256, 10.0f, +1),
                          full_distance(p, q, 1.0f)));

    // The first block sums to 1 + 2^-23, above 1 * 1, but its square root
    // rounds to the bound 1 itself: the walk must go on to the full distance,
    // not hand back a value that passes a <= 1 test.
    std::fill(p.begin(), p.end(), 0.0f);
    p[0] = 1.0f;
    p[1] = 0.000345267f;
    p[128] = 1.0f;
    float first = (0.0f + p[0] * p[0]) + p[1] * p[1];
    ASSERT_GT(first, 1.0f);
    ASSERT_EQ(std::sqrt(first), 1.0f);
    const float d = signed_distance(p.data(), q.data(), 256, 1.0f, +1);
    EXPECT_GT(d, 1.0f);
    EXPECT_TRUE(same_bits(d, full_distance(p, q, 1.0f)));
}

TEST(PlainKernels, DotRowsPlainEqualsDotRowsBitForBit) {
    sparse::float_vector_ops ops;
    for (int n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 101, 129}) {
        for (int count : {1, 3, 4, 5, 9}) {
            std::vector<std::vector<float>> rows(count);
            std::vector<const float*> pointers(count);
            for (int i = 0; i < count; ++i) {
                rows[i] = gaussian(n, 10 * n + i);
                pointers[i] = rows[i].data();
            }
            const auto x = gaussian(n, 999 + n);
            std::vector<float> want(count), got(count);
            ops.dot_rows(want.data(), pointers.data(), x.data(), count, n);
            seventh::dot_rows_plain(got.data(), pointers.data(), x.data(), count, n);
            for (int i = 0; i < count; ++i)
                EXPECT_TRUE(same_bits(got[i], want[i])) << "n " << n << " count " << count;
        }
    }
}

TEST(PlainKernels, Norm2PlainIsOneRunningSum) {
    sparse::float_vector_ops ops;
    const float three_four[] = {3.0f, 4.0f};
    EXPECT_EQ(seventh::norm2_plain(three_four, 2), 5.0f);
    // 4096^2 then eight ones: one running sum loses every 1 (16777216), the
    // four lanes keep them (16777224).
    std::vector<float> v(9, 1.0f);
    v[0] = 4096.0f;
    EXPECT_EQ(seventh::norm2_plain(v.data(), 9), 4096.0f);
    EXPECT_EQ(ops.norm2(v.data(), 9), std::sqrt(16777224.0f));
    EXPECT_NE(seventh::norm2_plain(v.data(), 9), ops.norm2(v.data(), 9));

    const auto a = gaussian(37, 5);
    std::vector<float> out(37, -1.0f);
    seventh::copy_plain(out.data(), a.data(), 37);
    EXPECT_EQ(out, a);
}

}  // namespace
