#pragma once

// How Linux names the cause of a failed system call, for texts users read:
// the errno value's symbolic name and the system's sentence for it.

#include <string>

namespace pollwick {

// "EACCES"; "errno <n>" for a value the C library has no name for.
std::string errnoName(int code);
// "Permission denied (EACCES)": the system's text, then the name.
std::string errnoCause(int code);

}  // namespace pollwick
