# How the routines scale, side by side in one run: rows shuffled against rows in category
# order, 100 nested PSUs against one PSU over the same tracts and categories (both
# estimators), and 2 threads against 1 on a large inventory; each beside the function that
# users call on the same inputs. Medians of at least 5 runs, the calls of a comparison taken in
# turn. Run from the repository root: Rscript bench/scaling.R
suppressPackageStartupMessages({
  library(veskado)
  library(bench)
})
source("bench/unbalanced-data.R")

unbalanced <- function(inv) {
  .Call(veskado:::`_veskado_VeskEstimate`, inv$psu, inv$translation, inv$tracts,
        inv$observations, inv$expansion_factor, 1)
}

balanced <- function(inv) {
  .Call(veskado:::`_veskado_VeskBalancedEstimate`, inv$psu, inv$translation, inv$tracts,
        inv$observations, inv$expansion_factor, 1, inv$coordinates)
}

user_unbalanced <- function(inv) {
  vesk_estimate(inv$psu, inv$translation, inv$tracts, inv$observations, inv$expansion_factor)
}

user_balanced <- function(inv) {
  vesk_balanced_estimate(inv$psu, inv$translation, inv$tracts, inv$observations,
                         inv$expansion_factor, coordinates = inv$coordinates)
}

# The same tracts and values in n_psu nested PSUs: the tracts in equal shares, PSU p holding
# the tracts of its share and of every later one, the categories spread over the PSUs in turn,
# 4 neighbours everywhere. Rows stay only where the tract belongs to the category's PSU.
nested <- function(inv, n_psu) {
  n_tracts <- nrow(inv$tracts)
  n_categories <- nrow(inv$translation)
  tract_psu <- sort(rep_len(seq_len(n_psu), n_tracts))
  sizes <- rev(cumsum(rev(tabulate(tract_psu, n_psu))))
  category_psu <- rep_len(seq_len(n_psu), n_categories)
  obs <- inv$observations
  keep <- tract_psu[obs$tract] >= category_psu[obs$category]
  inv$psu <- cbind(seq_len(n_psu), sizes, 4L)
  inv$translation <- cbind(seq_len(n_categories), category_psu)
  inv$tracts <- cbind(seq_len(n_tracts), tract_psu)
  inv$observations <- obs[keep, ]
  inv
}

# Prints the four calls of a comparison (the routine on inputs A and B, then the user's
# function on A and B), the ratios B / A of each and those of the function to the routine, each
# the median of the ratios within each run.
report <- function(title, timings) {
  cat("\n==", title, "==\n")
  print_side_by_side(timings)
  calls <- timings$call
  cat(sprintf("ratio %s / %s: %.2f (routine), %.2f (%s)\n", calls[2], calls[1],
              median_ratio(timings, calls[2], calls[1]),
              median_ratio(timings, calls[4], calls[3]), sub("_.*", "", calls[3])))
  cat(sprintf("user's function / routine: %.2f on %s, %.2f on %s\n",
              median_ratio(timings, calls[3], calls[1]), calls[1],
              median_ratio(timings, calls[4], calls[2]), calls[2]))
}

inv <- make_inventory()
inv$y <- NULL
set.seed(3)
inv$coordinates <- matrix(stats::runif(2 * nrow(inv$tracts)), nrow = 2)
shuffled <- inv
shuffled$observations <- inv$observations[sample.int(nrow(inv$observations)), ]
report("unbalanced, 20,000 x 300: rows in category order, rows shuffled",
       side_by_side(list(sorted = function() unbalanced(inv),
                         shuffled = function() unbalanced(shuffled),
                         vesk_estimate_sorted = function() user_unbalanced(inv),
                         vesk_estimate_shuffled = function() user_unbalanced(shuffled)),
                    runs = 7L))

one <- inv
one$psu <- cbind(one$psu, 4L)
many <- nested(one, 100L)
report("unbalanced, 20,000 x 300: one PSU, 100 nested PSUs",
       side_by_side(list(one_psu = function() unbalanced(one),
                         nested_100 = function() unbalanced(many),
                         vesk_estimate_one_psu = function() user_unbalanced(one),
                         vesk_estimate_nested_100 = function() user_unbalanced(many)),
                    runs = 7L))
report("balanced, 20,000 x 300: one PSU, 100 nested PSUs",
       side_by_side(list(one_psu = function() balanced(one),
                         nested_100 = function() balanced(many),
                         vesk_balanced_estimate_one_psu = function() user_balanced(one),
                         vesk_balanced_estimate_nested_100 = function() user_balanced(many)),
                    runs = 5L))

large <- make_inventory(80000L, 1000L)
large$y <- NULL
invisible(gc())
old <- vesk_threads()
on_threads <- function(n, call) {
  function() {
    vesk_threads(n)
    call(large)
  }
}
timings <- side_by_side(list(threads_1 = on_threads(1, unbalanced),
                             threads_2 = on_threads(2, unbalanced),
                             vesk_estimate_threads_1 = on_threads(1, user_unbalanced),
                             vesk_estimate_threads_2 = on_threads(2, user_unbalanced)),
                        runs = 5L)
vesk_threads(old)
report("unbalanced, 80,000 x 1,000: 1 thread, 2 threads", timings)
cat(sprintf("2 threads, 80,000 x 1,000: %.2f s (target at most 1.0 s)\n",
            timings$median[timings$call == "threads_2"]))
