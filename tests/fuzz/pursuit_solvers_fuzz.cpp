// Runs the K-sparse and group pursuits of the reference model on tiny
// dictionaries and signals made from arbitrary bytes: any size, K, n_group
// and n_iter (zero and negative included), zero and repeated atoms, huge,
// infinite and NaN entries. Every result row must be a code the host can
// take: atoms in range, strictly ascending, finite values, within the row.
// ASan sees any write past a workspace array.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "engine/third_model.hpp"
#include "host/test_host.hpp"
#include "tests/row_set.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

struct byte_reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    std::uint8_t next() { return pos < size ? data[pos++] : 0; }
};

// Mostly small values on a grid (so that exact ties and exact fits occur),
// now and then a zero, a huge, an infinite or a NaN entry.
float value_of(std::uint8_t b) {
    switch (b) {
        case 0x7f: return 3e38f;
        case 0x7e: return std::numeric_limits<float>::infinity();
        case 0x7d: return std::numeric_limits<float>::quiet_NaN();
        case 0x7c: return 1e-30f;
        default: return static_cast<float>(static_cast<std::int8_t>(b)) / 16.0f;
    }
}

const int solver_types[] = {third::SP,     third::COSOMP, third::IHT,  third::OMPR,
                            third::OMP_CH, third::CMP,    third::ECMP, third::OMP_PROX};
const double tolerances[] = {0.0, 1e-5, 1e-2, 0.5};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    byte_reader in{data, size};
    const int type = solver_types[in.next() % 8];
    const int n_atoms = 1 + in.next() % 12;
    const int dim = 1 + in.next() % 6;
    const int n_signals = 1 + in.next() % 3;
    sparse::solver_parameter p{};
    p.solver_type = type;
    p.K = static_cast<int>(in.next() % 30) - 2;
    p.n_group = static_cast<int>(in.next() % 10) - 1;
    p.n_iter = static_cast<int>(in.next() % 30) - 2;
    p.e = tolerances[in.next() % 4];
    p.e_inner = tolerances[in.next() % 4];
    p.e_outer = 0.01;
    p.C = 100;

    testing_rows::rows_t atom_rows(n_atoms, std::vector<float>(dim)),
        signal_rows(n_signals, std::vector<float>(dim));
    for (auto& row : atom_rows)
        for (float& v : row) v = value_of(in.next());
    for (auto& row : signal_rows)
        for (float& v : row) v = value_of(in.next());
    const testing_rows::row_set atoms(atom_rows), signals(signal_rows);

    third::solver_model model(atoms.array, dim, n_atoms, signals.array, n_signals, &p, nullptr);
    model.solve_all_signals();
    for (int s = 0; s < n_signals; ++s) {
        const sparse::feature_node* row = model.result_rows[s];
        int n = 0;
        for (; row[n].index != -1; ++n) {
            check(n < model.row_stride - 1);
            check(row[n].index >= 0 && row[n].index < n_atoms);
            check(n == 0 || row[n].index > row[n - 1].index);
            check(std::isfinite(row[n].value));
        }
    }
    test_host::clear_printed();
    return 0;
}
