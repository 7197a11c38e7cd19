// The second edition (`omp`): its transcript and numbering through the plug-in
// entry, the refit's early return, and its own OMP_CON, SP and COSOMP.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "editions/second/second_gateway.hpp"
#include "editions/second/second_model.hpp"
#include "engine/third_model.hpp"
#include "host/test_host.hpp"
#include "index/point_dim.hpp"
#include "tests/parameter_blocks.hpp"
#include "tests/host_matrices.hpp"
#include "tests/planted_codes.hpp"
#include "tests/row_set.hpp"

namespace {

using sparse::feature_node;
using sparse::solver_parameter;
using test_host::array;
using test_host::call;
using test_host::make_empty;
using test_host::make_matrix;
using test_host::make_row;
using test_host::make_scalar;
using testing_rows::host_matrix;
using testing_rows::row_set;
using testing_rows::rows_t;
using namespace testing_codes;

solver_parameter parameters(int type, int K, double e) {
    return testing_codes::test_parameters(type, K, e);
}

// Codes every signal with one model of the given edition; the merged rows.
template <class Model>
std::vector<code_t> run_codes(int type, const row_set& atoms, const row_set& signals, int K,
                              double e) {
    solver_parameter p = parameters(type, K, e);
    Model model(atoms.array, atoms.dim(), atoms.count(), signals.array, signals.count(), &p,
                nullptr);
    return solve_codes(model, signals.count());
}

void expect_clean(const test_host::call_result& r) {
    EXPECT_FALSE(r.failed) << r.error;
    EXPECT_EQ(r.leaked_allocations, 0);
    EXPECT_EQ(r.leaked_arrays, 0);
    EXPECT_EQ(r.sparse_problem, "");
}

// ---- road and numbering ----

TEST(SecondEdition, TwoArgumentCallPrintsOnlyItsOwnMessages) {
    const rows_t dictionary = gaussian_unit_rows(30, 32, 1);
    const rows_t ys = gaussian_unit_rows(7, 32, 2);
    array d = host_matrix(dictionary), y = host_matrix(ys);
    auto r = call(second::mex_entry, 2, {d.get(), y.get()});
    expect_clean(r);
    EXPECT_EQ(r.printed,
              "Success\n"
              "num of signal = 7\n"
              "dim of signal = 32\n"
              "Please specify the correct solver\n"
              "Using ECMP as default solver!\n");
    ASSERT_TRUE(mxIsSparse(r.outputs[0]));
    EXPECT_EQ(mxGetM(r.outputs[0]), 30u);
    EXPECT_EQ(mxGetN(r.outputs[0]), 7u);
    EXPECT_FALSE(test_host::sparse_triplets(r.outputs[0]).empty());
    EXPECT_EQ(test_host::dense_values(r.outputs[1]).size(), 1u);
}

TEST(SecondEdition, FileModeAnnouncesTheRead) {
    sparse::reset_point_dim();
    const std::string dict = ::testing::TempDir() + "second_dict.txt";
    const std::string sig = ::testing::TempDir() + "second_sig.txt";
    std::ofstream(dict) << "1 0 0 0 0 0\n0 1 0 0 0 0\n0 0 1 0 0 0\n";
    std::ofstream(sig) << "0 2 0 0 0 0\n";
    array dn(test_host::make_string(dict)), yn(test_host::make_string(sig)),
        k(make_scalar(1)), s(make_scalar(second::OMP_CON)), e(make_empty());
    auto r = call(second::mex_entry, 2, {e.get(), e.get(), k.get(), dn.get(), yn.get(), e.get(), s.get()});
    expect_clean(r);
    // The reader pads vectors to a multiple of four floats.
    EXPECT_EQ(r.printed, "Success\nSuccess in read data\nnum of signal = 1\ndim of signal = 8\n");
    const std::vector<test_host::triplet> want = {{1, 0, 2.0}};
    EXPECT_EQ(test_host::sparse_triplets(r.outputs[0]), want);
    std::remove(dict.c_str());
    std::remove(sig.c_str());
    sparse::reset_point_dim();
}

// `omp` ends a call it cannot take with the shared road's messages and
// releases what it allocated: bad matrices and numbers, long names, missing
// files.
TEST(SecondEdition, BadArgumentsEndTheCallCleanly) {
    const std::string missing = ::testing::TempDir() + "second_no_such_file.txt";
    std::remove(missing.c_str());
    array d = host_matrix(gaussian_unit_rows(4, 3, 5)), y = host_matrix(gaussian_unit_rows(2, 3, 6));
    array complex_d(test_host::make_complex(4, 3, std::vector<double>(12, 1.0),
                                            std::vector<double>(12, 0.5)));
    array nan(make_scalar(NAN)), e(make_empty());
    array long_name(test_host::make_string(std::string(1024, 'a'))),
        missing_name(test_host::make_string(missing));
    struct case_t {
        const char* what;
        std::vector<const mxArray*> args;
        std::string error;
    };
    const std::vector<case_t> cases = {
        {"complex D", {complex_d.get(), y.get()},
         "D must be a real, dense, two-dimensional double matrix."},
        {"K NaN", {d.get(), y.get(), nan.get()}, "K must be a finite number from -2147483648 to 2147483647."},
        {"Model_address too long", {d.get(), y.get(), e.get(), e.get(), e.get(), long_name.get()},
         "the file name in Model_address has 1024 characters; at most 1023 are accepted."},
        {"missing file", {e.get(), e.get(), e.get(), missing_name.get(), missing_name.get()},
         "cannot open point file \"" + missing + "\": No such file or directory"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        sparse::reset_point_dim();
        auto r = call(second::mex_entry, 2, c.args);
        ASSERT_TRUE(r.failed);
        EXPECT_EQ(r.error.substr(0, c.error.size()), c.error);
        EXPECT_EQ(r.leaked_allocations, 0);
        EXPECT_EQ(r.leaked_arrays, 0);
    }
    sparse::reset_point_dim();
}

TEST(SecondEdition, NumbersWithoutARoutineGiveEmptyColumns) {
    const rows_t dictionary = gaussian_unit_rows(20, 8, 3);
    const rows_t ys = gaussian_unit_rows(3, 8, 4);
    array d = host_matrix(dictionary), y = host_matrix(ys), k(make_scalar(2)), e(make_empty());
    array s(make_row({0, 2, 9, 15, 16, 17, -1}));
    auto r = call(second::mex_entry, 2, {d.get(), y.get(), k.get(), e.get(), e.get(), e.get(), s.get()});
    expect_clean(r);
    EXPECT_EQ(r.printed, "Success\nnum of signal = 3\ndim of signal = 8\n");
    EXPECT_EQ(mxGetN(r.outputs[0]), 21u);
    EXPECT_TRUE(test_host::sparse_triplets(r.outputs[0]).empty());
    const std::vector<double> times = test_host::dense_values(r.outputs[1]);
    ASSERT_EQ(times.size(), 7u);
    for (double t : times) EXPECT_TRUE(std::isfinite(t) && t >= 0.0);
}

TEST(SecondEdition, TableNamesFifteenSolvers) {
    using second::solver_model;
    EXPECT_STREQ(solver_model::solver_name(second::ALL), "ALL");
    EXPECT_STREQ(solver_model::solver_name(second::COORL1), "COORL1");
    EXPECT_STREQ(solver_model::solver_name(second::REWE), "REWE");
    for (int type : {-1, 15, 16, 17, 18, 19, 1000}) EXPECT_EQ(solver_model::solver_name(type), nullptr);
}

// ---- the refit's early return ----

// One atom e1 and y = (3, 4, 0, 0) from x = 0: the start residual norm is 5.
TEST(SecondEdition, LeastSquaresReturnsAtOnceOnlyBelowTheTolerance) {
    row_set atoms(rows_t{{1, 0, 0, 0}}), no_signals(rows_t{});
    const std::vector<float> y = {3, 4, 0, 0};
    solver_parameter p = parameters(second::ALL, 1, 1e-5);
    second::solver_model second_model(atoms.array, 4, 1, no_signals.array, 0, &p, nullptr);
    third::solver_model third_model(atoms.array, 4, 1, no_signals.array, 0, &p, nullptr);
    struct case_t {
        double eps;
        bool second_returns_at_once;
    };
    for (const case_t c : {case_t{4.5, false}, case_t{5.0, false}, case_t{5.5, true}}) {
        SCOPED_TRACE(c.eps);
        for (int edition = 0; edition < 2; ++edition) {
            sparse::conjugate_gradient_solver solver =
                edition == 0 ? second_model.new_refit_solver(2) : third_model.new_refit_solver(2);
            feature_node node{7, 0.0f};
            const int steps = solver.solve_least_squares(atoms.pointers.data(), y.data(), &node,
                                                         1, 4, c.eps, 10, 400);
            if (edition == 0 && c.second_returns_at_once) {
                EXPECT_EQ(steps, 0);
                EXPECT_EQ(node.value, 0.0f);
            } else {
                EXPECT_GE(steps, 1);
                EXPECT_EQ(node.value, 3.0f);
            }
            EXPECT_EQ(node.index, 7);
        }
    }
    EXPECT_EQ(second_model.new_refit_solver(1).max_iterations, 500);
    EXPECT_EQ(third_model.new_refit_solver(1).max_iterations, 1000);
}

// ---- K-sparse pursuits ----

TEST(SecondEdition, PursuitsRecoverPlantedCodes) {
    const int K = 5;
    const rows_t dictionary = gaussian_unit_rows(256, 64, 12);
    const row_set atoms(dictionary);
    const std::vector<code_t> planted = planted_codes(10, K, atoms.count(), 13);
    rows_t ys = signals_of(dictionary, planted);
    const row_set signals(ys);
    for (int type : {second::OMP_CON, second::SP, second::COSOMP}) {
        SCOPED_TRACE(type);
        const std::vector<code_t> got = run_codes<second::solver_model>(type, atoms, signals, K, 1e-7);
        for (std::size_t s = 0; s < planted.size(); ++s) {
            ASSERT_EQ(got[s].size(), planted[s].size()) << "signal " << s;
            for (std::size_t t = 0; t < planted[s].size(); ++t) {
                EXPECT_EQ(got[s][t].index, planted[s][t].index);
                EXPECT_NEAR(got[s][t].value, planted[s][t].value,
                            1e-4 * std::fabs(planted[s][t].value));
            }
        }
    }
}

// On signals no K atoms fit, the kept refit of SP and COSOMP solves the normal
// equations of the kept atoms (checked in double), with at most K atoms.
TEST(SecondEdition, KeptRefitSolvesTheNormalEquations) {
    const int K = 6;
    const rows_t dictionary = gaussian_unit_rows(128, 32, 21);
    const rows_t ys = gaussian_unit_rows(5, 32, 22);
    const row_set atoms(dictionary), signals(ys);
    for (int type : {second::SP, second::COSOMP}) {
        SCOPED_TRACE(type);
        const std::vector<code_t> got = run_codes<second::solver_model>(type, atoms, signals, K, 1e-5);
        for (std::size_t s = 0; s < ys.size(); ++s) {
            ASSERT_LE(got[s].size(), static_cast<std::size_t>(K));
            ASSERT_GE(got[s].size(), 1u);
            std::vector<double> r(ys[s].begin(), ys[s].end());
            for (const feature_node& node : got[s])
                for (std::size_t i = 0; i < r.size(); ++i)
                    r[i] -= static_cast<double>(node.value) * dictionary[node.index][i];
            for (const feature_node& node : got[s]) {
                double g = 0;
                for (std::size_t i = 0; i < r.size(); ++i) g += dictionary[node.index][i] * r[i];
                EXPECT_LT(std::fabs(g), 1e-4) << "signal " << s << " atom " << node.index;
            }
        }
    }
}

// y = e1 is atom 0; atom 1 = 2 (e1 + s e2) correlates twice as strongly and is
// picked first, leaving a residual of about s = 0.008, between eps = 1e-3 and
// eps * dim = 0.016. SP stops there with atom 1; COSOMP, whose residual stop
// has no factor dim, goes on, unites atom 0 and keeps it.
TEST(SecondEdition, SpStopsOnEpsTimesDimWhereCosompGoesOn) {
    const int dim = 16;
    const float s = 0.008f;
    rows_t dictionary(2, std::vector<float>(dim, 0.0f));
    dictionary[0][0] = 1.0f;
    dictionary[1][0] = 2.0f;
    dictionary[1][1] = 2.0f * s;
    std::vector<float> y(dim, 0.0f);
    y[0] = 1.0f;
    const row_set atoms(dictionary), signals(rows_t{y});
    const code_t sp = run_codes<second::solver_model>(second::SP, atoms, signals, 1, 1e-3)[0];
    ASSERT_EQ(sp.size(), 1u);
    EXPECT_EQ(sp[0].index, 1);
    EXPECT_NEAR(sp[0].value, 0.5f, 1e-3f);
    const code_t cosomp = run_codes<second::solver_model>(second::COSOMP, atoms, signals, 1, 1e-3)[0];
    ASSERT_EQ(cosomp.size(), 1u);
    EXPECT_EQ(cosomp[0].index, 0);
    EXPECT_NEAR(cosomp[0].value, 1.0f, 1e-5f);
}

// 2K above the dictionary, zero atoms, K = 0 and a zero signal: whole, finite
// codes of at most K atoms.
TEST(SecondEdition, PursuitsStayWithinTheirArraysAtTheEdges) {
    // Atom 0, which fills the selections that find too few correlated atoms,
    // is zero.
    rows_t dictionary = gaussian_unit_rows(5, 8, 31);
    dictionary.insert(dictionary.begin(), std::vector<float>(8, 0.0f));
    const rows_t ys = {synthesize(dictionary, {{1, 1.5f}, {3, -2.0f}}), std::vector<float>(8, 0.0f)};
    const row_set atoms(dictionary), signals(ys);
    for (int type : {second::SP, second::COSOMP}) {
        for (int K : {0, 1, 4, 9}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " K " << K);
            const std::vector<code_t> got = run_codes<second::solver_model>(type, atoms, signals, K, 1e-5);
            for (const code_t& code : got) {
                EXPECT_LE(code.size(), static_cast<std::size_t>(K));
                for (const feature_node& node : code) {
                    EXPECT_TRUE(std::isfinite(node.value));
                    EXPECT_GE(node.index, 0);
                    EXPECT_LT(node.index, 6);
                }
            }
            EXPECT_TRUE(got[1].empty());
            if (K == 0) {
                EXPECT_TRUE(got[0].empty());
            }
        }
    }
}

// ---- reference routines and L1 changes ----

// IHT, DALM, TRUN and FTRUN (REWE here) make no refit: the second edition's
// codes are the reference codes bit for bit.
TEST(SecondEdition, UnchangedSolversMatchTheReferenceBitForBit) {
    const rows_t dictionary = gaussian_unit_rows(48, 16, 51);
    const std::vector<code_t> planted = planted_codes(3, 3, 48, 52);
    rows_t ys = signals_of(dictionary, planted);
    ys.push_back(gaussian_unit_rows(1, 16, 53)[0]);
    const row_set atoms(dictionary), signals(ys);
    for (int type : {5, 11, 13, 14}) {
        SCOPED_TRACE(type);
        const auto second_codes = run_codes<second::solver_model>(type, atoms, signals, 3, 1e-5);
        const auto third_codes = run_codes<third::solver_model>(type, atoms, signals, 3, 1e-5);
        ASSERT_EQ(second_codes.size(), third_codes.size());
        bool any = false;
        for (std::size_t s = 0; s < ys.size(); ++s) {
            ASSERT_EQ(second_codes[s].size(), third_codes[s].size()) << "signal " << s;
            for (std::size_t t = 0; t < third_codes[s].size(); ++t) {
                EXPECT_EQ(second_codes[s][t].index, third_codes[s][t].index);
                EXPECT_EQ(std::memcmp(&second_codes[s][t].value, &third_codes[s][t].value,
                                      sizeof(float)),
                          0);
            }
            any = any || !third_codes[s].empty();
        }
        EXPECT_TRUE(any);
    }
}

std::size_t count_of(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++n;
    return n;
}

// FISTA prints one "iter" line per signal, ADM one "iter" and one "mu" line,
// ProxL12 nothing; a zero signal's FISTA and ADM runs end with empty codes,
// reporting the 1000 iterations that cannot converge (and ADM's mu = 0).
TEST(SecondEdition, L1SolversPrintTheirSummaryLinesPerSignal) {
    const rows_t dictionary = gaussian_unit_rows(40, 16, 61);
    rows_t ys = gaussian_unit_rows(3, 16, 62);
    array d = host_matrix(dictionary), y = host_matrix(ys), e(make_empty());
    const std::string header = "Success\nnum of signal = 3\ndim of signal = 16\n";
    struct case_t {
        int type;
        std::size_t iter_lines, mu_lines;
    };
    for (const case_t c : {case_t{second::FISTA, 3, 0}, case_t{second::ADM, 3, 3},
                           case_t{second::ProxL12, 0, 0}}) {
        SCOPED_TRACE(c.type);
        array s(make_scalar(c.type));
        auto r = call(second::mex_entry, 2, {d.get(), y.get(), e.get(), e.get(), e.get(), e.get(), s.get()});
        expect_clean(r);
        ASSERT_EQ(r.printed.substr(0, header.size()), header);
        const std::string body = r.printed.substr(header.size());
        EXPECT_EQ(count_of(body, "iter = "), c.iter_lines) << body;
        EXPECT_EQ(count_of(body, "mu = "), c.mu_lines) << body;
        const std::regex lines(c.mu_lines > 0 ? "(iter = [0-9]+\nmu = [0-9]+\\.[0-9]{6}\n)*"
                                              : "(iter = [0-9]+\n)*");
        EXPECT_TRUE(std::regex_match(body, lines)) << body;
        EXPECT_FALSE(test_host::sparse_triplets(r.outputs[0]).empty());
    }

    array zero(make_matrix(1, 16));
    const std::string zero_header = "Success\nnum of signal = 1\ndim of signal = 16\n";
    struct zero_case_t {
        int type;
        const char* printed;
    };
    for (const zero_case_t c : {zero_case_t{second::ADM, "iter = 1000\nmu = 0.000000\n"},
                                zero_case_t{second::FISTA, "iter = 1000\n"},
                                zero_case_t{second::ProxL12, ""}}) {
        SCOPED_TRACE(c.type);
        array s(make_scalar(c.type));
        auto r = call(second::mex_entry, 2,
                      {d.get(), zero.get(), e.get(), e.get(), e.get(), e.get(), s.get()});
        expect_clean(r);
        EXPECT_EQ(r.printed, zero_header + c.printed);
        EXPECT_TRUE(test_host::sparse_triplets(r.outputs[0]).empty());
    }
}

// rho = 0.01 / ||y||_inf is absolute: for y = 0.05 d with a unit atom d every
// |<d_j, y>| is below rho, so x = 0 solves ADM's problem and the iterate never
// leaves it. Its relative change, 0 over 0 at every test, is no reason to
// stop: the run takes all 1000 iterations and the code is empty.
TEST(SecondEdition, AdmOnASignalBelowItsRhoKeepsZeroAndRunsOut) {
    const rows_t dictionary = gaussian_unit_rows(24, 8, 5);
    const row_set atoms(dictionary), no_signals(rows_t{});
    std::vector<float> y(dictionary[3]);
    for (float& v : y) v *= 0.05f;
    float peak = 0, largest_correlation = 0;
    for (float v : y) peak = std::max(peak, std::fabs(v));
    for (const auto& atom : dictionary) {
        double c = 0;
        for (int i = 0; i < 8; ++i) c += double(atom[i]) * y[i];
        largest_correlation = std::max(largest_correlation, static_cast<float>(std::fabs(c)));
    }
    ASSERT_LT(largest_correlation, 0.01f / peak);
    solver_parameter p = parameters(second::ADM, 3, 1e-5);
    second::solver_model model(atoms.array, 8, 24, no_signals.array, 0, &p, nullptr);
    test_host::clear_printed();
    model.solve_signal(y.data(), second::ADM);
    const std::string printed = test_host::printed();
    EXPECT_EQ(printed.substr(0, std::strlen("iter = 1000\nmu = ")), "iter = 1000\nmu = ") << printed;
    EXPECT_EQ(model.K, 0);
    EXPECT_EQ(model.solution[0].index, -1);
    for (int j = 0; j < 24; ++j) EXPECT_EQ(model.x_cur[j], 0.0f) << "atom " << j;
}

// ProxL12, FISTA and ADM debias through this edition's refit object (10 to
// 400 steps, early return): the planted values come back on every atom.
TEST(SecondEdition, DebiasedL1CodesRecoverPlantedValues) {
    const rows_t dictionary = gaussian_unit_rows(128, 64, 91);
    const row_set atoms(dictionary);
    const std::vector<code_t> planted = planted_codes(6, 5, atoms.count(), 92);
    rows_t ys = signals_of(dictionary, planted);
    const row_set signals(ys);
    for (int type : {second::ProxL12, second::FISTA, second::ADM}) {
        SCOPED_TRACE(type);
        const std::vector<code_t> got = run_codes<second::solver_model>(type, atoms, signals, 5, 1e-5);
        for (std::size_t s = 0; s < planted.size(); ++s) {
            std::vector<float> dense_got(atoms.count(), 0.0f), dense_want(atoms.count(), 0.0f);
            for (const feature_node& node : got[s]) dense_got[node.index] = node.value;
            for (const feature_node& node : planted[s]) dense_want[node.index] = node.value;
            for (int j = 0; j < atoms.count(); ++j)
                EXPECT_NEAR(dense_got[j], dense_want[j],
                            1e-4 * std::max(1.0f, std::fabs(dense_want[j])))
                    << "signal " << s << ", atom " << j;
        }
    }
}

TEST(SecondEdition, AdmTakesRhoFromTheSignalPeak) {
    const rows_t dictionary = gaussian_unit_rows(24, 8, 71);
    const row_set atoms(dictionary), no_signals(rows_t{});
    const std::vector<float> y = {0.25f, -0.5f, 0.125f, 0, 0, 0.5f, 0, 0.1f};
    solver_parameter p = parameters(second::ADM, 3, 1e-5);
    p.e_inner = 1e-3;
    second::solver_model model(atoms.array, 8, 24, no_signals.array, 0, &p, nullptr);
    test_host::clear_printed();
    model.solve_signal(y.data(), second::ADM);
    EXPECT_EQ(model.rho, 0.01f / 0.5f);
    EXPECT_EQ(p.e_inner, 5e-5);
}

// ---- group pursuits ----

// Columns first .. first + n - 1 of a sparse output, renumbered from 0.
std::vector<test_host::triplet> columns(const mxArray* a, mwIndex first, mwIndex n) {
    std::vector<test_host::triplet> out;
    for (const test_host::triplet& t : test_host::sparse_triplets(a))
        if (t.col >= first && t.col < first + n) out.push_back({t.row, t.col - first, t.value});
    return out;
}

// ADM writes e_inner := 5e-5 and TRUN 0.001 into the shared block: CMP run
// after them codes as CMP run alone with that Para_e_inner.
TEST(SecondEdition, WrittenInnerToleranceReachesCmp) {
    const rows_t dictionary = gaussian_unit_rows(40, 16, 81);
    const rows_t ys = gaussian_unit_rows(3, 16, 82);
    array d = host_matrix(dictionary), y = host_matrix(ys), k(make_scalar(2)), e(make_empty());
    const auto run = [&](std::vector<double> solvers, double e_inner) {
        array s(make_row(solvers)), inner(make_scalar(e_inner));
        auto r = call(second::mex_entry, 2,
                      {d.get(), y.get(), k.get(), e.get(), e.get(), e.get(), s.get(), e.get(),
                       e.get(), e.get(), e.get(), inner.get()});
        expect_clean(r);
        return columns(r.outputs[0], static_cast<mwIndex>(3 * (solvers.size() - 1)), 3);
    };
    const auto cmp_default = run({6}, 1e-5);
    ASSERT_FALSE(cmp_default.empty());
    EXPECT_EQ(run({12, 6}, 1e-5), run({6}, 5e-5));
    EXPECT_EQ(run({13, 6}, 1e-5), run({6}, 0.001));
    EXPECT_NE(run({6}, 5e-5), cmp_default);
}

// One atom e1, y = e1, C = 1 and L = 3 on entry: the first trial (at L = 1.8)
// is rejected with F - Q about 0.9 F, 3.5 F or 10.8 F for x_ext = -1, -3,
// -10, and the second accepted. The reference divides L by 0.6 once, twice
// or four times for that rejection; this edition once each time.
TEST(SecondEdition, RejectedTrialDividesTheStepOnce) {
    const row_set atoms(rows_t{{1, 0, 0, 0}}), no_signals(rows_t{});
    const std::vector<float> y = {1, 0, 0, 0};
    const float b = 0.6f, first = b * 3.0f;
    struct case_t {
        float x_ext;
        float reference_L;
    };
    const std::vector<case_t> cases = {
        {-1.0f, first / b}, {-3.0f, first / b / b}, {-10.0f, first / b / b / b / b}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.x_ext);
        const auto search = [&](auto& model) {
            model.support_atoms[0] = atoms.array.items[0];
            model.x_ext[0] = model.x_cur[0] = model.x_old[0] = c.x_ext;
            model.C = 1.0f;
            const float loss = model.group_loss_and_gradient(model.support_atoms.data(), y.data(),
                                                             model.grad.data(), model.x_ext.data(), 1);
            model.grad[0] = -2.0f * model.grad[0];
            model.group_gradient_images(model.support_atoms.data(), model.grad.data(), 1);
            float L = 3.0f, f_out = -1.0f;
            EXPECT_TRUE(model.group_prox_line_search(y.data(), 1, L, loss, f_out));
            return L;
        };
        solver_parameter p = parameters(second::CMP, 1, 1e-5);
        p.n_group = 1;
        second::solver_model second_model(atoms.array, 4, 1, no_signals.array, 0, &p, nullptr);
        third::solver_model third_model(atoms.array, 4, 1, no_signals.array, 0, &p, nullptr);
        EXPECT_EQ(search(second_model), first / b);
        EXPECT_EQ(search(third_model), c.reference_L);
    }
}

// With B = K over an orthonormal dictionary CMP and ECMP find the planted
// atoms; the squared group penalty against C = 10000 / dim shrinks the values
// by about 1 / (2C + 1).
TEST(SecondEdition, GroupPursuitsRecoverPlantedCodes) {
    const int K = 3;
    const rows_t dictionary = orthonormal_rows(32, 91);
    const row_set atoms(dictionary);
    const std::vector<code_t> planted = planted_codes(4, K, 32, 92);
    rows_t ys = signals_of(dictionary, planted);
    const row_set signals(ys);
    for (int type : {second::CMP, second::ECMP}) {
        SCOPED_TRACE(type);
        test_host::clear_printed();
        const auto got = run_codes<second::solver_model>(type, atoms, signals, K, 1e-5);
        for (std::size_t s = 0; s < planted.size(); ++s) {
            ASSERT_EQ(got[s].size(), planted[s].size()) << "signal " << s;
            for (std::size_t t = 0; t < planted[s].size(); ++t) {
                EXPECT_EQ(got[s][t].index, planted[s][t].index);
                EXPECT_NEAR(got[s][t].value, planted[s][t].value,
                            5e-3 * std::fabs(planted[s][t].value));
            }
        }
    }
}

// CMP reports its outer iterations once per signal, ECMP prints nothing.
TEST(SecondEdition, GroupPursuitsPrintAsTheyShould) {
    const rows_t dictionary = gaussian_unit_rows(40, 16, 101);
    const rows_t ys = gaussian_unit_rows(4, 16, 102);
    array d = host_matrix(dictionary), y = host_matrix(ys), k(make_scalar(2)), e(make_empty());
    array s(make_row({6, 7}));
    auto r = call(second::mex_entry, 2, {d.get(), y.get(), k.get(), e.get(), e.get(), e.get(), s.get()});
    expect_clean(r);
    const std::string header = "Success\nnum of signal = 4\ndim of signal = 16\n";
    ASSERT_EQ(r.printed.substr(0, header.size()), header);
    EXPECT_TRUE(std::regex_match(r.printed.substr(header.size()),
                                 std::regex("(CMP iterations = [0-9]+\n){4}")))
        << r.printed;

}

// n_iter of 0 or below runs no outer iteration: empty codes, CMP reporting 0.
TEST(SecondEdition, GroupPursuitsWithoutOuterIterationsGiveEmptyCodes) {
    const rows_t dictionary = gaussian_unit_rows(20, 8, 111);
    const rows_t ys = gaussian_unit_rows(2, 8, 112);
    array d = host_matrix(dictionary), y = host_matrix(ys), k(make_scalar(2)), e(make_empty());
    array s(make_row({6, 7}));
    for (double n_iter : {0.0, -3.0}) {
        array it(make_scalar(n_iter));
        auto r = call(second::mex_entry, 2, {d.get(), y.get(), k.get(), e.get(), e.get(), e.get(),
                                             s.get(), e.get(), it.get()});
        expect_clean(r);
        EXPECT_EQ(r.printed, "Success\nnum of signal = 2\ndim of signal = 8\n"
                             "CMP iterations = 0\nCMP iterations = 0\n");
        EXPECT_TRUE(test_host::sparse_triplets(r.outputs[0]).empty());
    }
}

}  // namespace
