# What the progress reports of one long routine call cost: each request is timed through the
# plain routine, through its reporting variant as vesk_estimate() calls it (the package's
# reporter, no progressr handler), and the same with progressr's conditions signalled every half
# second to a handler that shows nothing. The runs are interleaved, round after round, so that
# the load of a shared machine falls on all alike; the medians are compared. The plain routine
# runs twice per round ("plain" and "again"): their difference is the noise of the machine.
# Run from the repository root: Rscript bench/progress.R [rounds]
suppressPackageStartupMessages(library(veskado))

args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) > 0) as.integer(args[[1]]) else 11L
cores <- length(parallel::mcaffinity())
if (cores == 0L) cores <- max(1L, parallel::detectCores(), na.rm = TRUE)
vesk_threads(min(2L, cores))
cat(sprintf("threads: %d, rounds: %d\n", vesk_threads(), rounds))

# One PSU of `n_tracts` tracts and `n_categories` categories, `n_rows` observation rows; each
# tract lists `k` neighbours for the balanced estimate.
make_request <- function(n_tracts, n_categories, n_rows, k, seed) {
  set.seed(seed)
  list(psu = cbind(1L, n_tracts, k), translation = cbind(seq_len(n_categories), 1L),
       tracts = cbind(seq_len(n_tracts), 1L),
       observations = data.frame(tract = sample(n_tracts, n_rows, replace = TRUE),
                                 category = sample(n_categories, n_rows, replace = TRUE),
                                 a = stats::runif(n_rows), b = 1),
       coordinates = matrix(stats::runif(2 * n_tracts), nrow = 2))
}

requests <- list(
  `unbalanced, 20,000 tracts x 2,000 categories` =
    list(balanced = FALSE, d = make_request(20000L, 2000L, 400000L, 4L, 1)),
  `balanced, 8,000 tracts x 50 categories, 400 neighbours` =
    list(balanced = TRUE, d = make_request(8000L, 50L, 40000L, 400L, 2))
)

run <- function(request, variant) {
  d <- request$d
  args <- list(d$psu, d$translation, d$tracts, d$observations, 1, 1)
  if (request$balanced) args <- c(args, list(d$coordinates))
  ns <- asNamespace("veskado")
  plain <- if (request$balanced) ns$`_veskado_VeskBalancedEstimate` else ns$`_veskado_VeskEstimate`
  reporting <- if (request$balanced) {
    ns$`_veskado_VeskBalancedEstimateProgress`
  } else {
    ns$`_veskado_VeskEstimateProgress`
  }
  switch(variant,
    plain = ,
    again = system.time(do.call(.Call, c(list(plain), args)))[["elapsed"]],
    reporter = system.time(do.call(ns$native_call, c(list(reporting), args)))[["elapsed"]],
    handler = {
      old <- options(progressr.enable = TRUE)
      on.exit(options(old))
      system.time(progressr::with_progress(
        do.call(ns$native_call, c(list(reporting), args)),
        handlers = progressr::handler_void()
      ))[["elapsed"]]
    }
  )
}

variants <- c("plain", "again", "reporter", "handler")
for (name in names(requests)) {
  times <- matrix(NA_real_, rounds, length(variants), dimnames = list(NULL, variants))
  run(requests[[name]], "plain")  # warm-up
  for (i in seq_len(rounds)) {
    # Each round in a new order, so that no variant always follows the same one.
    for (v in sample(variants)) {
      times[i, v] <- run(requests[[name]], v)
    }
  }
  medians <- apply(times, 2, stats::median)
  cat(sprintf("\n%s\n", name))
  cat(sprintf("  %-8s median %6.3f s  (min %6.3f, max %6.3f)  %+5.1f %% vs plain\n", variants,
              medians, apply(times, 2, min), apply(times, 2, max),
              100 * (medians / medians[["plain"]] - 1)), sep = "")
}
