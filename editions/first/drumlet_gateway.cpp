/*
 * Handles one plug-in call as a single pass inside run_guarded: count the arguments, check each
 * one's type and shape, copy the names, then possibly read a point file. A refused call leaves run
 * as a gateway_error, whichever step refused it.
 */
#include "editions/first/drumlet_gateway.hpp"

#include <cstdio>
#include <string>

#include "gateway/argument_checks.hpp"
#include "gateway/mex_arguments.hpp"
#include "gateway/point_file_reader.hpp"
#include "index/grow_array.hpp"

namespace first {
namespace {

constexpr int argument_count = 6;

// Rows read from a point file, released when the holder goes.
struct point_rows {
    sparse::point_array points;
    point_rows() = default;
    point_rows(const point_rows&) = delete;
    point_rows& operator=(const point_rows&) = delete;
    // Runs on normal exit and during unwinding alike; copying is deleted because two holders would
    // release the same rows.
    ~point_rows() { sparse::free_point_rows(points); }
};

void run(int nrhs, const mxArray* prhs[]) {
    // Every argument is read, so a short call is refused before any of them.
    if (nrhs < argument_count)
        throw sparse::gateway_error("OMP requires 6 input arguments (D, Y, K, Dict_Adr, Sig_Adr, "
                                    "Model_Adr); " + std::to_string(nrhs < 0 ? 0 : nrhs) +
                                    " were given.");
    sparse::check_double_matrix(prhs[0], "OMP", "D");
    sparse::check_double_matrix(prhs[1], "OMP", "Y");
    sparse::check_double_scalar(prhs[2], "OMP", "K");
    check_string(prhs[3], "OMP", "Dict_Adr");
    check_string(prhs[4], "OMP", "Sig_Adr");
    check_string(prhs[5], "OMP", "Model_Adr");

    // A name too long for its buffer is an error, never a silent cut.
    char Dict_Adr[sparse::file_name_capacity];
    char Sig_Adr[sparse::file_name_capacity];
    char Model_Adr[sparse::file_name_capacity];
    const int status1 = sparse::get_string(prhs[3], Dict_Adr, "Dict_Adr");
    const int status2 = sparse::get_string(prhs[4], Sig_Adr, "Sig_Adr");
    const int status3 = sparse::get_string(prhs[5], Model_Adr, "Model_Adr");
    // No newline is printed here, so statuses 1, 1 and 0 followed by the branch below show as
    // "1--1--0else".
    mexPrintf("%d--%d--%d", status1, status2, status3);

    // A zero status for either of the first two names skips the read; status3 is printed but does
    // not affect the choice.
    if (status1 != 0 && status2 != 0) {
        mexPrintf("else\n");
        point_rows set_of_points;
        try {
            set_of_points.points = sparse::read_point_file(Dict_Adr);
        } catch (const sparse::point_file_error& e) {
            // Converted so that a file error leaves run as the same type as an argument error,
            // with its message kept.
            throw sparse::gateway_error(e.what());
        }
    }
}

}  // namespace

void check_string(const mxArray* a, const char* function, const char* what) {
    char errmsg[100];
    // At the longest, 15 + 15 + 25 + 22 characters and the terminator make 78 bytes, which fits
    // errmsg; longer fixed text or wider name limits must be checked against its 100.
    std::snprintf(errmsg, sizeof errmsg, "%.15s requires that %.25s should be 1-D string.",
                  function, what);
    // The null test comes first because the later calls need an array. A 0x0 character array is
    // refused, since neither size is 1, while a 1x0 one passes.
    if (a == nullptr || !mxIsChar(a) || mxGetNumberOfDimensions(a) > 2 ||
        (mxGetM(a) != 1 && mxGetN(a) != 1))
        throw sparse::gateway_error(errmsg);
}

void mex_entry(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
    sparse::run_guarded([&] { run(nrhs, prhs); });
}

}  // namespace first
