// Refitting pursuits of the third, seventh and second editions on ordinary
// data, through their plug-in entries: random signals over unit-norm Gaussian
// dictionaries, K from 2 to above dim, Para_e 0, 1e-9 and the default. Every
// code must be finite and leave a residual of at most twice the signal's
// norm; where the fit is full rank and no tolerance stops it early (OMP_CON
// and SP, K <= dim / 2, Para_e 0) the code must reach the least-squares fit
// over its own support.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "editions/second/second_gateway.hpp"
#include "editions/seventh/seventh_gateway.hpp"
#include "gateway/third_gateway.hpp"
#include "host/test_host.hpp"
#include "tests/host_matrices.hpp"
#include "tests/planted_codes.hpp"

namespace {

using test_host::array;
using testing_rows::host_matrix;
using testing_codes::project_out;
using testing_rows::rows_t;

// A plug-in and the refitting solvers it runs: OMP_CON 1, OMP_CH (the
// seventh's OMP_GROUP) 2, SP 3, COSOMP 4, IHT 5, OMPR 17 and the seventh's
// block pursuits 18-20.
struct plug_in {
    const char* name;
    test_host::mex_entry entry;
    std::vector<int> solvers;
};

std::ostream& operator<<(std::ostream& os, const plug_in& p) { return os << p.name; }

const plug_in plug_ins[] = {
    {"third", third::mex_entry, {1, 2, 3, 4, 5, 17}},
    {"seventh", seventh::mex_entry, {1, 2, 3, 4, 5, 17, 18, 19, 20}},
    {"second", second::mex_entry, {1, 3, 4, 5}},
};

struct shape {
    int atoms;
    int dim;
    int signals;
};

constexpr int omp_con = 1, sp = 3;

double norm_of(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
}

// y - D x over the code's (atom, value) pairs, in double.
std::vector<double> residual_of(const rows_t& atoms, const std::vector<float>& y,
                                const std::map<int, double>& code) {
    std::vector<double> r(y.begin(), y.end());
    for (const auto& [atom, value] : code)
        for (std::size_t i = 0; i < r.size(); ++i) r[i] -= value * atoms[atom][i];
    return r;
}

// ||y - P_S y|| for the span S of the code's atoms (Gram-Schmidt in double).
double least_squares_residual(const rows_t& atoms, const std::vector<float>& y,
                              const std::map<int, double>& code) {
    std::vector<std::vector<double>> basis;
    for (const auto& entry : code) {
        const std::vector<float>& row = atoms[entry.first];
        std::vector<double> v(row.begin(), row.end());
        project_out(v, basis);
        const double n = norm_of(v);
        if (n < 1e-9) continue;
        for (double& x : v) x /= n;
        basis.push_back(v);
    }
    std::vector<double> r(y.begin(), y.end());
    project_out(r, basis);
    return norm_of(r);
}

class RefitSoundness : public ::testing::TestWithParam<plug_in> {};

TEST_P(RefitSoundness, CodesAreFiniteBoundedAndReachTheLeastSquaresFit) {
    const plug_in& plug = GetParam();
    const std::vector<shape> shapes = {{64, 16, 4}, {6, 2, 8}, {300, 64, 1}};
    // A negative Para_e stands for the default (the argument left empty).
    const std::vector<double> tolerances = {0.0, 1e-9, -1.0};
    const std::vector<int> ks = {2, 4, 8, 12, 16, 17, 21};
    const std::vector<double> types(plug.solvers.begin(), plug.solvers.end());
    array type_list(test_host::make_row(types)), empty(test_host::make_empty());

    std::vector<std::string> faults;
    std::map<int, int> faults_by_solver;
    for (const shape& sh : shapes) {
        const rows_t dictionary = testing_codes::gaussian_unit_rows(sh.atoms, sh.dim, 5 + sh.dim);
        // Gaussian entries: norms near sqrt(dim).
        rows_t signals = testing_codes::gaussian_unit_rows(sh.signals, sh.dim, 7 + sh.dim);
        for (auto& row : signals)
            for (float& v : row) v *= std::sqrt(static_cast<float>(sh.dim));
        array d = host_matrix(dictionary), y = host_matrix(signals);
        for (double e : tolerances) {
            array e_arg(test_host::make_scalar(e));
            for (int K : ks) {
                array k_arg(test_host::make_scalar(K));
                std::vector<const mxArray*> args(8, empty.get());
                args[0] = d.get();
                args[1] = y.get();
                args[2] = k_arg.get();
                args[6] = type_list.get();
                if (e >= 0) args[7] = e_arg.get();
                const test_host::call_result r = test_host::call(plug.entry, 1, args);
                ASSERT_FALSE(r.failed) << r.error;
                ASSERT_EQ(r.sparse_problem, "");
                // Column p * signals + s holds solver p's code of signal s.
                std::vector<std::map<int, double>> codes(types.size() * sh.signals);
                for (const test_host::triplet& t : test_host::sparse_triplets(r.outputs[0]))
                    codes[t.col][static_cast<int>(t.row)] = t.value;

                for (std::size_t p = 0; p < types.size(); ++p) {
                    const int type = plug.solvers[p];
                    for (int s = 0; s < sh.signals; ++s) {
                        const auto& code = codes[p * sh.signals + s];
                        const std::vector<float>& ys = signals[s];
                        const double signal_norm =
                            norm_of(std::vector<double>(ys.begin(), ys.end()));
                        bool finite = true;
                        for (const auto& entry : code) finite = finite && std::isfinite(entry.second);
                        const double residual =
                            finite ? norm_of(residual_of(dictionary, ys, code)) : NAN;
                        std::ostringstream fault;
                        if (!(residual <= 2.0 * signal_norm)) {
                            fault << "residual " << residual / signal_norm << " times ||y||";
                        } else if ((type == omp_con || type == sp) && 2 * K <= sh.dim && e == 0.0) {
                            const double best = least_squares_residual(dictionary, ys, code);
                            if (residual > 1.01 * best + 1e-6 * signal_norm)
                                fault << "residual " << residual << ", least squares " << best;
                        }
                        if (fault.str().empty()) continue;
                        ++faults_by_solver[type];
                        std::ostringstream where;
                        where << "solver " << type << ", " << sh.atoms << "x" << sh.dim
                              << ", Para_e " << (e >= 0 ? std::to_string(e) : "default") << ", K "
                              << K << ", signal " << s << ": " << fault.str();
                        faults.push_back(where.str());
                    }
                }
            }
        }
    }
    std::ostringstream report;
    for (const auto& [type, count] : faults_by_solver)
        report << "solver " << type << ": " << count << " codes\n";
    for (std::size_t i = 0; i < std::min<std::size_t>(faults.size(), 20); ++i)
        report << faults[i] << "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " unsound codes\n" << report.str();
}

INSTANTIATE_TEST_SUITE_P(EveryPlugIn, RefitSoundness, ::testing::ValuesIn(plug_ins),
                         [](const ::testing::TestParamInfo<plug_in>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
