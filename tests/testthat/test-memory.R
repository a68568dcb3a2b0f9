# Memory a request cannot have is refused with a message that names it. The requests are made
# in a child R process with a limited address space: a store that took its memory tract by tract
# instead of asking for all of it first would fail there instead of taking what the machine has.

# The value of fun(...) computed in a child R process whose address space may grow by `room_mb`
# beyond what it takes once the package is loaded. Skips where no such limit can be set.
in_limited_child <- function(room_mb, fun, ...) {
  skip_if_not(file.exists("/proc/self/status"), "no address space size to read")
  skip_if(!nzchar(Sys.which("prlimit")), "prlimit is not available")
  files <- tempfile(c("input", "child", "output"), fileext = c(".rds", ".R", ".rds"))
  on.exit(unlink(files))
  environment(fun) <- globalenv()
  saveRDS(list(fun = fun, args = list(...), room_mb = room_mb), files[1])
  writeLines(con = files[2], c(
    "paths <- commandArgs(TRUE)",
    "input <- readRDS(paths[1])",
    "library(veskado)",
    "size <- grep('^VmSize:', readLines('/proc/self/status'), value = TRUE)",
    "limit <- (as.numeric(gsub('[^0-9]', '', size)) + input$room_mb * 1024) * 1024",
    "limited <- system2('prlimit', c(paste0('--pid=', Sys.getpid()), sprintf('--as=%.0f', limit)))",
    "if (limited == 0) saveRDS(do.call(input$fun, input$args), paths[2])"
  ))
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(files[2:1]), shQuote(files[3])),
          env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep))))
  skip_if_not(file.exists(files[3]), "the child's address space could not be limited")
  readRDS(files[3])
}

test_that("a request beyond any machine's memory is refused by name, as std::bad_alloc", {
  d <- small_design()
  got <- in_limited_child(2048, function(d) {
    outcome <- function(routine, ...) {
      e <- tryCatch(.Call(routine, ...), error = function(e) e)
      c(class(e)[1], conditionMessage(e))
    }
    unbalanced <- veskado:::`_veskado_VeskEstimate`
    balanced <- veskado:::`_veskado_VeskBalancedEstimate`
    obs <- data.frame(tract = 1L, category = 1L, a = 1, b = 1)
    # 4.5 million tracts x 4.5 million categories: 162 TB of values; with two tracts, the
    # covariance matrix of those categories takes 162 TB.
    many <- 4500000L
    categories <- cbind(seq_len(many), 1L)
    list(
      outcome(unbalanced, cbind(1L, many), categories, cbind(seq_len(many), 1L), obs, 1, 1),
      outcome(unbalanced, cbind(1L, 2L), categories, cbind(1:2, 1L), obs, 1, 1),
      outcome(balanced, cbind(1L, 2L, 2L), categories, cbind(1:2, 1L), obs, 1, 1,
              matrix(c(0, 1), 1)),
      .Call(unbalanced, d$psu, d$translation, d$tracts, d$observations, 1, 1)
    )
  }, d)
  expect_identical(got[[1]], c("std::bad_alloc", paste(
    "(TractStore::TractStore) not enough memory for 4500000 tracts x 4500000 categories",
    "(162 TB)")))
  expect_identical(got[[2]], c("std::bad_alloc", paste(
    "(TractStore::Variance) not enough memory for the covariance matrix of 4500000 categories",
    "(162 TB)")))
  expect_identical(got[[3]], c("std::bad_alloc", paste(
    "(TractStore::VarianceBalanced) not enough memory for the covariance matrix of 4500000",
    "categories (162 TB)")))
  # The next request is answered as ever.
  expect_identical(got[[4]], unbalanced(d$psu, d$translation, d$tracts, d$observations, 1, 1))
})
