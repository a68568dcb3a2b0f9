# The estimates leave R's random-number state as they found it: the same stream of draws, and no
# `.Random.seed` where there was none, from the first call of a session on.

# Runs `code` (text) in a fresh R session that sees the same libraries as this one and returns
# what it printed.
run_fresh_session <- function(code) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(code, script)
  libraries <- paste(.libPaths(), collapse = .Platform$path.sep)
  suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                           stdout = TRUE, stderr = TRUE,
                           env = paste0("R_LIBS=", shQuote(libraries))))
}

test_that("the first estimate of a session neither advances nor creates the seed", {
  load <- "suppressPackageStartupMessages(library(veskado))"
  estimate <- paste(
    "d <- example_inventory",
    "fit <- suppressWarnings(vesk_estimate(d$psu, d$translation, d$tracts, d$observations,",
    "                                      d$expansion_factor, d$divisor))",
    sep = "\n"
  )
  balanced <- paste(
    "d <- example_inventory",
    "fit <- suppressWarnings(vesk_balanced_estimate(d$psu, d$translation, d$tracts,",
    "  d$observations, d$expansion_factor, d$divisor, coordinates = d$coordinates))",
    sep = "\n"
  )
  routine <- paste(
    "d <- example_inventory",
    "fit <- suppressWarnings(.Call(veskado:::`_veskado_VeskEstimate`, d$psu, d$translation,",
    "  d$tracts, d$observations, d$expansion_factor, d$divisor))",
    sep = "\n"
  )
  same_draws <- "cat(identical(runif(3), {set.seed(1); runif(3)}))"
  no_seed <- "cat(!exists('.Random.seed', envir = globalenv()))"
  cases <- list(
    "vesk_estimate() after set.seed()" = c(load, "set.seed(1)", estimate, same_draws),
    "vesk_balanced_estimate() after set.seed()" = c(load, "set.seed(1)", balanced, same_draws),
    "the routine itself after set.seed()" = c(load, "set.seed(1)", routine, same_draws),
    "set.seed() before the package loads" = c("set.seed(1)", load, estimate, same_draws),
    "vesk_estimate() with no seed" = c(load, estimate, no_seed),
    "vesk_balanced_estimate() with no seed" = c(load, balanced, no_seed)
  )
  for (name in names(cases)) {
    expect_identical(run_fresh_session(cases[[name]]), "TRUE", label = name)
  }
})

test_that("an estimate that fails also leaves the state as it was", {
  d <- small_design()
  old_seed <- get0(".Random.seed", envir = globalenv())
  on.exit(if (is.null(old_seed)) {
    suppressWarnings(rm(".Random.seed", envir = globalenv()))
  } else {
    assign(".Random.seed", old_seed, envir = globalenv())
  })
  for (seeded in c(TRUE, FALSE)) {
    if (seeded) set.seed(7) else suppressWarnings(rm(".Random.seed", envir = globalenv()))
    before <- get0(".Random.seed", envir = globalenv())
    fit <- vesk_estimate(d$psu, d$translation, d$tracts, d$observations, 1)
    expect_error(vesk_estimate(d$psu, d$translation, d$tracts, d$observations, -1),
                 class = "vesk_input_error")
    expect_identical(get0(".Random.seed", envir = globalenv()), before)
  }
})

test_that("estimates in future_lapply() raise no warning about random numbers", {
  skip_if_not_installed("future.apply")
  future::plan(future::multisession, workers = 2)
  on.exit(future::plan(future::sequential), add = TRUE)
  d <- example_inventory
  one <- function(i) {
    veskado::vesk_estimate(d$psu, d$translation, d$tracts, d$observations[-c(17, 2001), ],
                           d$expansion_factor * i, d$divisor)$cat_estimates
  }
  expect_no_warning(in_workers <- future.apply::future_lapply(1:4, one))
  expect_identical(in_workers, lapply(1:4, one))
})
