/*
 * Forwards the host's call unchanged to the shared entry routine, with gateway_edition supplying
 * this edition's settings.
 */
#include "editions/second/second_gateway.hpp"

#include "editions/second/second_model.hpp"
#include "gateway/gateway.hpp"

namespace second {

void mex_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    sparse::run_entry<gateway_edition>(nlhs, plhs, nrhs, prhs);
}

}  // namespace second
