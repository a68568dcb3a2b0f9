# The R tests run under valgrind by `make memcheck`: those that make the routines warn, jump
# out through R's condition system and read malformed input.
library(testthat)
library(veskado)
files <- file.path("tests/testthat",
                   c("test-warnings.R", "test-conversions.R", "test-malformed.R"))
for (f in files) {
  results <- as.data.frame(test_file(f, package = "veskado", load_package = "installed",
                                     reporter = "summary"))
  if (sum(results$failed) > 0 || any(results$error)) quit(status = 1)
}
