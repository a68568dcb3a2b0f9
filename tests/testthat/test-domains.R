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

# Compares a fit of categories "a" and "b" by region with survey's svyby totals of the same
# sample as survey sees it: one row per tract, drawn with replacement.
expect_survey_region_totals <- function(fit, observations, ids, region, weight) {
  y <- function(category) survey_tract_values(observations, ids, category, "count", "size")
  tracts <- data.frame(a = y("a"), b = y("b"), region = region, weight = weight)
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

  expect_survey_region_totals(fit, observations, ids, region, 500 / length(ids))
})

test_that("domains from a column of `tracts` equal survey's svyby totals", {
  skip_if_not_installed("survey")
  set.seed(8)
  n <- 40
  ids <- sample(1000:9999, n)
  # A region of the plots; "west" holds one plot, which has no observation.
  region <- c(sample(c("north", "south"), n - 1, replace = TRUE), "west")
  rows <- sample(n - 1, 120, replace = TRUE)
  observations <- data.frame(tract = ids[rows], category = sample(c("a", "b"), 120, TRUE),
                             count = rpois(120, 2), size = round(runif(120, 1, 9), 1))
  plots <- data.frame(psu = 1, region = region, plot = ids)
  fit <- vesk_estimate(cbind(1, n), data.frame(c("a", "b"), 1), plots, observations,
                       expansion_factor = 500, domain = "region",
                       columns = list(tracts = c(id = "plot", psu = "psu"),
                                      observations = c("tract", "category", "count", "size")))
  expect_identical(names(coef(fit)), paste0(rep(c("a", "b"), each = 3), ":",
                                            c("north", "south", "west")))
  expect_survey_region_totals(fit, observations, ids, region, 500 / length(ids))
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
    expect_identical(split$domains,
                     data.frame(domain = factor(rep(c("east", "west"), times = 12))))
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
  expect_identical(as.data.frame(fit)$owner,
                   factor(rep(c("state", "private", "church"), 2),
                          levels = c("state", "private", "church")))

  numeric_domain <- c(10, 2, 10, 2, 2, 10)
  small <- data.frame(tract = c(1, 1, 2, 2, 3, 3), category = 5, a = 1:6, b = 1)
  fit <- vesk_estimate(cbind(1, 3), cbind(5, 1), cbind(1:3, 1), small, 3,
                       domain = numeric_domain)
  expect_identical(names(coef(fit)), c("5:2", "5:10"))
  expect_identical(unname(coef(fit)), c(2 + 4 + 5, 1 + 3 + 6))
})

# Tracts of a small inventory with a region and an owner per observation row.
crossing_design <- function() {
  obs <- inv$observations
  obs$region <- ifelse(obs$tract < 55000, "south", "north")
  # A factor with an owner that no row has: its cells are estimated as zero.
  obs$owner <- factor(ifelse(obs$tract %% 3 == 0, "private", "state"),
                      levels = c("state", "private", "church"))
  obs
}

test_that("several domain variables are crossed, each cell as a run on the crossing", {
  obs <- crossing_design()
  estimate <- function(domain) {
    suppressWarnings(vesk_balanced_estimate(inv$psu, inv$translation, inv$tracts, obs,
                                            inv$expansion_factor, inv$divisor,
                                            domain = domain,
                                            coordinates = inv$coordinates))
  }
  crossed <- estimate(interaction(obs$region, obs$owner, sep = ":", lex.order = TRUE))
  cells <- c("north:state", "north:private", "north:church", "south:state",
             "south:private", "south:church")
  expect_identical(names(coef(crossed))[1:6], paste0("101:", cells))
  forms <- list(names = c("region", "owner"), formula = ~ region + owner,
                frame = obs[c("region", "owner")],
                list = list(region = obs$region, owner = obs$owner))
  for (form in names(forms)) {
    fit <- estimate(forms[[form]])
    routine <- c("estimate", "variance", "cat_estimates", "cat_covmat", "nonnil_tracts",
                 "positive_tracts_per_cat")
    expect_identical(unclass(fit)[routine], unclass(crossed)[routine], label = form)
    expect_identical(fit$domains,
                     data.frame(region = factor(rep(c("north", "south"), each = 3, times = 12)),
                                owner = factor(rep(c("state", "private", "church"), 24),
                                               levels = c("state", "private", "church"))),
                     label = form)
    expect_identical(fit$ignored$domain,
                     paste0(obs$region, ":", obs$owner)[c(17, 2001)], label = form)
  }

  table <- as.data.frame(fit)
  expect_identical(names(table)[1:4], c("key", "region", "owner", "estimate"))
  expect_identical(table$estimate, unname(coef(crossed)))
  wide <- vesk_table(fit, key = "201")
  expect_identical(dimnames(wide), list(region = c("north", "south"),
                                        owner = c("state", "private", "church")))
  expect_identical(wide["south", "private"], coef(crossed)[["201:south:private"]])
  expect_identical(vesk_table(fit, key = "201", value = "se")["north", "church"], 0)
  both <- vesk_table(fit, rows = c("key", "owner"), columns = "region",
                     key = c("101", "301"))
  expect_identical(rownames(both)[1:3], c("101:state", "101:private", "101:church"))
  expect_identical(both["301:private", "north"], coef(crossed)[["301:north:private"]])
  expect_error(vesk_table(fit, rows = "region", columns = "owner"),
               "\"key\" takes several values: give it in `rows` or `columns`, or choose")
})

test_that("domains that cannot be read are refused, naming their rows", {
  obs <- data.frame(tract = c(1, 1, 2, 3), category = "a", first = 1, second = 2,
                    owner = c("state", "", "private", "state"))
  estimate <- function(domain, observations = obs, keys = "a") {
    vesk_estimate(cbind(1, 3), cbind(keys, 1), cbind(1:3, 1), observations, 30,
                  domain = domain)
  }
  blank_level <- factor(c("x", "y", "x", "y"), levels = c("x", "y", " "))
  cases <- list(
    list(quote(estimate("owner")),
         "`domain` (column \"owner\" of `observations`): blank value in row 2 (\"\")"),
    list(quote(estimate(c("n", "s", " ", "\t"))),
         "`domain`: blank value in row 3 (\" \") and row 4"),
    list(quote(estimate(blank_level)), "`domain`: the factor level \" \" is blank"),
    list(quote(estimate(c("owner", "region"))),
         "`domain` names no column of `observations` or `tracts`: \"region\""),
    list(quote(estimate(list(a = 1:4, a = 4:1))), "`domain`: the variable \"a\" is given twice"),
    list(quote(estimate(list(a = 1:4, b = 1:3))),
         "`domain` element \"b\" must have one element per row of `observations` (4), not 3"),
    list(quote(estimate(region ~ owner)), "`domain` as a formula must be one-sided"),
    # A single string names a column, also for a table of one row.
    list(quote(estimate("state", obs[1, ])),
         "`domain` names no column of `observations` or `tracts`: \"state\""),
    # Key "a:b" in domain "c" and key "a" in domain "b:c" would share a label.
    list(quote(estimate(c("c", "b:c", "c", "c"),
                        transform(obs, category = c("a:b", "a", "a", "a"), owner = NULL),
                        keys = c("a:b", "a"))),
         paste("`domain`: category labels collide: key \"a:b\" in domain \"c\" and key \"a\"",
               "in domain \"b:c\" are both \"a:b:c\""))
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "vesk_input_error")
    expect_identical(substr(conditionMessage(err), 1, nchar(case[[2]])), case[[2]])
  }
  one_row <- estimate("owner", obs[1, ])
  expect_identical(names(coef(one_row)), "a:state")
})
