// train [options] training_set_file [model_file]: parses the command line and
// reads the training set. Every failure ends here with its message on the
// standard error stream (and the usage text on standard output where the
// command line was at fault) and exit status 1; an allocation failure or any
// other exception too, so that the program never aborts.
#include <cstdio>
#include <string>

#include "editions/first/train_command_line.hpp"

int main(int argc, char** argv) {
    std::string input_file_name, second_file_name, model_file_name;
    try {
        first::parse_train_options(argc, argv, input_file_name, second_file_name,
                                   model_file_name);
        first::read_training_set_file(input_file_name.c_str());
    } catch (const first::train_error& e) {
        std::fwrite(e.text.data(), 1, e.text.size(), stderr);
        if (e.show_usage) first::print_train_usage(sparse::print_to_stdout);
        return 1;
    } catch (...) {
        return first::report_program_failure("train");
    }
    return 0;
}
