// The third edition's solver model: the reference numbering
// (engine/reference_numbering.hpp) over the reference routines.
#pragma once

#include "engine/reference_numbering.hpp"
#include "engine/solver_model.hpp"

namespace third {

using sparse::feature_node;
using sparse::point_array;
using sparse::solver_parameter;

class solver_model : public sparse::model_base<solver_model> {
public:
    static const char* const solver_type_table[];
    static constexpr int named_solver_slots = 18;

    solver_model(point_array atoms, int dim, int n_atoms, point_array signals, int n_signals,
                 solver_parameter* param, const char* results_path = nullptr);
    ~solver_model();

    static sparse::solver_routine routine_of(int type) { return reference_routine(type); }
    // OMP_CON codes its signals in groups that share the dictionary passes.
    int signals_per_pass() const;
    void solve_signal_group(const float* const* ys, int count, int type);
};

}  // namespace third

extern template class sparse::model_base<third::solver_model>;
