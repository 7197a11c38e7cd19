// The reference solver numbering and the routine each number runs. The
// other editions number their solvers the same way where they keep them, so
// their tables start from this one.
#pragma once

#include "engine/solver_model.hpp"

namespace third {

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

// The reference routine of solver number `type`: none for 0 (ALL), 9
// (COORL1), 15 (REWE) and numbers outside 1 to 17.
inline sparse::solver_routine reference_routine(int type) {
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

}  // namespace third
