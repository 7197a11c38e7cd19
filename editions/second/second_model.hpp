// The second edition's solver model (plug-in `omp`): its own fifteen-value
// numbering, its dispatch, and what it changes in the reference engine.
//
// Changed against the reference: every refit object makes at most 500
// normal-equation updates and returns at once from a least-squares refit whose
// start already fits the signal; OMP_CON refits to a tenth of eps; SP and
// COSOMP run the reference pursuit body with this edition's plans; ProxL12,
// FISTA and ADM debias with shorter refits, FISTA and ADM always print their
// summary lines and ADM takes its rho from the signal's peak; CMP, ECMP and
// their inner solver run the reference routines under this edition's group
// policies. Everything else
// (IHT, DALM, TRUN, and FTRUN under the name REWE) is the reference routine.
#pragma once

#include "engine/reference_numbering.hpp"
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

    static constexpr double omp_con_refit_tolerance_scale = 0.1;
    // SP and COSOMP select K atoms per iteration, restart every candidate
    // from its projection, refit the K kept ones from 0, make at most 100
    // iterations of CGLS refits of 10 to 400 steps and stop on
    // eps * p > |p - ||r|||; COSOMP refits to a tenth of eps and stops on
    // eps > ||r|| where SP stops on eps * dim > ||r||.
    static constexpr subspace_pursuit_plan sp_plan{
        1, 1, 1.0, 10, 10, 10, 400, false, true, 100, 1.0f, false, true, true, true};
    static constexpr subspace_pursuit_plan cosomp_plan{
        1, 1, 0.1, 10, 10, 10, 400, false, true, 100, 1.0f, false, false, true, true};

    // ProxL12, FISTA and ADM debias with refits of 10 to 400 steps; FISTA
    // and ADM print their summary lines for every signal; ADM's rho is
    // 0.01 / max_i |y_i|.
    static constexpr int debias_min_iterations = 10;
    static constexpr int debias_max_iterations = 400;
    static constexpr bool fista_prints_iterations = true;
    static constexpr bool adm_prints_summary = true;
    static constexpr bool adm_rho_from_signal_peak = true;

    // The group inner solver stops on the decrease against the previous
    // objective, with no cap of 20 and no "t = %d \n"; each rejected trial of
    // its line search divides L by the backtrack factor once.
    static constexpr sparse::group_inner_policy group_inner = [] {
        sparse::group_inner_policy p;
        p.prints_iterations = false;
        p.stop_relative_to_first = false;
        p.iteration_cap = 0;
        p.divides_once_per_rejection = true;
        return p;
    }();
    // CMP and ECMP: C := 10000 / dim, and their own tolerance schedules, stop
    // tests and messages (CMP reports its iteration count always, ECMP
    // prints nothing).
    static constexpr sparse::group_pursuit_policy group_pursuit = [] {
        sparse::group_pursuit_policy p;
        p.cmp_ecmp_C_numerator = 10000.0;
        p.cmp_inner_tolerance_factor = 1.0;
        p.cmp_decrease_from_e_outer = true;
        p.cmp_first_change_stop = false;
        p.cmp_reports_iterations_always = true;
        p.ecmp_candidate_step_factor = 0.6;
        p.ecmp_candidate_tolerance_factor = 0.1;
        p.ecmp_refit_tolerance_factor = 0.01;
        p.ecmp_relative_decrease = 0.005f;
        p.ecmp_first_change_stop = false;
        p.ecmp_reports_iterations = false;
        p.ecmp_clears_verbose = true;
        p.final_tolerance_floor = 1e-9;
        p.final_tolerance_factor = 1e-4;
        return p;
    }();

    solver_model(point_array atoms, int dim, int n_atoms, point_array signals, int n_signals,
                 solver_parameter* param, const char* results_path = nullptr);
    ~solver_model();

    // The reference numbering up to 14 (REWE, 14, is FTRUN's place there),
    // less OMP_CH: 0, 2, 9 and numbers outside 1 to 14 have no routine and
    // leave an empty code.
    static sparse::solver_routine routine_of(int type) {
        return type == OMP_CH || type > REWE ? sparse::solver_routine::none
                                             : third::reference_routine(type);
    }
};

}  // namespace second

extern template class sparse::model_base<second::solver_model>;
