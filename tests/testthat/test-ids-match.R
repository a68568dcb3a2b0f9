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

test_that("text ids give the estimate and the ignored rows of the same ids as integers", {
  d <- small_design()
  # Row 3 names a tract that does not exist.
  d$observations$tract[3] <- 999L
  text <- function(ids) paste0("k", ids)
  as_text <- function(m) data.frame(key = text(m[, 1]), psu = m[, 2])
  observations <- d$observations
  observations[1:2] <- lapply(observations[1:2], text)
  fits <- suppressWarnings(list(
    integer = vesk_estimate(d$psu, d$translation, d$tracts, d$observations, 100),
    text = vesk_estimate(d$psu, as_text(d$translation), as_text(d$tracts), observations, 100)
  ))
  expect_identical(unname(coef(fits$text)), unname(coef(fits$integer)))
  expect_identical(unname(vcov(fits$text)), unname(vcov(fits$integer)))
  expect_identical(names(coef(fits$text)), text(names(coef(fits$integer))))
  expect_identical(fits$text$ignored$row, 3L)
  expect_identical(fits$text$ignored[c("row", "reason", "category_psu", "tract_psu")],
                   fits$integer$ignored[c("row", "reason", "category_psu", "tract_psu")])
})
