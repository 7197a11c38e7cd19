// The training command line of the first edition:
//   train [options] training_set_file [model_file]
// an option parser, its usage text and a reader that loads a sparse training
// set ("label index:value ..." lines) into the tables below.
//
// These are library routines: they never end the process. A failure throws
// train_error; the program (train_main.cpp) writes its message to the
// standard error stream, prints the usage text when asked, and exits with 1.
// Their results are process-wide, as a command-line caller expects; each
// parse or read replaces what the one before left.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "editions/first/feature_node.hpp"
#include "gateway/print_sink.hpp"

namespace first {

// A failed command line or training file. `text` is what goes to the
// standard error stream, byte for byte (possibly empty; the option letter of
// a bare "-" is a zero byte, which what() would cut off); show_usage asks
// for the usage text.
struct train_error : std::runtime_error {
    train_error(const std::string& message, bool show_usage)
        : std::runtime_error(message), text(message), show_usage(show_usage) {}
    std::string text;
    bool show_usage;
};

// Options, set by parse_train_options.
extern int train_solver_type;  // -s (0 before parsing)
extern double train_cost;      // -c (1.0)
extern double train_epsilon;   // -e (+infinity; 0.00001 for types 1 and 2 without -e)
// The print sink -q selects (print_nothing); null when -q was not given.
// Nothing prints through it.
extern sparse::print_sink train_print;

// Prints nothing; the print sink of quiet mode.
int print_nothing(const char* format, ...);

// The usage text, and its printing as one string through `sink` (the program
// passes standard output).
extern const char* const train_usage_text;
void print_train_usage(sparse::print_sink sink);

// Parses argv[1..argc-1]: options -s, -c, -e (each with a value) and -q,
// then the file arguments. input := the first file argument; second := the
// next one (empty when there is none); model := the third when exactly three
// follow the options, else the input's name after its last '/' followed by
// ".model". Throws train_error (with the usage text) for a missing option
// value, an unknown option ("unknown option: -%c\n") or no file argument.
void parse_train_options(int argc, char** argv, std::string& input_file_name,
                         std::string& second_file_name, std::string& model_file_name);

// The training set, set by read_training_set_file: one row per line, each the
// line's index:value pairs in file order ended by index -1, rows back to back
// in training_nodes; training_max_index is the largest index of the file (0
// for a file without pairs).
extern int training_row_count;
extern std::vector<feature_node*> training_rows;
extern std::vector<feature_node> training_nodes;
extern int training_max_index;

// Reads `path` into the tables above (releasing the set read before). The
// file is read twice, so it must be a regular file. Throws train_error
// "can't open input file %s\n" when it cannot be opened or is a directory,
// "input file %s must be a regular file\n" for a pipe, a device or any other
// input that cannot be read twice, and "Wrong input format at line %d\n"
// (1-based) for a malformed line, a line without index:value pairs included.
// After any failure, std::bad_alloc included, the tables are empty.
void read_training_set_file(const char* path);

// For a catch block of a command-line program's main (train and the engine
// probe): writes "<program>: out of memory\n" for std::bad_alloc,
// "<program>: <what()>\n" for another std::exception and "<program>:
// unexpected failure\n" for anything else to the standard error stream, and
// returns the exit status 1.
int report_program_failure(const char* program) noexcept;

// Reads one whole line into the reader's line buffer (1024 bytes when a file
// is opened, doubled while a line does not fit) and returns it, or null at
// the end of the stream.
char* read_training_line(std::FILE* stream);

}  // namespace first
