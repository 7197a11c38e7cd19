// The third edition's plug-in entry, `Voskel`.
#pragma once

#include "host/mex_api.hpp"

namespace third {

void mex_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

}  // namespace third
