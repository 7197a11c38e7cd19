#include "gateway/third_gateway.hpp"

#include "engine/third_model.hpp"
#include "gateway/gateway.hpp"

namespace third {
namespace {

struct edition {
    using model = solver_model;
    static constexpr int default_n_iter = 20;
    static constexpr bool announces_success = false;
    static constexpr bool announces_reading = true;
    static constexpr bool reports_dim = false;
    static constexpr bool names_runs = true;
    static constexpr bool reports_decoding_time = true;
};

}  // namespace

void mex_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    sparse::run_entry<edition>(nlhs, plhs, nrhs, prhs);
}

}  // namespace third
