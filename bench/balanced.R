# Times the balanced routine against the route an R user would take by hand in base R: the 4
# nearest tracts (the tract itself included) by brute force over blocks of tracts, the local
# means by summing the neighbours' rows and the crossprod of the deviations; and
# vesk_balanced_estimate(), what users call, beside the routine. Run from the repository root:
# Rscript bench/balanced.R
suppressPackageStartupMessages({
  library(veskado)
  library(bench)
})
source("bench/unbalanced-data.R")

# The routine runs on 2 threads, as in the other benchmarks, or fewer where the process may not
# run on 2 cores.
cores <- available_cores()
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

# The neighbours of the tracts of `block` by brute force, as a two-column matrix of (position in
# the block, tract). `spread` holds, per coordinate, a matrix with one row per tract of a block
# and one column per tract, every row the coordinate of all tracts. The squared distances of the
# block to every tract are formed as the routine forms them (one squared difference per
# coordinate, added in coordinate order) but negated, so that max.col() finds the nearest; k
# rounds of it give each row's k-th distance, and every tract at most that far is a neighbour,
# ties at the k-th distance included as in the routine. The coordinates are uniform random
# doubles, so ties hardly ever occur; the check below would show one that the two routes took
# differently.
block_neighbours <- function(block, spread) {
  rows <- seq_along(block)
  near <- 0
  for (r in seq_along(spread)) {
    across <- spread[[r]]
    if (length(block) < nrow(across)) across <- across[rows, , drop = FALSE]
    near <- near - (across - coordinates[r, block])^2
  }
  masked <- near
  for (j in seq_len(k)) {
    at <- cbind(rows, max.col(masked, ties.method = "first"))
    kth <- masked[at]
    masked[at] <- -Inf
  }
  which(near >= kth, arr.ind = TRUE)
}

# Blocks of 20 tracts: max.col() walks each row across all columns, which stays fast while the
# block's distance matrix (20 x 20,000 doubles) fits in the cache; blocks of a few hundred tracts
# took about twice as long.
block_size <- 20L

by_hand <- function() {
  spread <- lapply(seq_len(nrow(coordinates)), function(r) {
    matrix(coordinates[r, ], block_size, n_tracts, byrow = TRUE)
  })
  local <- matrix(0, n_tracts, ncol(inv$y))
  for (first in seq(1L, n_tracts, by = block_size)) {
    block <- first:min(first + block_size - 1L, n_tracts)
    nn <- block_neighbours(block, spread)
    sums <- rowsum(inv$y[nn[, 2], , drop = FALSE], nn[, 1], reorder = TRUE)
    local[block, ] <- sums / tabulate(nn[, 1], length(block))
  }
  deviations <- inv$y - local
  (x / n_tracts)^2 * k / (k - 1) * crossprod(deviations)
}

ours <- routine()$cat_covmat
theirs <- by_hand()
relative <- max(abs(ours - theirs)) / max(abs(theirs))
cat(sprintf("max relative difference to the hand route: %.3g\n", relative))
stopifnot(relative < 1e-9)

timings <- bench::mark(veskado = routine(), by_hand = by_hand(), check = FALSE,
                       min_iterations = 3, filter_gc = FALSE)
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
