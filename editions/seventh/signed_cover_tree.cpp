/*
 * Instantiates the tree's build and query code once for signed_distance_policy.
 */
#include "editions/seventh/signed_cover_tree.hpp"

#include "index/cover_tree_build.hpp"
#include "index/cover_tree_query.hpp"

template class sparse::cover_tree<seventh::signed_distance_policy>;
