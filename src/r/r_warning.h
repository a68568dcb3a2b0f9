#ifndef VESKADO_R_R_WARNING_H_
#define VESKADO_R_R_WARNING_H_

#include <string>

#include "r/r_calls.h"

// Issues an R warning with the finished text. R may turn the warning into an error or a jump
// to a handler (options(warn = 2), tryCatch, an interrupt); the jump is carried through the
// C++ frames as an exception, so every object of the call is destroyed before R goes on.
void IssueRWarning(const RCalls& r, const std::string& message);

#endif  // VESKADO_R_R_WARNING_H_
