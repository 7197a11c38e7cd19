// first_engine_probe D.txt Y.txt K [TYPE]
//
// Runs the first edition's engine as a caller would: reads the dictionary and
// the signals (plain whitespace-separated float matrices, one atom or signal
// per line), constructs the model with K and TYPE (default 1), runs it over
// every signal and writes the model file `model` in the current directory.
// The engine's own lines go to standard output; the probe adds no output of
// its own. Bad arguments or files, a NUL character or a value that is not a
// finite float in a file, a model file that cannot be opened or written
// completely, too little memory or any other failure: a message on standard
// error and exit status 1, never an abort. The input is refused before the
// engine runs, so then nothing is printed and no model file is written.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "editions/first/solver_model.hpp"
#include "editions/first/train_command_line.hpp"

namespace {

using matrix = std::vector<std::vector<float>>;

struct probe_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Every line of `path` as one row of floats; all rows the same length.
matrix read_matrix(const char* path) {
    std::ifstream in(path);
    if (!in) throw probe_error(std::string(path) + ": cannot open");
    matrix rows;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // strtof would stop at a NUL and read "1\0junk" as 1.
        if (line.find('\0') != std::string::npos)
            throw probe_error(std::string(path) + ": line " + std::to_string(number) +
                              " holds a NUL character");
        std::istringstream fields(line);
        std::vector<float> row;
        for (std::string token; fields >> token;) {
            char* end = nullptr;
            errno = 0;
            const float value = std::strtof(token.c_str(), &end);
            const auto refuse = [&](const char* reason) {
                throw probe_error(std::string(path) + ": line " + std::to_string(number) + ": '" +
                                  token + "' " + reason);
            };
            // ERANGE with a finite result is an underflow.
            if (end == token.c_str() || *end != '\0' || (errno == ERANGE && std::isfinite(value)))
                refuse("is not a float");
            // strtof takes "nan" and "inf", and turns a magnitude beyond the
            // float range into an infinity; a solver cannot code any of them.
            if (!std::isfinite(value)) refuse("is not a finite single-precision number");
            row.push_back(value);
        }
        if (!rows.empty() && row.size() != rows[0].size())
            throw probe_error(std::string(path) + ": line " + std::to_string(number) + " has " +
                              std::to_string(row.size()) + " values, line 1 has " +
                              std::to_string(rows[0].size()));
        if (row.empty())
            throw probe_error(std::string(path) + ": line " + std::to_string(number) +
                              " has no values");
        rows.push_back(std::move(row));
    }
    if (rows.empty()) throw probe_error(std::string(path) + ": no rows");
    return rows;
}

int read_int(const char* text, const char* what) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        throw probe_error(std::string(what) + " '" + text + "' is not an integer");
    return static_cast<int>(value);
}

// A point array over the rows (shallow: the rows stay in `rows`).
sparse::point_array as_points(matrix& rows, std::vector<float*>& pointers) {
    for (auto& row : rows) pointers.push_back(row.data());
    sparse::point_array points;
    points.index = static_cast<int>(rows.size());
    points.capacity = points.index;
    points.items = pointers.data();
    points.dim = static_cast<int>(rows[0].size());
    return points;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc != 4 && argc != 5) throw probe_error("usage: first_engine_probe D.txt Y.txt K [TYPE]");
        matrix atoms = read_matrix(argv[1]);
        matrix signals = read_matrix(argv[2]);
        if (atoms[0].size() != signals[0].size())
            throw probe_error(std::string(argv[1]) + " rows have " +
                              std::to_string(atoms[0].size()) + " values, " + argv[2] +
                              " rows " + std::to_string(signals[0].size()));
        const int K = read_int(argv[3], "K");
        const int type = argc == 5 ? read_int(argv[4], "TYPE") : first::OMP_CON;

        std::vector<float*> atom_rows, signal_rows;
        const sparse::point_array D = as_points(atoms, atom_rows);
        const sparse::point_array Y = as_points(signals, signal_rows);
        // The destructor would write the model file but cannot report a
        // failure, so the probe writes it itself.
        first::solver_model model(D, D.dim, D.index, Y, Y.index, K, type, nullptr);
        model.solve_all_signals();
        const char* const model_path = first::solver_model::default_model_path;
        if (!model.write_results_file(model_path, model.result_rows.data()))
            throw probe_error(std::string(model_path) + ": cannot write the model file");
        return 0;
    } catch (...) {
        return first::report_program_failure("first_engine_probe");
    }
}
