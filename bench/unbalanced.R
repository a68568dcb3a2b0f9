# Times the unbalanced routine against the same covariance from the survey package, against
# R's crossprod on the centred value matrix under the machine's BLAS and, in a child process
# with OpenBLAS preloaded, under OpenBLAS; times vesk_estimate(), what users call, beside the
# routine; and measures the routine's peak memory. Medians of at least 5 runs. Run from the
# repository root: Rscript bench/unbalanced.R
suppressPackageStartupMessages({
  library(veskado)
  library(survey)
  library(bench)
})
source("bench/unbalanced-data.R")

rscript <- file.path(R.home("bin"), "Rscript")

# The routine and the OpenBLAS baseline run on the same number of threads: 2, or fewer where
# the process may not run on 2 cores.
cores <- available_cores()
threads <- min(2L, cores)
vesk_threads(threads)
if (threads < 2L) {
  cat(sprintf("only %d core available: the routine and OpenBLAS run on %d thread, not 2\n",
              cores, threads))
}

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
  check = FALSE, min_iterations = 5, filter_gc = FALSE
)
print(timings[, c("expression", "min", "median", "mem_alloc")])
medians <- as.numeric(timings$median)
cat(sprintf("survey / veskado: %.1f x; crossprod / veskado: %.1f x\n",
            medians[2] / medians[1], medians[3] / medians[1]))

# What users call, beside the routine in one run: vesk_estimate() on the inventory's integer
# keys and on the same keys as text. Targets: at most 1.25 and 1.5 times the routine's median,
# allocating in R at most about the size of the observation table.
text <- text_keys(inv)
user_integer <- function() {
  vesk_estimate(inv$psu, inv$translation, inv$tracts, inv$observations, x)
}
user_text <- function() {
  vesk_estimate(text$psu, text$translation, text$tracts, text$observations, x)
}
stopifnot(identical(routine_values(user_integer()), routine()),
          identical(routine_values(user_text()), routine()))
user <- side_by_side(list(routine = routine, vesk_estimate = user_integer,
                          vesk_estimate_text_keys = user_text))
cat("\nWhat users call, side by side with the routine (15 runs each; ratios are medians of the",
    "ratios within each run):\n")
print_side_by_side(user)
table_size <- as.numeric(utils::object.size(inv$observations))
cat(sprintf(paste0("vesk_estimate / routine: %.2f (target at most 1.25); with text keys: %.2f ",
                   "(target at most 1.5)\n"),
            median_ratio(user, "vesk_estimate", "routine"),
            median_ratio(user, "vesk_estimate_text_keys", "routine")))
cat(sprintf(paste0("R memory allocated: %.1f MB with integer keys, %.1f MB with text keys; the ",
                   "observation table takes %.1f MB (%.1f MB as text)\n"),
            user$mem_alloc[2] / 1e6, user$mem_alloc[3] / 1e6, table_size / 1e6,
            as.numeric(utils::object.size(text$observations)) / 1e6))

# R's crossprod on the ready centred matrix under OpenBLAS, on the routine's number of threads.
# OpenBLAS runs in a child process that preloads it, so that its BLAS symbols take the place of
# the machine's default BLAS in that process only; the machine's BLAS setting is never touched.
# The child reads the centred matrix prepared here and times only the crossprod.
openblas <- suppressWarnings(tryCatch(
  system2("tools/fetch-openblas", stdout = TRUE, stderr = FALSE),
  error = function(e) character()
))
openblas <- openblas[nzchar(openblas)]
if (length(openblas) == 0L) {
  cat("crossprod under OpenBLAS: skipped, tools/fetch-openblas found no libopenblas0-pthread\n")
} else {
  centred_file <- tempfile(fileext = ".rds")
  saveRDS(sweep(inv$y, 2, colMeans(inv$y)), centred_file, compress = FALSE)
  child_script <- tempfile(fileext = ".R")
  writeLines(c(
    'suppressPackageStartupMessages(library(bench))',
    'args <- commandArgs(trailingOnly = TRUE)',
    # A preloaded library shows among the process's mapped files under its real path; when the
    # loader could not preload it, the process runs on the default BLAS and there is no baseline.
    'maps <- readLines("/proc/self/maps")',
    'mapped <- unique(sub("^(\\\\S+\\\\s+){5}", "", maps))',
    'if (!normalizePath(args[2], mustWork = FALSE) %in% mapped) {',
    '  cat("not in use: the library was not preloaded\\n"); quit(status = 0)',
    '}',
    'centred <- readRDS(args[1])',
    # Before timing, the process's threads are R's main thread and OpenBLAS's workers.
    'status <- readLines("/proc/self/status")',
    'threads <- sub("^Threads:\\\\s*", "", status[startsWith(status, "Threads:")])',
    'timings <- bench::mark(crossprod(centred), min_iterations = 5, filter_gc = FALSE)',
    'cat("runs", timings$n_itr, "\\n")',
    'cat("process_threads", threads, "\\n")',
    'cat("median", format(as.numeric(timings$median), digits = 17), "\\n")'
  ), child_script)
  child <- suppressWarnings(system2(
    rscript, shQuote(c(child_script, centred_file, openblas[1])), stdout = TRUE,
    env = c(paste0("LD_PRELOAD=", shQuote(openblas[1])),
            sprintf("OPENBLAS_NUM_THREADS=%d", threads))
  ))
  unlink(c(centred_file, child_script))
  field <- function(name) {
    line <- child[startsWith(child, paste0(name, " "))]
    if (length(line) == 1L) trimws(substring(line, nchar(name) + 2L)) else NA_character_
  }
  openblas_median <- as.numeric(field("median"))
  if (is.na(openblas_median)) {
    cat("crossprod under OpenBLAS: skipped,", paste(child, collapse = " "),
        sprintf("(%s)\n", openblas[1]))
  } else {
    cat(sprintf(paste0("crossprod of the centred matrix under OpenBLAS, %d thread(s), median of ",
                       "%s runs: %.1f ms (%s threads in that process)\n"),
                threads, field("runs"), openblas_median * 1e3, field("process_threads")))
    cat(sprintf("veskado / OpenBLAS crossprod: %.2f (target at most 1.5)\n",
                medians[1] / openblas_median))
  }
}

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
peak <- as.numeric(system2(rscript, peak_script, stdout = TRUE,
                           env = sprintf("VESKADO_NUM_THREADS=%d", threads)))
# The tract values, three n x n matrices and 32 MB of working space.
limit <- n_tracts * n_categories * 8 + 3 * n_categories^2 * 8 + 32e6
cat(sprintf("peak memory of the call: %.1f MB (limit %.1f MB)\n", peak / 1e6, limit / 1e6))
