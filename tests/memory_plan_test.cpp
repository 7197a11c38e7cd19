// The memory a run plans for: the estimate against the bytes a run really
// holds at its peak, the refusal before anything is allocated, and the host
// error a refused call raises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "editions/second/second_gateway.hpp"
#include "editions/second/second_model.hpp"
#include "editions/seventh/seventh_gateway.hpp"
#include "editions/seventh/seventh_model.hpp"
#include "engine/memory_plan.hpp"
#include "engine/third_model.hpp"
#include "gateway/third_gateway.hpp"
#include "host/test_host.hpp"
#include "tests/parameter_blocks.hpp"
#include "tests/planted_codes.hpp"
#include "tests/row_set.hpp"

namespace {

// The bytes the process's operator new is asked for while counting is on: the
// live total since counting started and its highest value. Each block carries
// its size in a header in front of it.
struct heap_count {
    bool on = false;
    long long live = 0;
    long long peak = 0;
    void start() {
        live = peak = 0;
        on = true;
    }
};
heap_count heap;

constexpr std::size_t header = alignof(std::max_align_t);

void* counted_new(std::size_t n) {
    char* block = static_cast<char*>(std::malloc(n + header));
    if (block == nullptr) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = n;
    if (heap.on) {
        heap.live += static_cast<long long>(n);
        heap.peak = std::max(heap.peak, heap.live);
    }
    return block + header;
}

void counted_delete(void* p) {
    if (p == nullptr) return;
    char* block = static_cast<char*>(p) - header;
    if (heap.on) heap.live -= static_cast<long long>(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

}  // namespace

// Every form that a sanitizer's runtime would otherwise supply itself.
void* operator new(std::size_t n) { return counted_new(n); }
void* operator new[](std::size_t n) { return counted_new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted_new(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept {
    return operator new(n, tag);
}
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_delete(p); }

namespace {

using sparse::feature_node;
using sparse::solver_parameter;
using testing_rows::row_set;

// Sets the memory runs are measured against, and lifts it again.
struct memory_bound {
    explicit memory_bound(double bytes) { sparse::detail::physical_memory_override = bytes; }
    ~memory_bound() { sparse::detail::physical_memory_override = 0; }
};

solver_parameter parameters(int type, int K, int n_group = 6) {
    return testing_codes::test_parameters(type, K, 1e-5, n_group);
}

template <class Model>
struct model_maker {
    row_set& atoms;
    row_set& signals;
    solver_parameter& param;
    Model make() const {
        if constexpr (std::is_constructible_v<Model, sparse::point_array, int, int,
                                              sparse::point_array, int, solver_parameter*,
                                              const char*>)
            return Model(atoms.array, atoms.dim(), atoms.count(), signals.array, signals.count(),
                         &param, nullptr);
        else
            return Model(atoms.array, atoms.dim(), atoms.count(), signals.array, signals.count(),
                         &param);
    }
};

// The seventh edition plans its block pursuits itself.
template <class Model>
double plan_of(Model& model, int type) {
    if constexpr (std::is_same_v<Model, seventh::solver_model>)
        if (type >= seventh::P_GMP && type <= seventh::CBP_GMP) return model.block_plan().bytes();
    return model.routine_plan(Model::routine_of(type)).bytes();
}

struct measured {
    double peak = 0;  // the most the run held at once
    double plan = 0;  // what it planned for
};

// A run as the road makes it: construct, code every signal, copy the codes
// into a block of nnz + signals + 10 nodes, destroy.
template <class Model>
measured run_counted(int type, int K, int n_group, row_set& atoms, row_set& signals) {
    solver_parameter param = parameters(type, K, n_group);
    measured m;
    heap.start();
    {
        Model model = model_maker<Model>{atoms, signals, param}.make();
        const int nnz = model.solve_all_signals();
        std::vector<feature_node> block(static_cast<std::size_t>(nnz) + signals.count() + 10);
        std::vector<feature_node*> table(signals.count());
        model.collect_results(table.data(), block.data(), 0, signals.count());
        heap.on = false;
        m.plan = plan_of(model, type);
        heap.on = true;
    }
    heap.on = false;
    m.peak = static_cast<double>(heap.peak);
    return m;
}

struct pin_case {
    const char* edition;
    int type;
    int K;
    int n_group;
    int n_atoms, dim, n_signals;
};

// Each case is dominated by what K or n_group sizes: the estimate must cover
// the run's real peak and stay close to it.
TEST(MemoryPlan, EstimateCoversTheRunsPeakAndStaysCloseToIt) {
    const pin_case cases[] = {
        {"third", third::OMP_CON, 10000, 6, 20, 16, 3},      // lanes side by side
        {"seventh", seventh::OMP_CON, 10000, 6, 20, 16, 3},  // floor(1.5 K) iterations
        {"second", 1, 10000, 6, 20, 16, 3},
        {"third", third::COSOMP, 2000, 6, 20, 16, 2},        // 3K + 1 candidates
        {"second", 3, 400, 6, 20, 16, 1},                    // 2K + 1 candidates
        {"third", third::IHT, 3000, 6, 20, 16, 1},
        {"third", third::OMPR, 30000, 6, 20, 16, 2},
        {"third", third::ECMP, 1, 4000, 40, 200, 1},         // groups up to 4 dim / B
        {"seventh", seventh::BP_GMP, 2000, 6, 20, 16, 3},    // G * B candidates per signal
        {"seventh", seventh::P_GMP, 3000, 6, 30, 16, 2},
    };
    for (const pin_case& c : cases) {
        row_set atoms(testing_codes::gaussian_unit_rows(c.n_atoms, c.dim, 7));
        row_set signals(testing_codes::gaussian_unit_rows(c.n_signals, c.dim, 8));
        const std::string edition = c.edition;
        measured m;
        if (edition == "third")
            m = run_counted<third::solver_model>(c.type, c.K, c.n_group, atoms, signals);
        else if (edition == "seventh")
            m = run_counted<seventh::solver_model>(c.type, c.K, c.n_group, atoms, signals);
        else
            m = run_counted<second::solver_model>(c.type, c.K, c.n_group, atoms, signals);
        SCOPED_TRACE(edition + " solver " + std::to_string(c.type) + " K " + std::to_string(c.K));
        EXPECT_GT(m.peak, 5e4);
        // 4 KiB for the printed lines the test host keeps.
        EXPECT_LE(m.peak, m.plan + 4096);
        EXPECT_LE(m.plan, 1.25 * m.peak);
    }
}

// With the bound below its plan, every number of every edition is refused
// before the run allocates: the attempt holds no more than its message.
template <class Model>
void expect_every_number_refused(int last_number) {
    row_set atoms(testing_codes::gaussian_unit_rows(20, 16, 3));
    row_set signals(testing_codes::gaussian_unit_rows(3, 16, 4));
    const memory_bound bound(1.0);
    for (int type = -1; type <= last_number + 1; ++type) {
        SCOPED_TRACE("solver " + std::to_string(type));
        solver_parameter param = parameters(type, 1000000, 1000000);
        heap.start();
        bool refused = false;
        try {
            Model model = model_maker<Model>{atoms, signals, param}.make();
        } catch (const sparse::memory_refusal& e) {
            refused = true;
            EXPECT_NE(std::string(e.what()).find(" too large for this machine: "),
                      std::string::npos);
        }
        heap.on = false;
        EXPECT_TRUE(refused);
        EXPECT_LT(heap.peak, 2048);
    }
}

TEST(MemoryPlan, EveryNumberOfEveryEditionIsRefusedBeforeItAllocates) {
    expect_every_number_refused<third::solver_model>(17);
    expect_every_number_refused<seventh::solver_model>(20);
    expect_every_number_refused<second::solver_model>(14);
}

// The message names what sized the run, its plan and the memory present; at
// exactly its plan the same run goes ahead.
TEST(MemoryPlan, RefusalNamesTheArgumentsTheBytesAndTheMemory) {
    row_set atoms(testing_codes::gaussian_unit_rows(20, 16, 3));
    row_set signals(testing_codes::gaussian_unit_rows(3, 16, 4));
    struct message_case {
        int type;
        const char* sized_by;
    };
    const message_case cases[] = {
        {third::OMP_CON, "K = 100000 is"},
        {third::ECMP, "K = 100000, Para_n_group = 7 and Para_nIter = 20 are"},
        {third::ADM, "D and Y are"},
        {0, "D and Y are"},
    };
    for (const message_case& c : cases) {
        solver_parameter param = parameters(c.type, 100000, 7);
        double plan = 0;
        {
            third::solver_model model(atoms.array, 16, 20, signals.array, 3, &param);
            plan = model.routine_plan(third::solver_model::routine_of(c.type)).bytes();
        }
        const std::string name = third::solver_model::solver_name(c.type);
        const std::string expected = std::string(c.sized_by) +
                                     " too large for this machine: the " + name + " run needs " +
                                     std::to_string(static_cast<long long>(plan)) +
                                     " bytes of memory, more than the " +
                                     std::to_string(static_cast<long long>(plan) - 1) +
                                     " bytes of physical memory this machine has.";
        {
            const memory_bound bound(plan - 1);
            try {
                third::solver_model model(atoms.array, 16, 20, signals.array, 3, &param);
                ADD_FAILURE() << name << " was not refused";
            } catch (const sparse::memory_refusal& e) {
                EXPECT_EQ(e.what(), expected);
            }
        }
        const memory_bound bound(plan);
        third::solver_model model(atoms.array, 16, 20, signals.array, 3, &param);
        model.solve_all_signals();
    }
    // The seventh's block pursuits name K and Para_n_group.
    solver_parameter param = parameters(seventh::CBP_GMP, 5, 8);
    const memory_bound bound(1.0);
    try {
        seventh::solver_model model(atoms.array, 16, 20, signals.array, 3, &param);
        ADD_FAILURE() << "CBP_GMP was not refused";
    } catch (const sparse::memory_refusal& e) {
        EXPECT_EQ(std::string(e.what()).rfind("K = 5 and Para_n_group = 8 are too large for this "
                                              "machine: the CBP_GMP run needs ",
                                              0),
                  0u);
    }
}

// Through the host: the refused call raises the host's error, leaks nothing,
// and the next call gives the codes a call gives without a bound.
TEST(MemoryPlan, RefusedCallRaisesTheHostErrorAndTheNextCallRuns) {
    using test_host::array;
    std::vector<double> d(20 * 16), y(3 * 16);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = std::sin(0.7 * static_cast<double>(i));
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = std::cos(0.3 * static_cast<double>(i));
    const array D(test_host::make_matrix(20, 16, d));
    const array Y(test_host::make_matrix(3, 16, y));
    const array empty(test_host::make_empty());
    const array big_k(test_host::make_scalar(1e6));
    const array small_k(test_host::make_scalar(3));
    const array solver(test_host::make_scalar(1));
    const auto args = [&](const mxArray* k) {
        return std::vector<const mxArray*>{D.get(), Y.get(), k, empty.get(), empty.get(),
                                           empty.get(), solver.get()};
    };
    const test_host::mex_entry entries[] = {third::mex_entry, seventh::mex_entry,
                                            second::mex_entry};
    for (test_host::mex_entry entry : entries) {
        test_host::call_result before = test_host::call(entry, 1, args(small_k.get()));
        ASSERT_FALSE(before.failed) << before.error;
        {
            const memory_bound bound(1e6);
            test_host::call_result refused = test_host::call(entry, 1, args(big_k.get()));
            EXPECT_TRUE(refused.failed);
            EXPECT_EQ(refused.error.rfind("K = 1000000 is too large for this machine: the "
                                          "OMP_CON run needs ",
                                          0),
                      0u)
                << refused.error;
            EXPECT_NE(refused.error.find(" more than the 1000000 bytes of physical memory"),
                      std::string::npos);
            EXPECT_EQ(refused.leaked_allocations, 0);
            EXPECT_EQ(refused.leaked_arrays, 0);
        }
        test_host::call_result after = test_host::call(entry, 1, args(small_k.get()));
        ASSERT_FALSE(after.failed) << after.error;
        EXPECT_EQ(test_host::sparse_triplets(after.outputs[0]),
                  test_host::sparse_triplets(before.outputs[0]));
    }
}

}  // namespace
