// Rows of floats as the host's double matrices, and a call's printed text as
// lines: the set-up of the tests that drive a plug-in entry.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "host/test_host.hpp"
#include "tests/row_set.hpp"

namespace testing_rows {

// A column-major host matrix holding the rows (row i of the matrix is rows[i]).
inline test_host::array host_matrix(const rows_t& rows) {
    const std::size_t m = rows.size(), n = rows.empty() ? 0 : rows[0].size();
    std::vector<double> v(m * n);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) v[i + j * m] = rows[i][j];
    return test_host::array(test_host::make_matrix(m, n, v));
}

// The lines of a printed text, without their line ends.
inline std::vector<std::string> printed_lines(const std::string& printed) {
    std::istringstream in(printed);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace testing_rows
