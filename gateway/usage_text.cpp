#include "gateway/usage_text.hpp"

namespace sparse {

// Printed unchanged by every edition with the fourteen-argument call; its
// numbered list and defaults describe an older numbering, not the dispatch.
const char* const usage_text =
    "Usage: [alpha, time] = Voskel(D, Y, K,D_address, Y_address,Model_address, Solver_Type, ...,\n"
    "Para_e, Para_nIter, Para_C, Para_n_group, Para_e_inner, Para_e_outer,Para_lambda)\n"
    "options:\n"
    "K k-sparsity (B for CMP): for matching pursuit algorithm;\n"
    "enum SolverType:\n"
    "{ALL, OMP_CON, OMP_CH, SP, COSOMP, IHT, CMP, ECMP, ProxL12,COORL1,FISTA, DALM, ADM, TRUN, REWE}; /* solver_type */;\n"
    "Solver_Type: set type of solver (default 1)\n"
    "0:  All the following methods will be implemented. \n"
    "1:  OMP with conjugate solver;\n"
    "2:  OMP with chochy_deocomposition;\n"
    "3:  SP  with conjugate solver;\n"
    "4:  COSOMP with conjugate solver;\n"
    "5:  IHT with conjugate solver;\n"
    "6:  CMP with proximal methods;\n"
    "7:  ECMP;\n"
    "8:  ProxL12. \n"
    "9:  COORL1;\n"
    "10: FISTA;\n"
    "11: DALM;\n"
    "12: ADM;\n"
    "13: TRUN;\n"
    "14: REWE;\n"
    "Para_e: set tolerance of termination criterion;\n"
    "Para_nIter: maximum iterations(Please carefully set for different algorithms);\n"
    "Para_C : the parameter C (default 10000.0/||y||);\n"
    "Para_n_group: number of groups in ECMP;\n"
    "Para_e_inner: eps of the inner iteration of ECMP;\n"
    "Para_e_outer: eps of the outer iteration of ECMP;\n"
    "Para_lambda: lambda for l_1 method;\n";

}  // namespace sparse
