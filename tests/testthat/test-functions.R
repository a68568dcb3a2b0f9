# The two exported estimators: what they add to the compiled routines' results, and
# how the routines' errors and warnings reach their callers.

inventory_warnings <- c(
  "Tract of plot 17 (5) does not exist; plot is ignored",
  "Category of plot 2001 does not match PSU of tract 10229; plot is ignored"
)

test_that("vesk_estimate adds the class and leaves the routine's list as it is", {
  inv <- example_inventory
  fit <- collect_warnings(vesk_estimate(inv$psu, inv$translation, inv$tracts,
                                        inv$observations, inv$expansion_factor,
                                        inv$divisor))
  raw <- collect_warnings(.Call("_veskado_VeskEstimate", inv$psu, inv$translation,
                                inv$tracts, inv$observations, inv$expansion_factor,
                                inv$divisor, PACKAGE = "veskado"))
  expect_identical(class(fit$value), "vesk_estimate")
  expect_identical(unclass(fit$value), raw$value)
  expect_identical(names(fit$value), c("estimate", "variance", "cat_estimates",
                                       "cat_covmat", "nonnil_tracts",
                                       "positive_tracts_per_cat"))
  # The warnings pass through unchanged, one per skipped row.
  expect_identical(fit$warnings, inventory_warnings)
  expect_identical(raw$warnings, inventory_warnings)
})

test_that("vesk_balanced_estimate adds the class and keeps the unbalanced estimates", {
  inv <- example_inventory
  fit <- collect_warnings(vesk_balanced_estimate(inv$psu, inv$translation, inv$tracts,
                                                 inv$observations, inv$expansion_factor,
                                                 inv$divisor, inv$coordinates))
  raw <- collect_warnings(.Call("_veskado_VeskBalancedEstimate", inv$psu,
                                inv$translation, inv$tracts, inv$observations,
                                inv$expansion_factor, inv$divisor, inv$coordinates,
                                PACKAGE = "veskado"))
  expect_identical(class(fit$value), "vesk_estimate")
  expect_identical(unclass(fit$value), raw$value)
  expect_identical(fit$warnings, inventory_warnings)

  unbalanced <- suppressWarnings(with(inv, vesk_estimate(psu, translation, tracts,
                                                         observations, expansion_factor,
                                                         divisor)))
  shared <- c("estimate", "cat_estimates", "nonnil_tracts", "positive_tracts_per_cat")
  expect_identical(unclass(fit$value)[shared], unclass(unbalanced)[shared])
  # The example's spatial structure makes local means fit better than the PSU means.
  expect_lt(fit$value$variance, unbalanced$variance)
})

test_that("the example inventory's estimates follow its documented layout", {
  inv <- example_inventory
  fit <- suppressWarnings(with(inv, vesk_estimate(psu, translation, tracts,
                                                  observations, expansion_factor,
                                                  divisor)))
  # Drop the two rows that the estimators skip, then expand the category totals.
  obs <- inv$observations[-c(17, 2001), ]
  psu_size <- inv$psu[match(inv$translation[, "psu"], inv$psu[, "psu"]), "size"]
  totals <- tapply(obs$count * obs$size / inv$divisor,
                   factor(obs$category, levels = inv$translation[, "category"]), sum)
  expect_equal(fit$cat_estimates,
               unname(inv$expansion_factor / psu_size * as.vector(totals)))
  tracts_with_data <- unique(obs$tract)
  expect_identical(fit$nonnil_tracts, length(tracts_with_data))
  expect_identical(dim(inv$coordinates), c(2L, nrow(inv$tracts)))
})

# Fails the call of vesk_estimate with one argument replaced and returns the condition.
inventory_error <- function(...) {
  args <- modifyList(example_inventory[c("psu", "translation", "tracts", "observations",
                                         "expansion_factor", "divisor")],
                     list(...))
  tryCatch(vesk_estimate(args$psu, args$translation, args$tracts, args$observations,
                         args$expansion_factor, divisor = args$divisor),
           error = identity)
}

test_that("errors reach the caller with their class and message", {
  inv <- example_inventory
  cases <- list(
    list(args = list(psu = inv$psu[, 1, drop = FALSE]),
         class = "std::range_error", message = "(CreatePsuKeyValueMap) ncol < 2"),
    list(args = list(psu = as.vector(inv$psu)),
         class = "Rcpp::not_a_matrix", message = "Not a matrix."),
    list(args = list(divisor = c(1, 2)),
         class = "Rcpp::not_compatible", message = "Expecting a single value: [extent=2]."),
    list(args = list(tracts = inv$tracts[-1, ]),
         class = "std::range_error",
         message = "(TractStore::TractStore) n_tracts != largest psu")
  )
  for (case in cases) {
    err <- do.call(inventory_error, case$args)
    expect_identical(class(err)[1], case$class)
    expect_identical(conditionMessage(err), case$message)
  }
})

test_that("errors carry the call of the user's function", {
  err <- inventory_error(psu = example_inventory$psu[, 1, drop = FALSE])
  expect_identical(err$call[[1]], quote(vesk_estimate))
  err <- inventory_error(expansion_factor = NULL)
  expect_identical(err$call[[1]], quote(vesk_estimate))
})

test_that("vesk_balanced_estimate reports a PSU matrix without neighbour counts", {
  inv <- example_inventory
  err <- tryCatch(vesk_balanced_estimate(inv$psu[, 1:2], inv$translation, inv$tracts,
                                         inv$observations, inv$expansion_factor,
                                         coordinates = inv$coordinates),
                  error = identity)
  expect_identical(class(err)[1], "std::range_error")
  expect_identical(conditionMessage(err), "(CreateNeighboursKeyValueMap) ncol < 3")
  expect_identical(err$call[[1]], quote(vesk_balanced_estimate))
})
