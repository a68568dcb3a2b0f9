# The R tests run under valgrind by `make memcheck`: those that make the routines warn, jump
# out through R's condition system, run out of R's memory and read malformed input, and
# requests stopped by time limits in their long phases. tools/memcheck-leaks.R then looks for
# memory of the package that was lost.
library(testthat)
library(veskado)
files <- file.path("tests/testthat", c("test-warnings.R", "test-conversions.R",
                                       "test-malformed.R", "test-jumps.R"))
for (f in files) {
  results <- as.data.frame(test_file(f, package = "veskado", load_package = "installed",
                                     reporter = "summary"))
  if (sum(results$failed) > 0 || any(results$error)) quit(status = 1)
}

# The timings of test-interrupts.R mean nothing under valgrind. Limits of growing length stop
# the requests below in their various phases (store, fill, covariance, trees and searches);
# wherever the limit strikes, nothing may be lost.
set.seed(3)
n_tracts <- 20000L
n_categories <- 100L
rows <- 50000L
request <- list(
  cbind(c(1L, 2L), c(n_tracts, n_tracts - 1L), 4L), cbind(seq_len(n_categories), 1:2),
  cbind(seq_len(n_tracts), 2L),
  data.frame(tract = sample(n_tracts, rows, replace = TRUE),
             category = sample(n_categories, rows, replace = TRUE), a = 1, b = 2),
  1, 1, matrix(stats::runif(2 * n_tracts), 2))
routines <- list(
  function() .Call(veskado:::`_veskado_VeskEstimate`, request[[1]], request[[2]],
                   request[[3]], request[[4]], 1, 1),
  function() .Call(veskado:::`_veskado_VeskBalancedEstimate`, request[[1]], request[[2]],
                   request[[3]], request[[4]], 1, 1, request[[7]]))
stopped <- 0
for (routine in routines) {
  for (limit in c(0.05, 0.1, 0.2, 0.4, 0.7, 1)) {
    setTimeLimit(elapsed = limit, transient = TRUE)
    outcome <- tryCatch(routine(), error = function(e) conditionMessage(e))
    setTimeLimit()
    if (!is.list(outcome) && outcome != "reached elapsed time limit") quit(status = 1)
    stopped <- stopped + !is.list(outcome)
  }
}
cat(sprintf("time limits: %d of 12 requests stopped\n", stopped))
