# Inputs that real inventory tables bring: ids that only look alike, row names that only look
# like ids, tables in other layouts, and arguments that cannot be used. Each is either read
# exactly or refused with an input error whose message is short.

# Six plots in PSU 1 (all) and PSU 2 (the last three); keys 250 characters long, so that a
# message listing them would be long.
long_key <- function(i) paste0(strrep("k", 248), i)
hostile <- list(
  psu = data.frame(id = 1:2, size = c(6L, 3L), k = 2L),
  translation = data.frame(key = long_key(1:3), psu = c(1L, 1L, 2L)),
  tracts = data.frame(plot = 101:106, psu = c(1L, 1L, 1L, 2L, 2L, 2L),
                      stand = c("old", "young", "old", "young", "old", "old")),
  observations = data.frame(plot = c(101L, 102L, 103L, 104L, 105L, 106L, 104L, 999L),
                            key = long_key(c(1, 1, 2, 3, 3, 1, 2, 1)),
                            first = c(2, 4, 1, 3, 5, 7, 1, 9), second = 1,
                            owner = c("a", "b", "a", "b", "b", "a", "a", NA)),
  points = data.frame(x = c(0, 1, 2, 0, 1, 2), y = c(0, 0, 0, 1, 1, 1))
)

hostile_fit <- function(...) {
  args <- list(psu = hostile$psu, translation = hostile$translation, tracts = hostile$tracts,
               observations = hostile$observations[1:7, ], expansion_factor = 60)
  args[...names()] <- list(...)
  do.call(vesk_estimate, args)
}

test_that("hostile arguments are refused with short input errors, and nothing else leaks", {
  fit <- hostile_fit(domain = "owner")
  ratio <- vesk_ratio(fit, long_key(1), long_key(2))
  balanced <- function(coordinates, ...) {
    vesk_balanced_estimate(hostile$psu, hostile$translation, hostile$tracts,
                           hostile$observations[1:7, ], 60, coordinates = coordinates, ...)
  }
  obs <- hostile$observations[1:7, ]
  # Each case: the call and a pattern of its message.
  cases <- list(
    list(quote(vesk_ratio(1:3, "a", "b")), "^`object` must be an estimate"),
    list(quote(vesk_ratio(fit, "nope", long_key(2))), "^`numerator` names a key"),
    list(quote(vesk_ratio(fit, NA, long_key(2))), "^`numerator` holds NA"),
    list(quote(vesk_ratio(fit, character(0), long_key(2))), "at least one category key"),
    list(quote(vesk_ratio(fit, list(x = character(0)), long_key(2))), "at least one"),
    list(quote(vesk_ratio(fit, list(mean), long_key(2))), "must hold category keys"),
    list(quote(vesk_ratio(fit, list(long_key(c(1, 1))), long_key(2))), "is given twice"),
    list(quote(vesk_ratio(fit, long_key(1), list(long_key(c(2, 3, 2))))), "is given twice"),
    list(quote(vesk_ratio(fit, long_key(1:3), long_key(1:2))), "one per numerator"),
    list(quote(vesk_ratio(fit, long_key(1), long_key(2), by = "nope")), "^`by` must name"),
    list(quote(vesk_ratio(fit, long_key(1), long_key(2), by = 1)), "^`by` must name"),
    list(quote(vesk_ratio(fit, long_key(1), long_key(2), denominator_by = "x")),
         "^`denominator_by`"),
    list(quote(vesk_table(list())), "^`x` must be an estimate"),
    list(quote(vesk_table(fit, rows = "nope")), "^`rows` and `columns` must name"),
    list(quote(vesk_table(fit, value = "mean")), "^`value` must be one of"),
    list(quote(vesk_table(fit, key = "nope")), "^`key` must select keys"),
    list(quote(vesk_table(fit, key = NA)), "^`key` must select keys"),
    list(quote(vesk_table(fit, value = "lower", level = 2)), "^`level` must be"),
    list(quote(vesk_table(ratio, value = "upper", df = -1)), "^`df` must be"),
    list(quote(confint(fit, parm = "nope")), "^`parm` must select categories"),
    list(quote(confint(fit, parm = list(1))), "^`parm` must select categories"),
    list(quote(confint(ratio, level = 1)), "^`level` must be"),
    list(quote(as.data.frame(fit, df = "ten")), "^`df` must be"),
    list(quote(as.data.frame(ratio, level = 95)), "^`level` must be"),
    list(quote(summary(fit, level = NA)), "^`level` must be"),
    list(quote(summary(ratio, df = 0)), "^`df` must be"),
    list(quote(summary(fit, levle = 0.9)), "^unused argument: levle"),
    list(quote(print(ratio, n = 0)), "^`n` must be"),
    list(quote(plot(fit, scale = "log")), "^`scale` must be"),
    list(quote(vesk_combine(list())), "needs the estimates of one or more units"),
    list(quote(vesk_combine(fit, fit)), "^unit \"fit\" is given twice"),
    list(quote(vesk_combine(a = fit, b = fit)), "^unit \"b\" is the same estimate as unit \"a\""),
    list(quote(vesk_combine(list(fit, fit))), "^unit \"unit 2\" is the same estimate"),
    list(quote(vesk_combine(fit, 1)), "is not an estimate"),
    list(quote(balanced(data.frame(plot = 101:106))), "^`coordinates` has no dimension"),
    # Row numbers of another table, or tract ids out of order: no way to tell.
    list(quote(balanced(`rownames<-`(hostile$points, c(102:106, 101)))),
         "may be tract ids or the row numbers of another table.*`coordinates_id`"),
    list(quote(hostile_fit(domain = ~ I(first > 1))), "the formula term \"I\\(first > 1\\)\""),
    list(quote(hostile_fit(domain = ~ owner - stand)), "the formula term \"owner - stand\""),
    list(quote(hostile_fit(domain = ~ .)), "the formula term \".\""),
    list(quote(hostile_fit(domain = addNA(factor(obs$owner[c(1:6, 8)])))),
         "^`domain`: NA in row 7$"),
    # A table read by position whose first column is not the ids.
    list(quote(hostile_fit(tracts = cbind(elev_m = c(291, 291, 300, 310, 320, 330),
                                          hostile$tracts))),
         paste0("^`tracts` column 1 \"elev_m\" \\(tract ids\\): tract id 291 is repeated in ",
                "rows 1 and 2; column 2 \\(\"plot\"\\) of `tracts` holds distinct values ",
                "that match `observations` column 1 \"plot\" \\(tract ids\\)$")),
    list(quote(hostile_fit(psu = data.frame(name = c("all", "sub"), hostile$psu[c(2, 1)]))),
         paste0("^`translation` column 2 \"psu\" \\(PSU ids\\): not in `psu` .*; column 3 ",
                "\\(\"id\"\\) of `psu` holds distinct values that match `translation` column 2"))
  )
  for (case in cases) {
    label <- deparse1(case[[1]])
    err <- tryCatch({
      eval(case[[1]])
      NULL
    }, error = identity)
    if (is.null(err)) {
      fail(paste("accepted:", label))
      next
    }
    expect_s3_class(err, "vesk_input_error")
    expect_match(conditionMessage(err), case[[2]], label = label)
    expect_lte(nchar(conditionMessage(err)), 1000)
  }
})

test_that("ids of every type are read exactly, with no warning from their conversion", {
  base <- function(tracts, observations, translation = data.frame(k = "a", p = 1L)) {
    fit <- vesk_estimate(data.frame(p = 1L, s = 3L), translation, tracts, observations, 10)
    c(coef(fit), ignored = nrow(fit$ignored))
  }
  ids <- c(3e9, 1, 2)
  numeric_ids <- base(data.frame(id = ids, p = 1L), data.frame(t = ids, k = "a", f = 1:3, s = 1))
  expect_identical(numeric_ids, c(a = 20, ignored = 0))
  cases <- list(
    "factor of large numbers in observations" = list(
      data.frame(id = ids, p = 1L), data.frame(t = factor(ids), k = "a", f = 1:3, s = 1)),
    "factor of large numbers in tracts" = list(
      data.frame(id = factor(ids), p = 1L), data.frame(t = ids, k = "a", f = 1:3, s = 1)),
    "factors on both sides" = list(
      data.frame(id = factor(ids), p = 1L),
      data.frame(t = factor(ids), k = "a", f = 1:3, s = 1))
  )
  if (requireNamespace("bit64", quietly = TRUE)) {
    huge <- bit64::as.integer64(c("9007199254740993", "1", "2"))
    cases[["64-bit integers beyond 2^53"]] <- list(
      data.frame(id = huge, p = 1L), data.frame(t = huge, k = "a", f = 1:3, s = 1))
    cases[["a factor of 64-bit integers beyond 2^53, against their text"]] <- list(
      data.frame(id = c("9007199254740993", "1", "2"), p = 1L),
      data.frame(t = factor(huge), k = "a", f = 1:3, s = 1))
  }
  for (name in names(cases)) {
    expect_no_warning(result <- do.call(base, cases[[name]]))
    expect_identical(result, numeric_ids, label = name)
  }
  # Category keys: a factor of a large number is the number.
  expect_identical(
    base(data.frame(id = ids, p = 1L), data.frame(t = ids, k = factor(5e9), f = 1:3, s = 1),
         data.frame(k = 5e9, p = 1L)),
    c("5000000000" = 20, ignored = 0))
})

test_that("tables read by column name give the bits of the positional layout", {
  positional <- hostile_fit()
  h <- hostile
  named <- hostile_fit(
    psu = h$psu[c(3, 2, 1)],
    translation = data.frame(stratum = h$translation$psu, species = h$translation$key),
    tracts = h$tracts[c(3, 2, 1)],
    observations = h$observations[1:7, c(5, 4, 3, 2, 1)],
    columns = list(psu = c(size = "size", id = "id"),
                   translation = c(key = "species", psu = "stratum"),
                   tracts = c(id = "plot", psu = "psu"),
                   observations = c(tract = "plot", category = "key", first = "first",
                                    second = "second"))
  )
  fields <- c("cat_estimates", "cat_covmat", "positive_tracts_per_cat", "columns")
  expect_identical(unclass(named)[fields], unclass(positional)[fields])
  expect_identical(named$table_columns$translation, c(key = "species", psu = "stratum"))
  expect_identical(attr(named$table_columns, "named"), c("psu", "translation", "tracts"))
  expect_true("Columns of `translation`: key = species, psu = stratum" %in%
                capture.output(print(named)))
  expect_error(hostile_fit(columns = list(plots = c(id = "plot", psu = "psu"))),
               "must name its elements after the tables", class = "vesk_input_error")
  expect_error(hostile_fit(columns = list(tracts = c(id = "plot", psu = "stratum"))),
               "`columns$tracts`: `tracts` has no column \"stratum\"", fixed = TRUE,
               class = "vesk_input_error")
})

test_that("domains from the tracts table join by tract id; ignored rows need no domain", {
  # Row 8 is on plot 999, which does not exist, so it has no stand and its owner is NA:
  # it is ignored, as it would be without domains.
  fit <- collect_warnings(hostile_fit(observations = hostile$observations,
                                      domain = ~ stand:owner))
  expect_identical(names(fit$value$domains), c("stand", "owner"))
  expect_identical(fit$value$ignored$row, 8L)
  expect_identical(fit$value$ignored$domain, NA_character_)
  # `*` and `+` cross the same variables as `:`; the stand is the tract's.
  crossed <- lapply(list(~ stand * owner, c("stand", "owner")), function(domain) {
    suppressWarnings(hostile_fit(observations = hostile$observations, domain = domain))
  })
  for (other in crossed) expect_identical(coef(other), coef(fit$value))
  by_hand <- suppressWarnings(hostile_fit(
    observations = hostile$observations,
    domain = list(stand = hostile$tracts$stand[match(hostile$observations$plot, 101:106)],
                  owner = hostile$observations$owner)
  ))
  expect_identical(coef(by_hand), coef(fit$value))
  # A used row whose tract has no value is refused, naming the tract.
  tracts <- transform(hostile$tracts, stand = replace(stand, 2, NA))
  expect_error(hostile_fit(tracts = tracts, domain = "stand"),
               "^`domain` \\(column \"stand\" of `tracts`\\): NA in row 2 \\(102\\)$",
               class = "vesk_input_error")
  # A used row without a domain still is refused.
  obs <- transform(hostile$observations[1:7, ], owner = replace(owner, 3, NA))
  expect_error(hostile_fit(observations = obs, domain = "owner"),
               "`domain` (column \"owner\" of `observations`): NA in row 3", fixed = TRUE,
               class = "vesk_input_error")
})
