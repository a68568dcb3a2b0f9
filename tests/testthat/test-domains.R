# Estimates by domain: every category split by a property of the observation rows.

inv <- example_inventory

# The inventory's tracts split into a western and an eastern half by their x coordinate;
# every observation row takes the half of its tract, and the row of a tract that does not
# exist lies in the west.
inventory_halves <- function() {
  half <- ifelse(inv$coordinates["x", ] < 50, "west", "east")
  rows <- half[match(inv$observations$tract, inv$tracts[, "tract"])]
  rows[is.na(rows)] <- "west"
  rows
}

test_that("on one PSU, domain estimates equal survey's svyby totals", {
  skip_if_not_installed("survey")
  set.seed(7)
  n <- 40
  ids <- sample(1000:9999, n)
  region <- sample(c("north", "south", "east"), n, replace = TRUE)
  rows <- sample(n, 150, replace = TRUE)
  observations <- data.frame(tract = ids[rows], category = sample(c("a", "b"), 150, TRUE),
                             count = rpois(150, 2), size = round(runif(150, 1, 9), 1))
  fit <- vesk_estimate(cbind(1, n), data.frame(c("a", "b"), 1),
                       data.frame(ids, 1), observations, expansion_factor = 500,
                       domain = region[rows])
  expect_identical(names(coef(fit)), paste0(rep(c("a", "b"), each = 3), ":",
                                            c("east", "north", "south")))

  # The same sample as survey sees it: one row per tract, drawn with replacement.
  y <- function(category) {
    keep <- observations$category == category
    tapply(observations$count[keep] * observations$size[keep],
           factor(observations$tract[keep], levels = ids), sum, default = 0)
  }
  tracts <- data.frame(a = as.vector(y("a")), b = as.vector(y("b")), region = region,
                       weight = 500 / n)
  design <- survey::svydesign(ids = ~1, weights = ~weight, data = tracts)
  by_region <- survey::svyby(~ a + b, ~region, design, survey::svytotal, covmat = TRUE)
  # survey labels "<domain>:<variable>".
  parts <- strsplit(names(coef(by_region)), ":", fixed = TRUE)
  labels <- vapply(parts, function(p) paste0(p[2], ":", p[1]), character(1))
  expected <- setNames(coef(by_region), labels)[names(coef(fit))]
  expect_equal(coef(fit), expected, tolerance = 1e-12)
  covmat <- vcov(by_region)
  dimnames(covmat) <- list(labels, labels)
  expect_equal(vcov(fit), covmat[names(coef(fit)), names(coef(fit))], tolerance = 1e-10)
})

test_that("the domains of a category add up to the category, with its variance", {
  # Holds on nested PSUs too: each domain's value is the category's value where the domain
  # holds and zero elsewhere, so the sum is linear in the domains.
  for (method in c("unbalanced", "balanced")) {
    args <- c(inv[c("psu", "translation", "tracts", "observations", "expansion_factor",
                    "divisor")],
              if (method == "balanced") list(coordinates = inv$coordinates))
    estimator <- if (method == "balanced") vesk_balanced_estimate else vesk_estimate
    whole <- suppressWarnings(do.call(estimator, args))
    split <- suppressWarnings(do.call(estimator, c(args, list(domain = inventory_halves()))))
    expect_identical(split$keys, rep(inv$translation[, "category"], each = 2))
    expect_identical(split$domains, rep(c("east", "west"), times = 12))
    by_key <- factor(split$keys, levels = unique(split$keys))
    pool <- t(sapply(levels(by_key), function(k) as.numeric(by_key == k)))
    expect_equal(drop(pool %*% coef(split)), coef(whole))
    expect_equal(pool %*% vcov(split) %*% t(pool), vcov(whole), ignore_attr = TRUE)
    expect_equal(split$estimate, whole$estimate)
    expect_equal(split$variance, whole$variance)
    expect_identical(split$nonnil_tracts, whole$nonnil_tracts)
  }
})

test_that("domain levels follow a factor's levels, unused ones included, or sorted values", {
  obs <- inv$observations
  obs$owner <- factor(ifelse(obs$size > 150, "private", "state"),
                      levels = c("state", "private", "church"))
  fit <- suppressWarnings(vesk_estimate(inv$psu, inv$translation[1:2, ], inv$tracts,
                                        obs[obs$category %in% 101:102, ],
                                        inv$expansion_factor, inv$divisor,
                                        domain = "owner"))
  expect_identical(names(coef(fit)), c("101:state", "101:private", "101:church",
                                       "102:state", "102:private", "102:church"))
  expect_identical(unname(coef(fit)[c("101:church", "102:church")]), c(0, 0))
  expect_identical(as.data.frame(fit)$domain,
                   factor(rep(c("state", "private", "church"), 2),
                          levels = c("state", "private", "church")))

  numeric_domain <- c(10, 2, 10, 2, 2, 10)
  small <- data.frame(tract = c(1, 1, 2, 2, 3, 3), category = 5, a = 1:6, b = 1)
  fit <- vesk_estimate(cbind(1, 3), cbind(5, 1), cbind(1:3, 1), small, 3,
                       domain = numeric_domain)
  expect_identical(names(coef(fit)), c("5:2", "5:10"))
  expect_identical(unname(coef(fit)), c(2 + 4 + 5, 1 + 3 + 6))
})

test_that("ignored rows of an estimate by domain name their domain", {
  fit <- suppressWarnings(with(inv, vesk_estimate(psu, translation, tracts, observations,
                                                  expansion_factor, divisor,
                                                  domain = inventory_halves())))
  expect_identical(fit$ignored$row, c(17L, 2001L))
  expect_identical(fit$ignored$domain, inventory_halves()[c(17, 2001)])
})
