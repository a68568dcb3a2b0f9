# How the routines scale, side by side in one run: rows shuffled against rows in category
# order, 100 nested PSUs against one PSU over the same tracts and categories (both
# estimators), and 2 threads against 1 on a large inventory. Medians of at least 5 runs.
# Run from the repository root: Rscript bench/scaling.R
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

median_seconds <- function(timings) as.numeric(timings$median)

report <- function(title, timings) {
  cat("\n==", title, "==\n")
  print(timings[, c("expression", "min", "median")])
  medians <- median_seconds(timings)
  cat(sprintf("ratio %s / %s: %.2f\n", as.character(timings$expression[2]),
              as.character(timings$expression[1]), medians[2] / medians[1]))
}

inv <- make_inventory()
inv$y <- NULL
set.seed(3)
inv$coordinates <- matrix(stats::runif(2 * nrow(inv$tracts)), nrow = 2)
shuffled <- inv
shuffled$observations <- inv$observations[sample.int(nrow(inv$observations)), ]
report("unbalanced, 20,000 x 300: rows in category order, rows shuffled",
       bench::mark(sorted = unbalanced(inv), shuffled = unbalanced(shuffled),
                   check = FALSE, min_iterations = 5, filter_gc = FALSE))

one <- inv
one$psu <- cbind(one$psu, 4L)
many <- nested(one, 100L)
report("unbalanced, 20,000 x 300: one PSU, 100 nested PSUs",
       bench::mark(one_psu = unbalanced(one), nested_100 = unbalanced(many),
                   check = FALSE, min_iterations = 5, filter_gc = FALSE))
report("balanced, 20,000 x 300: one PSU, 100 nested PSUs",
       bench::mark(one_psu = balanced(one), nested_100 = balanced(many),
                   check = FALSE, min_iterations = 5, filter_gc = FALSE))

large <- make_inventory(80000L, 1000L)
large$y <- NULL
invisible(gc())
old <- vesk_threads()
timings <- bench::mark(
  threads_1 = {vesk_threads(1); unbalanced(large)},
  threads_2 = {vesk_threads(2); unbalanced(large)},
  check = FALSE, min_iterations = 5, filter_gc = FALSE
)
vesk_threads(old)
report("unbalanced, 80,000 x 1,000: 1 thread, 2 threads", timings)
cat(sprintf("2 threads, 80,000 x 1,000: %.2f s (target at most 1.0 s)\n",
            median_seconds(timings)[2]))
