// Feeds arbitrary bytes to the point-file reader. A read either fails with
// point_file_error or yields rows that all hold point_dim floats, point_dim
// being a multiple of 8; every row is read in full so that AddressSanitizer
// sees a short one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gateway/point_file_reader.hpp"
#include "index/grow_array.hpp"
#include "index/point_dim.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<char> bytes(data, data + size);
    std::FILE* file = fmemopen(bytes.data(), bytes.size(), "r");
    if (file == nullptr) return 0;

    std::size_t newlines = 0;
    for (char c : bytes) newlines += c == '\n';

    sparse::reset_point_dim();
    try {
        sparse::point_array parsed = sparse::read_point_stream(file, "fuzz input");
        check(parsed.dim == sparse::point_dim);
        check(parsed.dim % 8 == 0);
        check(0 <= parsed.index && parsed.index <= parsed.capacity);
        // Each row but the last ends at a newline of the input.
        check(static_cast<std::size_t>(parsed.index) <= newlines + 1);
        volatile float sink = 0.0f;
        for (std::int32_t i = 0; i < parsed.index; ++i) {
            const float* row = *parsed[i];
            check(row != nullptr);
            for (std::int32_t j = 0; j < parsed.dim; ++j) sink = sink + row[j];
        }
        sparse::free_point_rows(parsed);
    } catch (const sparse::point_file_error&) {
    }
    std::fclose(file);
    sparse::reset_point_dim();
    return 0;
}
