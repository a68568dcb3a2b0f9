# R leaves a call of its API by a jump when a warning becomes an error or a handler's exit, or
# when it cannot allocate. A jump out of a request must release everything the request built:
# the memory of the process and of R stays as it was over repeated calls, and the next call
# gives the result it always gives.

resident_mb <- function() {
  line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

r_heap_mb <- function() sum(gc()[, 2])

test_that("a jump out of a request releases everything it built", {
  skip_if_not(file.exists("/proc/self/status"), "no resident size to read")
  d <- small_design()
  reference <- unbalanced(d$psu, d$translation, d$tracts, d$observations, 1, 1)
  # 20,000 tracts x 300 categories, a store of 48 MB, built before the observation table is
  # converted: tract id 3e9 does not fit an integer and draws a coercion warning.
  obs <- data.frame(tract = c(1, 3e9), category = 1L, a = 1, b = 1)
  store_first <- list(cbind(1L, 20000L), cbind(1:300, 1L), cbind(1:20000, 1L), obs, 1, 1)
  # Argument 1 becomes a new integer matrix of 8 MB before argument 5 (complex) draws a
  # coercion warning.
  arguments_first <- list(matrix(1, 1e6, 2), cbind(1:300, 1L), cbind(1:2, 1L), obs, 1i, 1)
  leave_by_handler <- function(args) {
    tryCatch(do.call(unbalanced, args), warning = function(w) "left")
  }
  leave_by_error <- function(args) {
    old <- options(warn = 2)
    on.exit(options(old))
    tryCatch(do.call(unbalanced, args), error = function(e) "left")
  }
  # R's vector memory is limited to what R has taken so far, the least limit R accepts. The
  # covariance matrix of the result is made larger than what is left of it, and R allocates it
  # while the request still holds its own copy.
  leave_for_memory <- function() {
    old <- mem.maxVSize()
    on.exit(mem.maxVSize(old))
    vcells <- gc()["Vcells", ]
    n <- as.integer(ceiling(sqrt(max(vcells[[4]] - vcells[[2]] + 8, 32) * 2^20 / 8)))
    mem.maxVSize(ceiling(vcells[[4]]) + 1)
    request <- list(cbind(1L, 2L), cbind(seq_len(n), 1L), cbind(1:2, 1L),
                    data.frame(tract = 1:2, category = 1:2, a = c(1, 2), b = 1), 1, 1)
    tryCatch(do.call(unbalanced, request), error = function(e) {
      if (grepl("vector memory", conditionMessage(e))) "left" else e
    })
  }
  cases <- list(
    function() leave_by_handler(store_first),
    function() leave_by_error(store_first),
    function() leave_by_error(arguments_first),
    leave_for_memory
  )
  for (leave in cases) {
    # The first call's memory may stay with the process for later calls to reuse.
    expect_identical(leave(), "left")
    resident <- resident_mb()
    heap <- r_heap_mb()
    for (i in 1:3) leave()
    # Each call that kept its store or covariance vector would add 48 or at least 32 MB, each
    # that kept its converted argument 8 MB of R's memory.
    expect_lt(resident_mb() - resident, 40)
    expect_lt(r_heap_mb() - heap, 4)
  }
  expect_identical(unbalanced(d$psu, d$translation, d$tracts, d$observations, 1, 1), reference)
})
