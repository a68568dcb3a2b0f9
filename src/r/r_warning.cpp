// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "r/r_warning.h"

void IssueRWarning(const RCalls& r, const std::string& message) {
  r.Run([&message] { Rf_warning("%s", message.c_str()); });
}
