/*
 * Plays the host's side of the MEX API inside a test process. Arrays and memory blocks are heap
 * objects recorded in one process-wide state, each stamped from a shared serial counter. Builders
 * make the arguments, call() runs a plug-in entry, and the C functions that take an array look it
 * up in the registry before reading it. Host errors travel as exceptions to call(), which turns
 * them into a result and then releases what the entry made and did not return. Outputs belong to
 * the call_result and are destroyed with it.
 */
#include "host/test_host.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <ostream>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace {

// Sparse is not a class of its own here: a sparse array is double_values with the sparse flag set.
enum class array_class { double_values, single_values, int32_values, logical_values, char_values, cell };

}  // namespace

// One host array. Only the storage of its class is used: re/im for doubles
// (for sparse arrays nzmax long, beside ir and jc), and one vector for each
// other class. Cells have a shape only: the plug-ins never read their
// contents.
struct mxArray_tag {
    array_class kind = array_class::double_values;
    bool sparse = false;
    bool complex = false;
    // At least two sizes, none negative, whose product fits std::size_t; unregistered() sees to
    // all three.
    std::vector<mwSize> dims;
    std::vector<double> re;
    std::vector<double> im;
    std::vector<float> singles;
    std::vector<std::int32_t> int32s;
    std::vector<unsigned char> logicals;
    // The characters alone, without a closing zero; mxGetString adds one to its copy.
    std::vector<char> chars;
    // The row of each stored value. Column c owns the slots from jc[c] up to, not including, jc[c
    // + 1], so jc has one entry more than there are columns.
    std::vector<mwIndex> ir;
    std::vector<mwIndex> jc;
    // Slots allocated for a sparse array, of which jc's last entry says how many are in use. Stays
    // 0 for other arrays.
    mwSize nzmax = 0;
    long long serial = 0;  // creation order, to tell which arrays a call made
};

namespace {

// Keeps the size that was asked for, which may be 0 although one byte is really allocated.
struct block_info {
    std::size_t bytes;
    long long serial;
};

// Everything the host remembers between API calls. The counters are running totals, so call()
// takes them before and after an entry and reports the difference.
struct host_state {
    std::string printed;
    std::unordered_map<void*, block_info> blocks;
    long long block_bytes = 0;
    std::unordered_set<const mxArray*> arrays;
    // Arrays and blocks draw from this one counter and it only rises, so a single starting value
    // separates what a call made from what was there before.
    long long next_serial = 0;
    long long invalid_releases = 0;
    // Raised for each host error, so that call() notices one that the plug-in caught and
    // swallowed.
    long long host_errors = 0;
    // How many of the coming mxGetString calls are to fail on purpose.
    int failing_string_fetches = 0;
};

// The state is built on first use, so it is ready whenever a builder or API function first needs
// it.
host_state& state() {
    static host_state s;
    return s;
}

// Counts the error before throwing; the count stays even if the exception is caught on its way to
// call().
[[noreturn]] void raise(const std::string& message) {
    ++state().host_errors;
    throw test_host::host_error(message);
}

// Looks up the address only and never reads through it, so it can be asked about a pointer to a
// destroyed array.
bool is_live(const mxArray* a) { return a != nullptr && state().arrays.count(a) != 0; }

// Every query goes through here, so a null or destroyed array is reported
// as a host error rather than read.
const mxArray_tag& use(const mxArray* a, const char* function) {
    if (!is_live(a)) raise(std::string(function) + ": argument is not a live array");
    return *a;
}

// Multiplies the sizes from position first on: for 2 x 3 x 4, first = 0 gives 24 and first = 1
// gives 12. On overflow it returns false and leaves out unchanged. Sizes must not be negative,
// because the cast would turn -1 into a huge factor.
bool product_of(const std::vector<mwSize>& dims, std::size_t first, std::size_t& out) {
    std::size_t p = 1;
    for (std::size_t k = first; k < dims.size(); ++k)
        if (__builtin_mul_overflow(p, static_cast<std::size_t>(dims[k]), &p)) return false;
    out = p;
    return true;
}

std::size_t element_count(const mxArray_tag& a) {
    std::size_t n = 0;
    product_of(a.dims, 0, n);  // shapes are checked when arrays are made
    return n;
}

// Sizes an array to exactly n elements with storage even for n = 0, so that
// data() of an allocated part is never null (as with Octave's calloc).
template <class T>
void allocate(std::vector<T>& v, std::size_t n) {
    v.reserve(n == 0 ? 1 : n);
    v.assign(n, T());
}

// Makes an array not yet known to the host from at least two dimensions,
// with its values zeroed unless it is sparse (sparse storage is sized by
// nzmax). Negative sizes count as 0 and trailing singleton dimensions past
// the second are dropped, as the hosts do. Throws std::bad_alloc when the
// shape is too large.
std::unique_ptr<mxArray_tag> unregistered(array_class kind, std::vector<mwSize> dims,
                                          bool sparse = false) {
    // Has to come before the product, which takes the sizes as unsigned.
    for (mwSize& d : dims) d = std::max<mwSize>(d, 0);
    while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
    std::size_t count = 0;
    // Reporting an overflowing shape as bad_alloc lets the mxCreate functions handle it like any
    // failed allocation.
    if (!product_of(dims, 0, count)) throw std::bad_alloc();
    auto a = std::make_unique<mxArray_tag>();
    a->kind = kind;
    a->sparse = sparse;
    a->dims = std::move(dims);
    // Sparse storage depends on nzmax, which is not known here; mxCreateSparse sizes re, im, ir
    // and jc itself.
    if (sparse) return a;
    switch (kind) {
        case array_class::double_values: allocate(a->re, count); break;
        case array_class::single_values: allocate(a->singles, count); break;
        case array_class::int32_values: allocate(a->int32s, count); break;
        case array_class::logical_values: allocate(a->logicals, count); break;
        case array_class::char_values: allocate(a->chars, count); break;
        case array_class::cell: break;
    }
    return a;
}

// Hands a finished array to the host's registry.
mxArray* registered(std::unique_ptr<mxArray_tag> a) {
    // The unique_ptr lets go only after the insert, so the array is still freed if the insert
    // throws. From then on the registry is the only record of it, and destroy_live deletes it.
    a->serial = state().next_serial++;
    state().arrays.insert(a.get());
    return a.release();
}

// Takes the result of malloc or calloc as it comes: null becomes a host error, anything else is
// entered with its size and serial.
void* register_block(void* p, std::size_t bytes, const char* function) {
    if (p == nullptr) raise(std::string(function) + ": out of memory");
    host_state& s = state();
    s.blocks[p] = block_info{bytes, s.next_serial++};
    s.block_bytes += static_cast<long long>(bytes);
    return p;
}

// The pointer must be in the table, as the iterator is used without a test. mxFree checks that
// first, and call() takes its pointers from the table itself.
void release_block(void* p) {
    host_state& s = state();
    auto it = s.blocks.find(p);
    s.block_bytes -= static_cast<long long>(it->second.bytes);
    s.blocks.erase(it);
    std::free(p);
}

// Needs a live array and leaves invalid_releases alone, so call() can clean up without adding to
// the plug-in's count.
void destroy_live(mxArray* a) {
    state().arrays.erase(a);
    delete a;
}

// Reads element 0 without a size test, so the caller must rule out empty arrays first, as
// mxGetScalar does.
double first_element(const mxArray_tag& a) {
    switch (a.kind) {
        case array_class::double_values:
            // A sparse array gives its first stored value, as Octave does.
            if (a.sparse) return a.jc[static_cast<std::size_t>(a.dims[1])] > 0 ? a.re[0] : 0.0;
            return a.re[0];
        case array_class::single_values: return a.singles[0];
        case array_class::int32_values: return a.int32s[0];
        case array_class::logical_values: return a.logicals[0];
        // Goes through unsigned char so that codes above 127 come out positive where char is
        // signed.
        case array_class::char_values: return static_cast<unsigned char>(a.chars[0]);
        case array_class::cell: break;
    }
    // Reached for a cell, which has no values to read.
    raise("mxGetScalar: argument is not numeric");
}

}  // namespace

// ---------------------------------------------------------------- C API

extern "C" {

std::size_t mxGetM(const mxArray* a) { return static_cast<std::size_t>(use(a, "mxGetM").dims[0]); }

// Folds all dimensions after the first into the column count, so a 2 x 3 x 4 array has 12 columns.
std::size_t mxGetN(const mxArray* a) {
    std::size_t n = 0;
    product_of(use(a, "mxGetN").dims, 1, n);
    return n;
}

mwSize mxGetNumberOfDimensions(const mxArray* a) {
    return static_cast<mwSize>(use(a, "mxGetNumberOfDimensions").dims.size());
}

// Points into the array's own shape, so the result ends with the array.
const mwSize* mxGetDimensions(const mxArray* a) { return use(a, "mxGetDimensions").dims.data(); }

std::size_t mxGetNumberOfElements(const mxArray* a) {
    return element_count(use(a, "mxGetNumberOfElements"));
}

// Column-major offset of a subscript; dimensions past the array's own count
// as 1.
mwIndex mxCalcSingleSubscript(const mxArray* a, mwSize nsubs, mwIndex* subs) {
    const std::vector<mwSize>& dims = use(a, "mxCalcSingleSubscript").dims;
    mwIndex index = 0;
    mwIndex stride = 1;
    for (mwSize k = 0; k < nsubs; ++k) {
        // In a 2 x 3 x 4 array the strides are 1, 2 and 6, so subscripts (1, 2, 3) give 1 + 4 + 18
        // = 23, the last element.
        index += subs[k] * stride;
        if (static_cast<std::size_t>(k) < dims.size()) stride *= dims[static_cast<std::size_t>(k)];
    }
    return index;
}

// Goes by the shape, not by stored values: a 3 x 3 sparse array without entries is not empty.
bool mxIsEmpty(const mxArray* a) { return element_count(use(a, "mxIsEmpty")) == 0; }
bool mxIsChar(const mxArray* a) { return use(a, "mxIsChar").kind == array_class::char_values; }
// True for sparse arrays too, so a caller that needs dense data must also ask mxIsSparse.
bool mxIsDouble(const mxArray* a) { return use(a, "mxIsDouble").kind == array_class::double_values; }
bool mxIsComplex(const mxArray* a) { return use(a, "mxIsComplex").complex; }
bool mxIsSparse(const mxArray* a) { return use(a, "mxIsSparse").sparse; }
bool mxIsCell(const mxArray* a) { return use(a, "mxIsCell").kind == array_class::cell; }
// Characters, logicals and cells do not count as numeric.
bool mxIsNumeric(const mxArray* a) {
    const array_class k = use(a, "mxIsNumeric").kind;
    return k == array_class::double_values || k == array_class::single_values ||
           k == array_class::int32_values;
}
bool mxIsLogical(const mxArray* a) { return use(a, "mxIsLogical").kind == array_class::logical_values; }

// Gives the stored values for a sparse array and null for any class but double. The const_cast is
// there because the API takes a const array yet hands out writable data.
double* mxGetPr(const mxArray* a) {
    const mxArray_tag& t = use(a, "mxGetPr");
    return t.kind == array_class::double_values ? const_cast<double*>(t.re.data()) : nullptr;
}

// Null unless the array is complex, so the result also tells whether there is an imaginary part.
double* mxGetPi(const mxArray* a) {
    const mxArray_tag& t = use(a, "mxGetPi");
    return t.complex ? const_cast<double*>(t.im.data()) : nullptr;
}

double mxGetScalar(const mxArray* a) {
    const mxArray_tag& t = use(a, "mxGetScalar");
    // Must precede first_element, which would otherwise read past empty storage.
    if (element_count(t) == 0) raise("mxGetScalar: argument is an empty array");
    return first_element(t);
}

// Returns 0 when the whole text fits and 1 otherwise. With buflen 4, "abcd" is cut to "abc" and
// gives 1; with buflen 5 it fits and gives 0.
int mxGetString(const mxArray* a, char* buf, mwSize buflen) {
    const mxArray_tag& t = use(a, "mxGetString");
    // A failure ordered by a test uses up one count and leaves buf unwritten. It comes after
    // use(), so a dead array is still a host error.
    if (state().failing_string_fetches > 0) {
        --state().failing_string_fetches;
        return 1;
    }
    // A buflen of 0 or less has no room even for the closing zero, so nothing is written.
    if (t.kind != array_class::char_values || buflen <= 0) return 1;
    const std::size_t room = static_cast<std::size_t>(buflen) - 1;
    const std::size_t count = std::min(t.chars.size(), room);
    std::copy(t.chars.begin(), t.chars.begin() + static_cast<std::ptrdiff_t>(count), buf);
    buf[count] = '\0';
    return t.chars.size() > room ? 1 : 0;
}

// Null for an array that is not sparse, as is mxGetJc.
mwIndex* mxGetIr(const mxArray* a) {
    const mxArray_tag& t = use(a, "mxGetIr");
    return t.sparse ? const_cast<mwIndex*>(t.ir.data()) : nullptr;
}

mwIndex* mxGetJc(const mxArray* a) {
    const mxArray_tag& t = use(a, "mxGetJc");
    return t.sparse ? const_cast<mwIndex*>(t.jc.data()) : nullptr;
}

// malloc(0) may return null, which register_block would take for exhausted memory, so one byte is
// requested while 0 is recorded.
void* mxMalloc(std::size_t n) { return register_block(std::malloc(n == 0 ? 1 : n), n, "mxMalloc"); }

void* mxCalloc(std::size_t n, std::size_t size) {
    std::size_t bytes = 0;
    // Without this test a wrapped product would allocate a block far smaller than the caller
    // expects.
    if (__builtin_mul_overflow(n, size, &bytes)) raise("mxCalloc: out of memory");
    return register_block(std::calloc(bytes == 0 ? 1 : bytes, 1), bytes, "mxCalloc");
}

void mxFree(void* ptr) {
    if (ptr == nullptr) return;
    // A pointer that is not in the table, such as one already freed, is only counted: passing it
    // to free would be undefined and could bring down the test process.
    if (state().blocks.count(ptr) == 0) {
        ++state().invalid_releases;
        return;
    }
    release_block(ptr);
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag) {
    try {
        auto a = unregistered(array_class::double_values, {m, n});
        if (flag == mxCOMPLEX) {
            a->complex = true;
            // Sized from re, whose length already reflects negative sizes being taken as 0.
            allocate(a->im, a->re.size());
        }
        return registered(std::move(a));
    } catch (const std::exception&) {
        // Catches std::exception and not just bad_alloc, because a vector asked for too many
        // elements throws length_error.
        raise("mxCreateDoubleMatrix: out of memory");
    }
}

// nzmax is at least 1, as in the hosts.
mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity flag) {
    try {
        auto a = unregistered(array_class::double_values, {m, n}, true);
        a->complex = (flag == mxCOMPLEX);
        a->nzmax = std::max<mwSize>(nzmax, 1);
        const std::size_t slots = static_cast<std::size_t>(a->nzmax);
        allocate(a->re, slots);
        if (a->complex) allocate(a->im, slots);
        allocate(a->ir, slots);
        // Uses the stored column count, not n, which may have been negative. The zeros make every
        // column empty, so a new array is already well formed.
        allocate(a->jc, static_cast<std::size_t>(a->dims[1]) + 1);
        return registered(std::move(a));
    } catch (const std::exception&) {
        raise("mxCreateSparse: out of memory");
    }
}

void mxDestroyArray(mxArray* a) {
    if (a == nullptr) return;
    // Destroying an array that is not registered is counted and otherwise ignored, as in mxFree.
    if (!is_live(a)) {
        ++state().invalid_releases;
        return;
    }
    destroy_live(a);
}

// Formats in two passes, one to learn the length and one to write, and appends the text to the log
// that tests read through printed().
int mexPrintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    if (length > 0) {
        // The extra character is room for the zero that vsnprintf writes; pop_back takes it off
        // again.
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(&text[0], text.size(), fmt, again);
        text.pop_back();
        state().printed += text;
    }
    va_end(again);
    return length;
}

void mexErrMsgTxt(const char* msg) { raise(msg == nullptr ? "" : msg); }

}  // extern "C"

// ---------------------------------------------------------------- harness

namespace test_host {

// A reference to the live log, which changes as more is printed or when it is cleared.
const std::string& printed() { return state().printed; }
void clear_printed() { state().printed.clear(); }

// Covers the whole process, including blocks made outside any call.
long long live_allocations() { return static_cast<long long>(state().blocks.size()); }
long long live_allocation_bytes() { return state().block_bytes; }
long long live_arrays() { return static_cast<long long>(state().arrays.size()); }

// Leaves other.outputs empty, so that only one of the two objects destroys the arrays.
call_result::call_result(call_result&& other) noexcept
    : failed(other.failed),
      error(std::move(other.error)),
      printed(std::move(other.printed)),
      outputs(std::exchange(other.outputs, {})),
      leaked_allocations(other.leaked_allocations),
      leaked_arrays(other.leaked_arrays),
      invalid_releases(other.invalid_releases),
      sparse_problem(std::move(other.sparse_problem)) {}

// Destroys the outputs held so far before taking over the new ones. The self test matters, since
// an assignment to itself would otherwise destroy the arrays it is meant to keep.
call_result& call_result::operator=(call_result&& other) noexcept {
    if (this != &other) {
        for (mxArray* a : outputs) mxDestroyArray(a);
        failed = other.failed;
        error = std::move(other.error);
        printed = std::move(other.printed);
        outputs = std::exchange(other.outputs, {});
        leaked_allocations = other.leaked_allocations;
        leaked_arrays = other.leaked_arrays;
        invalid_releases = other.invalid_releases;
        sparse_problem = std::move(other.sparse_problem);
    }
    return *this;
}

// Slots without an output are null, which mxDestroyArray ignores.
call_result::~call_result() {
    for (mxArray* a : outputs) mxDestroyArray(a);
}

// A negative n counts as 0. What the next call does not use up is dropped when it ends.
void fail_next_string_fetches(int n) { state().failing_string_fetches = n > 0 ? n : 0; }

// Runs one entry as the host would: notes the counters, runs the entry, settles the outputs,
// releases leftovers, then checks the sparse outputs. The outputs must be settled before the leak
// search, which spares whatever is still listed in r.outputs.
call_result call(mex_entry entry, int nlhs, std::vector<const mxArray*> args) {
    host_state& s = state();
    const long long first_serial = s.next_serial;
    const std::size_t printed_before = s.printed.size();
    const long long invalid_before = s.invalid_releases;
    const long long errors_before = s.host_errors;

    call_result r;
    // Like Octave, there is always room for plhs[0].
    r.outputs.assign(static_cast<std::size_t>(std::max(nlhs, 1)), nullptr);
    try {
        entry(nlhs, r.outputs.data(), static_cast<int>(args.size()), args.data());
        // The entry returned normally although a host error was raised, so it must have caught the
        // exception. An error is meant to end the call, hence this counts as a failure.
        if (s.host_errors != errors_before) {
            r.failed = true;
            r.error = "unexpected exception: a host error was caught inside the call";
        }
    } catch (const host_error& e) {
        // A host error is an expected way to fail, so its message is passed on as it is; other
        // exceptions get a prefix that sets them apart.
        r.failed = true;
        r.error = e.message();
    } catch (const std::exception& e) {
        r.failed = true;
        r.error = std::string("unexpected exception: ") + e.what();
    } catch (...) {
        r.failed = true;
        r.error = "unexpected exception: not derived from std::exception";
    }

    for (std::size_t i = 0; i < r.outputs.size(); ++i) {
        mxArray*& out = r.outputs[i];
        if (out == nullptr) continue;
        // A slot that points to a destroyed or unknown array is cleared, so that neither the leak
        // search nor the destructor of call_result meets it.
        if (!is_live(out)) {
            out = nullptr;
            r.failed = true;
            r.error = "output " + std::to_string(i) + " is not a live array";
        } else if (r.failed) {
            // Once the call counts as failed, a live output is destroyed here and not handed back.
            destroy_live(out);
            out = nullptr;
        }
    }

    // Keeps failures that were ordered but not used from reaching the next call.
    s.failing_string_fetches = 0;

    // Whatever else the call made and kept is a leak; the host releases it,
    // as Octave does when a call ends.
    std::vector<mxArray*> kept;
    // Arrays made before the call, such as its arguments, have lower serials and are left alone.
    // The leaks are gathered first because destroy_live erases from the set being walked.
    for (const mxArray* a : s.arrays)
        if (a->serial >= first_serial &&
            std::find(r.outputs.begin(), r.outputs.end(), a) == r.outputs.end())
            kept.push_back(const_cast<mxArray*>(a));
    r.leaked_arrays = static_cast<long long>(kept.size());
    for (mxArray* a : kept) destroy_live(a);

    // The same two steps for memory blocks: release_block erases from the table, so it cannot run
    // inside the loop over it.
    std::vector<void*> unfreed;
    for (const auto& block : s.blocks)
        if (block.second.serial >= first_serial) unfreed.push_back(block.first);
    r.leaked_allocations = static_cast<long long>(unfreed.size());
    for (void* p : unfreed) release_block(p);

    r.invalid_releases = s.invalid_releases - invalid_before;

    for (std::size_t i = 0; i < r.outputs.size(); ++i) {
        if (r.outputs[i] == nullptr) continue;
        // Dense outputs give an empty text. Several problems are joined into one line, as in
        // "output 0: ...; output 2: ...".
        const std::string problem = check_sparse(r.outputs[i]);
        if (problem.empty()) continue;
        if (!r.sparse_problem.empty()) r.sparse_problem += "; ";
        r.sparse_problem += "output " + std::to_string(i) + ": " + problem;
    }

    // The log can be shorter than before if it was cleared during the call; substr would then
    // throw, so r.printed stays empty.
    if (s.printed.size() >= printed_before) r.printed = s.printed.substr(printed_before);
    return r;
}

// Returns the first broken rule as text, or an empty string for a dense or well-formed array. The
// order counts: the tests on jc prove that every slot number lies within nzmax, and only then are
// they used to index ir.
std::string check_sparse(const mxArray* a) {
    if (!is_live(a)) return "not a live array";
    if (!a->sparse) return "";
    const mwIndex m = a->dims[0];
    const mwIndex n = a->dims[1];
    const std::vector<mwIndex>& jc = a->jc;
    const std::vector<mwIndex>& ir = a->ir;
    if (jc[0] != 0) return "jc[0] is " + std::to_string(jc[0]) + ", not 0";
    for (mwIndex c = 0; c < n; ++c)
        if (jc[c + 1] < jc[c])
            return "jc[" + std::to_string(c + 1) + "] = " + std::to_string(jc[c + 1]) +
                   " is below jc[" + std::to_string(c) + "] = " + std::to_string(jc[c]);
    // The last entry of jc is the number of values in use, so it may equal nzmax but not pass it.
    if (jc[n] > a->nzmax)
        return "jc[" + std::to_string(n) + "] = " + std::to_string(jc[n]) + " exceeds nzmax " +
               std::to_string(a->nzmax);
    for (mwIndex c = 0; c < n; ++c) {
        for (mwIndex k = jc[c]; k < jc[c + 1]; ++k) {
            if (ir[k] < 0 || ir[k] >= m)
                return "row " + std::to_string(ir[k]) + " in column " + std::to_string(c) +
                       " is outside [0, " + std::to_string(m) + ")";
            // The first slot of a column has no predecessor there. Rows 0, 2, 2 in one column fail
            // at the third slot, so repeated rows are caught as well as descending ones.
            if (k > jc[c] && ir[k] <= ir[k - 1])
                return "row " + std::to_string(ir[k]) + " follows row " + std::to_string(ir[k - 1]) +
                       " in column " + std::to_string(c) + " (rows must ascend strictly)";
        }
    }
    return "";
}

// ---------------------------------------------------------------- builders

namespace {

// Shapes a test asks for must be sound; values must fill them exactly
// (or be absent, for zeros).
std::vector<mwSize> checked_shape(const std::vector<mwSize>& dims, std::size_t value_count,
                                  const char* builder) {
    std::size_t count = 0;
    // Negative sizes are ruled out before product_of runs, as it needs sizes of 0 or more.
    if (dims.size() < 2 || std::any_of(dims.begin(), dims.end(), [](mwSize d) { return d < 0; }) ||
        !product_of(dims, 0, count))
        throw std::invalid_argument(std::string("test_host::") + builder + ": bad shape");
    // A count of 0 passes for any shape and leaves the array at its zeros.
    if (value_count != 0 && value_count != count)
        throw std::invalid_argument(std::string("test_host::") + builder +
                                    ": value count does not match the shape");
    return dims;
}

}  // namespace

// Values go in column by column: {1, 2, 3, 4} as 2 x 2 has 1, 2 as its first column.
mxArray* make_matrix(mwSize m, mwSize n, const std::vector<double>& values) {
    return make_nd({m, n}, values);
}

// An empty vector gives a 1 x 0 array, unlike the 0 x 0 of make_empty.
mxArray* make_row(const std::vector<double>& values) {
    return make_matrix(1, static_cast<mwSize>(values.size()), values);
}

mxArray* make_scalar(double x) { return make_matrix(1, 1, {x}); }

mxArray* make_empty() { return make_matrix(0, 0); }

mxArray* make_complex(mwSize m, mwSize n, const std::vector<double>& re,
                      const std::vector<double>& im) {
    // Both parts are checked against the shape before anything is built; either may be left out
    // and is then zero.
    checked_shape({m, n}, re.size(), "make_complex");
    auto a = unregistered(array_class::double_values, checked_shape({m, n}, im.size(), "make_complex"));
    a->complex = true;
    allocate(a->im, a->re.size());
    // Copying an empty vector would shrink the part to no elements and lose the zeros that fill
    // the shape.
    if (!re.empty()) a->re = re;
    if (!im.empty()) a->im = im;
    return registered(std::move(a));
}

mxArray* make_string(const std::string& text) {
    // Empty text becomes a 0 x 0 array, not 1 x 0.
    if (text.empty()) return make_char_matrix(0, 0, "");
    return make_char_matrix(1, static_cast<mwSize>(text.size()), text);
}

// Characters are stored column by column, so "abcd" as 2 x 2 has the rows "ac" and "bd".
mxArray* make_char_matrix(mwSize m, mwSize n, const std::string& chars) {
    auto a = unregistered(array_class::char_values, checked_shape({m, n}, chars.size(), "make_char_matrix"));
    std::copy(chars.begin(), chars.end(), a->chars.begin());
    return registered(std::move(a));
}

mxArray* make_cell(mwSize m, mwSize n) {
    return registered(unregistered(array_class::cell, checked_shape({m, n}, 0, "make_cell")));
}

mxArray* make_single(mwSize m, mwSize n, const std::vector<float>& values) {
    auto a = unregistered(array_class::single_values, checked_shape({m, n}, values.size(), "make_single"));
    if (!values.empty()) a->singles = values;
    return registered(std::move(a));
}

mxArray* make_int32(mwSize m, mwSize n, const std::vector<std::int32_t>& values) {
    auto a = unregistered(array_class::int32_values, checked_shape({m, n}, values.size(), "make_int32"));
    if (!values.empty()) a->int32s = values;
    return registered(std::move(a));
}

mxArray* make_logical(mwSize m, mwSize n, const std::vector<bool>& values) {
    auto a = unregistered(array_class::logical_values, checked_shape({m, n}, values.size(), "make_logical"));
    // Copied element by element, because vector<bool> packs its values and cannot be assigned to a
    // vector of bytes.
    std::copy(values.begin(), values.end(), a->logicals.begin());
    return registered(std::move(a));
}

// Trailing sizes of 1 are dropped after the check: {2, 3, 1} is stored as 2 x 3, with the value
// count unchanged.
mxArray* make_nd(const std::vector<mwSize>& dims, const std::vector<double>& values) {
    auto a = unregistered(array_class::double_values, checked_shape(dims, values.size(), "make_nd"));
    if (!values.empty()) a->re = values;
    return registered(std::move(a));
}

// Values are compared exactly, without a tolerance, so a triplet holding NaN equals nothing,
// itself included.
bool operator==(const triplet& a, const triplet& b) {
    return a.row == b.row && a.col == b.col && a.value == b.value;
}

std::ostream& operator<<(std::ostream& os, const triplet& t) {
    return os << "(" << t.row << ", " << t.col << ", " << t.value << ")";
}

// Takes the entries in any order and builds compressed columns from a sorted copy. All checks come
// before the array is created, so a rejected list leaves nothing registered.
mxArray* make_sparse(mwSize m, mwSize n, const std::vector<triplet>& entries) {
    checked_shape({m, n}, 0, "make_sparse");
    std::vector<triplet> sorted = entries;
    std::sort(sorted.begin(), sorted.end(), [](const triplet& x, const triplet& y) {
        return x.col != y.col ? x.col < y.col : x.row < y.row;
    });
    for (std::size_t k = 0; k < sorted.size(); ++k) {
        const triplet& t = sorted[k];
        if (t.row < 0 || t.row >= m || t.col < 0 || t.col >= n)
            throw std::invalid_argument("test_host::make_sparse: entry outside the shape");
        // After sorting, entries at the same position are neighbours, so comparing with the
        // previous one is enough.
        if (k > 0 && t.row == sorted[k - 1].row && t.col == sorted[k - 1].col)
            throw std::invalid_argument("test_host::make_sparse: repeated entry");
    }
    mxArray* a = mxCreateSparse(m, n, static_cast<mwSize>(sorted.size()), mxREAL);
    for (std::size_t k = 0; k < sorted.size(); ++k) {
        a->ir[k] = sorted[k].row;
        a->re[k] = sorted[k].value;
        // Counts each column's entries one place further on, for the running sum below. Entries in
        // columns 0, 0 and 2 of three give jc = 0, 2, 0, 1, which then becomes 0, 2, 2, 3.
        ++a->jc[static_cast<std::size_t>(sorted[k].col) + 1];
    }
    for (mwIndex c = 0; c < n; ++c) a->jc[c + 1] += a->jc[c];
    return a;
}

// Returns a copy of the real part, column by column; an imaginary part is left out.
std::vector<double> dense_values(const mxArray* a) {
    if (!is_live(a) || a->kind != array_class::double_values || a->sparse)
        throw std::invalid_argument("test_host::dense_values: not a live dense double array");
    return a->re;
}

std::vector<triplet> sparse_triplets(const mxArray* a) {
    if (!is_live(a) || !a->sparse)
        throw std::invalid_argument("test_host::sparse_triplets: not a live sparse array");
    const std::string problem = check_sparse(a);
    // The loops below trust jc for their bounds, so a malformed array has to be refused first.
    if (!problem.empty()) throw std::invalid_argument("test_host::sparse_triplets: " + problem);
    // The result is ordered by column, then by row, and includes stored zeros.
    std::vector<triplet> out;
    for (mwIndex c = 0; c < a->dims[1]; ++c)
        for (mwIndex k = a->jc[c]; k < a->jc[c + 1]; ++k) out.push_back({a->ir[k], c, a->re[k]});
    return out;
}

}  // namespace test_host
