// Rows of floats held as a point array: the model's view of a dictionary or a
// signal set, for tests that drive models directly.
#pragma once

#include <utility>
#include <vector>

#include "index/grow_array.hpp"

namespace testing_rows {

using rows_t = std::vector<std::vector<float>>;

struct row_set {
    rows_t data;
    std::vector<float*> pointers;
    sparse::point_array array;

    // The rows as given; the row length is that of the first row (0 when none).
    explicit row_set(rows_t rows) : data(std::move(rows)) {
        link(data.empty() ? 0 : static_cast<int>(data[0].size()));
    }
    // n rows of `dim` copies of `fill`.
    row_set(int n, int dim, float fill = 1.0f) : data(n, std::vector<float>(dim, fill)) {
        link(dim);
    }
    row_set(const row_set&) = delete;
    row_set& operator=(const row_set&) = delete;

    int count() const { return array.index; }
    int dim() const { return array.dim; }

private:
    void link(int dim) {
        for (auto& r : data) pointers.push_back(r.data());
        array.index = static_cast<int>(data.size());
        array.capacity = array.index;
        array.items = pointers.data();
        array.dim = dim;
    }
};

}  // namespace testing_rows
