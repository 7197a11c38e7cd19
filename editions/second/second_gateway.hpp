// The second edition's plug-in entry, `omp`.
#pragma once

#include "gateway/point_file_reader.hpp"
#include "host/mex_api.hpp"

namespace second {

class solver_model;

// How the second edition's road prints: "Success\n" first, the signal count
// and length, and neither solver names nor decoding times.
struct gateway_edition {
    using model = solver_model;
    static constexpr int default_n_iter = 20;
    static constexpr bool announces_success = true;
    static constexpr bool announces_reading = false;
    static constexpr bool reports_dim = true;
    static constexpr bool names_runs = false;
    static constexpr bool reports_decoding_time = false;
    // The point-file reader's one message goes to standard output.
    static void reader_message(const char* text) { sparse::print_to_stdout(text); }
};

void mex_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

}  // namespace second
