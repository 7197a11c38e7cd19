// The third edition's plug-in entry, `Voskel`.
#pragma once

#include "gateway/point_file_reader.hpp"
#include "host/mex_api.hpp"

namespace third {

class solver_model;

// How the third edition's road prints and which defaults it uses.
struct gateway_edition {
    using model = solver_model;
    static constexpr int default_n_iter = 20;
    static constexpr bool announces_success = false;
    static constexpr bool announces_reading = true;
    static constexpr bool reports_dim = false;
    static constexpr bool names_runs = true;
    static constexpr bool reports_decoding_time = true;
    // The point-file reader's one message goes to standard output.
    static void reader_message(const char* text) { sparse::print_to_stdout(text); }
};

void mex_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

}  // namespace third
