# Times the unbalanced routine against the same covariance from the survey package and against
# R's crossprod on the centred value matrix, and measures the routine's peak memory.
# Run from the repository root: Rscript bench/unbalanced.R
suppressPackageStartupMessages({
  library(veskado)
  library(survey)
  library(bench)
})
source("bench/unbalanced-data.R")

inv <- make_inventory()
n_tracts <- nrow(inv$y)
n_categories <- ncol(inv$y)
x <- inv$expansion_factor

routine <- function() {
  .Call(veskado:::`_veskado_VeskEstimate`, inv$psu, inv$translation, inv$tracts,
        inv$observations, x, 1)
}

frame <- as.data.frame(inv$y)
frame$w <- x / n_tracts
design <- svydesign(ids = ~1, weights = ~w, data = frame)
totals <- stats::as.formula(paste("~", paste(names(frame)[seq_len(n_categories)],
                                             collapse = " + ")))
via_survey <- function() vcov(svytotal(totals, design))

via_crossprod <- function() {
  centred <- sweep(inv$y, 2, colMeans(inv$y))
  (x / n_tracts)^2 * n_tracts / (n_tracts - 1) * crossprod(centred)
}

ours <- routine()$cat_covmat
theirs <- unname(as.matrix(via_survey()))
relative <- max(abs(ours - theirs)) / max(abs(theirs))
cat(sprintf("max relative difference to survey: %.3g\n", relative))
stopifnot(relative < 1e-9)

timings <- bench::mark(
  veskado = routine(),
  survey = via_survey(),
  crossprod = via_crossprod(),
  check = FALSE, min_iterations = 3, max_iterations = 5, filter_gc = FALSE
)
print(timings[, c("expression", "min", "median", "mem_alloc")])
medians <- as.numeric(timings$median)
cat(sprintf("survey / veskado: %.1f x; crossprod / veskado: %.1f x\n",
            medians[2] / medians[1], medians[3] / medians[1]))

# Peak resident memory of one call above the process's level before it, in a fresh process.
peak_script <- tempfile(fileext = ".R")
writeLines(c(
  'suppressPackageStartupMessages(library(veskado))',
  'source("bench/unbalanced-data.R")',
  'inv <- make_inventory(); inv$y <- NULL; invisible(gc())',
  'status <- function(key) { s <- readLines("/proc/self/status");',
  '  as.numeric(gsub("[^0-9]", "", s[startsWith(s, key)])) * 1024 }',
  'before <- status("VmRSS:")',
  'r <- .Call(veskado:::`_veskado_VeskEstimate`, inv$psu, inv$translation, inv$tracts,',
  '           inv$observations, inv$expansion_factor, 1)',
  'cat(status("VmHWM:") - before, "\n")'), peak_script)
peak <- as.numeric(system2(file.path(R.home("bin"), "Rscript"), peak_script, stdout = TRUE))
limit <- 2 * n_tracts * n_categories * 8
cat(sprintf("peak memory of the call: %.1f MB (limit %.1f MB)\n", peak / 1e6, limit / 1e6))
