// The usage text that the fourteen-argument plug-ins print when called with
// fewer than two arguments.
#pragma once

namespace sparse {

extern const char* const usage_text;

}  // namespace sparse
