// The first edition's double-valued data layer: the shared sparse-file
// reader, row sort, node routines and node heap, instantiated once for its
// double-valued nodes (editions/first/data_layer.cpp). A double node keeps
// what strtod read (1e300 stays 1e300, where a float node makes it infinite),
// and products with float rows are formed in double and rounded to float
// where they are stored.
#pragma once

#include <cstdio>

#include "editions/first/feature_node.hpp"
#include "gateway/sparse_file_reader.hpp"
#include "index/vector_heap_routines.hpp"

namespace sparse {

extern template int read_sparse_stream<first::feature_node>(std::FILE*, first::feature_node***,
                                                             int*);
extern template int read_sparse_file<first::feature_node>(const char*, first::feature_node***,
                                                          int*);
extern template int read_sparse_file_series<first::feature_node>(first::feature_node****,
                                                                 const char*, int*, int);
extern template void free_sparse_file_series<first::feature_node>(first::feature_node***, int);
extern template void sort_row_by_index<first::feature_node>(first::feature_node**, int);
extern template void nodes_add_vector<first::feature_node>(first::feature_node*, const float*,
                                                           int);
extern template void rows_combine_nodes<first::feature_node>(const float* const*, float*,
                                                             const first::feature_node*, int,
                                                             int);
extern template void rows_combine_nodes_by_column<first::feature_node>(
    const float* const*, float*, const first::feature_node*, int, int);
extern template void node_heap_insert<first::feature_node>(first::feature_node*, float, int, int);

}  // namespace sparse
