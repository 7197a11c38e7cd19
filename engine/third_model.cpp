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

sparse::solver_routine solver_model::routine_of(int type) {
    using sparse::solver_routine;
    switch (type) {
        case OMP_CON: return solver_routine::omp_con;
        case OMP_CH: return solver_routine::omp_ch;
        case SP: return solver_routine::sp;
        case COSOMP: return solver_routine::cosomp;
        case IHT: return solver_routine::iht;
        case CMP: return solver_routine::cmp;
        case ECMP: return solver_routine::ecmp;
        case ProxL12: return solver_routine::prox_l12;
        case FISTA: return solver_routine::fista;
        case DALM: return solver_routine::dalm;
        case ADM: return solver_routine::adm;
        case TRUN: return solver_routine::trun;
        case FTRUN: return solver_routine::ftrun;
        case OMP_PROX: return solver_routine::omp_prox;
        case OMPR: return solver_routine::ompr;
        default: return solver_routine::none;
    }
}

int solver_model::signals_per_pass() const {
    return solver_type == OMP_CON ? omp_con_group_width : 1;
}

void solver_model::solve_signal_group(const float* const* ys, int count, int type) {
    if (type == OMP_CON) solve_omp_con_group(ys, count);
}

}  // namespace third
