// A model for tests of the shared model routines and the gateway road: its
// "solver" hands back scripted codes and records what each run was given.
#pragma once

#include <functional>
#include <vector>

#include "engine/solver_model.hpp"
#include "engine/solver_model_impl.hpp"

namespace probe {

using sparse::feature_node;
using sparse::point_array;
using sparse::solver_parameter;

// What one run saw of its parameter block and model.
struct run_record {
    solver_parameter param;
    int dim, n_atoms, n_signals, K, max_outer_iter;
    float eps;
};

class solver_model : public sparse::model_base<solver_model> {
public:
    static const char* const solver_type_table[];
    static constexpr int named_solver_slots = 3;
    // An edition's own refit cap, seen by the reference routines.
    static constexpr int cg_max_iterations = 7;

    // Solver number 1 codes signal i (row y) with script(i, y); number 2 also writes
    // C := 42 into the parameter block (a writer, like some real solvers);
    // other numbers have no routine.
    static std::function<std::vector<feature_node>(int signal, const float* y)> script;
    static std::vector<run_record> runs;

    solver_model(point_array atoms, int dim, int n_atoms, point_array signals, int n_signals,
                 solver_parameter* param, const char* results_path = nullptr)
        : model_base(atoms, dim, n_atoms, signals, n_signals, param, results_path) {
        runs.push_back({*param, dim, n_atoms, n_signals, K, max_outer_iter, eps});
        start();
    }
    ~solver_model() { finish(); }

    void allocate_workspace() {
        if (solver_type != 1 && solver_type != 2) return;
        solution_nodes.resize(capacity + 1);
        longest_code = capacity;
    }
    void free_workspace() { solution_nodes.clear(); }

    void solve_signal(const float* y, int type) {
        if (type != 1 && type != 2) return;
        int i = 0;
        while (signals.items[i] != y) ++i;
        const std::vector<feature_node> code = script ? script(i, y) : std::vector<feature_node>{};
        solution = solution_nodes.data();
        for (std::size_t j = 0; j < code.size(); ++j) solution[j] = code[j];
        solution[code.size()].index = -1;
        if (type == 2) param->C = 42;
    }

    static int capacity;  // most nodes a scripted code may have
};

inline const char* const solver_model::solver_type_table[] = {"NONE", "SCRIPT", "WRITER"};
inline std::function<std::vector<feature_node>(int, const float*)> solver_model::script;
inline std::vector<run_record> solver_model::runs;
inline int solver_model::capacity = 64;

}  // namespace probe
