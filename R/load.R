.onLoad <- function(libname, pkgname) {
  # The routines ask vesk_threads() for their thread count from inside Rcpp's random-number
  # scope (CallRoutine() in src/r/wrappers.cpp). A namespace loaded there may draw random
  # numbers and put R's seed back, as parallel's does, but the scope's exit then writes the
  # advanced state over it, so the user's stream would lose draws. So everything the count needs
  # is loaded here: parallel through the imports, and parallelly when it is installed.
  requireNamespace("parallelly", quietly = TRUE)
  invisible()
}
