/*
 * Routes each run by solver number between model_base's routines and this edition's block
 * pursuits. The three block pursuits share one workspace, but P_GMP is solved signal by signal
 * while BP_GMP and CBP_GMP go through solve_batch.
 */
#include "editions/seventh/seventh_model.hpp"

#include <string>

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

// Pairs with the header's extern template declaration, which stops other units from instantiating
// the base implicitly.
template class sparse::model_base<seventh::solver_model>;

namespace seventh {

// Indexed by SolverType, so the order must follow the enum: slot 18 is "P_GMP".
const char* const solver_model::solver_type_table[] = {
    "ALL",   "OMP_CON", "OMP_GROUP", "SP",    "COSOMP",   "IHT",    "CMP",
    "ECMP",  "ProxL12", "COORL1",    "FISTA", "DALM",     "ADM",    "TRUN",
    "FTRUN", "REWE",    "OMP_PROX",  "OMPR",  "P_GMP",    "BP_GMP", "CBP_GMP",
    nullptr,
};

solver_model::solver_model(point_array atoms, int dim, int n_atoms, point_array signals,
                           int n_signals, solver_parameter* param)
    : model_base(atoms, dim, n_atoms, signals, n_signals, param, nullptr) {
    // Runs in this body because the members added here, such as block_order, do not exist until
    // model_base is constructed; finish() likewise runs before they are destroyed.
    start();
}

solver_model::~solver_model() { finish(); }

namespace {
bool is_block_pursuit(int type) { return type == P_GMP || type == BP_GMP || type == CBP_GMP; }
}  // namespace

void solver_model::allocate_workspace() {
    if (!is_block_pursuit(solver_type)) {
        model_base::allocate_workspace();
        return;
    }
    // Checked before any block array is allocated.
    require_memory(block_plan(), "K = " + std::to_string(K) + " and Para_n_group = " +
                                     std::to_string(param->n_group));
    allocate_block_workspace();
}

void solver_model::free_workspace() {
    // solver_type must still be the one allocate_workspace saw, or the wrong workspace is freed.
    if (is_block_pursuit(solver_type))
        free_block_workspace();
    else
        model_base::free_workspace();
}

void solver_model::solve_signal(const float* y, int type) {
    if (type == P_GMP)
        solve_p_gmp(y);
    else
        model_base::solve_signal(y, type);
}

void solver_model::solve_batch() {
    switch (solver_type) {
        case BP_GMP: solve_bp_gmp(); return;
        case CBP_GMP: solve_cbp_gmp(); return;
        default: return;
    }
}

void solver_model::solve_p_gmp(const float* y) {
    // Selection works on these views, so they come first; later signals just rebuild the same
    // pointers.
    make_atom_blocks();
    solve_omp_ch(y);
}

void solver_model::select_atoms(point_array atoms_in, const float* r, int* out, int k) {
    // Tests the member, not solve_signal's argument, so a P_GMP run needs both to be 18.
    if (solver_type == P_GMP) {
        // Uses at most 6 blocks: dim 300 gives 3, so all 3 count. atoms_in is ignored here.
        select_block_candidates(r, out, k, 6);
        return;
    }
    model_base::select_atoms(atoms_in, r, out, k);
}

float solver_model::group_start_norm(const float* r) {
    // Float rounding depends on summation order, so the two norms may differ in their last bits.
    return solver_type == P_GMP ? norm2_plain(r, length) : norm2(r, length);
}

}  // namespace seventh
