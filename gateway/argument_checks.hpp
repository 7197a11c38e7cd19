// Checks of one host argument each, for entries that validate their arguments
// up front. A failed check throws gateway_error with the message
// "<function> requires that <argument> be ...", the function name cut to 15
// characters and the argument name to 25; the entry raises it as the host's
// error once the call's locals are released.
#pragma once

#include <cstdio>

#include "gateway/mex_arguments.hpp"
#include "host/mex_api.hpp"

namespace sparse {

namespace argument_check_detail {

// Formats "<function> requires that <what> <requirement>" with the names cut
// as the checks cut them. The longest message is 76 bytes; the buffer is 100.
[[noreturn]] inline void fail(const char* function, const char* what, const char* requirement) {
    char errmsg[100];
    std::snprintf(errmsg, sizeof errmsg, "%.15s requires that %.25s %s", function, what,
                  requirement);
    throw gateway_error(errmsg);
}

// A real double array of at most two dimensions (sparse arrays pass).
inline bool is_real_double_2d(const mxArray* a) {
    return a != nullptr && mxIsDouble(a) && !mxIsComplex(a) && mxGetNumberOfDimensions(a) <= 2;
}

}  // namespace argument_check_detail

inline void check_double_matrix(const mxArray* a, const char* function, const char* what) {
    if (!argument_check_detail::is_real_double_2d(a))
        argument_check_detail::fail(function, what, "be a double matrix.");
}

// An empty array passes only as 1-by-0 or 0-by-1.
inline void check_double_vector(const mxArray* a, const char* function, const char* what) {
    if (!argument_check_detail::is_real_double_2d(a) || (mxGetM(a) != 1 && mxGetN(a) != 1))
        argument_check_detail::fail(function, what, "be a double vector.");
}

// An empty array never passes.
inline void check_double_scalar(const mxArray* a, const char* function, const char* what) {
    if (!argument_check_detail::is_real_double_2d(a) || mxGetM(a) != 1 || mxGetN(a) != 1)
        argument_check_detail::fail(function, what, "be a double scalar.");
}

inline void check_sparse(const mxArray* a, const char* function, const char* what) {
    if (a == nullptr || !mxIsSparse(a)) argument_check_detail::fail(function, what, "be sparse.");
}

inline void check_cell_1d(const mxArray* a, const char* function, const char* what) {
    if (a == nullptr || !mxIsCell(a) || mxGetNumberOfDimensions(a) > 2 ||
        (mxGetM(a) != 1 && mxGetN(a) != 1))
        argument_check_detail::fail(function, what, "be a 1-D cell array.");
}

}  // namespace sparse
