// The one export of the third edition's plug-in.
#include "gateway/third_gateway.hpp"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    third::mex_entry(nlhs, plhs, nrhs, prhs);
}
