// The seventh edition's plug-in entry, also called `Voskel`: the reference
// road with this edition's model, its default n_iter of 100, and the point-file
// reader's message in the host's command window.
#pragma once

#include "host/mex_api.hpp"

namespace seventh {

class solver_model;

struct gateway_edition {
    using model = solver_model;
    static constexpr int default_n_iter = 100;
    static constexpr bool announces_success = false;
    static constexpr bool announces_reading = true;
    static constexpr bool reports_dim = false;
    static constexpr bool names_runs = true;
    static constexpr bool reports_decoding_time = true;
    static void reader_message(const char* text) { mexPrintf("%s", text); }
};

void mex_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

}  // namespace seventh
