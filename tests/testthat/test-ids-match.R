# The compiled matcher of text ids gives exactly match()'s positions, or leaves the answer to
# match() when the strings' equality depends on their encodings.

compiled_match <- function(x, table, threads = 2L) {
  .Call(veskado:::`_veskado_MatchText`, x, table, threads)
}

test_that("the compiled matcher gives match()'s positions, or leaves them to match()", {
  utf8 <- enc2utf8("caf\u00e9")
  latin1 <- iconv(utf8, "UTF-8", "latin1")
  # The same bytes as `utf8`, marked with no encoding: equal to it in a UTF-8 locale only.
  native <- rawToChar(charToRaw(utf8))
  bytes <- utf8
  Encoding(bytes) <- "bytes"
  stopifnot(Encoding(latin1) == "latin1", Encoding(native) == "unknown")
  # `compiled`: whether the compiled matcher answers, or leaves the answer to match().
  cases <- list(
    list(x = c("b", "a", "c", "a", "zz"), table = c("a", "b", "a", "c"), compiled = TRUE),
    list(x = c(NA, "NA", "a", NA), table = c("NA", "a", NA, NA), compiled = TRUE),
    list(x = c(NA, "NA"), table = c("a", "b"), compiled = TRUE),
    list(x = c("", "a", ""), table = c("a", "", ""), compiled = TRUE),
    list(x = character(), table = c("a", "b"), compiled = TRUE),
    list(x = c("a", NA), table = character(), compiled = TRUE),
    list(x = c(utf8, "cafe", NA), table = c("cafe", utf8), compiled = TRUE),
    # Equal text in another encoding: match() translates, the compiled matcher does not try.
    list(x = c(latin1, "cafe"), table = c("cafe", utf8), compiled = FALSE),
    list(x = c("cafe", utf8), table = c(latin1, "cafe"), compiled = FALSE),
    list(x = c(native, "a"), table = c(utf8, "a"), compiled = FALSE),
    list(x = c(bytes, "a"), table = c(utf8, bytes), compiled = FALSE),
    list(x = c("a", "b"), table = c("b", bytes), compiled = FALSE),
    # Classed vectors, and deferred ALTREP strings that R would have to make first.
    list(x = I(c("a", "b")), table = c("b", "a"), compiled = FALSE),
    list(x = c("1", "2", "12"), table = as.character(1:20), compiled = FALSE)
  )
  for (case in cases) {
    # Before match(), which makes the deferred strings.
    answer <- compiled_match(case$x, case$table)
    expected <- match(case$x, case$table)
    expect_identical(veskado:::match_text(case$x, case$table), expected)
    if (case$compiled) {
      expect_identical(answer, expected)
    } else {
      expect_null(answer)
    }
  }
})

test_that("long columns with many ids absent from the table match as match() does", {
  set.seed(11)
  table <- c(paste0("t", 1:20000), NA, paste0("t", 1:50))
  # Over three million ids, hundreds of thousands of them distinct and absent from the table,
  # in an order that meets new ones throughout.
  x <- sample(c(paste0("t", 1:20000), paste0("u", 1:400000), NA), 3.2e6, replace = TRUE)
  expected <- match(x, table)
  for (threads in c(1L, 3L)) {
    expect_identical(compiled_match(x, table, threads), expected)
  }
  # A string that the matcher leaves to match() near the end of the column.
  x[3.1e6] <- iconv(enc2utf8("t\u00e9"), "UTF-8", "latin1")
  expect_null(compiled_match(x, table, 3L))
  expect_identical(veskado:::match_text(x, table), match(x, table))
})

test_that("text ids give the estimate, the domains and the ignored rows of integer ids", {
  d <- small_design()
  # Row 3 names a tract that does not exist, and so has no stand.
  d$observations$tract[3] <- 999L
  text <- function(ids) paste0("k", ids)
  stands <- c("old", "old", "young", "old", "young", "old")
  integer_tracts <- data.frame(id = d$tracts[, 1], psu = d$tracts[, 2], stand = stands)
  text_tracts <- transform(integer_tracts, id = text(id))
  text_translation <- data.frame(key = text(d$translation[, 1]), psu = d$translation[, 2])
  observations <- d$observations
  observations[1:2] <- lapply(observations[1:2], text)
  for (domain in list(NULL, "stand")) {
    fits <- suppressWarnings(list(
      integer = vesk_estimate(d$psu, d$translation, integer_tracts, d$observations, 100,
                              domain = domain),
      text = vesk_estimate(d$psu, text_translation, text_tracts, observations, 100,
                           domain = domain)
    ))
    expect_identical(unname(coef(fits$text)), unname(coef(fits$integer)))
    expect_identical(unname(vcov(fits$text)), unname(vcov(fits$integer)))
    expect_identical(names(coef(fits$text)), paste0("k", names(coef(fits$integer))))
    expect_identical(fits$text$domains, fits$integer$domains)
    expect_identical(fits$text$ignored$row, 3L)
    kept <- setdiff(names(fits$integer$ignored), c("tract", "category"))
    expect_identical(fits$text$ignored[kept], fits$integer$ignored[kept])
  }
  # A tract without a stand, with rows that are used, is refused by its text id.
  text_tracts$stand[4] <- NA
  expect_error(vesk_estimate(d$psu, text_translation, text_tracts, observations, 100,
                             domain = "stand"),
               "NA in row 4 (\"k104\")", fixed = TRUE, class = "vesk_input_error")
})

test_that("the matcher's threads are read without a trace: the routine reports on them", {
  skip_if(veskado:::logical_cpus() >= 1000L, "no thread setting above this machine's CPUs")
  # Enough rows for the matcher to read the thread setting; category "c2" is not in the
  # translation, which the request refuses after matching the tracts.
  n <- 70000L
  psu <- data.frame(id = "all", size = 10L)
  translation <- data.frame(key = "c1", psu = "all")
  tracts <- data.frame(id = paste0("t", 1:10), psu = "all")
  observations <- data.frame(tract = rep(tracts$id, length.out = n), category = "c1", a = 1,
                             b = 1)
  unknown <- transform(observations, category = replace(category, n, "c2"))
  state <- veskado:::thread_state
  reported <- state$cap_reported
  old <- options(veskado.threads = "many")
  on.exit({
    options(old)
    state$cap_reported <- reported
  })
  # A refused setting does not stop the preparation: the refusal of the key comes first.
  expect_error(vesk_estimate(psu, translation, tracts, unknown, 1), "not in `translation`",
               class = "vesk_input_error")
  # A setting beyond the machine's CPUs is reported once, by the first request that reaches the
  # routine, however many requests were prepared before.
  options(veskado.threads = 1000L)
  state$cap_reported <- FALSE
  expect_no_message(expect_error(vesk_estimate(psu, translation, tracts, unknown, 1),
                                 class = "vesk_input_error"))
  expect_message(fit <- vesk_estimate(psu, translation, tracts, observations, 1),
                 class = "vesk_threads_capped")
  expect_identical(unname(coef(fit)), 7000)
  expect_no_message(vesk_estimate(psu, translation, tracts, observations, 1))
})
