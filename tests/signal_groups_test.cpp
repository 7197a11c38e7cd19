// Coding signals in groups that share the dictionary passes must give every
// signal exactly the code it gets alone: the same nodes, in the same order,
// to the bit, on every kernel path, whatever the group size and however
// early some signals of a group stop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/float_vector_ops.hpp"
#include "engine/third_model.hpp"
#include "tests/planted_codes.hpp"
#include "tests/row_set.hpp"

namespace {

using sparse::feature_node;
using sparse::kernel_path;
using sparse::solver_parameter;
using testing_codes::code_t;
using testing_rows::row_set;
using testing_rows::rows_t;

// The nodes of a code up to and with its terminator, as the solver left them.
code_t raw_code(const feature_node* code) {
    code_t out;
    do out.push_back(*code);
    while ((code++)->index != -1);
    return out;
}

bool same_nodes(const code_t& a, const code_t& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(feature_node)) == 0;
}

// Planted signals of several kinds: K-sparse ones, an exact one-atom fit, a
// zero signal, a signal that meets the tolerance at once, one with a NaN,
// and a signal beyond float's squared-norm range.
rows_t mixed_signals(const rows_t& atoms, int K) {
    rows_t signals;
    for (const code_t& code : testing_codes::planted_codes(9, K, static_cast<int>(atoms.size()), 7u))
        signals.push_back(testing_codes::synthesize(atoms, code));
    const std::size_t dim = atoms[0].size();
    signals.push_back(atoms[5]);
    signals.push_back(std::vector<float>(dim, 0.0f));
    signals.push_back(std::vector<float>(dim, 1e-9f));
    std::vector<float> with_nan = signals[0];
    with_nan[3] = std::numeric_limits<float>::quiet_NaN();
    signals.push_back(with_nan);
    std::vector<float> huge = signals[1];
    for (float& v : huge) v *= 1e19f;
    signals.push_back(huge);
    return signals;
}

class scoped_path {
public:
    explicit scoped_path(kernel_path path) { sparse::force_kernel_path(path); }
    ~scoped_path() { sparse::force_kernel_path(sparse::best_kernel_path()); }
};

TEST(SignalGroups, OmpConGroupsGiveEachSignalItsOwnCodeOnEveryPath) {
    const int dim = 24, n_atoms = 70, K = 6;
    row_set atoms(testing_codes::gaussian_unit_rows(n_atoms, dim, 3u));
    row_set signals(mixed_signals(atoms.data, K));
    const int n = signals.count();
    for (int path = 0; path <= static_cast<int>(sparse::best_kernel_path()); ++path) {
        SCOPED_TRACE("kernel path " + std::to_string(path));
        scoped_path scope(static_cast<kernel_path>(path));
        solver_parameter p{};
        p.solver_type = third::OMP_CON;
        p.K = K;
        p.e = 1e-6;
        third::solver_model model(atoms.array, dim, n_atoms, signals.array, n, &p, nullptr);
        std::vector<code_t> alone;
        for (int i = 0; i < n; ++i) {
            model.solve_omp_con(signals.array.items[i]);
            alone.push_back(raw_code(model.solution));
        }
        for (int width : {1, 2, 3, 8, n}) {
            for (int first = 0; first < n; first += width) {
                const int count = std::min(width, n - first);
                model.solve_omp_con_group(signals.array.items + first, count);
                ASSERT_EQ(model.group_codes.size(), static_cast<std::size_t>(count));
                for (int s = 0; s < count; ++s)
                    EXPECT_TRUE(same_nodes(alone[first + s], raw_code(model.group_codes[s])))
                        << "group width " << width << ", signal " << first + s;
            }
        }
    }
}

// The run hands OMP_CON's signals over in groups of omp_con_group_width; a
// set smaller than one group, and one that leaves a partial last group, give
// the rows that coding each signal alone and merging its code gives.
TEST(SignalGroups, RunInGroupsEqualsRunOneByOne) {
    const int dim = 16, n_atoms = 40, K = 5;
    row_set atoms(testing_codes::gaussian_unit_rows(n_atoms, dim, 11u));
    for (int count : {3, third::solver_model::omp_con_group_width + 3}) {
        rows_t data = mixed_signals(atoms.data, K);
        data.resize(static_cast<std::size_t>(count), data[2]);
        row_set signals(data);
        solver_parameter p{};
        p.solver_type = third::OMP_CON;
        p.K = K;
        p.e = 1e-6;
        third::solver_model grouped(atoms.array, dim, n_atoms, signals.array, count, &p, nullptr);
        grouped.solve_all_signals();
        third::solver_model single(atoms.array, dim, n_atoms, signals.array, count, &p, nullptr);
        for (int i = 0; i < count; ++i) {
            single.solve_omp_con(signals.array.items[i]);
            feature_node row[64] = {};  // the terminator's value stays 0, as in a result row
            single.sort_and_merge(row, single.solution, single.solution_length());
            EXPECT_TRUE(same_nodes(raw_code(row), raw_code(grouped.result_rows[i]))) << i;
        }
    }
}

}  // namespace
