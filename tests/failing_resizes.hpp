// Makes each grow_array resize of a routine fail in turn, to check that every
// failure releases what the routine had allocated.
#pragma once

#include <cstdint>
#include <new>

#include "index/grow_array.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SPARSE_TEST_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SPARSE_TEST_LEAK_CHECK 1
#endif
#ifdef SPARSE_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace test_support {

// Runs attempt() with the 1st, 2nd, ... resize failing until it runs through;
// returns how many runs failed with bad_alloc. attempt must release what it
// got back itself (holders).
template <class Attempt>
int fail_each_resize_in_turn(Attempt attempt) {
    int failures = 0;
    for (std::int64_t n = 1;; ++n) {
        sparse::detail::resize_failure_countdown = n;
        bool failed = false;
        try {
            attempt();
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        sparse::detail::resize_failure_countdown = 0;
        if (!failed) return failures;
        ++failures;
    }
}

// True unless the leak checker finds unreachable blocks now. Only the
// sanitizer build has one; elsewhere this is always true (heap statistics
// are blurred by the allocator's caches).
inline bool no_leaks_so_far() {
#ifdef SPARSE_TEST_LEAK_CHECK
    return __lsan_do_recoverable_leak_check() == 0;
#else
    return true;
#endif
}

}  // namespace test_support
