// The third edition's solver model: the reference numbering, workspace
// dispatch and per-signal dispatch over the reference routines.
#pragma once

#include "engine/solver_model.hpp"

namespace third {

using sparse::feature_node;
using sparse::point_array;
using sparse::solver_parameter;

// The reference solver numbering; slots 0 to 17 are named.
enum SolverType {
    ALL = 0,
    OMP_CON = 1,
    OMP_CH = 2,
    SP = 3,
    COSOMP = 4,
    IHT = 5,
    CMP = 6,
    ECMP = 7,
    ProxL12 = 8,
    COORL1 = 9,
    FISTA = 10,
    DALM = 11,
    ADM = 12,
    TRUN = 13,
    FTRUN = 14,
    REWE = 15,
    OMP_PROX = 16,
    OMPR = 17,
};

class solver_model : public sparse::model_base<solver_model> {
public:
    static const char* const solver_type_table[];
    static constexpr int named_solver_slots = 18;

    solver_model(point_array atoms, int dim, int n_atoms, point_array signals, int n_signals,
                 solver_parameter* param, const char* results_path = nullptr);
    ~solver_model();

    // The reference routine of solver number `type` (none for 0, 9, 15 and
    // numbers outside the table).
    static sparse::solver_routine routine_of(int type);
    // OMP_CON codes its signals in groups that share the dictionary passes.
    int signals_per_pass() const;
    void solve_signal_group(const float* const* ys, int count, int type);
};

}  // namespace third

extern template class sparse::model_base<third::solver_model>;
