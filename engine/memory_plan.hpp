// What a solver run will allocate, worked out before it allocates anything.
//
// The host's memory is overcommitted: an allocation far beyond the machine's
// memory succeeds, and the process is killed later, once its pages are
// touched. So a run first adds up the bytes of every array it will hold and is
// refused when they exceed the machine's physical memory.
//
// A workspace names its arrays once, in a function over an array pass:
// `array_counter` only adds up their bytes, `array_allocator` allocates them.
// The estimate and the allocation therefore run the same list of sizes.
#pragma once

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

#include <unistd.h>

namespace sparse {

// Bytes of a run's arrays, in double so that no sum of counts overflows:
// what it keeps from allocation to destruction, what it holds only while it
// codes signals, and the most it holds at once while it allocates (a
// temporary included).
struct memory_plan {
    double kept = 0;
    double running = 0;
    double allocating = 0;
    template <class T>
    void keep(double count) {
        kept += count * static_cast<double>(sizeof(T));
    }
    template <class T>
    void run(double count) {
        running += count * static_cast<double>(sizeof(T));
    }
    double bytes() const {
        return kept + running > allocating ? kept + running : allocating;
    }
};

struct array_counter {
    memory_plan& plan;
    template <class T, class V>
    void operator()(std::vector<T>& /*v*/, std::size_t n, const V& /*value*/) const {
        plan.keep<T>(static_cast<double>(n));
    }
    // n rows of m elements, copied from one row of m that lives while they
    // are made.
    template <class T, class V>
    void rows(std::vector<std::vector<T>>& /*v*/, std::size_t n, std::size_t m,
              const V& /*value*/) const {
        plan.keep<std::vector<T>>(static_cast<double>(n));
        plan.keep<T>(static_cast<double>(n) * static_cast<double>(m));
        const double with_row = plan.kept + static_cast<double>(m) * sizeof(T);
        if (with_row > plan.allocating) plan.allocating = with_row;
    }
    // Counted as a new array of n: the block it replaces is counted where it
    // was made.
    template <class T, class V>
    void grow(std::vector<T>& /*v*/, std::size_t n, const V& /*value*/) const {
        plan.keep<T>(static_cast<double>(n));
    }
};

struct array_allocator {
    template <class T, class V>
    void operator()(std::vector<T>& v, std::size_t n, const V& value) const {
        v.assign(n, value);
    }
    template <class T, class V>
    void rows(std::vector<std::vector<T>>& v, std::size_t n, std::size_t m,
              const V& value) const {
        v.assign(n, std::vector<T>(m, value));
    }
    template <class T, class V>
    void grow(std::vector<T>& v, std::size_t n, const V& value) const {
        if (v.size() < n) v.resize(n, value);
    }
};

// A run refused because its arrays exceed the machine's memory; the message
// names what sized them.
class memory_refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {

// For tests only: when positive, the memory a run is measured against instead
// of the machine's, so a test can be refused without a huge request.
inline double physical_memory_override = 0;

}  // namespace detail

// sysconf(_SC_PHYS_PAGES) times the page size; infinite when the system does
// not say, so that nothing is refused for want of the figure.
inline double physical_memory_bytes() {
    if (detail::physical_memory_override > 0) return detail::physical_memory_override;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return std::numeric_limits<double>::infinity();
    return static_cast<double>(pages) * static_cast<double>(page_size);
}

}  // namespace sparse
