# Estimates of independently sampled units added into one: against survey's stratified
# totals, with ratios on the result, and across estimators.

test_that("combined units equal survey's stratified svytotal, and their ratios svyratio", {
  skip_if_not_installed("survey")
  set.seed(5)
  # Three units of one PSU each, with their own sizes and expansion factors; the east
  # assesses no category "c". A unit given unnamed and not as a variable is "unit <i>".
  units <- list(north = list(n = 25, x = 4000, keys = c("a", "b", "c")),
                south = list(n = 40, x = 9000, keys = c("a", "b", "c")),
                east = list(n = 12, x = 1500, keys = c("b", "a")))
  tracts <- NULL
  fits <- list()
  for (name in names(units)) {
    u <- units[[name]]
    ids <- paste0(name, seq_len(u$n))
    rows <- sample(u$n, 4 * u$n, replace = TRUE)
    obs <- data.frame(tract = ids[rows], category = sample(u$keys, 4 * u$n, replace = TRUE),
                      first = rpois(4 * u$n, 2), second = round(runif(4 * u$n, 1, 5), 1))
    fits[[name]] <- vesk_estimate(data.frame("all", u$n), data.frame(u$keys, "all"),
                                  data.frame(ids, "all"), obs, expansion_factor = u$x)
    value <- function(category) survey_tract_values(obs, ids, category)
    tracts <- rbind(tracts, data.frame(unit = name, w = u$x / u$n, a = value("a"),
                                       b = value("b"), c = value("c")))
  }
  combined <- vesk_combine(fits$north, south = fits$south, east = fits$east)
  expect_identical(names(coef(combined)), c("a", "b", "c"))
  expect_identical(combined$units,
                   data.frame(unit = c("unit 1", "south", "east"),
                              method = "unbalanced", n_tracts = c(25L, 40L, 12L),
                              categories = c(3L, 3L, 2L)))
  expect_identical(vesk_combine(fits)$units$unit, c("north", "south", "east"))

  design <- survey::svydesign(ids = ~1, strata = ~unit, weights = ~w, data = tracts)
  totals <- survey::svytotal(~ a + b + c, design)
  expect_equal(coef(combined), coef(totals), tolerance = 1e-12)
  expect_equal(vcov(combined), vcov(totals), tolerance = 1e-12, ignore_attr = TRUE)
  # Each sum adds the units in their order, the unit without "c" adding nothing.
  expect_identical(coef(combined)[["a"]],
                   0 + coef(fits$north)[["a"]] + coef(fits$south)[["a"]] +
                     coef(fits$east)[["a"]])
  expect_identical(vcov(combined)["c", "b"],
                   0 + vcov(fits$north)["c", "b"] + vcov(fits$south)["c", "b"])
  expect_identical(combined$positive_tracts_per_cat[["c"]],
                   fits$north$positive_tracts_per_cat[["c"]] +
                     fits$south$positive_tracts_per_cat[["c"]])
  expect_identical(nobs(combined), 77L)

  ratio <- vesk_ratio(combined, "b", "a")
  expected <- survey::svyratio(~b, ~a, design)
  expect_equal(unname(coef(ratio)), unname(coef(expected)), tolerance = 1e-12)
  expect_equal(c(vcov(ratio)), c(vcov(expected)), tolerance = 1e-12)
})

test_that("units of different estimators and domains combine, and say so", {
  inv <- example_inventory
  obs <- inv$observations
  obs$owner <- ifelse(obs$tract %% 3 == 0, "private", "state")
  north <- suppressWarnings(vesk_estimate(inv$psu, inv$translation, inv$tracts, obs,
                                          inv$expansion_factor, inv$divisor,
                                          domain = "owner"))
  south <- suppressWarnings(vesk_balanced_estimate(inv$psu, inv$translation[1:6, ],
                                                   inv$tracts, obs[obs$category < 200, ],
                                                   2000, inv$divisor, domain = "owner",
                                                   coordinates = inv$coordinates))
  both <- vesk_combine(north, south)
  expect_identical(both$method, "mixed")
  expect_identical(both$units$method, c("unbalanced", "balanced"))
  expect_identical(names(coef(both)), names(coef(north)))
  expect_identical(both$domains, north$domains)
  expect_identical(coef(both)[["201:state"]], 0 + coef(north)[["201:state"]])
  expect_identical(both$ignored$unit, c("north", "north", "south"))
  out <- capture.output(print(both))
  expect_identical(out[1:3], c(
    "Combined estimate of 2 estimation units from different estimators",
    "  north (unbalanced, 800 tracts) and south (balanced, 800 tracts)",
    sprintf("24 categories, 1,600 tracts, %s with non-zero values",
            format(north$nonnil_tracts + south$nonnil_tracts, big.mark = ","))))
  # A combined estimate combines again, keeping its units.
  expect_identical(vesk_combine(both, west = north)$units$unit, c("north", "south", "west"))

  whole <- suppressWarnings(vesk_estimate(inv$psu, inv$translation, inv$tracts, obs,
                                          inv$expansion_factor, inv$divisor))
  expect_error(vesk_combine(north, whole),
               "the units must share their domain variables, so that their categories match")
  expect_error(vesk_combine(north, north = south), "units must have distinct names; \"north\"")
  expect_error(vesk_combine(north, list(1)), "is not an estimate")
})
