# Makes the function that calls it leave R's random-number state as it found it, on any exit:
# the same `.Random.seed`, and none where there was none. The estimates draw no random numbers,
# but the routines enter Rcpp's random-number scope (CallRoutine() in src/r/wrappers.cpp), which
# creates a seed where none exists; a seed that appears or changes during a call is what parallel
# back ends such as future report as a misuse of random numbers.
keep_random_state <- function(frame = parent.frame()) {
  env <- globalenv()
  had_seed <- exists(".Random.seed", envir = env, inherits = FALSE)
  seed <- if (had_seed) get(".Random.seed", envir = env, inherits = FALSE)
  restore <- function() {
    if (had_seed) {
      assign(".Random.seed", seed, envir = env)
    } else if (exists(".Random.seed", envir = env, inherits = FALSE)) {
      rm(".Random.seed", envir = env)
    }
  }
  do.call(on.exit, list(as.call(list(restore)), add = TRUE), envir = frame)
}
