#include "editions/first/train_command_line.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gateway/sparse_file_reader.hpp"

namespace first {

int train_solver_type = 0;
double train_cost = 1.0;
double train_epsilon = HUGE_VAL;
sparse::print_sink train_print = nullptr;

int training_row_count = 0;
std::vector<feature_node*> training_rows;
std::vector<feature_node> training_nodes;
int training_max_index = 0;

int print_nothing(const char* /*format*/, ...) { return 0; }

const char* const train_usage_text =
    "Usage: train [options] training_set_file [model_file]\n"
    "options:\n"
    "-s type : set type of solver (default 1)\n"
    "0: All the following methods will be implemented. \n"
    "1: OMP with conjugate solver;\n"
    "2: OMP with chochy_deocomposition;\n"
    "3: SP  with conjugate solver;\n"
    "4: COSOMP with conjugate solver;\n"
    "5: IHT with conjugate solver;\n"
    "6: CMP with proximal methods;\n"
    "7: CMP+inverse(OMP or conjugate solver);\n"
    "-c cost : set the parameter C (default 1)\n"
    "-h lambda: lambda for l_1 method\n"
    "-e epsilon : set tolerance of termination criterion\n"
    "-k k-sparsity: for matching pursuit algorithm\n"
    ";-q : quiet mode (no outputs)\n";

void print_train_usage(sparse::print_sink sink) { sink("%s", train_usage_text); }

void parse_train_options(int argc, char** argv, std::string& input_file_name,
                         std::string& second_file_name, std::string& model_file_name) {
    // Defaults come back before anything can throw, so a failed parse leaves defaults plus the
    // options read up to the failure.
    train_solver_type = 0;
    train_cost = 1.0;
    train_epsilon = HUGE_VAL;
    train_print = nullptr;

    int i = 1;
    // The first argument without a leading '-' ends the options; anything after it counts as a
    // file argument. For "-s 1 -c 2 data", i goes 1, 3, 5.
    while (i < argc && argv[i][0] == '-') {
        // Tested before the letter is known, so a final -q throws too; no file argument could
        // follow it anyway.
        if (i + 1 >= argc) throw train_error("", true);
        const char letter = argv[i][1];
        switch (letter) {
            // atoi reports no error: text that is not a number selects type 0.
            case 's': train_solver_type = std::atoi(argv[i + 1]); i += 2; break;
            case 'c': train_cost = std::atof(argv[i + 1]); i += 2; break;
            case 'e': train_epsilon = std::atof(argv[i + 1]); i += 2; break;
            case 'q': train_print = &print_nothing; i += 1; break;
            default: throw train_error(std::string("unknown option: -") + letter + "\n", true);
        }
    }
    if (i >= argc) throw train_error("", true);

    input_file_name = argv[i];
    second_file_name = i + 1 < argc ? argv[i + 1] : "";
    // With "-s 1 data/a.txt", argc is 4 and i is 3, so the name becomes "a.txt.model", without the
    // input's directory. Two file arguments, or more than three, also take this derived name.
    if (argc == i + 3) {
        model_file_name = argv[i + 2];
    } else {
        const char* slash = std::strrchr(argv[i], '/');
        model_file_name = std::string(slash != nullptr ? slash + 1 : argv[i]) + ".model";
    }
    // Infinity marks a missing -e, so an explicit "-e inf" gets the default as well. This waits
    // until after the loop because -s may follow -e.
    if (std::isinf(train_epsilon) && train_epsilon > 0 &&
        (train_solver_type == 1 || train_solver_type == 2))
        train_epsilon = 0.00001;
}

int report_program_failure(const char* program) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", program);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unexpected failure\n", program);
    }
    return 1;
}

}  // namespace first

// ---- the training-set reader ----

namespace first {
namespace {

using sparse::sparse_file_detail::line_buffer;

// The reader's line buffer: a fresh one for each file, kept after the read.
std::unique_ptr<line_buffer> training_line;

// Swapping with empty vectors gives the memory back, which clear() would not. Rows point into the
// nodes, so both go together.
void release_training_set() {
    training_row_count = 0;
    std::vector<feature_node*>().swap(training_rows);
    std::vector<feature_node>().swap(training_nodes);
    training_max_index = 0;
}

[[noreturn]] void report_input_format_error(int line) {
    release_training_set();
    throw train_error("Wrong input format at line " + std::to_string(line) + "\n", false);
}

struct file_closer {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using training_file = std::unique_ptr<std::FILE, file_closer>;

[[noreturn]] void report_unopenable(const char* path) {
    throw train_error(std::string("can't open input file ") + path + "\n", false);
}

[[noreturn]] void report_not_regular(const char* path) {
    throw train_error(std::string("input file ") + path + " must be a regular file\n", false);
}

// The reader reads its input twice, so only a regular file will do; a
// directory counts as a file that cannot be opened. The open does not block,
// so that a FIFO without a writer is refused rather than waited on (the flag
// changes nothing for a regular file).
training_file open_training_file(const char* path) {
    const int descriptor = ::open(path, O_RDONLY | O_NONBLOCK);
    if (descriptor < 0) report_unopenable(path);
    struct stat status;
    const bool examined = ::fstat(descriptor, &status) == 0;
    if (!examined || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        if (!examined || S_ISDIR(status.st_mode)) report_unopenable(path);
        report_not_regular(path);
    }
    training_file file(::fdopen(descriptor, "r"));
    if (!file) {
        ::close(descriptor);
        report_unopenable(path);
    }
    return file;
}

}  // namespace

// The text belongs to the shared buffer, so callers must not free it or keep it past the next
// read.
char* read_training_line(std::FILE* stream) {
    if (!training_line) training_line = std::make_unique<line_buffer>();
    return training_line->next(stream);
}

// The line format and its tests are those of the sparse-file reader; only
// the tables, the maximum index and the line number of a failure are this
// reader's own.
void read_training_set_file(const char* path) try {
    using namespace sparse::sparse_file_detail;
    release_training_set();
    const training_file file = open_training_file(path);
    training_line = std::make_unique<line_buffer>();

    int lines = 0;
    std::size_t capacity = 0;
    // The counting pass does not say where it failed, so a read error (or
    // more lines than an int counts) is reported at line 1.
    if (!count_lines_and_tokens(file.get(), *training_line, &lines, &capacity))
        report_input_format_error(1);
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) report_not_regular(path);

    training_rows.resize(static_cast<std::size_t>(lines));
    training_nodes.resize(capacity);
    std::size_t used = 0;
    for (int i = 1; i <= lines; ++i) {
        char* text = read_training_line(file.get());
        if (text == nullptr) report_input_format_error(i);  // the file lost lines
        training_rows[i - 1] = training_nodes.data() + used;
        char* cursor = text;
        if (!parse_label(next_token(cursor, " \t"))) report_input_format_error(i);
        long previous = 0;
        int pairs = 0;
        for (;;) {
            char* index_token = next_token(cursor, ":");
            char* value_token = next_token(cursor, " \t");
            if (value_token == nullptr) break;
            // One slot stays free for the row's terminator.
            if (used + 1 >= capacity) report_input_format_error(i);  // the file gained tokens
            std::int32_t index;
            double value;
            if (!parse_index(index_token, previous, &index) || !parse_value(value_token, &value))
                report_input_format_error(i);
            training_nodes[used] = feature_node{index, value};
            previous = index;
            ++used;
            ++pairs;
        }
        // A line without pairs has no last index to take the maximum of.
        if (pairs == 0 || used >= capacity) report_input_format_error(i);
        if (previous > training_max_index) training_max_index = static_cast<int>(previous);
        training_nodes[used] = feature_node{-1, 0.0};
        ++used;
    }
    training_row_count = lines;
} catch (...) {
    release_training_set();
    throw;
}

}  // namespace first
