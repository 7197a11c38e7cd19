// Feeds arbitrary bytes, as a file, to the training-set reader of the first
// edition's command line. A read either fails with "Wrong input format at
// line %d\n" and leaves the tables empty, or yields one row per line, back to
// back in the node table, each with strictly ascending positive indices and a
// terminator, and the largest of those indices as the maximum; every node is
// read so that AddressSanitizer sees a row that runs past the table.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "editions/first/train_command_line.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// One scratch file for the whole run, rewritten for every input and removed
// when the run ends.
struct scratch_file {
    std::string path;
    scratch_file() {
        char name[] = "/tmp/training_set_reader_fuzz_XXXXXX";
        const int fd = mkstemp(name);
        check(fd >= 0);
        close(fd);
        path = name;
    }
    ~scratch_file() { std::remove(path.c_str()); }
};

const std::string& scratch_path() {
    static const scratch_file file;
    return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = scratch_path();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    check(file != nullptr);
    if (size > 0) check(std::fwrite(data, 1, size, file) == size);
    std::fclose(file);
    std::size_t newlines = 0;
    for (std::size_t i = 0; i < size; ++i) newlines += data[i] == '\n';

    try {
        first::read_training_set_file(path.c_str());
    } catch (const first::train_error& e) {
        check(!e.show_usage);
        check(e.text.rfind("Wrong input format at line ", 0) == 0);
        check(first::training_row_count == 0 && first::training_rows.empty() &&
              first::training_nodes.empty() && first::training_max_index == 0);
        return 0;
    }
    const int count = first::training_row_count;
    check(count >= 0 && static_cast<std::size_t>(count) <= newlines + 1);
    check(first::training_rows.size() == static_cast<std::size_t>(count));
    const first::feature_node* begin = first::training_nodes.data();
    const first::feature_node* end = begin + first::training_nodes.size();
    const first::feature_node* next = begin;
    int largest = 0;
    volatile double sink = 0;
    for (int i = 0; i < count; ++i) {
        check(first::training_rows[i] == next);
        std::int32_t previous = 0;
        const first::feature_node* n = first::training_rows[i];
        for (; n < end && n->index != -1; ++n) {
            check(n->index > previous);
            previous = n->index;
            sink = sink + n->value;
        }
        check(n < end);
        check(previous > 0);  // a line without pairs is a failure
        if (previous > largest) largest = previous;
        next = n + 1;
    }
    check(first::training_max_index == largest);
    return 0;
}
