// The solver model's common routines: construction, the run over all signals,
// sorting and merging of codes, collection and the results text file.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "engine/results_file.hpp"
#include "engine/solver_model.hpp"
#include "host/mex_api.hpp"

namespace sparse {

// Sets up a solver model over a set of signals, runs the chosen solver on them and hands back the
// codes as rows of index and value nodes ended by index -1. The steps that differ between models
// go through self(), so the concrete Model supplies the workspaces and the solving while this
// layer owns the result rows. The call order is start(), solve_all_signals(), collect_results(),
// then finish(), because the later steps use the rows that start() lays out. Separately,
// routine_plan() adds up what a run would need and require_memory() throws when the machine cannot
// hold it.
template <class Model>
model_base<Model>::model_base(point_array atoms_in, int dim_in, int n_atoms_in,
                              point_array signals_in, int n_signals_in,
                              solver_parameter* param_in, const char* results_path_in)
    : param(param_in),
      atoms(atoms_in),
      signals(signals_in),
      results_path(results_path_in),
      n_atoms(n_atoms_in),
      dim(dim_in),
      n_signals(n_signals_in),
      solver_type(param_in->solver_type),
      eps(static_cast<float>(param_in->e)),
      length(dim_in),
      K(param_in->K),
      max_nonzeros(4 * dim_in),
      max_outer_iter(param_in->n_iter) {}

// The row width is narrowed to int here, which is valid only while result_row_stride() fits an
// int; require_memory() refuses wider rows. Sorting, collecting and storing codes all rely on
// row_stride and result_rows as set here.
template <class Model>
void model_base<Model>::start() {
    self().allocate_workspace();
    // A row holds the longest code the solver can return (repeats included,
    // before they are merged), and never fewer than 4 * dim entries, plus its
    // terminator; work arrays larger than a code do not widen it.
    row_stride = static_cast<int>(result_row_stride());
    // A negative signal count is treated as zero, so the conversion to an unsigned size cannot
    // turn it into a huge number.
    const std::size_t rows = signals.index > 0 ? static_cast<std::size_t>(signals.index) : 0;
    // Every row starts as an empty code, so that a model destroyed before its
    // run ends still writes well-formed results.
    result_block.assign(rows * static_cast<std::size_t>(row_stride), feature_node{-1, 0.0f});
    result_rows.resize(rows);
    // Each row is a pointer into the one shared block, so resizing result_block later would leave
    // the pointers dangling. With 3 signals and a stride of 21 the block has 63 nodes and row 2
    // begins at node 42.
    for (std::size_t i = 0; i < rows; ++i) result_rows[i] = result_block.data() + i * row_stride;
}

// The sum is done in long long because adding the terminator to a length of INT_MAX would overflow
// an int. With max_nonzeros 256 and longest_code 300 the stride is 301.
template <class Model>
long long model_base<Model>::result_row_stride() const {
    return static_cast<long long>(std::max(max_nonzeros, longest_code)) + 1;
}

// The rows and the caller's copy of them, whose rows hold no more entries
// than there are atoms once repeats are merged, plus its ten spare nodes.
template <class Model>
void model_base<Model>::plan_result_rows(memory_plan& plan) const {
    // The counts are held as doubles so that their products cannot overflow an integer for very
    // large inputs.
    const double rows = std::max(signals.index, 0);
    const double stride = static_cast<double>(result_row_stride());
    plan.keep<feature_node>(rows * stride);
    plan.keep<feature_node*>(rows);
    // For 100 signals, 50 atoms and a stride of 257, a merged row needs at most 50 entries and a
    // terminator, giving 100 * 51 + 10 = 5110 nodes.
    plan.keep<feature_node>(rows * (std::min<double>(std::max(n_atoms, 0), stride - 1) + 1) + 10);
}

// Each case passes the counter bound to plan through the routine's array list, then adds what the
// run itself needs. The cases must stay in step with allocate_routine_workspace(), or the plan
// would describe a different workspace from the one allocated.
template <class Model>
memory_plan model_base<Model>::routine_plan(solver_routine routine) {
    memory_plan plan;
    const array_counter count{plan};
    switch (routine) {
        case solver_routine::omp_con:
            omp_con_arrays(count);
            plan_omp_con_run(plan);
            break;
        case solver_routine::omp_ch:
        case solver_routine::cmp:
        case solver_routine::ecmp:
        case solver_routine::omp_prox:
            group_arrays(count);
            plan_group_run(plan);
            break;
        case solver_routine::sp:
            subspace_pursuit_arrays(count, Model::sp_plan);
            plan_subspace_pursuit_run(plan, Model::sp_plan);
            break;
        case solver_routine::cosomp:
            subspace_pursuit_arrays(count, Model::cosomp_plan);
            plan_subspace_pursuit_run(plan, Model::cosomp_plan);
            break;
        case solver_routine::iht:
        case solver_routine::ompr:
            iht_arrays(count, routine == solver_routine::ompr);
            plan_hard_thresholding_run(plan, routine == solver_routine::ompr);
            break;
        case solver_routine::prox_l12:
        case solver_routine::fista:
        case solver_routine::ftrun:
            proximal_arrays(count);
            if (routine == solver_routine::ftrun) truncation_arrays(count);
            plan_l1_run(plan);
            break;
        case solver_routine::dalm:
            dalm_arrays(count);
            plan_l1_run(plan);
            break;
        case solver_routine::adm:
        case solver_routine::trun:
            adm_arrays(count);
            if (routine == solver_routine::trun) truncation_arrays(count);
            plan_l1_run(plan);
            break;
        // With no routine there is no long code to hold, so the row width falls back to
        // max_nonzeros plus the terminator.
        case solver_routine::none: longest_code = 0; break;
    }
    // This comes after the switch because the row width depends on longest_code, which must
    // already be settled for this routine.
    plan_result_rows(plan);
    return plan;
}

// The wording matters to require_memory(), which looks for " and " to choose the verb: "K = 5" is
// followed by "is", "D and Y" by "are".
template <class Model>
std::string model_base<Model>::sizing_arguments(solver_routine routine) const {
    switch (routine) {
        case solver_routine::omp_con:
        case solver_routine::sp:
        case solver_routine::cosomp:
        case solver_routine::iht:
        case solver_routine::ompr: return "K = " + std::to_string(K);
        case solver_routine::omp_ch:
        case solver_routine::cmp:
        case solver_routine::ecmp:
        case solver_routine::omp_prox:
            return "K = " + std::to_string(param->K) + ", Para_n_group = " +
                   std::to_string(param->n_group) + " and Para_nIter = " +
                   std::to_string(param->n_iter);
        default: return "D and Y";
    }
}

// Returns quietly when the plan fits and throws memory_refusal otherwise, so it belongs before the
// allocation it guards.
template <class Model>
void model_base<Model>::require_memory(const memory_plan& plan,
                                       const std::string& sized_by) const {
    const double present = physical_memory_bytes();
    const bool exceeds_memory = plan.bytes() > present;
    // Positions within a code row are ints.
    const bool rows_too_long = result_row_stride() > INT_MAX;
    if (!exceeds_memory && !rows_too_long) return;
    const char* name = solver_name(solver_type);
    // solver_name() gives nullptr for a type outside its table, and the message then shows the
    // number instead.
    const std::string run = name != nullptr ? std::string("the ") + name + " run"
                                            : "the run of solver " + std::to_string(solver_type);
    const std::string subject =
        sized_by + (sized_by.find(" and ") != std::string::npos ? " are" : " is");
    // Only the row width can be at fault here. The limit quoted is INT_MAX - 1, since one position
    // of each row is kept for the terminator.
    if (!exceeds_memory)
        throw memory_refusal(subject + " too large: " + run +
                             " would need code rows of more than 2147483646 entries.");
    // snprintf cuts the text to the buffer, so an extremely large byte count shortens the message
    // rather than overrunning it.
    char figures[160];
    std::snprintf(figures, sizeof figures,
                  " needs %.0f bytes of memory, more than the %.0f bytes of physical memory "
                  "this machine has.",
                  plan.bytes(), present);
    throw memory_refusal(subject + " too large for this machine: " + run + figures);
}

template <class Model>
void model_base<Model>::allocate_routine_workspace(solver_routine routine) {
    switch (routine) {
        case solver_routine::omp_con: self().allocate_omp_con_workspace(); break;
        case solver_routine::omp_ch:
        case solver_routine::cmp:
        case solver_routine::ecmp:
        case solver_routine::omp_prox: self().allocate_group_workspace(); break;
        case solver_routine::sp: self().allocate_sp_workspace(); break;
        case solver_routine::cosomp: self().allocate_cosomp_workspace(); break;
        case solver_routine::iht: self().allocate_iht_workspace(); break;
        case solver_routine::ompr: self().allocate_ompr_workspace(); break;
        case solver_routine::prox_l12:
        case solver_routine::fista: self().allocate_proximal_workspace(); break;
        case solver_routine::dalm: self().allocate_dalm_workspace(); break;
        case solver_routine::adm: self().allocate_adm_workspace(); break;
        case solver_routine::trun: self().allocate_trun_workspace(); break;
        case solver_routine::ftrun: self().allocate_ftrun_workspace(); break;
        case solver_routine::none: break;
    }
}

// Must be given the same routine that was passed to allocate_routine_workspace(), since each
// release matches a particular set of arrays.
template <class Model>
void model_base<Model>::free_routine_workspace(solver_routine routine) {
    switch (routine) {
        case solver_routine::omp_con: self().free_omp_con_workspace(); break;
        case solver_routine::omp_ch:
        case solver_routine::cmp:
        case solver_routine::ecmp:
        case solver_routine::omp_prox: self().free_group_workspace(); break;
        case solver_routine::sp: self().free_sp_workspace(); break;
        case solver_routine::cosomp: self().free_cosomp_workspace(); break;
        // These two routines allocate through separate functions but share one release, which
        // therefore has to cope with either workspace.
        case solver_routine::iht:
        case solver_routine::ompr: self().free_iht_workspace(); break;
        case solver_routine::prox_l12:
        case solver_routine::fista: self().free_proximal_workspace(); break;
        case solver_routine::dalm: self().free_dalm_workspace(); break;
        case solver_routine::adm: self().free_adm_workspace(); break;
        case solver_routine::trun: self().free_trun_workspace(); break;
        case solver_routine::ftrun: self().free_ftrun_workspace(); break;
        case solver_routine::none: break;
    }
}

template <class Model>
void model_base<Model>::solve_routine(solver_routine routine, const float* y) {
    switch (routine) {
        case solver_routine::omp_con: self().solve_omp_con(y); return;
        case solver_routine::omp_ch: self().solve_omp_ch(y); return;
        case solver_routine::cmp: self().solve_cmp(y); return;
        case solver_routine::ecmp: self().solve_ecmp(y); return;
        case solver_routine::omp_prox: self().solve_omp_prox(y); return;
        case solver_routine::sp: self().solve_sp(y); return;
        case solver_routine::cosomp: self().solve_cosomp(y); return;
        case solver_routine::iht: self().solve_iht(y); return;
        case solver_routine::ompr: self().solve_ompr(y); return;
        case solver_routine::prox_l12: self().solve_prox_l12(y); return;
        case solver_routine::fista: self().solve_fista(y); return;
        case solver_routine::dalm: self().solve_dalm(y); return;
        case solver_routine::adm: self().solve_adm(y); return;
        case solver_routine::trun: self().solve_trun(y); return;
        case solver_routine::ftrun: self().solve_ftrun(y); return;
        case solver_routine::none: return;
    }
}

// The rows are written out before the workspace is released. A null path means that no file is
// wanted.
template <class Model>
void model_base<Model>::finish() {
    if (results_path != nullptr) write_results_file(results_path, result_rows.data());
    self().free_workspace();
}

// Returns nullptr for a number outside the table, so callers have to test the result before using
// it as text.
template <class Model>
const char* model_base<Model>::solver_name(int type) {
    if (type < 0 || type >= Model::named_solver_slots) return nullptr;
    return Model::solver_type_table[type];
}

template <class Model>
int model_base<Model>::solution_length() const {
    return code_length(solution);
}

template <class Model>
int model_base<Model>::code_length(const feature_node* code) const {
    if (code == nullptr) return 0;
    // The scan is bounded by both the solution buffer and the row, so a code without a terminator
    // still ends. With 40 nodes in the buffer and a stride of 21, at most 20 entries are counted.
    const int capacity = std::min(static_cast<int>(solution_nodes.size()), row_stride - 1);
    int n = 0;
    while (n < capacity && code[n].index != -1) ++n;
    return n;
}

// Sorts the input in place, then adds up the values of equal indices. The nodes (5, 1.0), (2,
// 0.5), (5, 0.25) become (2, 0.5), (5, 1.25) and the result is 2. The output needs room for n + 1
// nodes and may be the input itself; entries whose values cancel to zero are kept.
template <class Model>
int model_base<Model>::sort_and_merge(feature_node* out, feature_node* in, int n) {
    int m = 0;
    if (n > 0) {
        sort_nodes_by_index(in, n);
        // m never passes j, so merging in place reads each node before the
        // slot is written again.
        for (int j = 0; j < n; ++j) {
            if (m > 0 && in[j].index == out[m - 1].index) {
                out[m - 1].value = out[m - 1].value + in[j].value;
            } else {
                out[m] = in[j];
                ++m;
            }
        }
    }
    // Written even when n is zero, so an empty input still leaves a valid empty code.
    out[m].index = -1;
    return m;
}

// Returns the number of entries left in all rows after merging, terminators not counted. That
// total plus one node per signal is the space collect_results() fills.
template <class Model>
int model_base<Model>::solve_all_signals() {
    int total = 0;
    // A batch model leaves its codes directly in result_rows, so they are measured and merged
    // where they stand.
    if (self().runs_as_batch()) {
        self().solve_batch();
        for (int i = 0; i < signals.index; ++i) {
            feature_node* row = result_rows[i];
            int n = 0;
            while (n < row_stride - 1 && row[n].index != -1) ++n;
            total += sort_and_merge(row, row, n);
        }
        return total;
    }
    const int width = self().signals_per_pass();
    if (width > 1) {
        for (int first = 0; first < signals.index; first += width) {
            // The last group may be short: 20 signals at width 8 are solved as 8, 8 and 4.
            const int count = std::min(width, signals.index - first);
            // Slot s of group_codes belongs to signal first + s. The slots serve every group, so
            // they are merged into the rows before the next group is solved.
            self().solve_signal_group(signals.items + first, count, solver_type);
            for (int s = 0; s < count; ++s)
                total += sort_and_merge(result_rows[first + s], group_codes[s],
                                        code_length(group_codes[s]));
        }
        return total;
    }
    for (int i = 0; i < signals.index; ++i) {
        // The solution buffer is shared by all signals, so its code has to reach its row before
        // the next solve.
        self().solve_signal(signals.items[i], solver_type);
        total += sort_and_merge(result_rows[i], solution, solution_length());
    }
    return total;
}

// A quadratic exchange sort that does nothing for n below 2. It is not stable, so repeated indices
// may change order, which affects only the order in which their values are added.
template <class Model>
void model_base<Model>::sort_nodes_by_index(feature_node* nodes, int n) {
    for (int i = 0; i < n - 1; ++i)
        for (int j = i + 1; j < n; ++j)
            if (nodes[j].index < nodes[i].index) std::swap(nodes[i], nodes[j]);
}

// Packs the first n rows back to back into block and points table entries offset to offset + n - 1
// at them. Rows of 2, 0 and 3 entries start at nodes 0, 3 and 4 and use 8 nodes in all. The table
// points into block, so block must outlive it. The return value is the offset for a following
// call.
template <class Model>
int model_base<Model>::collect_results(feature_node** table, feature_node* block, int offset,
                                       int n) {
    std::size_t pos = 0;
    for (int j = 0; j < n; ++j) {
        table[offset + j] = block + pos;
        for (const feature_node* node = result_rows[j]; node->index != -1; ++node) {
            block[pos] = *node;
            ++pos;
            if (verbose) mexPrintf("value = %f\n", static_cast<double>(node->value));
        }
        // An empty row still takes one node, which keeps its table entry a readable code.
        block[pos].index = -1;
        ++pos;
    }
    return offset + n;
}

template <class Model>
bool model_base<Model>::write_results_file(const char* path, feature_node* const* rows) {
    return write_code_rows_file(path, solver_name(solver_type), signals.index, n_atoms, rows);
}

// Fills n - 1 nodes with ascending indices and zero values, leaving the last slot as it was. For n
// = 5 the indices are 0 to 3; no terminator is written.
template <class Model>
void model_base<Model>::init_solution_nodes(int n, int /*ignored*/) {
    for (int i = 0; i < n - 1; ++i) solution[i] = feature_node{i, 0.0f};
}

// Copies the current solution to the row chosen by row_slot, unsorted and with repeats left in;
// the batch branch of solve_all_signals() merges them later. A slot outside the signals stores
// nothing.
template <class Model>
void model_base<Model>::store_solution_row() {
    if (solution == nullptr || row_slot < 0 || row_slot >= signals.index) return;
    // Capped one short of the stride so that the terminator stays inside this row and does not
    // overwrite the start of the next.
    const int n = std::min(solution_length(), row_stride - 1);
    feature_node* row = result_rows[row_slot];
    std::copy(solution, solution + n, row);
    row[n].index = -1;
}

}  // namespace sparse
