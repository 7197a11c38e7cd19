/*
 * Emits the shared reader, node and projection templates for first::feature_node, one definition
 * for each extern template declaration in the header. Those declarations stop including units from
 * instantiating the templates themselves, so dropping a line here can leave such a unit with an
 * unresolved symbol at link time. A signature changed in one place must change in the other.
 */
#include "editions/first/data_layer.hpp"

namespace sparse {

template int read_sparse_stream<first::feature_node>(std::FILE*, first::feature_node***, int*);
template int read_sparse_file<first::feature_node>(const char*, first::feature_node***, int*);
template int read_sparse_file_series<first::feature_node>(first::feature_node****, const char*,
                                                          int*, int);
template void free_sparse_file_series<first::feature_node>(first::feature_node***, int);
template void sort_row_by_index<first::feature_node>(first::feature_node**, int);
template void nodes_add_vector<first::feature_node>(first::feature_node*, const float*, int);
template void rows_combine_nodes<first::feature_node>(const float* const*, float*,
                                                      const first::feature_node*, int, int);
template void rows_combine_nodes_by_column<first::feature_node>(const float* const*, float*,
                                                                const first::feature_node*, int,
                                                                int);
template void node_heap_insert<first::feature_node>(first::feature_node*, float, int, int);

// Points arrive as a point_array and, below, queries as float rows, so the node type sets the
// precision of the projection weights alone.
template std::vector<projected_set> project_point_array<first::feature_node>(
    first::feature_node* const* const*, const point_array&, int, int, int);
template std::vector<projected_set> project_query_vectors<first::feature_node>(
    first::feature_node* const* const*, const float* const*, int, int, int, int);
template projected_trees build_projected_trees<first::feature_node>(
    first::feature_node* const* const*, const point_array&, int, int);
template void rank_by_votes<first::feature_node>(first::feature_node*, const int* const*,
                                                 const int*, int, int);
// This overload takes an int where the one above takes a const int* third; instantiating one does
// not emit the other.
template void rank_by_votes<first::feature_node>(first::feature_node*, const int* const*, int,
                                                 int);
// The node type occurs in the first and the fifth parameter, so one call cannot mix node types
// between them.
template void query_projected_trees<first::feature_node>(
    first::feature_node* const*, const projected_trees&, const float* const*, int,
    first::feature_node* const* const*, int, int, int);

}  // namespace sparse
