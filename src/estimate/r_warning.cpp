/*
 * Issues a message as an R warning, its percent signs kept literal.
 */
#include "estimate/r_warning.h"

void IssueRWarning(const RCalls& r, const std::string& message) {
  r.Run([&message] { Rf_warning("%s", message.c_str()); });
}
