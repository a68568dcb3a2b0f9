# Post-stratified estimates against survey's stratified totals and against their formulas
# computed here in plain R, the balanced estimate against separate fits of its post-strata,
# the refusals, and what is made of a post-stratified fit downstream.

# A design of one PSU: 24 tracts in three post-strata of a land-cover map, two categories and
# an owner domain.
one_psu_poststrata <- function() {
  set.seed(11)
  ids <- paste0("t", 1:24)
  cover <- rep(c("forest", "open", "water"), c(10, 9, 5))
  rows <- sample(24, 90, replace = TRUE)
  # Forest tracts carry more of both categories, so that post-stratification pays.
  boost <- ifelse(cover[rows] == "forest", 4, 1)
  list(
    psu = data.frame(psu = "all", size = 24),
    translation = data.frame(key = c("area", "volume"), psu = "all"),
    tracts = data.frame(id = ids, psu = "all", cover = cover),
    observations = data.frame(tract = ids[rows], key = sample(c("area", "volume"), 90, TRUE),
                              first = rpois(90, 2) * boost, second = round(runif(90, 1, 4), 1),
                              owner = sample(c("state", "private"), 90, replace = TRUE)),
    sizes = data.frame(cover = c("forest", "open", "water"), pixels = c(5200, 3100, 700)),
    x = 9000
  )
}

post_fit <- function(d, ..., poststrata = "cover", poststratum_sizes = d$sizes) {
  vesk_estimate(d$psu, d$translation, d$tracts, d$observations, d$x, ...,
                poststrata = poststrata, poststratum_sizes = poststratum_sizes)
}

# Per tract (rows, in the order of `ids`) and category label "<key>" or "<key>:<domain>"
# (columns), the sum of first * second over the tract's rows.
tract_values <- function(obs, ids, labels, domain = NULL) {
  label <- if (is.null(domain)) obs$key else paste(obs$key, obs[[domain]], sep = ":")
  y <- tapply(obs$first * obs$second, list(factor(obs$tract, ids), factor(label, labels)),
              sum, default = 0)
  unname(y)
}

# Post-stratified estimates and covariances from their formulas. `y` holds the tract values
# (tracts x categories), `pos` each tract's PSU position (1 the largest), `cat_pos` each
# category's, `stratum` each tract's post-stratum and `shares` the post-strata's W_h. A
# category's tract set is the tracts whose position is at least its own; a pair of categories
# is taken over the smaller of their two sets, its n being the larger set's tract count.
# Given `neighbours` (per PSU position) and `points` (one row per tract), s_h^2 is the
# balanced one: deviations from the mean over each tract's k nearest tracts of the set (those
# tied with the k-th included), their cross products summed and scaled by k / (k - 1) / n_h.
poststratified_formula <- function(y, pos, cat_pos, stratum, shares, x, form,
                                   neighbours = NULL, points = NULL) {
  within <- function(set, f, g, k) {
    if (is.null(neighbours)) {
      return(stats::cov(y[set, f], y[set, g]))
    }
    members <- which(set)
    dev <- vapply(members, function(t) {
      dist <- colSums((t(points[members, , drop = FALSE]) - points[t, ])^2)
      near <- members[dist <= sort(dist)[min(k, length(dist))]]
      y[t, c(f, g)] - colMeans(y[near, c(f, g), drop = FALSE])
    }, numeric(2))
    k / (k - 1) * sum(dev[1, ] * dev[2, ]) / length(members)
  }
  n_cat <- ncol(y)
  a_h <- x * shares
  estimates <- vapply(seq_len(n_cat), function(f) {
    sum(vapply(seq_along(shares), function(h) {
      in_set <- stratum == h & pos >= cat_pos[f]
      a_h[h] * sum(y[in_set, f]) / sum(in_set)
    }, numeric(1)))
  }, numeric(1))
  covmat <- matrix(0, n_cat, n_cat)
  for (f in seq_len(n_cat)) {
    for (g in seq_len(n_cat)) {
      larger <- min(cat_pos[f], cat_pos[g])
      smaller <- max(cat_pos[f], cat_pos[g])
      n <- sum(pos >= larger)
      for (h in seq_along(shares)) {
        set <- stratum == h & pos >= smaller
        s2 <- within(set, f, g, neighbours[smaller])
        covmat[f, g] <- covmat[f, g] + if (form == "conditional") {
          a_h[h]^2 * s2 / sum(stratum == h & pos >= larger)
        } else {
          x^2 * (shares[h] * s2 / n + (1 - shares[h]) * s2 / n^2)
        }
      }
    }
  }
  list(estimates = estimates, covmat = covmat)
}

expect_close <- function(object, expected, tolerance = 1e-12) {
  object <- unname(as.matrix(object))
  expected <- unname(as.matrix(expected))
  expect_lte(max(abs(object - expected)) / max(abs(expected)), tolerance)
}

test_that("the conditional form is survey's stratified svytotal, with domains and ratios", {
  skip_if_not_installed("survey")
  d <- one_psu_poststrata()
  fit <- post_fit(d, domain = "owner")
  labels <- names(coef(fit))
  expect_identical(labels, c("area:private", "area:state", "volume:private", "volume:state"))
  y <- tract_values(d$observations, d$tracts$id, labels, "owner")
  colnames(y) <- make.names(labels)
  share <- d$sizes$pixels[match(d$tracts$cover, d$sizes$cover)] / sum(d$sizes$pixels)
  n_h <- as.vector(table(d$tracts$cover)[d$tracts$cover])
  design <- survey::svydesign(ids = ~1, strata = ~cover, weights = ~w,
                              data = data.frame(y, cover = d$tracts$cover,
                                                w = d$x * share / n_h))
  totals <- survey::svytotal(stats::reformulate(colnames(y)), design)
  expect_close(coef(fit), coef(totals))
  expect_close(vcov(fit), vcov(totals))
  expect_identical(fit$estimate, Reduce(`+`, rev(unname(coef(fit))), 0))
  # Design degrees of freedom: tracts less post-strata, as for survey's strata.
  expect_identical(unname(fit$cat_df), rep(as.double(survey::degf(design)), 4))

  # The per-hectare figure: volume per area within each owner, by the delta method.
  ratio <- vesk_ratio(fit, "volume", "area")
  expected <- survey::svyratio(~ volume.private + volume.state, ~ area.private + area.state,
                               design, covmat = TRUE)
  expect_close(coef(ratio), diag(matrix(coef(expected), 2)))
  expect_close(diag(vcov(ratio)), diag(vcov(expected))[c(1, 4)])
  expect_output(print(ratio), "Totals post-stratified by \"cover\", conditional variance")
})

test_that("the unconditional form is its formula, and both use the sizes' shares only", {
  d <- one_psu_poststrata()
  fit <- post_fit(d, poststrata_variance = "unconditional")
  y <- tract_values(d$observations, d$tracts$id, c("area", "volume"))
  stratum <- match(d$tracts$cover, d$sizes$cover)
  shares <- d$sizes$pixels / sum(d$sizes$pixels)
  want <- poststratified_formula(y, rep(1, 24), c(1, 1), stratum, shares, d$x, "unconditional")
  expect_close(coef(fit), want$estimates)
  expect_close(vcov(fit), want$covmat)
  expect_identical(fit$poststrata$variance, "unconditional")

  # Sizes in hectares, as shares or as a named vector, in another order, give the same fit.
  hectares <- data.frame(cover = c("water", "forest", "open"), ha = c(70, 520, 310))
  again <- post_fit(d, poststrata_variance = "unconditional", poststratum_sizes = hectares)
  expect_equal(coef(again), coef(fit), tolerance = 1e-14)
  expect_equal(vcov(again), vcov(fit), tolerance = 1e-14)
  named <- post_fit(d, poststratum_sizes = c(forest = 0.52, open = 0.31, water = 0.07))
  expect_equal(vcov(named), vcov(post_fit(d)), tolerance = 1e-14)
  expect_identical(post_fit(d, poststrata = 3)$cat_covmat, post_fit(d)$cat_covmat)
})

# Nested PSUs A (12 tracts), B (7) and C (4), one category in each; post-strata p and q.
# q has no tract of its own in B, so its tracts of B are those of C.
nested_poststrata <- function() {
  set.seed(3)
  pos <- rep(c(1, 2, 3), c(5, 3, 4))
  stratum <- c(1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 2, 2)
  ids <- 100L + seq_along(pos)
  allowed <- lapply(pos, function(p) c("a", "b", "c")[seq_len(p)])
  rows <- rep(seq_along(pos), each = 4)
  keys <- vapply(rows, function(t) sample(allowed[[t]], 1), character(1))
  list(
    psu = data.frame(psu = c("A", "B", "C"), size = c(12, 7, 4), neighbours = c(3, 2, 3)),
    translation = data.frame(key = c("a", "b", "c"), psu = c("A", "B", "C")),
    tracts = data.frame(id = ids, psu = c("A", "B", "C")[pos], map = c("p", "q")[stratum]),
    observations = data.frame(tract = ids[rows], key = keys,
                              first = round(runif(length(rows), 0, 9), 1), second = 1),
    coordinates = matrix(runif(2 * length(pos)), nrow = 2),
    sizes = data.frame(map = c("p", "q"), size = c(300, 100)),
    pos = pos, stratum = stratum, x = 1200
  )
}

test_that("with nested PSUs each category counts the post-strata in its own tract set", {
  d <- nested_poststrata()
  y <- tract_values(d$observations, d$tracts$id, c("a", "b", "c"))
  # Two rows that are ignored, on a tract of p outside the PSU of "c" and on no tract: they
  # stay out of the post-strata's requests too.
  observations <- rbind(d$observations,
                        data.frame(tract = c(101L, 999L), key = c("c", "a"), first = 5,
                                   second = 1))
  for (form in c("conditional", "unconditional")) {
    expect_warning(
      fit <- vesk_estimate(d$psu[1:2], d$translation, d$tracts, observations, d$x,
                           poststrata = "map", poststratum_sizes = d$sizes,
                           poststrata_variance = form),
      class = "vesk_ignored_rows"
    )
    expect_identical(fit$ignored$row, nrow(observations) - 1:0)
    want <- poststratified_formula(y, d$pos, 1:3, d$stratum, c(0.75, 0.25), d$x, form)
    expect_close(coef(fit), want$estimates)
    expect_close(vcov(fit), want$covmat)
  }
  expect_identical(fit$poststrata$counts$tracts, c(7L, 5L, 5L, 2L, 2L, 2L))
  expect_identical(fit$poststrata$strata$tracts, c(7L, 5L))
})

test_that("both estimators are, bit for bit, the sums of separate fits of the post-strata", {
  set.seed(8)
  # Two PSUs and two post-strata with tracts in both, each with over 30 tracts in the larger
  # PSU, so that the trees reorder the tracts there.
  n <- 90
  ids <- sprintf("p%02d", seq_len(n))
  pos <- rep(1:2, c(50, 40))
  map <- sample(c("dense", "sparse"), n, replace = TRUE, prob = c(0.6, 0.4))
  rows <- sample(n, 400, replace = TRUE)
  keys <- ifelse(pos[rows] == 2 & runif(400) < 0.4, "k3", sample(c("k1", "k2"), 400, TRUE))
  d <- list(psu = data.frame(psu = 1:2, size = c(n, 40), k = c(4, 3)),
            translation = data.frame(key = c("k1", "k2", "k3"), psu = c(1, 1, 2)),
            tracts = data.frame(id = ids, psu = pos, map = map),
            observations = data.frame(tract = ids[rows], key = keys,
                                      first = round(runif(400, 0, 5), 2), second = 2),
            coordinates = data.frame(id = ids, x = runif(n), y = runif(n)))
  sizes <- data.frame(map = c("dense", "sparse"), area = c(700, 300))
  for (balanced in c(FALSE, TRUE)) {
    fit_of <- function(tracts, psu, observations, x, ...) {
      if (balanced) {
        vesk_balanced_estimate(psu, d$translation, tracts, observations, x,
                               coordinates = d$coordinates[d$coordinates$id %in% tracts$id, ],
                               coordinates_id = "id", ...)
      } else {
        vesk_estimate(psu, d$translation, tracts, observations, x, ...)
      }
    }
    fit <- fit_of(d$tracts, d$psu, d$observations, 5000, poststrata = "map",
                  poststratum_sizes = sizes)
    parts <- lapply(seq_len(2), function(h) {
      mine <- d$tracts[d$tracts$map == sizes$map[h], ]
      psu <- transform(d$psu, size = rev(cumsum(rev(table(factor(mine$psu, 1:2))))))
      fit_of(mine, psu, d$observations[d$observations$tract %in% mine$id, ],
             5000 * sizes$area[h] / sum(sizes$area))
    })
    expect_identical(coef(fit), coef(parts[[1]]) + coef(parts[[2]]))
    expect_identical(vcov(fit), vcov(parts[[1]]) + vcov(parts[[2]]))
  }
})

test_that("balanced post-strata take local means within each post-stratum, in both forms", {
  d <- nested_poststrata()
  y <- tract_values(d$observations, d$tracts$id, c("a", "b", "c"))
  # q's tracts of B are those of C, whose neighbour counts differ (2 and 3): the entries of
  # category b must be those of 2 neighbours, of c those of 3.
  for (form in c("conditional", "unconditional")) {
    fit <- NULL
    expect_warning(
      fit <- vesk_balanced_estimate(d$psu, d$translation, d$tracts, d$observations, d$x,
                                    coordinates = d$coordinates, poststrata = "map",
                                    poststratum_sizes = d$sizes, poststrata_variance = form),
      "post-stratum \"q\" in PSU \"C\" \\(3 neighbours, 2 tracts\\)",
      class = "vesk_crowded_neighbourhoods"
    )
    want <- poststratified_formula(y, d$pos, 1:3, d$stratum, c(0.75, 0.25), d$x, form,
                                   neighbours = d$psu$neighbours, points = t(d$coordinates))
    expect_close(coef(fit), want$estimates)
    expect_close(vcov(fit), want$covmat)
  }
})

test_that("covariances within domain cells are, bit for bit, those of the full post-stratified fit", {
  # Bit for bit in both forms: each post-stratum's within-cell entry is made over the same
  # tracts, in the same order, as the same entry of its full request, and the post-strata are
  # then added (and, unconditionally, rescaled) entry by entry in the same order either way.
  # The balanced case merges q's tracts of B into C with another neighbour count, so its
  # blocks take entries from two requests. Region "w" has no row in q (and "x" none at all):
  # empty cells whose blocks the routine never sees.
  d <- nested_poststrata()
  obs <- d$observations
  obs$region <- factor(ifelse(d$stratum[match(obs$tract, d$tracts$id)] == 1,
                              sample(c("e", "w"), nrow(obs), TRUE), "e"),
                       levels = c("e", "w", "x"))
  obs$owner <- sample(c("state", "private"), nrow(obs), TRUE)
  cases <- expand.grid(balanced = c(FALSE, TRUE), form = c("conditional", "unconditional"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    fit_of <- function(covariance) {
      args <- list(psu = d$psu, translation = d$translation, tracts = d$tracts,
                   observations = obs, expansion_factor = d$x, domain = ~ region + owner,
                   covariance = covariance, poststrata = "map", poststratum_sizes = d$sizes,
                   poststrata_variance = cases$form[i])
      if (!cases$balanced[i]) {
        args$psu <- d$psu[1:2]
        return(do.call(vesk_estimate, args))
      }
      args$coordinates <- d$coordinates
      suppressWarnings(do.call(vesk_balanced_estimate, args),
                       classes = "vesk_crowded_neighbourhoods")
    }
    full <- fit_of("full")
    within <- fit_of("within")
    label <- paste(if (cases$balanced[i]) "balanced" else "unbalanced", cases$form[i])
    members <- within$covariance_blocks$members
    expect_length(members, 6)
    expect_identical(sort(unlist(members)), seq_along(coef(full)), label = label)
    for (j in seq_along(members)) {
      at <- members[[j]]
      expect_identical(within$covariance_blocks$blocks[[j]], unname(vcov(full)[at, at]),
                       label = paste(label, "cell", j))
    }
    expect_identical(coef(within), coef(full), label = label)
    expect_identical(within$estimate, full$estimate, label = label)
    expect_identical(within$poststrata, full$poststrata, label = label)
    expect_identical(as.data.frame(within), as.data.frame(full), label = label)
    expect_true(is.na(within$variance))
  }
})

test_that("plot-level domains work with post-strata and with covariances by cell", {
  # A region of the plot table crossed with the owner of the rows, against the same region
  # merged into the rows by hand; one more row on a tract that does not exist has no region,
  # and is only reported as ignored.
  d <- one_psu_poststrata()
  d$tracts$region <- factor(rep(c("north", "south", "east"), 8), c("north", "south", "east"))
  merged <- d$observations
  merged$region <- d$tracts$region[match(merged$tract, d$tracts$id)]
  stray <- rbind(d$observations, data.frame(tract = "t99", key = "area", first = 2, second = 1,
                                            owner = "state"))
  cases <- expand.grid(post = c(FALSE, TRUE), covariance = c("full", "within"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    fit_of <- function(observations) {
      args <- list(d$psu, d$translation, d$tracts, observations, d$x,
                   domain = ~ region + owner, covariance = cases$covariance[i])
      if (cases$post[i]) {
        args <- c(args, list(poststrata = "cover", poststratum_sizes = d$sizes))
      }
      do.call(vesk_estimate, args)
    }
    label <- paste(if (cases$post[i]) "post-stratified" else "plain", cases$covariance[i])
    expect_warning(by_plot <- fit_of(stray), class = "vesk_ignored_rows")
    by_row <- fit_of(merged)
    expect_identical(by_plot$ignored$row, nrow(stray))
    expect_identical(by_plot$ignored$domain, NA_character_)
    expect_identical(coef(by_plot), coef(by_row), label = label)
    expect_identical(vcov(by_plot), vcov(by_row), label = label)
    expect_identical(by_plot$poststrata, by_row$poststrata, label = label)
    expect_length(coef(by_plot), 12)
  }
})

test_that("post-strata that cannot give every category a variance are refused", {
  d <- one_psu_poststrata()
  one_tract <- d$tracts
  one_tract$cover[one_tract$cover == "water"] <- c("bog", rep("water", 4))
  cases <- list(
    list(sizes = d$sizes[1:2, ], pattern = "1 post-stratum is not in `poststratum_sizes`: \"water\" \\(5 tracts\\)"),
    list(sizes = transform(d$sizes, pixels = c(5200, 0, 700)),
         pattern = "`poststratum_sizes` column 2 \\(sizes\\): not positive in row 2 \\(0\\)"),
    list(sizes = transform(d$sizes, pixels = c(5200, 3100, -1)),
         pattern = "not positive in row 3 \\(-1\\)"),
    list(sizes = transform(d$sizes, pixels = c(5200, NA, 700)), pattern = "not a finite number in row 2"),
    list(sizes = d$sizes[c(1:3, 1), ], pattern = "post-stratum \"forest\" is repeated in rows 1 and 4"),
    list(sizes = rbind(d$sizes, data.frame(cover = "ice", pixels = 10)),
         pattern = "post-stratum \"ice\" has 0 tracts in PSU \"all\"", class = "vesk_sparse_poststratum"),
    list(tracts = one_tract, sizes = rbind(d$sizes, data.frame(cover = "bog", pixels = 10)),
         pattern = paste0("post-stratum \"bog\" has 1 tract in PSU \"all\", the tract set of ",
                          "categories \"area\" and \"volume\".*Merge"),
         class = "vesk_sparse_poststratum"),
    list(poststrata = "land", pattern = "`poststrata` must name one column of `tracts`; there is none named \"land\""),
    list(poststrata = 4, pattern = "`poststrata` must be the name or the position of one column"),
    list(sizes = NULL, pattern = "post-stratification needs both `poststrata`"),
    list(variance = "both", pattern = "`poststrata_variance` must be \"conditional\" or \"unconditional\""),
    list(variance = "Conditional", poststrata = NULL, sizes = NULL,
         pattern = "`poststrata_variance` must be"),
    list(psu = data.frame(psu = "all", size = 25),
         pattern = "`psu` column 2 \"size\" \\(PSU sizes\\) must count the tracts")
  )
  for (case in cases) {
    # A case's arguments, NULL among them, or the valid ones.
    given <- function(name, valid) if (name %in% names(case)) case[[name]] else valid
    error <- expect_error(
      vesk_estimate(given("psu", d$psu), d$translation, given("tracts", d$tracts),
                    d$observations, d$x, poststrata = given("poststrata", "cover"),
                    poststratum_sizes = given("sizes", d$sizes),
                    poststrata_variance = given("variance", "conditional")),
      case$pattern, class = "vesk_input_error"
    )
    if (!is.null(case$class)) {
      expect_s3_class(error, case$class)
    }
  }

  # With nested PSUs, a post-stratum short in the smaller PSUs only names those PSUs and their
  # categories.
  n <- nested_poststrata()
  n$tracts$map[12] <- "p"
  error <- expect_error(
    vesk_estimate(n$psu[1:2], n$translation, n$tracts, n$observations, n$x, poststrata = "map",
                  poststratum_sizes = n$sizes),
    paste0("post-stratum \"q\" has 1 tract in PSU \"C\", the tract set of category \"c\"; ",
           "post-stratum \"q\" has 1 tract in PSU \"B\", the tract set of category \"b\""),
    class = "vesk_sparse_poststratum"
  )
  expect_identical(error$sparse,
                   data.frame(poststratum = "q", psu = c("C", "B"), tracts = c(1L, 1L)))
})

test_that("print, summary, tables and combined units show the post-stratification", {
  d <- one_psu_poststrata()
  fit <- post_fit(d, domain = "owner")
  plain <- vesk_estimate(d$psu, d$translation, d$tracts, d$observations, d$x, domain = "owner")
  efficiency <- diag(vcov(plain)) / diag(vcov(fit))
  expect_equal(summary(fit)$categories$efficiency, unname(efficiency), tolerance = 1e-14)
  expect_equal(as.data.frame(fit)$efficiency, unname(efficiency), tolerance = 1e-14)
  expect_null(as.data.frame(plain)$efficiency)
  expect_output(print(fit), paste0("Post-stratified by \"cover\" \\(3 post-strata\\), ",
                                   "conditional variance.*efficiency"))
  expect_output(print(summary(post_fit(d, poststrata_variance = "unconditional"))),
                "unconditional variance.*efficiency")
  expect_identical(vesk_table(fit, value = "se")["volume", "state"],
                   sqrt(vcov(fit)[["volume:state", "volume:state"]]))

  # A post-stratified unit beside a plain one: the sums of both, and the efficiency of the
  # sums.
  country <- vesk_combine(west = fit, east = plain)
  expect_identical(country$units$poststrata, c("cover (conditional)", "none"))
  expect_identical(coef(country), 0 + coef(fit) + coef(plain))
  expect_equal(summary(country)$categories$efficiency,
               unname((diag(vcov(plain)) * 2) / (diag(vcov(fit)) + diag(vcov(plain)))),
               tolerance = 1e-14)
  expect_output(print(country), "west \\(unbalanced, post-stratified by cover \\(conditional\\)")
  plain_other <- vesk_estimate(d$psu, d$translation, d$tracts, d$observations, 2 * d$x,
                               domain = "owner")
  expect_null(vesk_combine(a = plain, b = plain_other)$units$poststrata)
})
