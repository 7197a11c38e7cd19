// What an edition may change in the group inner solvers, their line searches
// and the group pursuits. The reference routines read these through
// `Model::group_inner` and `Model::group_pursuit`; an edition's model declares
// its own constant to choose other values, e.g.
//
//     static constexpr sparse::group_inner_policy group_inner = [] {
//         sparse::group_inner_policy p;
//         p.prints_iterations = false;
//         return p;
//     }();
//
// The default values are the reference edition's.
#pragma once

namespace sparse {

struct group_inner_policy {
    // group_prox_inner_solve prints "t = %d \n" after every solve.
    bool prints_iterations = true;
    // The decrease test F_prev - F < eps_inner * |F_ref| measures against the
    // first line search's objective (true) or the previous one (false).
    bool stop_relative_to_first = true;
    // The solve also stops once its iteration number exceeds this; 0 or less:
    // only max_inner_iter bounds it.
    int iteration_cap = 20;
    // A rejected trial of group_prox_line_search divides L by `backtrack`
    // once (true), or two or four times when F exceeds Q by more than 2F or
    // 10F (false).
    bool divides_once_per_rejection = false;
};

struct group_pursuit_policy {
    // The parameter block's C := numerator / dim at the start of every signal.
    double cmp_ecmp_C_numerator = 5000.0;
    double omp_ch_C_numerator = 5000.0;
    // Starting step L := float(factor * dim * C).
    double cmp_step_factor = 0.1;
    double ecmp_step_factor = 0.1;
    // Outer iterations: T := min(cap, n_iter); ECMP loops while t < T - reserve.
    int cmp_outer_cap = 20;
    int ecmp_outer_cap = 20;
    int ecmp_outer_reserve = 0;

    // CMP: eps_inner := float(factor * eps_0) before every loop refit.
    double cmp_inner_tolerance_factor = 0.1;
    // CMP's relative-decrease factor: the block's e_outer (true) or 0.01f.
    bool cmp_decrease_from_e_outer = false;
    // CMP stops once the change falls below 0.1% of the change at t = 2.
    bool cmp_first_change_stop = true;
    // "CMP iterations = %d\n" once after the loop, always (true); otherwise
    // it and "Obj = %f\n" are printed under `verbose`, in and after the loop.
    bool cmp_reports_iterations_always = false;
    // CMP's final pass: C := float(f * block C), step := float(f * step).
    double cmp_final_C_factor = 1.0;
    double cmp_final_step_factor = 1.0;

    // ECMP candidate fit: step := float(f * step_saved), eps_inner :=
    // float(f * eps_0); its refit: eps_inner := float(f * eps_0).
    double ecmp_candidate_step_factor = 60.0;
    double ecmp_candidate_tolerance_factor = 1.0;
    double ecmp_refit_tolerance_factor = 1.0;
    // ECMP's residual stop at the top of an iteration, and its decrease tests
    // after the refit (relative factor; the test against the change at t = 1).
    bool ecmp_residual_stop = true;
    bool ecmp_decrease_stops = true;
    float ecmp_relative_decrease = 0.01f;
    bool ecmp_first_change_stop = true;
    // "ECMP objective = %f\n" with F_prev - F after every refit, always
    // (true); otherwise with F under `verbose`.
    bool ecmp_prints_objective_change = false;
    bool ecmp_reports_iterations = true;  // "ECMP iterations = %d\n"
    bool ecmp_clears_verbose = false;
    // ECMP's final pass: C := float(f * block C), step := float(f * step_saved).
    double ecmp_final_C_factor = 1.0;
    double ecmp_final_step_factor = 1.0;

    // OMP_CH: the loop runs min(20, n_iter) iterations (true) or 20 whatever
    // n_iter is (false); the residual stop at the top of an iteration; the
    // "conjugate_solver iterations = %d\n" line after each fit; "Here 1\n"
    // when the change test ends the loop; "OMP objective = %f\n" with the
    // norm at the start of the iteration (true) or the new one (false).
    bool omp_ch_iterations_from_n_iter = true;
    bool omp_ch_residual_stop = true;
    bool omp_ch_prints_fit_iterations = true;
    bool omp_ch_reports_change_stop = false;
    bool omp_ch_prints_start_norm = false;
    // Without the residual stop a signal orthogonal to every atom gets a code
    // of zeros, pass after pass: end it with an empty code after the first
    // fit instead (a zero signal always stops before its first selection).
    bool omp_ch_drops_zero_first_fit = false;

    // Final pass of CMP and ECMP: eps_inner := float(max(floor, factor * e_inner)).
    double final_tolerance_floor = 1e-8;
    double final_tolerance_factor = 1e-3;
};

}  // namespace sparse
