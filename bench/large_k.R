# Neighbour counts up to and beyond the number of tracts: one PSU of 8,000 tracts, 20
# categories, uniform coordinates in the plane, and k = 4, n - 1, n and 10^9. With k at or
# near n every local mean runs over (nearly) all n tracts, so a call must add at least n^2
# values per category; the last column gives each call's median time per such addition. The
# balanced routine and vesk_balanced_estimate() side by side (the latter warns for k >= n;
# the warning is muffled here). Medians of at least 3 runs, or of the number given.
# Run from the repository root: Rscript bench/large_k.R [runs]
suppressPackageStartupMessages({
  library(veskado)
  library(bench)
})
source("bench/unbalanced-data.R")

runs <- if (length(commandArgs(TRUE)) > 0) as.integer(commandArgs(TRUE)[1]) else 3L
cores <- available_cores()
vesk_threads(min(2L, cores))
cat(sprintf("threads: %d\n", vesk_threads()))

n_tracts <- 8000L
n_categories <- 20L
inv <- make_inventory(n_tracts, n_categories)
set.seed(4)
coordinates <- matrix(stats::runif(2 * n_tracts), nrow = 2)
additions <- as.double(n_tracts)^2 * n_categories

routine <- function(psu) {
  .Call(veskado:::`_veskado_VeskBalancedEstimate`, psu, inv$translation, inv$tracts,
        inv$observations, inv$expansion_factor, 1, coordinates)
}

estimate <- function(psu) {
  withCallingHandlers(
    vesk_balanced_estimate(psu, inv$translation, inv$tracts, inv$observations,
                           inv$expansion_factor, coordinates = coordinates),
    vesk_crowded_neighbourhoods = function(w) invokeRestart("muffleWarning")
  )
}

rows <- list()
for (k in c(4L, n_tracts - 1L, n_tracts, 1000000000L)) {
  psu <- cbind(inv$psu, k)
  stopifnot(identical(routine(psu)$cat_covmat, unname(estimate(psu)$cat_covmat)))
  timings <- bench::mark(routine = routine(psu), estimate = estimate(psu), check = FALSE,
                         min_iterations = runs, max_iterations = max(runs, 10L),
                         filter_gc = FALSE)
  medians <- as.numeric(timings$median)
  rows[[length(rows) + 1L]] <- data.frame(
    k = format(k, big.mark = ","), call = as.character(timings$expression),
    median_s = signif(medians, 3), min_s = signif(as.numeric(timings$min), 3),
    ns_per_addition = signif(medians / additions * 1e9, 3)
  )
}
cat(sprintf("n = %d tracts, %d categories; n^2 x categories = %.3g additions\n",
            n_tracts, n_categories, additions))
print(do.call(rbind, rows), row.names = FALSE)
