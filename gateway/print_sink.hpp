// Where a routine that prints sends its text: a printf-like function. The
// host's command window is `mexPrintf`; `print_to_stdout` is the process's
// standard output.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace sparse {

using print_sink = int (*)(const char* format, ...);

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline int print_to_stdout(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = std::vprintf(format, args);
    va_end(args);
    return written;
}

}  // namespace sparse
