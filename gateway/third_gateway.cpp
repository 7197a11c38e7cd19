/*
 * Forwards the plug-in call to the shared entry routine, instantiated with the settings in
 * gateway_edition.
 */
#include "gateway/third_gateway.hpp"

#include "engine/third_model.hpp"
#include "gateway/gateway.hpp"

namespace third {

void mex_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    sparse::run_entry<gateway_edition>(nlhs, plhs, nrhs, prhs);
}

}  // namespace third
