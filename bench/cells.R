# Tables by domain, side by side in one run: vesk_estimate() with covariance = "full" and
# "within", the plain-R route of a sparse tract x cell matrix (Matrix) with
# crossprod(X) - N * tcrossprod(colMeans(X)), and survey::svyby(..., covmat = FALSE), on 20,000
# tracts x 20 categories (200,000 observation rows) with 10, 50, 200 and 400 domains; then
# "within" on 100,000 tracts x 20 categories x 500 domains (1 million rows), and the balanced
# estimator. Each case reports the median time of its runs (the routes called in turn), its
# peak resident memory above the process's level before the call, and the process's peak
# during the call (the peak is reset before every run through /proc/self/clear_refs; where
# that file cannot be written, no peak is shown). Memory that R freed and kept from an earlier
# call is reused without showing in the first figure, hence the second. The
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

# One call of `f`: elapsed seconds, peak resident memory above the level before the call and
# the process's peak resident memory (MB).
measure_once <- function(f) {
  invisible(gc(full = TRUE))
  if (can_reset_peak) cat("5", file = "/proc/self/clear_refs")
  before <- status_kb("VmRSS")
  start <- proc.time()[[3]]
  value <- f()
  seconds <- proc.time()[[3]] - start
  peak <- status_kb("VmHWM")
  rm(value)
  c(seconds = seconds, peak_mb = (peak - before) / 1024, process_mb = peak / 1024)
}

# The routes of a case, each called `runs` times, in turn (from another route at every run),
# so that the machine's swings fall on all of them: the median time, and the highest peaks.
measure_in_turn <- function(routes, runs) {
  figures <- lapply(routes, function(route) matrix(NA_real_, runs, 3))
  for (r in seq_len(runs)) {
    order <- (seq_along(routes) + r - 2L) %% length(routes) + 1L
    for (k in order) {
      figures[[k]][r, ] <- measure_once(routes[[k]])
    }
  }
  lapply(figures, function(m) {
    c(seconds = stats::median(m[, 1]), peak_mb = if (can_reset_peak) max(m[, 2]) else NA,
      process_mb = if (can_reset_peak) max(m[, 3]) else NA)
  })
}

cat(sprintf("veskado %s, R %s, %d threads, %s; peak memory %s\n",
            utils::packageVersion("veskado"), getRversion(), threads,
            format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
            if (can_reset_peak) "above the level before each call" else "not measured"))

rows <- list()
add_row <- function(case, cells, route, figures) {
  rows[[length(rows) + 1]] <<- data.frame(case = case, cells = cells, route = route,
                                          seconds = unname(figures[["seconds"]]),
                                          peak_mb = unname(figures[["peak_mb"]]),
                                          process_mb = unname(figures[["process_mb"]]))
  cat(sprintf("%-24s %6d cells  %-18s %9.3f s  peak %8.1f MB above, %8.1f MB process\n",
              case, cells, route, figures[["seconds"]], figures[["peak_mb"]],
              figures[["process_mb"]]))
}

survey_gave_up <- FALSE
for (n_domains in c(10L, 50L, 200L, 400L)) {
  d <- make_table(20000, 20, 200000, n_domains)
  case <- "20,000 x 20, 200k rows"
  cells <- 20L * n_domains
  heavy <- n_domains >= 200L
  routes <- list(within = function() vesk(d, "within"),
                 full = function() suppressWarnings(vesk(d, "full")),
                 `sparse crossprod` = function() sparse_route(d),
                 `balanced within` = function() vesk_balanced(d, "within"))
  if (!heavy) {
    routes$`balanced full` <- function() vesk_balanced(d, "full")
  }
  figures <- measure_in_turn(routes, if (heavy) 2L else 5L)
  for (route in names(routes)) {
    add_row(case, cells, route, figures[[route]])
  }
  if (has_survey && !survey_gave_up) {
    d <- survey_setup(d)
    figures <- measure_once(function() survey_route(d))
    add_row(case, cells, "survey::svyby", figures)
    survey_gave_up <- figures[["seconds"]] > 60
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
  if (has_survey && !is.null(d$survey_design)) {
    by_survey <- survey::SE(survey_route(d))
    ours <- matrix(se, nrow = n_domains)
    cat(sprintf("  largest relative difference of the SEs, within / survey: %.1e\n",
                max(abs(ours / as.matrix(by_survey) - 1), na.rm = TRUE)))
  }
  rm(d, within, sparse)
}

big <- make_table(100000, 20, 1000000, 500)
figures <- measure_in_turn(list(within = function() vesk(big, "within"),
                                `balanced within` = function() vesk_balanced(big, "within")),
                           2L)
for (route in names(figures)) {
  add_row("100,000 x 20, 1M rows", 10000L, route, figures[[route]])
}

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
