/*
 * Instantiates the shared model template for this edition and supplies what is particular to it:
 * the solver names, the start and finish of a model's life, and the group coding used for OMP_CON.
 */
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

// Pairs with the header's extern template declaration; without it the base's members would be
// undefined at link time.
template class sparse::model_base<third::solver_model>;

namespace third {

// Order matters: slot 7 is ECMP, the gateway's default solver number.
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

int solver_model::signals_per_pass() const {
    return solver_type == OMP_CON ? omp_con_group_width : 1;
}

// Other types do nothing here; signals_per_pass gives them a width of 1.
void solver_model::solve_signal_group(const float* const* ys, int count, int type) {
    if (type == OMP_CON) solve_omp_con_group(ys, count);
}

}  // namespace third
