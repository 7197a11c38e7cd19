// The first edition's plug-in entry, `Drumlet`: it checks its six arguments,
// fetches the three file names, prints the fetch statuses and, when the first
// two fetches fail, reads the dictionary's point file. It runs no solver and
// returns nothing.
#pragma once

#include "host/mex_api.hpp"

namespace first {

// Passes a character array of at most two dimensions with one row or one
// column; otherwise throws sparse::gateway_error with
// "<function> requires that <what> should be 1-D string." (names cut to 15
// and 25 characters).
void check_string(const mxArray* a, const char* function, const char* what);

void mex_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

}  // namespace first
