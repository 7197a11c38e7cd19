// The second edition's solver model (plug-in `omp`): its own fifteen-value
// numbering, its dispatch, and what it changes in the reference engine.
//
// Changed against the reference: every refit object makes at most 500
// normal-equation updates and returns at once from a least-squares refit whose
// start already fits the signal; OMP_CON refits to a tenth of eps; SP and
// COSOMP are its own K-sparse pursuits (k_sparse.cpp). Everything else is
// the reference routine.
#pragma once

#include <vector>

#include "engine/solver_model.hpp"

namespace second {

using sparse::feature_node;
using sparse::point_array;
using sparse::solver_parameter;

// The second edition's numbering, as its usage text lists it. OMP_CH and
// COORL1 are listed and run nothing; REWE runs the FTRUN routine.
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
    REWE = 14,
};

class solver_model : public sparse::model_base<solver_model> {
public:
    // 19 slots: the fifteen names, then four empty ones.
    static const char* const solver_type_table[];
    static constexpr int named_solver_slots = 15;

    static constexpr int cg_max_iterations = 500;
    static constexpr bool cg_returns_when_fitted = true;
    static constexpr double omp_con_tolerance_factor = 0.1;

    // Step bounds of every least-squares refit this edition makes.
    static constexpr int refit_min_iterations = 10;
    static constexpr int refit_max_iterations = 400;

    solver_model(point_array atoms, int dim, int n_atoms, point_array signals, int n_signals,
                 solver_parameter* param, const char* results_path);
    ~solver_model();

    // Runs the routine of solver number `type` on the signal row y; 0, 2, 9
    // and numbers outside 1 to 14 run nothing and leave an empty code.
    void solve_signal(const float* y, int type);
    void allocate_workspace();
    void free_workspace();

    // ---- SP and COSOMP of this edition (k_sparse.cpp) ----
    // Both select K atoms per iteration, unite them with the K kept ones,
    // refit the candidates from their projection coefficients, keep the K
    // largest and refit those from 0; they differ only in the refit tolerance
    // and the residual stop. The codes have at most K nodes.
    // Caveats: K <= 0 gives an empty code; K above n_atoms / 2 is run as
    // given (the arrays are sized for 2K candidates), with repeated atoms
    // merged by the run; a zero atom starts from 0.
    void allocate_sp_workspace();
    void free_sp_workspace();
    void allocate_cosomp_workspace();
    void free_cosomp_workspace();
    void solve_sp(const float* y);
    void solve_cosomp(const float* y);

    // Candidate set of an iteration, the kept set and the new selection of
    // SP and COSOMP, each -1 terminated, room for 2K + 1 entries.
    std::vector<int> support;
    std::vector<int> previous_support;
    std::vector<int> new_support;

private:
    // The K-sparse pursuit both SP and COSOMP run: `refit_tolerance` goes to
    // every refit; the residual stop is eps * residual_stop_scale > ||r||.
    void pursue_k_sparse(const float* y, double refit_tolerance, float residual_stop_scale);
    void allocate_k_sparse_workspace();
    void free_k_sparse_workspace();
    // <d_a, y> / <d_a, d_a>, or 0 for a zero atom.
    float start_coefficient(int a, const float* y);
};

}  // namespace second

extern template class sparse::model_base<second::solver_model>;
