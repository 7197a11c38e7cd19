/*
 * Forwards the host's call unchanged to the shared run_entry, with gateway_edition supplying model
 * and defaults.
 */
#include "editions/seventh/seventh_gateway.hpp"

#include "editions/seventh/seventh_model.hpp"
#include "gateway/gateway.hpp"

namespace seventh {

void mex_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    sparse::run_entry<gateway_edition>(nlhs, plhs, nrhs, prhs);
}

}  // namespace seventh
