// The one export of the second edition's plug-in.
#include "editions/second/second_gateway.hpp"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    second::mex_entry(nlhs, plhs, nrhs, prhs);
}
