#include "engine/third_model.hpp"

#include "engine/group_inner_solvers.hpp"
#include "engine/group_pursuits.hpp"
#include "engine/hard_thresholding.hpp"
#include "engine/l1_dual.hpp"
#include "engine/l1_proximal.hpp"
#include "engine/l1_truncated.hpp"
#include "engine/omp_con.hpp"
#include "engine/selection.hpp"
#include "engine/shrinkage.hpp"
#include "engine/solver_model_impl.hpp"
#include "engine/subspace_pursuits.hpp"

template class sparse::model_base<third::solver_model>;

namespace third {

const char* const solver_model::solver_type_table[] = {
    "ALL",   "OMP_CON", "OMP_CH", "SP",   "COSOMP", "IHT",      "CMP",  "ECMP",     "ProxL12",
    "COORL1", "FISTA",  "DALM",   "ADM",  "TRUN",   "FTRUN",    "REWE", "OMP_PROX", "OMPR",
};

solver_model::solver_model(point_array atoms, int dim, int n_atoms, point_array signals,
                           int n_signals, solver_parameter* param, const char* results_path)
    : model_base(atoms, dim, n_atoms, signals, n_signals, param, results_path) {
    start();
}

solver_model::~solver_model() { finish(); }

void solver_model::allocate_workspace() {
    switch (solver_type) {
        case OMP_CON: allocate_omp_con_workspace(); break;
        case OMP_CH:
        case CMP:
        case ECMP:
        case OMP_PROX: allocate_group_workspace(); break;
        case SP: allocate_sp_workspace(); break;
        case COSOMP: allocate_cosomp_workspace(); break;
        case IHT: allocate_iht_workspace(); break;
        case OMPR: allocate_ompr_workspace(); break;
        case ProxL12:
        case FISTA: allocate_proximal_workspace(); break;
        case DALM: allocate_dalm_workspace(); break;
        case ADM: allocate_adm_workspace(); break;
        case TRUN: allocate_trun_workspace(); break;
        case FTRUN: allocate_ftrun_workspace(); break;
        default: break;
    }
}

void solver_model::free_workspace() {
    switch (solver_type) {
        case OMP_CON: free_omp_con_workspace(); break;
        case OMP_CH:
        case CMP:
        case ECMP:
        case OMP_PROX: free_group_workspace(); break;
        case SP: free_sp_workspace(); break;
        case COSOMP: free_cosomp_workspace(); break;
        case IHT:
        case OMPR: free_iht_workspace(); break;
        case ProxL12:
        case FISTA: free_proximal_workspace(); break;
        case DALM: free_dalm_workspace(); break;
        case ADM: free_adm_workspace(); break;
        case TRUN: free_trun_workspace(); break;
        case FTRUN: free_ftrun_workspace(); break;
        default: break;
    }
}

int solver_model::signals_per_pass() const {
    return solver_type == OMP_CON ? omp_con_group_width : 1;
}

void solver_model::solve_signal_group(const float* const* ys, int count, int type) {
    if (type == OMP_CON) solve_omp_con_group(ys, count);
}

void solver_model::solve_signal(const float* y, int type) {
    switch (type) {
        case OMP_CON: solve_omp_con(y); return;
        case OMP_CH: solve_omp_ch(y); return;
        case CMP: solve_cmp(y); return;
        case ECMP: solve_ecmp(y); return;
        case OMP_PROX: solve_omp_prox(y); return;
        case SP: solve_sp(y); return;
        case COSOMP: solve_cosomp(y); return;
        case IHT: solve_iht(y); return;
        case OMPR: solve_ompr(y); return;
        case ProxL12: solve_prox_l12(y); return;
        case FISTA: solve_fista(y); return;
        case DALM: solve_dalm(y); return;
        case ADM: solve_adm(y); return;
        case TRUN: solve_trun(y); return;
        case FTRUN: solve_ftrun(y); return;
        default: return;
    }
}

}  // namespace third
