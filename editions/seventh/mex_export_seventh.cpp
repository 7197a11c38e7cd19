// The one export of the seventh edition's plug-in.
#include "editions/seventh/seventh_gateway.hpp"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    seventh::mex_entry(nlhs, plhs, nrhs, prhs);
}
