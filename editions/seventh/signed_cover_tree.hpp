// The seventh edition's cover tree: the shared index/ tree over the signed
// distance with scale base 1.05. A search takes its sign with the policy
// value it is handed; trees are always built with sign +1, and a search with
// sign -1 against them finds, for each query slice, the data slices nearest
// to its negation (negation is an isometry, so the tree stays valid).
#pragma once

#include "editions/seventh/signed_distance.hpp"
#include "index/cover_tree.hpp"

namespace seventh {

struct signed_distance_policy {
    static constexpr float scale_base = 1.05f;
    int sign = +1;
    float operator()(const float* p, const float* q, int dim, float bound) const {
        return signed_distance(p, q, dim, bound, sign);
    }
};

using signed_cover_tree = sparse::cover_tree<signed_distance_policy>;

}  // namespace seventh

extern template class sparse::cover_tree<seventh::signed_distance_policy>;
