# The small designs the tests share, and the call of a function with some arguments replaced.

# A small design: PSUs 1 (6 tracts), 2 (3 tracts) and 3 (1 tract); categories 10 and 11 in
# PSU 1, 12 in PSU 2 and 13 in PSU 3.
small_design <- function() {
  list(
    psu = matrix(c(1L, 2L, 3L, 6L, 3L, 1L, 4L, 2L, 2L), ncol = 3),
    translation = matrix(c(10L, 11L, 12L, 13L, 1L, 1L, 2L, 3L), ncol = 2),
    tracts = matrix(c(101:106, 1L, 1L, 1L, 2L, 2L, 3L), ncol = 2),
    observations = data.frame(
      tract = c(101L, 102L, 103L, 104L, 105L, 106L, 104L, 106L, 101L, 105L),
      category = c(10L, 10L, 11L, 12L, 12L, 13L, 10L, 11L, 11L, 12L),
      a = c(2, 4, 1, 3, 5, 7, 6, 1, 2, 1),
      b = c(1, 1, 2, 1, 1, 1, 0.5, 3, 1, 2)
    ),
    coordinates = matrix(c(0, 0, 1, 0, 0, 1, 1, 1, 2, 2, 5, 5), nrow = 2)
  )
}

# The inputs of the estimators (those of the balanced one, which reads every argument) on six
# tracts in PSUs of 6, 3 and 2 tracts; categories 10 and 11 in PSU 1, 12 in PSU 2 and 13 in
# PSU 3.
small_inventory <- function() {
  list(
    psu = cbind(1:3, c(6L, 3L, 2L), c(3L, 2L, 2L)),
    translation = cbind(10:13, c(1L, 1L, 2L, 3L)),
    tracts = cbind(101:106, c(1L, 1L, 1L, 2L, 3L, 3L)),
    observations = data.frame(
      tract = c(101L, 102L, 104L, 105L, 106L, 103L),
      category = c(10L, 11L, 12L, 13L, 13L, 10L),
      first = c(2, 4, 1, 3, 5, 7),
      second = c(1, 1, 2, 1, 1, 0.5),
      region = c("n", "s", "n", "s", "s", "n")
    ),
    expansion_factor = 60,
    divisor = 1,
    coordinates = rbind(c(0, 1, 2, 0, 1, 2), c(0, 0, 0, 1, 1, 1))
  )
}

# Calls `fun` with the list of arguments `args`, those named in `...` replaced by the values
# given (NULL included).
call_replacing <- function(fun, args, ...) {
  args[...names()] <- list(...)
  do.call(fun, args)
}
