/*
 * Defines the single point_dim object that all including sources share.
 */
#include "index/point_dim.hpp"

namespace sparse {

int point_dim = 0;

void reset_point_dim() { point_dim = 0; }

}  // namespace sparse
