# Times the balanced routine against the route an R user would take by hand: the 4 nearest
# tracts (the tract itself included) from FNN, the local means by matrix indexing and the
# crossprod of the deviations; and vesk_balanced_estimate(), what users call, beside the
# routine. Run from the repository root: Rscript bench/balanced.R
suppressPackageStartupMessages({
  library(veskado)
  library(FNN)
  library(bench)
})
source("bench/unbalanced-data.R")

# The routine runs on 2 threads, as in the other benchmarks, or fewer where the process may not
# run on 2 cores.
cores <- length(parallel::mcaffinity())
if (cores == 0L) cores <- max(1L, parallel::detectCores(), na.rm = TRUE)
vesk_threads(min(2L, cores))
cat(sprintf("threads: %d\n", vesk_threads()))

inv <- make_inventory()
n_tracts <- nrow(inv$y)
k <- 4L
x <- inv$expansion_factor
set.seed(2)
coordinates <- matrix(stats::runif(2 * n_tracts), nrow = 2)
psu <- cbind(inv$psu, k)

routine <- function() {
  .Call(veskado:::`_veskado_VeskBalancedEstimate`, psu, inv$translation, inv$tracts,
        inv$observations, x, 1, coordinates)
}

by_hand <- function() {
  points <- t(coordinates)
  nn <- FNN::get.knnx(points, points, k = k)$nn.index
  local <- inv$y[nn[, 1], ]
  for (j in 2:k) local <- local + inv$y[nn[, j], ]
  deviations <- inv$y - local / k
  (x / n_tracts)^2 * k / (k - 1) * crossprod(deviations)
}

ours <- routine()$cat_covmat
theirs <- by_hand()
relative <- max(abs(ours - theirs)) / max(abs(theirs))
cat(sprintf("max relative difference to the hand route: %.3g\n", relative))
stopifnot(relative < 1e-9)

timings <- bench::mark(veskado = routine(), by_hand = by_hand(), check = FALSE,
                       min_iterations = 5, filter_gc = FALSE)
print(timings[, c("expression", "min", "median", "mem_alloc")])
medians <- as.numeric(timings$median)
cat(sprintf("hand route / veskado: %.1f x\n", medians[2] / medians[1]))

# What users call, beside the routine in one run: vesk_balanced_estimate() on the inventory's
# integer keys, with the coordinates as the routine takes them (a matrix with one column per
# tract) and as a data frame with a column of tract ids, in shuffled order.
shuffled <- sample.int(n_tracts)
points <- data.frame(tract = inv$tracts[shuffled, 1], x = coordinates[1, shuffled],
                     y = coordinates[2, shuffled])
user_matrix <- function() {
  vesk_balanced_estimate(psu, inv$translation, inv$tracts, inv$observations, x,
                         coordinates = coordinates)
}
user_ids <- function() {
  vesk_balanced_estimate(psu, inv$translation, inv$tracts, inv$observations, x,
                         coordinates = points, coordinates_id = "tract")
}
stopifnot(identical(routine_values(user_matrix()), routine()),
          identical(routine_values(user_ids()), routine()))
user <- side_by_side(list(routine = routine, vesk_balanced_estimate = user_matrix,
                          vesk_balanced_estimate_ids = user_ids), runs = 11L)
cat("\nWhat users call, side by side with the routine (11 runs each; ratios are medians of the",
    "ratios within each run):\n")
print_side_by_side(user)
cat(sprintf(paste0("vesk_balanced_estimate / routine: %.2f; with coordinates matched by id: ",
                   "%.2f\n"),
            median_ratio(user, "vesk_balanced_estimate", "routine"),
            median_ratio(user, "vesk_balanced_estimate_ids", "routine")))
