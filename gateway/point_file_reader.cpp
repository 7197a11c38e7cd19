#include "gateway/point_file_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "index/point_dim.hpp"

namespace sparse {
namespace {

bool starts_number(int c) { return (c >= '0' && c <= '9') || c == '-'; }

std::string file_label(const char* name) { return std::string("point file \"") + name + "\""; }

// Reads the values of one line into line_values. The line ends at '\n' (which
// is consumed) or at end of file. last_value carries the last successful
// conversion, which a '-' that starts no number pushes again. A line of more
// than max_values values is refused.
void read_line_values(std::FILE* file, grow_array<float>& line_values, float& last_value,
                      std::int32_t max_values, const char* name, unsigned long long line_number) {
    for (;;) {
        int c = std::getc(file);
        if (c == '\n') return;
        while (!starts_number(c) && c != '\n' && c != EOF) c = std::getc(file);
        if (c == '\n') {
            std::ungetc(c, file);
            continue;
        }
        if (c == EOF) return;
        std::ungetc(c, file);
        if (line_values.index == max_values)
            throw point_file_error(file_label(name) + ", line " + std::to_string(line_number) +
                                   ": more than " + std::to_string(max_values) +
                                   " values on one line");
        float converted;
        if (std::fscanf(file, "%f", &converted) == 1) last_value = converted;
        push(line_values, last_value);
    }
}

// Copies the padded line into a row of its own (never a null pointer, even
// for an empty line) and appends it to rows.
void append_row(point_array& rows, const grow_array<float>& line_values) {
    const std::size_t n = static_cast<std::size_t>(line_values.index);
    float* row = static_cast<float*>(std::malloc((n > 0 ? n : 1) * sizeof(float)));
    if (row == nullptr) throw std::bad_alloc();
    if (n > 0) std::memcpy(row, line_values.items, n * sizeof(float));
    try {
        push(rows, row);
    } catch (...) {
        std::free(row);
        throw;
    }
}

}  // namespace

void print_to_stdout(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

point_array read_point_stream(std::FILE* file, const char* name_for_messages,
                              reader_message_sink message, std::int32_t max_row_length) {
    const char* name = name_for_messages != nullptr ? name_for_messages : "<stream>";
    // Padding adds up to 7 values, so a line may hold the longest multiple of 8
    // within the bound.
    const std::int32_t max_values = std::max<std::int32_t>(max_row_length, 0) / 8 * 8;
    point_array parsed;
    grow_array<float> line_values;  // reused for every line
    float last_value = 0.0f;
    unsigned long long line_number = 0;
    try {
        for (;;) {
            const int c = std::getc(file);
            if (c == EOF) break;
            std::ungetc(c, file);
            ++line_number;
            read_line_values(file, line_values, last_value, max_values, name, line_number);

            while (line_values.index % 8 != 0) push(line_values, 0.0f);
            const std::int32_t n = line_values.index;
            // Every row must match point_dim once it is fixed, and must match
            // the rows before it in this file even while point_dim is still 0
            // (a leading empty line would otherwise sit beside full rows).
            if ((point_dim > 0 || parsed.index > 0) && n != point_dim) {
                message("Can't handle vectors of differing length, bailing\n");
                throw point_file_error(file_label(name) + ", line " + std::to_string(line_number) +
                                       ": vector of " + std::to_string(n) +
                                       " values (after padding to a multiple of 8) where " +
                                       std::to_string(point_dim) + " were expected");
            }
            append_row(parsed, line_values);
            point_dim = n;
            line_values.index = 0;
        }
        // A read error would otherwise pass for an early end of file.
        if (std::ferror(file)) {
            const int err = errno;
            throw point_file_error("error reading " + file_label(name) + ": " + std::strerror(err));
        }
    } catch (...) {
        std::free(line_values.items);
        free_point_rows(parsed);
        throw;
    }
    std::free(line_values.items);
    parsed.dim = point_dim;
    return parsed;
}

point_array read_point_file(const char* path, reader_message_sink message,
                            std::int32_t max_row_length) {
    if (path == nullptr) throw point_file_error("cannot open point file: no path given");
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        const int err = errno;
        throw point_file_error("cannot open " + file_label(path) + ": " + std::strerror(err));
    }
    point_array parsed;
    try {
        parsed = read_point_stream(file, path, message, max_row_length);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    std::fclose(file);
    return parsed;
}

}  // namespace sparse
