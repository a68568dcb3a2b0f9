# The two exported estimators: what they hand to the compiled routines, what they return,
# the inputs they accept and the observation rows they leave out.

inv <- example_inventory
routine_names <- c("estimate", "variance", "cat_estimates", "cat_covmat", "nonnil_tracts",
                   "positive_tracts_per_cat")

# The routine's list as the estimator's result holds it, without the labels.
routine_part <- function(fit) {
  lapply(unclass(fit)[routine_names], unname)
}

test_that("both estimators give the routines' values to the bit and one warning", {
  # The routines skip rows 17 and 2001 of the inventory with a warning each; the estimators
  # leave the two rows out before the call and warn once.
  raw <- suppressWarnings(with(inv, unbalanced(psu, translation, tracts, observations,
                                               expansion_factor, divisor)))
  fit <- collect_warnings(with(inv, vesk_estimate(psu, translation, tracts, observations,
                                                  expansion_factor, divisor)))
  expect_identical(routine_part(fit$value), raw)
  expect_identical(fit$warnings, "2 observation rows were ignored; see `fit$ignored`")

  raw <- suppressWarnings(with(inv, balanced(psu, translation, tracts, observations,
                                             expansion_factor, divisor, coordinates)))
  fit <- collect_warnings(with(inv, vesk_balanced_estimate(psu, translation, tracts,
                                                           observations, expansion_factor,
                                                           divisor, coordinates = coordinates)))
  expect_identical(routine_part(fit$value), raw)
  expect_identical(fit$warnings, "2 observation rows were ignored; see `fit$ignored`")
})

test_that("the result records its call, estimator, keys and tracts", {
  fit <- suppressWarnings(vesk_balanced_estimate(inv$psu, inv$translation, inv$tracts,
                                                 inv$observations, inv$expansion_factor,
                                                 inv$divisor,
                                                 coordinates = inv$coordinates))
  expect_s3_class(fit, "vesk_estimate")
  expect_identical(names(fit), c(routine_names, "keys", "domains", "n_tracts", "ignored",
                                 "columns", "table_columns", "method", "call", "covariance",
                                 "cat_df"))
  expect_identical(fit$columns, c(tract = "tract", category = "category", first = "count",
                                  second = "size"))
  expect_identical(fit$table_columns,
                   structure(list(psu = c(id = "psu", size = "size", neighbours = "neighbours"),
                                  translation = c(key = "category", psu = "psu"),
                                  tracts = c(id = "tract", psu = "psu")),
                             named = character(0)))
  expect_identical(fit$method, "balanced")
  expect_identical(fit$call[[1]], quote(vesk_balanced_estimate))
  expect_identical(fit$call$coordinates, quote(inv$coordinates))
  expect_identical(fit$keys, inv$translation[, "category"])
  expect_null(fit$domains)
  expect_identical(fit$n_tracts, 800L)
  labels <- as.character(inv$translation[, "category"])
  expect_identical(names(fit$cat_estimates), labels)
  expect_identical(dimnames(fit$cat_covmat), list(labels, labels))
  expect_identical(names(fit$positive_tracts_per_cat), labels)
  expect_identical(suppressWarnings(with(inv, vesk_estimate(psu, translation, tracts,
                                                            observations,
                                                            expansion_factor)))$method,
                   "unbalanced")
})

test_that("data frames, doubles, character and factor keys give the same estimate", {
  reference <- suppressWarnings(with(inv, vesk_balanced_estimate(
    psu, translation, tracts, observations, expansion_factor, divisor, coordinates = coordinates)))
  name <- function(key) paste0("k", key)
  obs <- inv$observations
  # Factor levels in reverse order, so that reading the codes would pick other keys.
  reversed <- function(x) factor(x, levels = rev(sort(unique(x))))
  variants <- list(
    character = list(
      psu = data.frame(id = name(inv$psu[, 1]), size = as.numeric(inv$psu[, 2]),
                       k = inv$psu[, 3]),
      translation = data.frame(key = name(inv$translation[, 1]),
                               psu = name(inv$translation[, 2])),
      tracts = data.frame(id = name(inv$tracts[, 1]), psu = name(inv$tracts[, 2])),
      observations = data.frame(tract = name(obs$tract), category = name(obs$category),
                                count = obs$count, size = obs$size),
      coordinates = as.data.frame(t(inv$coordinates)),
      keys = name(inv$translation[, 1])
    ),
    factor = list(
      psu = inv$psu + 0,
      translation = data.frame(key = reversed(inv$translation[, 1]),
                               psu = inv$translation[, 2] + 0),
      tracts = data.frame(id = inv$tracts[, 1] + 0, psu = reversed(inv$tracts[, 2])),
      observations = data.frame(tract = reversed(obs$tract),
                                category = reversed(obs$category),
                                count = as.integer(obs$count), size = obs$size),
      coordinates = inv$coordinates,
      # A factor of numbers is read by its numbers.
      keys = inv$translation[, 1]
    )
  )
  for (v in variants) {
    fit <- suppressWarnings(vesk_balanced_estimate(v$psu, v$translation, v$tracts,
                                                   v$observations, inv$expansion_factor,
                                                   inv$divisor, coordinates = v$coordinates))
    expect_identical(routine_part(fit), routine_part(reference))
    expect_identical(fit$keys, v$keys)
    expect_identical(names(coef(fit)), as.character(v$keys))
  }
})

test_that("ignored rows are listed with their rows, keys, reasons and PSUs", {
  # Without the first row, row names and positions differ by one.
  obs <- inv$observations[-1, ]
  # A zero multiplier makes the fill pass over a row before it looks at the tract.
  obs[5, c("tract", "count")] <- list(77L, 0)
  fit <- collect_warnings(vesk_estimate(inv$psu, inv$translation, inv$tracts, obs,
                                        inv$expansion_factor, inv$divisor))
  expect_identical(fit$warnings, "2 observation rows were ignored; see `fit$ignored`")
  expect_identical(fit$value$ignored, data.frame(
    row = c(16L, 2000L),
    row_name = c("17", "2001"),
    tract = c(5L, 10229L),
    category = c(101L, 301L),
    reason = c("tract not in `tracts`", "tract not in the category's PSU"),
    category_psu = c(10L, 30L),
    tract_psu = c(NA, 10L)
  ))

  one <- collect_warnings(vesk_estimate(inv$psu, inv$translation, inv$tracts,
                                        inv$observations[-17, ], inv$expansion_factor,
                                        inv$divisor))
  expect_identical(one$warnings, "1 observation row was ignored; see `fit$ignored`")
  none <- collect_warnings(vesk_estimate(inv$psu, inv$translation, inv$tracts,
                                         inv$observations[-c(17, 2001), ],
                                         inv$expansion_factor, inv$divisor))
  expect_identical(none$warnings, character(0))
  expect_identical(nrow(none$value$ignored), 0L)
  expect_identical(routine_part(none$value), routine_part(one$value))
})

test_that("a table without usable rows still gives the full result", {
  fit <- vesk_estimate(inv$psu, inv$translation, inv$tracts, inv$observations[0, ],
                       inv$expansion_factor)
  expect_identical(unname(fit$cat_estimates), rep(0, 12))
  expect_identical(fit$nonnil_tracts, 0L)
})
