// In-process MEX host for unit tests: implements the C API declared in
// host/mex_api.hpp and adds a call wrapper, array builders and readers.
//
// It behaves like Octave where plug-ins rely on it: mexErrMsgTxt ends the
// call, mxGetString returns 1 for a non-char argument, memory from mxMalloc
// and arrays not returned are released when the call ends, and a call has
// room for plhs[0] even when nlhs is 0. On top of that it counts what a call
// leaks and checks every sparse output it returns.
#pragma once

#if defined(SPARSE_HOST_OCTAVE)
#error "host/test_host.hpp is the test backend; it cannot be built against Octave"
#endif

#include "host/mex_api.hpp"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace test_host {

// What mexErrMsgTxt throws. It deliberately derives from nothing, so that a
// plug-in's own catch (std::exception&) cannot stop the host's error.
class host_error {
public:
    explicit host_error(std::string message) : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// Everything mexPrintf has printed since the last clear_printed().
const std::string& printed();
void clear_printed();

// Process-wide counters: blocks from mxMalloc/mxCalloc not yet freed, their
// bytes, and arrays not yet destroyed.
long long live_allocations();
long long live_allocation_bytes();
long long live_arrays();

// Owning holder for arrays a test builds.
struct array_deleter {
    void operator()(mxArray* a) const noexcept { mxDestroyArray(a); }
};
using array = std::unique_ptr<mxArray, array_deleter>;

using mex_entry = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// The outcome of one call. It owns the outputs and destroys them.
struct call_result {
    bool failed = false;
    std::string error;               // mexErrMsgTxt text, or what went wrong
    std::string printed;             // mexPrintf text of this call
    std::vector<mxArray*> outputs;   // max(nlhs, 1) slots, null where not set
    long long leaked_allocations = 0;
    long long leaked_arrays = 0;
    long long invalid_releases = 0;  // mxFree/mxDestroyArray of a dead pointer
    std::string sparse_problem;      // empty when every sparse output is sound

    call_result() = default;
    call_result(call_result&& other) noexcept;
    call_result& operator=(call_result&& other) noexcept;
    call_result(const call_result&) = delete;
    call_result& operator=(const call_result&) = delete;
    ~call_result();
};

// The next n calls of mxGetString fail as for a non-char argument: they
// return 1 and write nothing. Whatever is left is cleared when a call ends.
void fail_next_string_fetches(int n);

// Runs entry as the host would. Exceptions other than host_error that escape
// the entry are reported as failed with "unexpected exception: <what>".
call_result call(mex_entry entry, int nlhs, std::vector<const mxArray*> args);

// Builders. Values are column-major; an empty value list means all zeros.
// Misuse (a value count that does not fit the shape) throws
// std::invalid_argument.
mxArray* make_matrix(mwSize m, mwSize n, const std::vector<double>& values = {});
mxArray* make_row(const std::vector<double>& values);
mxArray* make_scalar(double x);
mxArray* make_empty();  // 0x0 double
mxArray* make_complex(mwSize m, mwSize n, const std::vector<double>& re,
                      const std::vector<double>& im);
mxArray* make_string(const std::string& text);  // 1xN char; "" gives 0x0 like ''
mxArray* make_char_matrix(mwSize m, mwSize n, const std::string& chars);
mxArray* make_cell(mwSize m, mwSize n);
mxArray* make_single(mwSize m, mwSize n, const std::vector<float>& values = {});
mxArray* make_int32(mwSize m, mwSize n, const std::vector<std::int32_t>& values = {});
mxArray* make_logical(mwSize m, mwSize n, const std::vector<bool>& values = {});
mxArray* make_nd(const std::vector<mwSize>& dims, const std::vector<double>& values = {});

struct triplet {
    mwIndex row;
    mwIndex col;
    double value;
};
bool operator==(const triplet& a, const triplet& b);
std::ostream& operator<<(std::ostream& os, const triplet& t);

// Real sparse double; triplets may come in any order, each (row, col) once.
mxArray* make_sparse(mwSize m, mwSize n, const std::vector<triplet>& entries);

// Readers. dense_values gives the real part of a dense double array;
// sparse_triplets gives the stored entries column by column. Both throw
// std::invalid_argument for an array of another kind or a broken sparse one.
std::vector<double> dense_values(const mxArray* a);
std::vector<triplet> sparse_triplets(const mxArray* a);

// Describes what is wrong with a sparse array's ir/jc structure; empty when
// it is sound or the array is not sparse.
std::string check_sparse(const mxArray* a);

}  // namespace test_host
