#' Number of threads of the estimates
#'
#' Reports or sets the number of threads that [vesk_estimate()] and
#' [vesk_balanced_estimate()] may use. The results are the same, to the last
#' bit, for any number of threads.
#'
#' The number is, in this order of precedence:
#' 1. the option `veskado.threads`, which `vesk_threads(n)` sets;
#' 2. the environment variable `VESKADO_NUM_THREADS`;
#' 3. by default, the number of cores the process may run on (its CPU
#'    affinity), at most the environment variable `OMP_THREAD_LIMIT` when that
#'    is set. In a child process forked by [parallel::mclapply()] the default
#'    is 1, since the children already share the cores.
#'
#' Each value must be a single positive whole number; any other value is
#' refused with an error.
#'
#' @param n A positive whole number to use from now on, or `NULL` to return to
#'   the environment variable or the default. Leave it out to only report the
#'   number.
#' @return The number of threads that the next estimate will use, invisibly
#'   when `n` is given.
#' @examples
#' vesk_threads()
#' old <- vesk_threads(1)
#' vesk_threads(NULL)
#' @export
vesk_threads <- function(n) {
  if (missing(n)) {
    return(threads_in_use())
  }
  if (!is.null(n)) {
    n <- thread_count(n, "`n`")
  }
  options(veskado.threads = n)
  invisible(threads_in_use())
}

threads_in_use <- function() {
  option <- getOption("veskado.threads")
  if (!is.null(option)) {
    return(thread_count(option, "The option `veskado.threads`"))
  }
  variable <- Sys.getenv("VESKADO_NUM_THREADS")
  if (nzchar(variable)) {
    return(thread_count_text(variable, "VESKADO_NUM_THREADS"))
  }
  default_threads()
}

default_threads <- function() {
  if (forked_child()) {
    return(1L)
  }
  cores <- length(parallel::mcaffinity())
  if (cores == 0L) {
    # No affinity on this platform.
    cores <- parallel::detectCores()
    if (is.na(cores) || cores < 1L) cores <- 1L
  }
  limit <- Sys.getenv("OMP_THREAD_LIMIT")
  if (nzchar(limit)) {
    cores <- min(cores, thread_count_text(limit, "OMP_THREAD_LIMIT"))
  }
  as.integer(cores)
}

# Whether this process is a child forked by parallel's mcfork(), as mclapply() makes them. Only
# a process with parallel loaded can have forked one.
forked_child <- function() {
  if (!isNamespaceLoaded("parallel")) {
    return(FALSE)
  }
  is_child <- get0("isChild", envir = asNamespace("parallel"), mode = "function",
                   inherits = FALSE)
  !is.null(is_child) && isTRUE(is_child())
}

thread_count <- function(x, what) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 1 || x != trunc(x) ||
      x > .Machine$integer.max) {
    stop(what, " must be a single positive whole number, not ",
         paste(deparse(x), collapse = " "), ".", call. = FALSE)
  }
  as.integer(x)
}

thread_count_text <- function(text, variable) {
  value <- trimws(text)
  if (!grepl("^[0-9]+$", value) || as.numeric(value) < 1 ||
      as.numeric(value) > .Machine$integer.max) {
    stop("The environment variable ", variable, " must be a positive whole number, not \"",
         text, "\".", call. = FALSE)
  }
  as.integer(value)
}
