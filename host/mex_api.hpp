// The one door from plug-in code to the MEX API of the host that loads it.
//
// Every plug-in source includes this header and nothing else of the host.
// It has two backends, chosen at compile time:
//
//  * SPARSE_HOST_OCTAVE defined: the real host. We include GNU Octave's own
//    <mex.h> and the plug-in links against Octave's libraries. Note that
//    there mxArray is a typedef of void, and mexErrMsgTxt throws Octave's
//    execution_exception, which derives from std::runtime_error.
//
//  * default: our in-process test host (host/test_host.cpp). The
//    declarations below mirror Octave's prototypes (same names, C linkage,
//    same argument and result types, separate real and imaginary storage),
//    so code that builds here builds against Octave too. Tests drive plug-in
//    entries through test_host::call in host/test_host.hpp; plug-in code
//    must never include that header.
#pragma once

#if defined(SPARSE_HOST_OCTAVE)

#include <mex.h>

#else

#include <cstddef>
#include <cstdint>

typedef std::int64_t mwSize;
typedef std::int64_t mwIndex;

typedef struct mxArray_tag mxArray;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

#if defined(__GNUC__)
#define SPARSE_HOST_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define SPARSE_HOST_PRINTF_FORMAT
#endif

extern "C" {

// The plug-in's one export; each plug-in defines it.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Shape and class queries.
std::size_t mxGetM(const mxArray* a);
std::size_t mxGetN(const mxArray* a);
mwSize mxGetNumberOfDimensions(const mxArray* a);
const mwSize* mxGetDimensions(const mxArray* a);
std::size_t mxGetNumberOfElements(const mxArray* a);
mwIndex mxCalcSingleSubscript(const mxArray* a, mwSize nsubs, mwIndex* subs);
bool mxIsEmpty(const mxArray* a);
bool mxIsChar(const mxArray* a);
bool mxIsDouble(const mxArray* a);
bool mxIsComplex(const mxArray* a);
bool mxIsSparse(const mxArray* a);
bool mxIsCell(const mxArray* a);
bool mxIsNumeric(const mxArray* a);
bool mxIsLogical(const mxArray* a);

// Data access.
double* mxGetPr(const mxArray* a);
double* mxGetPi(const mxArray* a);
double mxGetScalar(const mxArray* a);
int mxGetString(const mxArray* a, char* buf, mwSize buflen);
mwIndex* mxGetIr(const mxArray* a);
mwIndex* mxGetJc(const mxArray* a);

// Memory owned by the host.
void* mxMalloc(std::size_t n);
void* mxCalloc(std::size_t n, std::size_t size);
void mxFree(void* ptr);

// Arrays.
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag);
mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity flag);
void mxDestroyArray(mxArray* a);

// Command window and errors. mexErrMsgTxt ends the call: it never returns.
int mexPrintf(const char* fmt, ...) SPARSE_HOST_PRINTF_FORMAT;
void mexErrMsgTxt(const char* msg);

}  // extern "C"

#undef SPARSE_HOST_PRINTF_FORMAT

#endif
