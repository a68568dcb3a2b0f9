# What users call on 1 to all threads, one after the other in one run: vesk_estimate() on one
# PSU of 20,000 tracts with 300 and with 1,000 categories (20 % non-zero), medians and minima of
# 15 calls per setting. More threads should never make a call slower. Run from the repository
# root: Rscript bench/threads.R
suppressPackageStartupMessages({
  library(veskado)
  library(bench)
})
source("bench/unbalanced-data.R")

cores <- available_cores()
settings <- unique(pmin(c(1L, 2L, 4L, 8L, cores), cores))
for (n_categories in c(300L, 1000L)) {
  inv <- make_inventory(n_categories = n_categories)
  call <- function() {
    vesk_estimate(inv$psu, inv$translation, inv$tracts, inv$observations, inv$expansion_factor)
  }
  for (threads in settings) {
    suppressMessages(vesk_threads(threads))
    timing <- bench::mark(call(), min_iterations = 15, check = FALSE, filter_gc = FALSE)
    cat(sprintf("%4d categories, %2d threads: median %6.1f ms, minimum %6.1f ms\n", n_categories,
                threads, as.numeric(timing$median) * 1e3, as.numeric(timing$min) * 1e3))
  }
}
