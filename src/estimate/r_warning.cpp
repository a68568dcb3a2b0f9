#include "estimate/r_warning.h"

#include <Rcpp.h>

void IssueRWarning(const std::string& message) {
  Rcpp::unwindProtect([&message]() -> SEXP {
    Rf_warning("%s", message.c_str());
    return R_NilValue;
  });
}
