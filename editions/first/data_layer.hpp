// The first edition's double-valued data layer: the shared sparse-file
// reader, row sort, node routines, node heap, projections and vote ranking,
// instantiated once for its double-valued nodes (editions/first/
// data_layer.cpp). Vote counts are stored as doubles. A double node keeps
// what strtod read (1e300 stays 1e300, where a float node makes it infinite),
// and products with float rows are formed in double and rounded to float
// where they are stored.
#pragma once

#include <cstdio>

#include "editions/first/feature_node.hpp"
#include "gateway/sparse_file_reader.hpp"
#include "index/projection_ensemble.hpp"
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

extern template std::vector<projected_set> project_point_array<first::feature_node>(
    first::feature_node* const* const*, const point_array&, int, int, int);
extern template std::vector<projected_set> project_query_vectors<first::feature_node>(
    first::feature_node* const* const*, const float* const*, int, int, int, int);
extern template projected_trees build_projected_trees<first::feature_node>(
    first::feature_node* const* const*, const point_array&, int, int);
extern template void rank_by_votes<first::feature_node>(first::feature_node*, const int* const*,
                                                        const int*, int, int);
extern template void rank_by_votes<first::feature_node>(first::feature_node*, const int* const*,
                                                        int, int);
extern template void query_projected_trees<first::feature_node>(
    first::feature_node* const*, const projected_trees&, const float* const*, int,
    first::feature_node* const* const*, int, int, int);

}  // namespace sparse
