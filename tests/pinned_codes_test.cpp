// Every solver's codes (exact float bits) and printed lines on small seeded
// fixtures, against the reference file tests/data/pinned_codes.txt:
// the third (0-17), seventh (0-20) and second (0-14) editions through their
// plug-in entries, and the first edition's engine for each type it runs.
// Any change to a solver's result shows here, naming the first place it
// differs. The decoding time is printed but not pinned; nor is the `time`
// output.
//
// After a change that is meant to change codes, rewrite the file with
//   scripts/pin_codes.sh
// (it builds the unit tests and reruns this test with PIN_CODES_OUT set) and
// say in the commit why the codes changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "editions/first/solver_model.hpp"
#include "editions/second/second_gateway.hpp"
#include "editions/seventh/seventh_gateway.hpp"
#include "editions/seventh/seventh_model.hpp"
#include "gateway/third_gateway.hpp"
#include "host/test_host.hpp"
#include "index/point_dim.hpp"
#include "tests/host_matrices.hpp"
#include "tests/planted_codes.hpp"
#include "tests/row_set.hpp"

#ifndef SPARSE_TEST_DATA
#error "SPARSE_TEST_DATA must name the tests' data folder"
#endif

namespace {

using testing_codes::gaussian_unit_rows;
using testing_rows::host_matrix;
using testing_rows::printed_lines;
using testing_rows::row_set;
using testing_rows::rows_t;

const char* const reference_path = SPARSE_TEST_DATA "/pinned_codes.txt";

struct fixture {
    std::string name;
    rows_t atoms;
    rows_t signals;
    int K;
    bool para_e_zero;          // Para_e 0; otherwise the default
    bool blocks_only = false;  // run by the seventh edition's block pursuits alone
};

rows_t concat(rows_t a, const rows_t& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Planted and random signals; a K above dim whose two groups exactly fill a
// code's 4 * dim entries; planted and random signals at Para_e 0; and, for
// the block pursuits, planted and random signals long enough for two of the
// seventh edition's blocks (too slow for every solver in the sanitizer build).
std::vector<fixture> fixtures() {
    std::vector<fixture> out;
    const auto planted_and_random = [](int n_atoms, int dim, int planted, int random, int k,
                                       unsigned seed) {
        const rows_t atoms = gaussian_unit_rows(n_atoms, dim, seed);
        const rows_t signals = testing_codes::plant(atoms, planted, k, seed + 1).signals;
        return std::make_pair(atoms, concat(signals, gaussian_unit_rows(random, dim, seed + 2)));
    };
    {
        const auto [atoms, signals] = planted_and_random(64, 32, 3, 4, 4, 11);
        out.push_back({"planted", atoms, signals, 5, false});
    }
    out.push_back({"k_above_dim", gaussian_unit_rows(48, 8, 21), gaussian_unit_rows(3, 8, 22), 16,
                   false});
    {
        const auto [atoms, signals] = planted_and_random(40, 16, 2, 2, 3, 31);
        out.push_back({"para_e_zero", atoms, signals, 4, true});
    }
    {
        const auto [atoms, signals] = planted_and_random(48, 200, 2, 1, 4, 41);
        out.push_back({"two_blocks", atoms, signals, 5, false, true});
    }
    return out;
}

bool is_block_pursuit(const std::string& edition, int type) {
    return edition == "seventh" && type >= seventh::P_GMP;
}

template <class T>
std::string hex_bits(T x) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "float or double");
    typename std::conditional<sizeof(T) == 4, std::uint32_t, std::uint64_t>::type u;
    std::memcpy(&u, &x, sizeof u);
    char text[17];
    std::snprintf(text, sizeof text, sizeof(T) == 4 ? "%08llx" : "%016llx",
                  static_cast<unsigned long long>(u));
    return text;
}

// One solver on one fixture: each signal's code as "atom:bits" entries, and
// the printed lines.
struct pinned_case {
    std::string key;  // "<edition> <solver number> <fixture>"
    std::vector<std::vector<std::string>> codes;
    std::vector<std::string> lines;
};

// The decoding time varies from run to run.
std::string without_time(const std::string& line) {
    static const std::regex time_line("^Decoding time per signal = .* seconds!$");
    return std::regex_match(line, time_line) ? "Decoding time per signal = * seconds!" : line;
}

pinned_case run_entry_case(const std::string& edition, test_host::mex_entry entry, int type,
                           const fixture& f) {
    pinned_case c{edition + " " + std::to_string(type) + " " + f.name, {}, {}};
    test_host::array d = host_matrix(f.atoms), y = host_matrix(f.signals);
    test_host::array k(test_host::make_scalar(f.K)), s(test_host::make_scalar(type));
    test_host::array e(f.para_e_zero ? test_host::make_scalar(0) : test_host::make_empty());
    test_host::array none(test_host::make_empty());
    sparse::reset_point_dim();
    std::srand(1);  // the seventh edition's block shuffles draw from rand()
    auto r = test_host::call(entry, 2,
                             {d.get(), y.get(), k.get(), none.get(), none.get(), none.get(),
                              s.get(), e.get()});
    EXPECT_FALSE(r.failed) << c.key << ": " << r.error;
    if (r.failed) return c;
    c.codes.resize(f.signals.size());
    for (const test_host::triplet& t : test_host::sparse_triplets(r.outputs[0])) {
        const float value = static_cast<float>(t.value);
        EXPECT_EQ(static_cast<double>(value), t.value) << c.key << ": a value that is not a float";
        c.codes.at(t.col).push_back(std::to_string(t.row) + ":" + hex_bits(value));
    }
    for (const std::string& line : printed_lines(r.printed)) c.lines.push_back(without_time(line));
    return c;
}

// The first edition's engine: the type's routine on each signal in turn, its
// code as the routine left it (unsorted, repeats kept), values as doubles.
pinned_case run_first_engine_case(int type, const fixture& f) {
    pinned_case c{"first " + std::to_string(type) + " " + f.name, {}, {}};
    row_set atoms(f.atoms), signals(f.signals);
    const int dim = static_cast<int>(f.atoms[0].size());
    ::testing::internal::CaptureStdout();
    {
        first::solver_model model(atoms.array, dim, atoms.count(), signals.array, signals.count(),
                                  f.K, type, nullptr);
        for (int i = 0; i < signals.count(); ++i) {
            model.solve_signal(signals.data[i].data(), type);
            std::vector<std::string> code;
            for (const first::feature_node* node = model.solution.data(); node->index != -1; ++node)
                code.push_back(std::to_string(node->index) + ":" + hex_bits(node->value));
            c.codes.push_back(code);
        }
    }
    c.lines = printed_lines(::testing::internal::GetCapturedStdout());
    return c;
}

std::vector<pinned_case> run_every_case() {
    struct edition {
        const char* name;
        test_host::mex_entry entry;
        int last_type;
    };
    const edition editions[] = {
        {"third", third::mex_entry, 17}, {"seventh", seventh::mex_entry, 20},
        {"second", second::mex_entry, 14}};
    std::vector<pinned_case> out;
    const std::vector<fixture> all = fixtures();
    for (const edition& e : editions)
        for (int type = 0; type <= e.last_type; ++type)
            for (const fixture& f : all)
                if (!f.blocks_only || is_block_pursuit(e.name, type))
                    out.push_back(run_entry_case(e.name, e.entry, type, f));
    for (int type : {first::OMP_CON, first::SP, first::COSOMP, first::IHT})
        for (const fixture& f : all)
            if (!f.blocks_only) out.push_back(run_first_engine_case(type, f));
    sparse::reset_point_dim();
    return out;
}

// The reference file: for each case "case <key>", one "code <signal>
// <entries>" line per signal, one "line <text>" per printed line, "end".
void write_cases(const std::vector<pinned_case>& cases, std::ostream& out) {
    out << "# Codes and printed lines of every solver; written by scripts/pin_codes.sh.\n";
    for (const pinned_case& c : cases) {
        out << "case " << c.key << "\n";
        for (std::size_t s = 0; s < c.codes.size(); ++s) {
            out << "code " << s;
            for (const std::string& entry : c.codes[s]) out << " " << entry;
            out << "\n";
        }
        for (const std::string& line : c.lines) out << "line " << line << "\n";
        out << "end\n";
    }
}

std::map<std::string, pinned_case> read_cases(std::istream& in) {
    std::map<std::string, pinned_case> cases;
    pinned_case* current = nullptr;
    for (std::string text; std::getline(in, text);) {
        if (text.rfind("case ", 0) == 0) {
            current = &cases[text.substr(5)];
            current->key = text.substr(5);
        } else if (current != nullptr && text.rfind("code ", 0) == 0) {
            std::istringstream fields(text.substr(5));
            std::size_t signal;
            fields >> signal;
            current->codes.resize(signal + 1);
            for (std::string entry; fields >> entry;) current->codes[signal].push_back(entry);
        } else if (current != nullptr && text.rfind("line ", 0) == 0) {
            current->lines.push_back(text.substr(5));
        } else if (text == "end") {
            current = nullptr;
        }
    }
    return cases;
}

// An "atom:bits" entry with its value in decimal, for messages.
std::string readable(const std::string& entry) {
    const std::size_t colon = entry.find(':');
    if (colon == std::string::npos) return entry;
    const std::string bits = entry.substr(colon + 1);
    const unsigned long long u = std::stoull(bits, nullptr, 16);
    double value;
    if (bits.size() == 8) {
        const std::uint32_t u32 = static_cast<std::uint32_t>(u);
        float f;
        std::memcpy(&f, &u32, sizeof f);
        value = f;
    } else {
        std::memcpy(&value, &u, sizeof value);
    }
    std::ostringstream out;
    out << entry << " (" << value << ")";
    return out.str();
}

// Where got first departs from want, or "" when they agree.
std::string first_difference(const pinned_case& want, const pinned_case& got) {
    std::ostringstream why;
    if (want.codes.size() != got.codes.size()) {
        why << want.codes.size() << " signals pinned, " << got.codes.size() << " coded";
        return why.str();
    }
    for (std::size_t s = 0; s < want.codes.size(); ++s) {
        const auto& w = want.codes[s];
        const auto& g = got.codes[s];
        for (std::size_t t = 0; t < std::max(w.size(), g.size()); ++t) {
            if (t < w.size() && t < g.size() && w[t] == g[t]) continue;
            why << "signal " << s << ", entry " << t << ": pinned "
                << (t < w.size() ? readable(w[t]) : "(end of code)") << ", got "
                << (t < g.size() ? readable(g[t]) : "(end of code)");
            return why.str();
        }
    }
    for (std::size_t i = 0; i < std::max(want.lines.size(), got.lines.size()); ++i) {
        if (i < want.lines.size() && i < got.lines.size() && want.lines[i] == got.lines[i]) continue;
        why << "printed line " << i + 1 << ": pinned \""
            << (i < want.lines.size() ? want.lines[i] : "(no more lines)") << "\", got \""
            << (i < got.lines.size() ? got.lines[i] : "(no more lines)") << "\"";
        return why.str();
    }
    return "";
}

TEST(PinnedCodes, EverySolverGivesItsPinnedCodesAndLines) {
    const std::vector<pinned_case> cases = run_every_case();
    if (const char* out_path = std::getenv("PIN_CODES_OUT")) {
        std::ofstream out(out_path);
        write_cases(cases, out);
        ASSERT_TRUE(out.good()) << "cannot write " << out_path;
        std::printf("wrote %zu cases to %s\n", cases.size(), out_path);
        return;
    }
    std::ifstream in(reference_path);
    ASSERT_TRUE(in.good()) << "cannot read " << reference_path << "; run scripts/pin_codes.sh";
    const std::map<std::string, pinned_case> pinned = read_cases(in);
    int differing = 0;
    for (const pinned_case& got : cases) {
        const auto want = pinned.find(got.key);
        const std::string why =
            want == pinned.end() ? "not in the reference file" : first_difference(want->second, got);
        if (why.empty()) continue;
        if (++differing <= 10) ADD_FAILURE() << got.key << ": " << why;
    }
    EXPECT_EQ(differing, 0) << "cases that differ from " << reference_path;
    EXPECT_EQ(pinned.size(), cases.size()) << "cases in the reference file that were not run";
}

}  // namespace
