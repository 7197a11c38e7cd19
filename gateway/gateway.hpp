// The plug-in road shared by the editions that take the fourteen positional
// arguments: read the data, fill the parameter block, run one model per listed
// solver, return the sparse codes and the time per signal.
//
// `Edition` names the model type and the few places where an edition's road
// differs (defaults, which progress lines it prints, where the point-file
// reader's message goes).
//
// Ownership: every array the call allocates is held by a local that releases
// it on every exit path; a failure anywhere becomes one host error raised by
// `run_entry` after those locals are gone, so nothing leaks and nothing ends
// the host process.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "gateway/mex_arguments.hpp"
#include "gateway/point_file_reader.hpp"
#include "gateway/usage_text.hpp"
#include "host/mex_api.hpp"
#include "index/grow_array.hpp"

namespace sparse {

// Positions of the arguments.
enum argument_position {
    arg_D = 0,
    arg_Y,
    arg_K,
    arg_D_address,
    arg_Y_address,
    arg_Model_address,
    arg_Solver_Type,
    arg_Para_e,
    arg_Para_nIter,
    arg_Para_C,
    arg_Para_n_group,
    arg_Para_e_inner,
    arg_Para_e_outer,
    arg_Para_lambda,
    n_argument_positions,
};

// The longest row the road accepts, from a matrix or a point file: row lengths
// reach the engine as ints, and a result row holds 4 * dim + 1 nodes.
constexpr std::size_t max_row_length = 2147483647u / 4 - 1;

inline void print_usage() { mexPrintf("%s", usage_text); }

inline void create_empty_output(mxArray* plhs[]) {
    plhs[0] = mxCreateDoubleMatrix(0, 0, mxREAL);
}

// Point rows read from files, released when the holder goes.
struct point_file_rows {
    point_array points;
    point_file_rows() = default;
    point_file_rows(const point_file_rows&) = delete;
    point_file_rows& operator=(const point_file_rows&) = delete;
    ~point_file_rows() { free_point_rows(points); }
};

// A dictionary or signal set built from a host matrix: one float block, rows
// pointing into it.
struct matrix_rows {
    std::vector<float> block;
    std::vector<float*> rows;
    void build(const mxArray* a, std::size_t m, std::size_t n) {
        block.assign(m * n, 0.0f);
        rows.resize(m);
        for (std::size_t i = 0; i < m; ++i) rows[i] = block.data() + i * n;
        copy_matrix_to_rows(a, rows.data(), m, n);
    }
};

// Builds the first output from the code table: one column per solver and
// signal, the row number of an entry its atom index. Every column is checked
// first (indices within the dictionary, strictly ascending), so the host never
// receives a malformed sparse matrix.
inline void create_sparse_alpha(mxArray* plhs[], feature_node* const* table,
                                std::size_t n_columns, int n_rows, std::size_t nnz) {
    std::size_t counted = 0;
    for (std::size_t c = 0; c < n_columns; ++c) {
        int previous = -1;
        for (const feature_node* node = table[c]; node->index != -1; ++node) {
            if (node->index <= previous || node->index >= n_rows)
                throw gateway_error("internal error: a code names an atom out of order or "
                                    "outside the dictionary.");
            previous = node->index;
            ++counted;
        }
    }
    if (counted != nnz)
        throw gateway_error("internal error: code count mismatch.");
    mxArray* alpha = mxCreateSparse(static_cast<mwSize>(n_rows), static_cast<mwSize>(n_columns),
                                    static_cast<mwSize>(nnz + 10), mxREAL);
    double* pr = mxGetPr(alpha);
    mwIndex* ir = mxGetIr(alpha);
    mwIndex* jc = mxGetJc(alpha);
    std::size_t k = 0;
    jc[0] = 0;
    for (std::size_t c = 0; c < n_columns; ++c) {
        for (const feature_node* node = table[c]; node->index != -1; ++node) {
            pr[k] = static_cast<double>(node->value);
            ir[k] = static_cast<mwIndex>(node->index);
            ++k;
        }
        jc[c + 1] = static_cast<mwIndex>(k);
    }
    plhs[0] = alpha;
}

// Every value a solver reads must be a finite float: a NaN, an infinity or a
// double beyond the float range would otherwise run through the solvers and
// come back as plausible-looking codes. `what` names the source in the message.
inline void require_finite_values(const point_array& rows, const std::string& what,
                                  const char* row_word, const char* column_word) {
    for (int i = 0; i < rows.index; ++i)
        for (int j = 0; j < rows.dim; ++j)
            if (!std::isfinite(rows.items[i][j]))
                throw gateway_error(what + " holds a value that is not a finite single-precision number (" +
                                    row_word + " " + std::to_string(i + 1) + ", " + column_word +
                                    " " + std::to_string(j + 1) + ").");
}

// `row_length_bound` is the longest row accepted; tests lower it.
template <class Edition, std::size_t row_length_bound = max_row_length>
class gateway_road {
    static_assert(row_length_bound <= max_row_length, "result rows must fit int counts");

public:
    gateway_road(int nlhs, mxArray** plhs, int nrhs, const mxArray** prhs)
        : nlhs_(nlhs), plhs_(plhs), nrhs_(nrhs), prhs_(prhs) {}

    void run() {
        if (nrhs_ < 2) {
            print_usage();
            create_empty_output(plhs_);
            return;
        }
        if (nrhs_ > n_argument_positions)
            throw gateway_error("at most " + std::to_string(int(n_argument_positions)) +
                                " arguments are accepted; " + std::to_string(nrhs_) +
                                " were given.");
        if (Edition::announces_success) mexPrintf("Success\n");

        const bool d_is_string = !is_not_string(arg(arg_D_address));
        const bool y_is_string = !is_not_string(arg(arg_Y_address));
        if (!is_not_string(arg(arg_Model_address))) {
            // Accepted and without effect; fetched for its length check only.
            std::vector<char> model_name(file_name_capacity);
            get_string(arg(arg_Model_address), model_name.data(), "Model_address");
        }

        point_array set_of_points;
        point_array set_of_queries;
        point_file_rows dictionary_file, signal_file;
        matrix_rows dictionary_matrix, signal_matrix;
        if (d_is_string || y_is_string) {
            // Both must name files: the one that does not would read as "".
            if (!d_is_string || !y_is_string)
                throw gateway_error(std::string(d_is_string ? "Y_address" : "D_address") +
                                    " names no file; in file mode both D_address and "
                                    "Y_address must name point files.");
            char dict_adr[file_name_capacity];
            char sig_adr[file_name_capacity];
            get_string(arg(arg_D_address), dict_adr, "D_address");
            get_string(arg(arg_Y_address), sig_adr, "Y_address");
            dictionary_file.points = read_named_file(dict_adr);
            if (dictionary_file.points.index == 0)
                throw gateway_error(std::string("point file \"") + dict_adr +
                                    "\" named by D_address holds no vectors.");
            signal_file.points = read_named_file(sig_adr);
            set_of_points = dictionary_file.points;
            set_of_queries = signal_file.points;
            require_finite_values(set_of_points, std::string("point file \"") + dict_adr + "\"",
                                  "line", "value");
            require_finite_values(set_of_queries, std::string("point file \"") + sig_adr + "\"",
                                  "line", "value");
            // Only files of empty lines can disagree here: point_dim is fixed by
            // the first vector of any length greater than zero.
            if (set_of_queries.index > 0 && set_of_queries.dim != set_of_points.dim)
                throw gateway_error("the point files hold vectors of different lengths (D_address: " +
                                    std::to_string(set_of_points.dim) + ", Y_address: " +
                                    std::to_string(set_of_queries.dim) + ").");
            mexPrintf("Success in read data\n");
        } else {
            const mxArray* d = arg(arg_D);
            const mxArray* y = arg(arg_Y);
            require_real_double_matrix(d, "D");
            require_real_double_matrix(y, "Y");
            const std::size_t m_d = mxGetM(d), n_d = mxGetN(d);
            const std::size_t m_y = mxGetM(y), n_y = mxGetN(y);
            if (n_y != n_d)
                throw gateway_error(std::string("Y must have as many columns as D (D has ") +
                                    std::to_string(n_d) + ", Y has " + std::to_string(n_y) +
                                    ").");
            check_size(m_d, n_d, "D");
            check_size(m_y, n_y, "Y");
            dictionary_matrix.build(d, m_d, n_d);
            signal_matrix.build(y, m_y, n_y);
            set_of_points.index = static_cast<int>(m_d);
            set_of_points.items = dictionary_matrix.rows.data();
            set_of_points.dim = static_cast<int>(n_d);
            set_of_queries.index = static_cast<int>(m_y);
            set_of_queries.items = signal_matrix.rows.data();
            set_of_queries.dim = static_cast<int>(n_y);
            require_finite_values(set_of_points, "D", "row", "column");
            require_finite_values(set_of_queries, "Y", "row", "column");
        }
        if (set_of_points.index < 1)
            throw gateway_error("D must hold at least one atom (one row).");

        const int n_signals = set_of_queries.index;
        if (Edition::announces_reading) mexPrintf("Success in reading data; ");
        mexPrintf("num of signal = %d\n", n_signals);
        if (Edition::reports_dim) mexPrintf("dim of signal = %d\n", set_of_queries.dim);

        solver_parameter param = default_parameters(set_of_points);
        read_scalar_parameters(param);
        const std::vector<int> solvers = solver_list();
        const std::size_t n_solvers = solvers.size();
        const std::vector<float> k_list = sparsity_list(n_solvers);
        // Every run's K is converted before the first run starts, so a bad value
        // stops the call before any solver has run.
        std::vector<int> k_values(n_solvers);
        for (std::size_t p = 0; p < n_solvers; ++p) k_values[p] = run_k(k_list[p]);

        const std::size_t n_columns = n_solvers * static_cast<std::size_t>(n_signals);
        std::vector<feature_node*> total_alpha(n_columns);
        std::vector<std::vector<feature_node>> blocks(n_solvers);
        std::vector<double> times(n_solvers);
        std::size_t total = 0;
        int offset = 0;
        const int n_d = set_of_points.dim;
        const int m_d = set_of_points.index;
        for (std::size_t p = 0; p < n_solvers; ++p) {
            param.K = k_values[p];
            param.solver_type = solvers[p];
            if (Edition::names_runs) {
                const char* name = Edition::model::solver_name(solvers[p]);
                if (name != nullptr) mexPrintf("%s", name);
                mexPrintf("\n");
            }
            // No road gives a model a results path.
            typename Edition::model model(set_of_points, n_d, m_d, set_of_queries, n_signals,
                                          &param);
            const std::clock_t t0 = std::clock();
            const int nnz = model.solve_all_signals();
            const std::clock_t t1 = std::clock();
            blocks[p].resize(static_cast<std::size_t>(nnz) + n_signals + 10);
            total += static_cast<std::size_t>(nnz);
            times[p] = n_signals > 0 ? static_cast<double>(t1 - t0) / CLOCKS_PER_SEC / n_signals
                                     : 0.0;
            if (Edition::reports_decoding_time) {
                mexPrintf("Decoding time per signal = %f seconds!\n", times[p]);
                mexPrintf("\n");
            }
            offset = model.collect_results(total_alpha.data(), blocks[p].data(), offset,
                                           n_signals);
        }

        create_sparse_alpha(plhs_, total_alpha.data(), n_columns, m_d, total);
        if (nlhs_ >= 2) {
            plhs_[1] = mxCreateDoubleMatrix(static_cast<mwSize>(n_solvers), 1, mxREAL);
            double* out = mxGetPr(plhs_[1]);
            for (std::size_t p = 0; p < n_solvers; ++p) out[p] = times[p];
        }
    }

private:
    // Positions at or beyond nrhs count as empty matrices.
    const mxArray* arg(int position) const {
        return position < nrhs_ ? prhs_[position] : nullptr;
    }
    bool is_empty(int position) const {
        const mxArray* a = arg(position);
        return a == nullptr || mxIsEmpty(a);
    }

    point_array read_named_file(const char* path) const {
        try {
            return read_point_file(path, Edition::reader_message,
                                   static_cast<std::int32_t>(row_length_bound));
        } catch (const point_file_error& e) {
            throw gateway_error(e.what());
        }
    }

    void check_size(std::size_t m, std::size_t n, const char* what) const {
        if (m > 2147483647u || n > row_length_bound)
            throw gateway_error(std::string(what) + " is too large.");
    }

    solver_parameter default_parameters(const point_array& dictionary) {
        solver_parameter param{};
        param.solver_type = 7;
        // K defaults to (int)(row length / ln(row count)); with a single atom the
        // quotient is not finite, and such a call must pass K.
        const double q = static_cast<double>(dictionary.dim) /
                         std::log(static_cast<double>(dictionary.index));
        default_k_valid_ = q > -2147483649.0 && q < 2147483648.0;
        default_k_ = default_k_valid_ ? static_cast<int>(q) : 0;
        param.K = default_k_;
        param.n_iter = Edition::default_n_iter;
        param.n_group = 6;
        param.e = 1e-5;
        param.C = 100.0;
        param.lambda = 0.05;
        param.reserved = 0.0;
        param.e_inner = 1e-5;
        param.e_outer = 0.01;
        param.spare_ratio = 0.7;
        return param;
    }

    // Negative values pass: the solvers define what they do with them.
    double real_number(int position, const char* what) const {
        return finite_number(numeric_scalar(arg(position), what), what);
    }
    // (int)(x + added), x the argument's one number.
    int whole_number(int position, const char* what, double added) const {
        return checked_int(numeric_scalar(arg(position), what) + added, what);
    }

    void read_scalar_parameters(solver_parameter& param) const {
        if (!is_empty(arg_Para_e)) param.e = real_number(arg_Para_e, "Para_e");
        if (!is_empty(arg_Para_nIter))
            param.n_iter = whole_number(arg_Para_nIter, "Para_nIter", 0.01);
        if (!is_empty(arg_Para_C)) param.C = real_number(arg_Para_C, "Para_C");
        if (!is_empty(arg_Para_n_group))
            param.n_group = whole_number(arg_Para_n_group, "Para_n_group", 0.0);
        if (!is_empty(arg_Para_e_inner))
            param.e_inner = real_number(arg_Para_e_inner, "Para_e_inner");
        if (!is_empty(arg_Para_e_outer))
            param.e_outer = real_number(arg_Para_e_outer, "Para_e_outer");
        if (!is_empty(arg_Para_lambda)) param.lambda = real_number(arg_Para_lambda, "Para_lambda");
    }

    std::vector<int> solver_list() const {
        if (is_empty(arg_Solver_Type)) {
            mexPrintf("Please specify the correct solver\n");
            mexPrintf("Using ECMP as default solver!\n");
            return {7};
        }
        const mxArray* a = arg(arg_Solver_Type);
        require_real_double_row(a, "Solver_Type");
        const std::size_t n = mxGetN(a);
        const double* pr = mxGetPr(a);
        std::vector<int> ids(n);
        for (std::size_t j = 0; j < n; ++j)
            ids[j] = checked_int(pr[j], "Solver_Type");
        return ids;
    }

    std::vector<float> sparsity_list(std::size_t n_solvers) const {
        if (is_empty(arg_K)) {
            if (!default_k_valid_)
                throw gateway_error("K must be given when D holds a single atom.");
            return std::vector<float>(n_solvers, static_cast<float>(default_k_));
        }
        const mxArray* a = arg(arg_K);
        require_real_double_row(a, "K");
        const std::size_t n = mxGetN(a);
        const double* pr = mxGetPr(a);
        std::vector<float> ks(n_solvers);
        if (n == n_solvers) {
            for (std::size_t j = 0; j < n; ++j) ks[j] = static_cast<float>(checked_k(pr[j]));
        } else if (n == 1) {
            for (float& k : ks) k = static_cast<float>(checked_k(pr[0]) + 0.01);
        } else {
            for (float& k : ks) k = static_cast<float>(checked_k(pr[0]));
        }
        return ks;
    }

    // A K value as given must truncate, after the 0.01 every run adds, to an int.
    static double checked_k(double k) {
        if (!(k + 0.01 > -2147483649.0 && k + 0.01 < 2147483648.0))
            throw gateway_error("K must be a finite number from -2147483648 to 2147483647.");
        return k;
    }

    // A run's K: (int)(list value + 0.01). The list holds floats, which round the
    // values nearest the top of the int range up to 2^31; those run with the
    // largest int.
    static int run_k(float listed) {
        const double k = static_cast<double>(listed) + 0.01;
        return k < 2147483648.0 ? static_cast<int>(k) : std::numeric_limits<int>::max();
    }

    int nlhs_;
    mxArray** plhs_;
    int nrhs_;
    const mxArray** prhs_;
    bool default_k_valid_ = false;
    int default_k_ = 0;
};

// The entry body: runs the road and turns any failure into one host error
// raised after the road's locals have released what they held.
template <class Edition>
void run_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    run_guarded([&] { gateway_road<Edition>(nlhs, plhs, nrhs, prhs).run(); });
}

}  // namespace sparse
