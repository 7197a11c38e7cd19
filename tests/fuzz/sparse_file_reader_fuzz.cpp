// Feeds arbitrary bytes to the sparse-file reader, with float and with double
// nodes. A read either fails with status 1 and hands out nothing, or yields
// one row per line, back to back in one block, each with strictly ascending
// positive indices and a terminator; every node is read so that
// AddressSanitizer sees a row that runs past the block.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/types.hpp"
#include "gateway/sparse_file_reader.hpp"

namespace {

struct double_node {
    std::int32_t index;
    double value;
};

void check(bool condition) {
    if (!condition) std::abort();
}

template <class Node>
void read_and_check(std::vector<char>& bytes, std::size_t newlines) {
    std::FILE* file = fmemopen(bytes.data(), bytes.size(), "r");
    if (file == nullptr) return;
    Node** rows = nullptr;
    int count = -1;
    const int status = sparse::read_sparse_stream(file, &rows, &count);
    std::fclose(file);
    if (status != 0) {
        check(status == 1 && rows == nullptr && count == 0);
        return;
    }
    check(rows != nullptr);
    check(static_cast<std::size_t>(count) <= newlines + 1);
    volatile double sink = 0;
    const Node* next = rows[0];
    for (int i = 0; i < count; ++i) {
        check(rows[i] == next);
        std::int32_t previous = 0;
        const Node* n = rows[i];
        for (; n->index != -1; ++n) {
            check(n->index > previous);
            previous = n->index;
            sink = sink + n->value;
        }
        next = n + 1;
    }
    std::free(rows[0]);
    std::free(rows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;  // fmemopen takes no empty buffer
    std::vector<char> bytes(data, data + size);
    std::size_t newlines = 0;
    for (char c : bytes) newlines += c == '\n';
    read_and_check<sparse::feature_node>(bytes, newlines);
    read_and_check<double_node>(bytes, newlines);
    return 0;
}
