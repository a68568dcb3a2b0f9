# Runs the package's testthat suite against the installed package and ends with a plain
# summary line; the exit status is non-zero when any expectation failed or errored.
library(testthat)
library(veskado)
results <- as.data.frame(test_dir("tests/testthat", package = "veskado",
                                  load_package = "installed", stop_on_failure = FALSE,
                                  reporter = ProgressReporter$new(show_praise = FALSE)))
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$nb) - sum(results$failed) - sum(results$skipped)
cat(sprintf("testthat: %d passed, %d failed, %d skipped\n", passed, failed,
            sum(results$skipped)))
if (failed > 0) quit(status = 1)
