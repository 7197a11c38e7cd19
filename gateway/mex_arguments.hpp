// Small helpers between the host's arrays and the gateway: string fetches,
// matrix copies, checked number conversions, and the failure wrapper every
// entry runs in (`run_guarded`). The sparse code output is
// `create_sparse_alpha` in gateway.hpp.
//
// Every helper reports a bad argument by throwing `gateway_error`; the entry
// turns it into the host's error once everything the call allocated has been
// released, so no helper ever calls the host's error function itself.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "engine/types.hpp"
#include "host/mex_api.hpp"

namespace sparse {

class gateway_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// File-name buffers hold 1024 bytes: names of up to 1023 characters.
constexpr std::size_t file_name_capacity = 1024;

// 0 when `a` is a character row or column vector (at most two dimensions);
// 1 otherwise. An empty character array counts as no string.
inline int is_not_string(const mxArray* a) {
    if (a == nullptr || !mxIsChar(a) || mxGetNumberOfDimensions(a) > 2) return 1;
    if (mxIsEmpty(a)) return 1;
    return (mxGetM(a) == 1 || mxGetN(a) == 1) ? 0 : 1;
}

// Fetches the text of `a` into `buffer` (file_name_capacity bytes). Returns the
// host's status: 0 on success, 1 when `a` is no character array, in which case
// the buffer receives the empty text. A text too long for the buffer, or one
// holding a NUL character (which would cut the name short), is an error naming
// `what`, never a silent cut.
inline int get_string(const mxArray* a, char* buffer, const char* what) {
    buffer[0] = '\0';
    const std::size_t elements = mxGetNumberOfElements(a);
    const std::size_t size = elements + 1;
    char* temp = static_cast<char*>(mxMalloc(size));
    if (temp == nullptr) throw std::bad_alloc();
    temp[0] = '\0';
    const int status = mxGetString(a, temp, static_cast<mwSize>(size));
    if (status != 0) {
        mxFree(temp);
        return status;
    }
    temp[elements] = '\0';
    const std::size_t n = std::strlen(temp);
    if (n < elements) {
        mxFree(temp);
        throw gateway_error(std::string("the file name in ") + what +
                            " holds a NUL character (character " + std::to_string(n + 1) +
                            " of " + std::to_string(elements) + ").");
    }
    if (n >= file_name_capacity) {
        mxFree(temp);
        throw gateway_error(std::string("the file name in ") + what + " has " +
                            std::to_string(n) + " characters; at most " +
                            std::to_string(file_name_capacity - 1) + " are accepted.");
    }
    std::memcpy(buffer, temp, n + 1);
    mxFree(temp);
    return 0;
}

// Checks that `a` is a real, dense, two-dimensional double matrix.
inline void require_real_double_matrix(const mxArray* a, const char* what) {
    if (a == nullptr || !mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a) ||
        mxGetNumberOfDimensions(a) != 2)
        throw gateway_error(std::string(what) + " must be a real, dense, two-dimensional double matrix.");
}

// "3-by-1", "1-by-2-by-2": the shape of `a` for messages.
inline std::string shape_text(const mxArray* a) {
    const mwSize n_dims = mxGetNumberOfDimensions(a);
    const mwSize* dims = mxGetDimensions(a);
    std::string text;
    for (mwSize k = 0; k < n_dims; ++k)
        text += (k > 0 ? "-by-" : "") + std::to_string(dims[k]);
    return text;
}

// Checks that a list argument is a real, dense double row vector, so that its
// values can be read as doubles along its one row. A column or a matrix would
// otherwise be read in part without complaint.
inline void require_real_double_row(const mxArray* a, const char* what) {
    if (!mxIsDouble(a) || mxIsSparse(a))
        throw gateway_error(std::string(what) + " must be a dense double vector.");
    if (mxIsComplex(a)) throw gateway_error(std::string(what) + " must be real, not complex.");
    if (mxGetNumberOfDimensions(a) > 2 || mxGetM(a) > 1)
        throw gateway_error(std::string(what) + " must be a row vector; it is " + shape_text(a) +
                            ".");
}

// The one value of a scalar argument: a real, non-sparse number of a numeric
// class. Text, logical values, cells and the like, complex or sparse arrays and
// more than one element are each an error naming `what`.
inline double numeric_scalar(const mxArray* a, const char* what) {
    const std::string name(what);
    if (mxIsChar(a)) throw gateway_error(name + " must be a number, not text.");
    if (mxIsLogical(a)) throw gateway_error(name + " must be a number, not a logical value.");
    if (!mxIsNumeric(a)) throw gateway_error(name + " must be a numeric scalar.");
    if (mxIsSparse(a)) throw gateway_error(name + " must be a full number, not a sparse array.");
    if (mxIsComplex(a)) throw gateway_error(name + " must be real, not complex.");
    const std::size_t n = mxGetNumberOfElements(a);
    if (n != 1)
        throw gateway_error(name + " must be a single number; it has " + std::to_string(n) +
                            " elements.");
    return mxGetScalar(a);
}

// x itself, when it is finite; NaN and infinities are an error naming `what`.
inline double finite_number(double x, const char* what) {
    if (std::isnan(x)) throw gateway_error(std::string(what) + " must be a finite number, not NaN.");
    if (std::isinf(x))
        throw gateway_error(std::string(what) + " must be a finite number, not " +
                            (x > 0 ? "Inf." : "-Inf."));
    return x;
}

// (int)x for a value that must fit an int: NaN, infinities and values outside
// the int range are an error naming `what`.
inline int checked_int(double x, const char* what) {
    if (!(x > -2147483649.0 && x < 2147483648.0))
        throw gateway_error(std::string(what) + " must be a finite number within the int range.");
    return static_cast<int>(x);
}

// rows[i][j] := (float)a(i, j) for i < m, j < n; `a` is a real dense double
// m-by-n matrix, stored column by column.
inline void copy_matrix_to_rows(const mxArray* a, float* const* rows, std::size_t m,
                                std::size_t n) {
    const double* pr = mxGetPr(a);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < m; ++i) rows[i][j] = static_cast<float>(pr[i + j * m]);
}

// Runs an entry's body and turns any failure into one host error, raised
// after the body's locals have released what they held.
template <class Body>
void run_guarded(Body&& body) {
    // The host's error call never returns, so the text must outlive this frame.
    static char message[2048];
    try {
        body();
        return;
    } catch (const std::bad_alloc&) {
        std::snprintf(message, sizeof message, "out of memory.");
    } catch (const std::exception& e) {
        std::snprintf(message, sizeof message, "%s", e.what());
    }
    mexErrMsgTxt(message);
}

}  // namespace sparse
