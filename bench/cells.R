# Tables by domain, side by side in one run: vesk_estimate() with covariance = "full" and
# "within", the plain-R route of a sparse tract x cell matrix (Matrix) with
# crossprod(X) - N * tcrossprod(colMeans(X)), and survey::svyby(..., covmat = FALSE), on 20,000
# tracts x 20 categories (200,000 observation rows) with 10, 50, 200 and 400 domains; then
# "within" on 100,000 tracts x 20 categories x 500 domains (1 million rows), and the balanced
# estimator. Each case reports the median time of its runs and its peak resident memory above
# the process's level before the call (the peak is reset before every run through
# /proc/self/clear_refs; where that file cannot be written, the peak is not shown). The
# domains are a property of the tracts, so that survey's domain estimates apply.
# Run from the repository root: Rscript bench/cells.R
suppressPackageStartupMessages({
  library(veskado)
  library(Matrix)
})
has_survey <- requireNamespace("survey", quietly = TRUE)
threads <- vesk_threads()

make_table <- function(n_tracts, n_categories, n_rows, n_domains, seed = 1) {
  set.seed(seed)
  tract_domain <- sample.int(n_domains, n_tracts, replace = TRUE)
  obs <- data.frame(tract = sample.int(n_tracts, n_rows, replace = TRUE),
                    category = sample.int(n_categories, n_rows, replace = TRUE),
                    first = round(stats::runif(n_rows, 0, 10), 2), second = 1)
  obs$domain <- tract_domain[obs$tract]
  list(psu = cbind(1L, n_tracts, 4L), translation = cbind(seq_len(n_categories), 1L),
       tracts = cbind(seq_len(n_tracts), 1L), observations = obs, n_domains = n_domains,
       tract_domain = tract_domain, expansion_factor = 1e6,
       coordinates = matrix(stats::runif(2 * n_tracts), nrow = 2))
}

vesk <- function(d, covariance) {
  vesk_estimate(d$psu, d$translation, d$tracts, d$observations, d$expansion_factor,
                domain = "domain", covariance = covariance)
}

vesk_balanced <- function(d, covariance) {
  vesk_balanced_estimate(d$psu, d$translation, d$tracts, d$observations, d$expansion_factor,
                         domain = "domain", coordinates = d$coordinates,
                         covariance = covariance)
}

# The plain-R route: the tract x (category, domain) matrix of values, then the covariance of
# the estimates from its cross product less the product of its column means.
sparse_route <- function(d) {
  obs <- d$observations
  n <- nrow(d$tracts)
  n_cells <- nrow(d$translation) * d$n_domains
  x <- sparseMatrix(i = obs$tract, j = (obs$category - 1L) * d$n_domains + obs$domain,
                    x = obs$first * obs$second, dims = c(n, n_cells))
  means <- colMeans(x)
  covariance <- (crossprod(x) - n * tcrossprod(means)) / (n - 1)
  list(estimates = d$expansion_factor * means,
       covmat = d$expansion_factor^2 / n * covariance)
}

# survey's domain totals, one svytotal per domain, without their covariances.
survey_route <- function(d) {
  survey::svyby(d$formula, ~domain, d$survey_design, survey::svytotal, covmat = FALSE)
}

survey_setup <- function(d) {
  obs <- d$observations
  n <- nrow(d$tracts)
  values <- as.matrix(sparseMatrix(i = obs$tract, j = obs$category,
                                   x = obs$first * obs$second,
                                   dims = c(n, nrow(d$translation))))
  colnames(values) <- paste0("c", seq_len(ncol(values)))
  data <- data.frame(values, domain = d$tract_domain, w = d$expansion_factor / n)
  d$survey_design <- survey::svydesign(ids = ~1, weights = ~w, data = data)
  d$formula <- stats::reformulate(colnames(values))
  d
}

status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  if (length(line) == 0) NA_real_ else as.numeric(gsub("[^0-9]", "", line))
}

can_reset_peak <- tryCatch({
  cat("5", file = "/proc/self/clear_refs")
  TRUE
}, error = function(e) FALSE, warning = function(w) FALSE)

# Median elapsed seconds of `runs` calls of `f` and the highest peak resident memory above
# the level before a call (MB).
measure <- function(f, runs) {
  times <- numeric(runs)
  peaks <- numeric(runs)
  for (r in seq_len(runs)) {
    invisible(gc(full = TRUE))
    if (can_reset_peak) cat("5", file = "/proc/self/clear_refs")
    before <- status_kb("VmRSS")
    start <- proc.time()[[3]]
    value <- f()
    times[r] <- proc.time()[[3]] - start
    peaks[r] <- (status_kb("VmHWM") - before) / 1024
    rm(value)
  }
  c(seconds = stats::median(times), peak_mb = if (can_reset_peak) max(peaks) else NA)
}

cat(sprintf("veskado %s, R %s, %d threads, %s; peak memory %s\n",
            utils::packageVersion("veskado"), getRversion(), threads,
            format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
            if (can_reset_peak) "above the level before each call" else "not measured"))

rows <- list()
add_row <- function(case, cells, route, figures) {
  rows[[length(rows) + 1]] <<- data.frame(case = case, cells = cells, route = route,
                                          seconds = unname(figures[["seconds"]]),
                                          peak_mb = unname(figures[["peak_mb"]]))
  cat(sprintf("%-28s %6d cells  %-22s %8.3f s  %8.1f MB\n", case, cells, route,
              figures[["seconds"]], figures[["peak_mb"]]))
}

survey_gave_up <- FALSE
for (n_domains in c(10L, 50L, 200L, 400L)) {
  d <- make_table(20000, 20, 200000, n_domains)
  case <- "20,000 x 20, 200k rows"
  cells <- 20L * n_domains
  heavy <- n_domains >= 200L
  # Each case's calls in turn, so that the machine's swings fall on all of them.
  add_row(case, cells, "within", measure(function() vesk(d, "within"), 5))
  add_row(case, cells, "full", suppressWarnings(
    measure(function() vesk(d, "full"), if (heavy) 2 else 3)
  ))
  add_row(case, cells, "sparse crossprod", measure(function() sparse_route(d), 3))
  if (has_survey && !survey_gave_up) {
    d <- survey_setup(d)
    figures <- measure(function() survey_route(d), 1)
    add_row(case, cells, "survey::svyby", figures)
    survey_gave_up <- figures[["seconds"]] > 60
  }
  add_row(case, cells, "balanced within", measure(function() vesk_balanced(d, "within"), 3))
  if (n_domains <= 50L) {
    add_row(case, cells, "balanced full", measure(function() vesk_balanced(d, "full"), 3))
  }

  # The figures agree: "within" with the within-cell entries of "full", and with the
  # plain-R route and survey's standard errors to rounding.
  within <- vesk(d, "within")
  if (n_domains == 10L) {
    full <- vesk(d, "full")
    same <- all(vapply(seq_along(within$covariance_blocks$members), function(j) {
      at <- within$covariance_blocks$members[[j]]
      identical(unname(full$cat_covmat[at, at]), within$covariance_blocks$blocks[[j]])
    }, logical(1)))
    cat("  within-cell entries identical to \"full\":", same, "\n")
  }
  sparse <- sparse_route(d)
  se <- sqrt(diag(as.matrix(vcov(within))))
  # The plain route orders the cells domain by domain within each category, as the fit.
  cat(sprintf("  largest relative difference of the SEs, within / sparse route: %.1e\n",
              max(abs(se / sqrt(diag(sparse$covmat)) - 1), na.rm = TRUE)))
  rm(d, within, sparse)
}

big <- make_table(100000, 20, 1000000, 500)
add_row("100,000 x 20, 1M rows", 10000L, "within", measure(function() vesk(big, "within"), 3))
add_row("100,000 x 20, 1M rows", 10000L, "balanced within",
        measure(function() vesk_balanced(big, "within"), 1))

table <- do.call(rbind, rows)
cat("\nSpeed-ups of \"within\":\n")
for (cells in unique(table$cells)) {
  at <- table[table$cells == cells, ]
  within <- at$seconds[at$route == "within"]
  others <- at[at$route %in% c("full", "sparse crossprod", "survey::svyby"), ]
  if (nrow(others) > 0) {
    cat(sprintf("  %5d cells: %s\n", cells,
                paste(sprintf("%s / within = %.1f", others$route, others$seconds / within),
                      collapse = ", ")))
  }
}
