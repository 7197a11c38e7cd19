/*
 * Breaks a float duration into hours, minutes and a rest through one range-checked float-to-int
 * step, and sorts int keys together with their floats by working off an explicit stack of ranges.
 * The two routines share nothing.
 */
#include "gateway/small_utilities.hpp"

#include <cmath>

namespace sparse {

namespace {

// floor(x) + 0.01 truncated, or false when that is no int.
bool whole_part(float x, int* out) {
    // The sum is made in double because a float would lose the 0.01 next to a large whole number.
    const double v = static_cast<double>(std::floor(x)) + 0.01;
    // Written as a negated test so that NaN, for which both comparisons are false, is refused too.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

// 3725 seconds give h = 1, which leaves 125, then m = 2 and a rest of 5.
void split_seconds(float seconds, int* hours, int* minutes, float* rest) {
    int h = 0;
    int m = 0;
    if (!whole_part(seconds / 3600.0f, &h)) {
        *hours = 0;
        *minutes = 0;
        *rest = seconds;
        return;
    }
    // The LL factor makes the product 64-bit; h can be large enough for h * 3600 to overflow an
    // int.
    float left = seconds - static_cast<float>(h * 3600LL);
    if (!whole_part(left / 60.0f, &m)) {
        *hours = 0;
        *minutes = 0;
        *rest = seconds;
        return;
    }
    *hours = h;
    *minutes = m;
    *rest = left - static_cast<float>(m * 60LL);
}

void quicksort_with_companion(int* keys, float* companion, int n) {
    // Pending ranges are half-open: beg[k] is the first position, end[k] one past the last.
    int beg[300];
    int end[300];
    if (n <= 1) return;
    beg[0] = 0;
    end[0] = n;
    int top = 0;
    while (top >= 0) {
        int left = beg[top];
        int right = end[top] - 1;
        if (left < right) {
            const int pivot = keys[left];
            const float pivot_companion = companion[left];
            // Lifting the pivot out leaves a hole at left; each move fills the hole and opens one
            // at the other side. Keys 3, 1, 2 become 2, 1, 3, with the pivot dropped at position
            // 2.
            while (left < right) {
                while (keys[right] >= pivot && left < right) --right;
                if (left < right) {
                    keys[left] = keys[right];
                    companion[left] = companion[right];
                    ++left;
                }
                while (keys[left] <= pivot && left < right) ++left;
                if (left < right) {
                    keys[right] = keys[left];
                    companion[right] = companion[left];
                    --right;
                }
            }
            keys[left] = pivot;
            companion[left] = pivot_companion;
            beg[top + 1] = left + 1;
            end[top + 1] = end[top];
            end[top] = left;
            ++top;
            // Leaves the shorter range on top of the stack, which is what bounds its depth.
            if (end[top] - beg[top] > end[top - 1] - beg[top - 1]) {
                int t = beg[top];
                beg[top] = beg[top - 1];
                beg[top - 1] = t;
                t = end[top];
                end[top] = end[top - 1];
                end[top - 1] = t;
            }
        } else {
            --top;
        }
    }
}

}  // namespace sparse
