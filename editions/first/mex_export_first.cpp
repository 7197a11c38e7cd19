// The one export of the first edition's plug-in.
#include "editions/first/drumlet_gateway.hpp"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    first::mex_entry(nlhs, plhs, nrhs, prhs);
}
