#include "editions/seventh/seventh_model.hpp"

#include "editions/seventh/plain_kernels.hpp"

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

template class sparse::model_base<seventh::solver_model>;

namespace seventh {

const char* const solver_model::solver_type_table[] = {
    "ALL",   "OMP_CON", "OMP_GROUP", "SP",    "COSOMP",   "IHT",    "CMP",
    "ECMP",  "ProxL12", "COORL1",    "FISTA", "DALM",     "ADM",    "TRUN",
    "FTRUN", "REWE",    "OMP_PROX",  "OMPR",  "P_GMP",    "BP_GMP", "CBP_GMP",
    nullptr,
};

solver_model::solver_model(point_array atoms, int dim, int n_atoms, point_array signals,
                           int n_signals, solver_parameter* param)
    : model_base(atoms, dim, n_atoms, signals, n_signals, param, nullptr) {
    start();
}

solver_model::~solver_model() { finish(); }

void solver_model::allocate_workspace() {
    switch (solver_type) {
        case OMP_CON: allocate_omp_con_workspace(); break;
        case OMP_GROUP:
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
        case P_GMP:
        case BP_GMP:
        case CBP_GMP: allocate_block_workspace(); break;
        default: break;
    }
}

void solver_model::free_workspace() {
    switch (solver_type) {
        case OMP_CON: free_omp_con_workspace(); break;
        case OMP_GROUP:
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
        case P_GMP:
        case BP_GMP:
        case CBP_GMP: free_block_workspace(); break;
        default: break;
    }
}

void solver_model::solve_signal(const float* y, int type) {
    switch (type) {
        case OMP_CON: solve_omp_con(y); return;
        case OMP_GROUP: solve_omp_ch(y); return;
        case CMP: solve_cmp(y); return;
        case ECMP: solve_ecmp(y); return;
        case OMP_PROX: solve_omp_prox(y); return;
        case P_GMP: solve_p_gmp(y); return;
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

void solver_model::solve_batch() {
    switch (solver_type) {
        case BP_GMP: solve_bp_gmp(); return;
        case CBP_GMP: solve_cbp_gmp(); return;
        default: return;
    }
}

void solver_model::solve_p_gmp(const float* y) {
    make_atom_blocks();
    solve_omp_ch(y);
}

void solver_model::select_atoms(point_array atoms_in, const float* r, int* out, int k) {
    if (solver_type == P_GMP) {
        select_block_candidates(r, out, k, 6);
        return;
    }
    model_base::select_atoms(atoms_in, r, out, k);
}

float solver_model::group_start_norm(const float* r) {
    return solver_type == P_GMP ? norm2_plain(r, length) : norm2(r, length);
}

}  // namespace seventh
