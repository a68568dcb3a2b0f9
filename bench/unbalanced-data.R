# The benchmark inventory: one PSU of n_tracts tracts, n_categories categories and about 20 %
# non-zero values, as the four inputs of the unbalanced routine plus the value matrix.
make_inventory <- function(n_tracts = 20000L, n_categories = 300L, density = 0.2, seed = 1L) {
  set.seed(seed)
  nonzero <- which(matrix(stats::runif(n_tracts * n_categories) < density, n_tracts))
  tract <- (nonzero - 1L) %% n_tracts + 1L
  category <- (nonzero - 1L) %/% n_tracts + 1L
  value <- round(stats::rexp(length(nonzero), 0.1), 1) + 0.1
  y <- matrix(0, n_tracts, n_categories)
  y[nonzero] <- value
  list(
    psu = matrix(c(1L, n_tracts), 1),
    translation = cbind(seq_len(n_categories), 1L),
    tracts = cbind(seq_len(n_tracts), 1L),
    observations = data.frame(tract = tract, category = category, a = value, b = 1),
    y = y,
    expansion_factor = 1e4
  )
}

# The same inventory with its ids and keys as text ("t1", "c1", ...), as they come from CSV
# files and databases; the text is made once, before any timing.
text_keys <- function(inv) {
  tract <- function(ids) paste0("t", ids)
  category <- function(keys) paste0("c", keys)
  inv$tracts <- data.frame(tract = tract(inv$tracts[, 1]), psu = inv$tracts[, 2])
  inv$translation <- data.frame(category = category(inv$translation[, 1]),
                                psu = inv$translation[, 2])
  inv$observations <- data.frame(tract = tract(inv$observations$tract),
                                 category = category(inv$observations$category),
                                 a = inv$observations$a, b = inv$observations$b)
  inv
}

# Times calls side by side: each run calls every one of them once, in turn, starting with a
# different one from run to run, so that the machine's swings in speed reach all of them alike.
# Returns, per call, the minimum, median and maximum of `runs` runs in seconds and the memory
# it allocates in R (one more call, measured by bench::bench_memory()); the times of every run
# are kept as the attribute "times".
side_by_side <- function(calls, runs = 15L) {
  for (call in calls) call()
  times <- matrix(NA_real_, runs, length(calls), dimnames = list(NULL, names(calls)))
  for (i in seq_len(runs)) {
    turn <- (seq_along(calls) + i - 2L) %% length(calls) + 1L
    for (name in names(calls)[turn]) {
      start <- bench::hires_time()
      calls[[name]]()
      times[i, name] <- bench::hires_time() - start
    }
  }
  memory <- vapply(calls, function(call) {
    as.numeric(bench::bench_memory(call())$mem_alloc)
  }, numeric(1))
  structure(data.frame(call = names(calls), min = apply(times, 2, min),
                       median = apply(times, 2, stats::median), max = apply(times, 2, max),
                       mem_alloc = memory, row.names = NULL),
            times = times)
}

# Prints side_by_side()'s table in milliseconds and megabytes.
print_side_by_side <- function(timings) {
  shown <- data.frame(call = timings$call,
                      `min ms` = round(timings$min * 1e3, 1),
                      `median ms` = round(timings$median * 1e3, 1),
                      `max ms` = round(timings$max * 1e3, 1),
                      `R memory MB` = round(timings$mem_alloc / 1e6, 2),
                      check.names = FALSE)
  print(shown, row.names = FALSE)
}

# How many times as long call `name` takes as call `base`: the median, over the runs, of the
# ratio of their times in the same run. Calls of one run lie close in time, so the ratio
# varies less than the times do when the machine's speed swings.
median_ratio <- function(timings, name, base) {
  times <- attr(timings, "times")
  stats::median(times[, name] / times[, base])
}

# The routine's six elements of an estimate, without the labels the functions add.
routine_values <- function(fit) {
  lapply(unclass(fit)[c("estimate", "variance", "cat_estimates", "cat_covmat",
                        "nonnil_tracts", "positive_tracts_per_cat")], unname)
}

# The cores this process may run on: its CPU affinity, or the machine's CPUs where the platform
# has none.
available_cores <- function() {
  cores <- length(parallel::mcaffinity())
  if (cores == 0L) max(1L, parallel::detectCores(), na.rm = TRUE) else cores
}
