// The parameter block most solver tests start from: the plug-in's defaults
// for everything but the solver, K, the tolerance and the group size.
#pragma once

#include "engine/types.hpp"

namespace testing_codes {

inline sparse::solver_parameter test_parameters(int type, int K, double e = 1e-5,
                                                int n_group = 6) {
    sparse::solver_parameter p{};
    p.solver_type = type;
    p.K = K;
    p.n_iter = 20;
    p.n_group = n_group;
    p.e = e;
    p.C = 100.0;
    p.lambda = 0.05;
    p.e_inner = 1e-5;
    p.e_outer = 0.01;
    p.spare_ratio = 0.7;
    return p;
}

}  // namespace testing_codes
