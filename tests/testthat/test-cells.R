# Tables by domain with the covariances within each domain cell only, design degrees of
# freedom and progress reports.

# A nested design (one PSU of a single tract among them) with two domain variables, one of
# them a factor with a level that no row uses, tracts without values, and `bad_rows` rows whose
# tract does not exist plus one whose category belongs to a PSU that its tract is not in.
cells_design <- function(bad_rows = 2L) {
  set.seed(26)
  d <- random_design(120, c(120, 64, 31, 8, 1), 7, 900)
  # Category 507 in the PSU of one tract: no estimable variance.
  d$translation[7, 2] <- 50L
  obs <- d$observations
  single <- d$tracts[d$tracts[, 2] == 50L, 1]
  obs$category[obs$category == 507L & obs$tract != single] <- 501L
  obs$category[obs$tract == single][1:2] <- 507L
  # Ten tracts whose rows all have a zero multiplier, one of them with two rows that cancel:
  # nine tracts without any value other than zero.
  quiet <- d$tracts[d$tracts[, 2] == 10L, 1][2:11]
  obs$a[obs$tract %in% quiet] <- 0
  obs <- rbind(obs, data.frame(tract = quiet[1], category = 501L, a = c(3, -3), b = 1))
  obs$region <- factor(sample(c("n", "s", "e"), nrow(obs), TRUE),
                       levels = c("e", "n", "s", "w"))
  obs$owner <- sample(c("state", "private"), nrow(obs), TRUE)
  unknown <- obs[sample(nrow(obs), bad_rows, replace = TRUE), ]
  unknown$tract <- 99999L
  obs <- rbind(obs, unknown)[order(c(seq_len(nrow(obs)), seq_len(bad_rows) * 0.7)), ]
  rownames(obs) <- NULL
  outside_tract <- d$tracts[d$tracts[, 2] == 10L, 1][1]
  obs[1, c("tract", "category")] <- c(outside_tract, 507L)
  d$observations <- obs
  d
}

fit_cells <- function(d, estimator, covariance, expansion_factor = 1000) {
  args <- list(d$psu, d$translation, d$tracts, d$observations,
               expansion_factor = expansion_factor,
               divisor = 2, domain = ~ region + owner, covariance = covariance)
  if (estimator == "balanced") {
    args$coordinates <- d$coordinates
    return(suppressWarnings(do.call(vesk_balanced_estimate, args)))
  }
  suppressWarnings(do.call(vesk_estimate, args))
}

test_that("\"within\" gives every within-cell entry and every figure of \"full\" to the bit", {
  cases <- expand.grid(estimator = c("unbalanced", "balanced"), bad_rows = c(2L, 1100L),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    estimator <- cases$estimator[i]
    d <- cells_design(cases$bad_rows[i])
    full <- fit_cells(d, estimator, "full")
    within <- fit_cells(d, estimator, "within")
    label <- paste(estimator, cases$bad_rows[i])
    expect_null(within$cat_covmat)
    members <- within$covariance_blocks$members
    expect_length(members, 8)
    expect_identical(sort(unlist(members)), seq_along(coef(full)))
    for (j in seq_along(members)) {
      at <- members[[j]]
      # One cell: the same region and owner for all its categories.
      expect_length(unique(interaction(full$domains[at, ])), 1)
      expect_identical(within$covariance_blocks$blocks[[j]],
                       unname(full$cat_covmat[at, at]), label = label)
    }
    expect_true(anyNA(full$cat_covmat))
    expect_identical(full$nonnil_tracts, 111L)
    for (element in c("cat_estimates", "estimate", "nonnil_tracts", "positive_tracts_per_cat",
                      "ignored", "keys", "domains", "cat_df")) {
      expect_identical(within[[element]], full[[element]], label = paste(label, element))
    }
    obs <- d$observations
    expect_identical(sum(within$ignored$tract == 99999L),
                     sum(obs$tract == 99999L & obs$a != 0 & obs$b != 0))
    expect_identical(sum(within$ignored$tract != 99999L), 1L)

    # The sparse matrix holds the blocks, in the order of the categories.
    sparse <- vcov(within)
    expect_s4_class(sparse, "dsCMatrix")
    expect_identical(dimnames(sparse), dimnames(full$cat_covmat))
    dense <- as.matrix(sparse)
    same_cell <- outer(seq_along(coef(full)), seq_along(coef(full)),
                       function(a, b) (a - b) %% 8 == 0)
    expect_identical(dense[same_cell], full$cat_covmat[same_cell])
    expect_true(all(dense[!same_cell] == 0))

    # Every method that needs only within-cell covariances gives the same figures.
    expect_identical(as.data.frame(within), as.data.frame(full))
    expect_identical(confint(within, level = 0.9, df = 30), confint(full, level = 0.9, df = 30))
    expect_identical(summary(within)$categories, summary(full)$categories)
    expect_identical(vesk_table(within, key = "501", value = "se"),
                     vesk_table(full, key = "501", value = "se"))
    ratio_within <- vesk_ratio(within, list(both = c("501", "502")), c("503", "501"))
    ratio_full <- vesk_ratio(full, list(both = c("501", "502")), c("503", "501"))
    expect_identical(coef(ratio_within), coef(ratio_full))
    ratio_cell <- outer(seq_along(coef(ratio_full)), seq_along(coef(ratio_full)),
                        function(a, b) (a - b) %% 8 == 0)
    expect_identical(as.matrix(vcov(ratio_within))[ratio_cell], vcov(ratio_full)[ratio_cell])
    expect_identical(as.data.frame(ratio_within), as.data.frame(ratio_full))

    # Combined with a unit of another expansion factor, by cells or with the full matrix:
    # the within-cell entries of combined full fits.
    other_full <- fit_cells(d, estimator, "full", expansion_factor = 1500)
    other_within <- fit_cells(d, estimator, "within", expansion_factor = 1500)
    combined_full <- vesk_combine(a = full, b = other_full)
    for (combined in list(vesk_combine(a = within, b = other_within),
                          vesk_combine(a = within, b = other_full))) {
      expect_identical(coef(combined), coef(combined_full))
      expect_identical(as.matrix(vcov(combined))[same_cell],
                       vcov(combined_full)[same_cell])
      expect_identical(combined$cat_df, combined_full$cat_df)
    }
  }
})

test_that("without domains, \"within\" holds the whole matrix as one block", {
  d <- cells_design()
  args <- list(d$psu, d$translation, d$tracts, d$observations, expansion_factor = 1000)
  full <- suppressWarnings(do.call(vesk_estimate, args))
  within <- suppressWarnings(do.call(vesk_estimate, c(args, covariance = "within")))
  expect_identical(as.matrix(vcov(within)), full$cat_covmat)
  expect_identical(coef(within), coef(full))
  expect_identical(vesk_ratio(within, "501", "502")$estimates,
                   vesk_ratio(full, "501", "502")$estimates)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_no_error(plot(within))
})

test_that("what needs covariances across cells is refused, naming covariance = \"full\"", {
  d <- cells_design()
  within <- fit_cells(d, "unbalanced", "within")
  refused <- list(
    denominator_by_region = function() vesk_ratio(within, "501", "502",
                                                  denominator_by = "region"),
    share_of_population = function() vesk_ratio(within, "501", "502", denominator_by = NULL),
    by_region_only = function() vesk_ratio(within, "501", "502", by = "region"),
    total_printed = function() print(within, total = TRUE),
    total_summary = function() summary(within, total = TRUE),
    combined_ratio = function() {
      other <- fit_cells(d, "unbalanced", "within", expansion_factor = 1500)
      vesk_ratio(vesk_combine(a = within, b = other), "501", "502", by = NULL)
    }
  )
  for (name in names(refused)) {
    expect_error(refused[[name]](), "covariance = \"full\"", fixed = TRUE,
                 class = "vesk_input_error", label = name)
  }
  expect_error(fit_cells(d, "unbalanced", "diagonal"), "`covariance` must be",
               class = "vesk_input_error")
  expect_output(print(within), "Covariances within each domain cell only")
})

test_that("a full request warns before a huge matrix, naming \"within\"", {
  design <- function(n_categories, n_cells) {
    list(inputs = list(domain = if (n_cells > 0) list(levels = seq_len(n_cells))),
         translation = matrix(0L, n_categories, 2), n_tracts = 20000)
  }
  warn <- function(d) veskado:::warn_large_request(d, quote(vesk_estimate()))
  # 4,000 categories on 20,000 tracts: a 128 MB matrix, 1.6e11 products.
  expect_no_warning(warn(design(4000, 200)))
  # 8,000 categories: a 512 MB matrix, held about four times.
  expect_warning(warn(design(8000, 400)), "covariance = \"within\"",
                 class = "vesk_large_request", fixed = TRUE)
  # 5,000 categories on 200,000 tracts: 2.5e12 products.
  big <- design(5000, 500)
  big$n_tracts <- 200000
  expect_warning(warn(big), class = "vesk_large_request")
  # Without domains there is nothing else to propose.
  expect_no_warning(warn(design(8000, 0)))
})

test_that("df = \"design\" follows the PSU sizes, survey's degf() and Satterthwaite", {
  skip_if_not_installed("survey")
  set.seed(7)
  n <- 23
  ids <- paste0("t", seq_len(n))
  obs <- data.frame(tract = sample(ids, 60, TRUE), category = sample(c("a", "b"), 60, TRUE),
                    first = rpois(60, 3), second = 1)
  fit <- vesk_estimate(data.frame("all", n), data.frame(c("a", "b"), "all"),
                       data.frame(ids, "all"), obs, expansion_factor = 500)
  tracts <- data.frame(w = 500 / n, a = survey_tract_values(obs, ids, "a"),
                       b = survey_tract_values(obs, ids, "b"))
  design <- survey::svydesign(ids = ~1, weights = ~w, data = tracts)
  expect_identical(unname(fit$cat_df), rep(as.double(survey::degf(design)), 2))
  expected <- confint(survey::svytotal(~ a + b, design), level = 0.9,
                      df = survey::degf(design))
  expect_equal(unname(confint(fit, level = 0.9, df = "design")), unname(expected),
               tolerance = 1e-10)
  expect_identical(confint(fit, df = "design"), confint(fit, df = n - 1))

  # Nested PSUs: each category its own PSU's size less one, in every method taking `df`.
  d <- cells_design()
  nested <- fit_cells(d, "unbalanced", "within")
  psu_of_key <- d$translation[match(as.character(nested$keys), d$translation[, 1]), 2]
  expect_identical(unname(nested$cat_df),
                   as.double(d$psu[match(psu_of_key, d$psu[, 1]), 2] - 1))
  limits <- confint(nested, df = "design")
  frame <- as.data.frame(nested, df = "design")
  expect_identical(frame$lower, unname(limits[, 1]))
  expect_identical(vesk_table(nested, key = "501", value = "upper", df = "design")["n", "state"],
                   limits["501:n:state", 2])
  one <- names(coef(nested))[nested$cat_df == 0][1]
  expect_true(is.nan(limits[one, 1]))
  expect_identical(summary(nested, df = "design")$categories$upper, unname(limits[, 2]))
  expect_output(print(summary(nested, df = "design")), "design's degrees of freedom")
  # A ratio: the fewer of its numerator's and denominator's.
  ratio <- vesk_ratio(nested, "501", "503")
  expect_identical(ratio$design_df,
                   rep(min(nested$cat_df[c("501:e:state", "503:e:state")]), 8))
  expect_identical(confint(ratio, df = "design"), confint(ratio, df = ratio$design_df[1]))

  # Combined units: Satterthwaite's figure, which is one unit's figure when only that unit
  # holds the category, and the sum when the units' variances are equal.
  other <- vesk_estimate(data.frame("all", 9), data.frame("a", "all"),
                         data.frame(paste0("u", 1:9), "all"),
                         data.frame(tract = paste0("u", c(1:9, 1:4)), category = "a",
                                    first = c(1:9, 4:1), second = 1),
                         expansion_factor = 200)
  combined <- vesk_combine(fit, other)
  v <- c(vcov(fit)["a", "a"], vcov(other)["a", "a"])
  expect_equal(combined$cat_df[["a"]], sum(v)^2 / sum(v^2 / c(n - 1, 8)))
  expect_identical(combined$cat_df[["b"]], n - 1)
  # A second unit with the same figures (its own call, so not the same estimate given twice).
  twin <- vesk_estimate(data.frame("all", n), data.frame(c("a", "b"), "all"),
                        data.frame(ids, "all"), obs, expansion_factor = 500, divisor = 1)
  expect_identical(unname(vesk_combine(a = fit, b = twin)$cat_df), c(2 * (n - 1), 2 * (n - 1)))
})

test_that("progress is signalled through progressr between cells, bits unchanged", {
  skip_if_not_installed("progressr")
  d <- cells_design()
  quiet <- fit_cells(d, "balanced", "within")
  # Reports from the start, not after half a second as by default.
  old <- options(progressr.enable = TRUE, veskado.progress_after = 0)
  on.exit(options(old))
  for (estimator in c("unbalanced", "balanced")) {
    seen <- list()
    fit <- progressr::with_progress(
      withCallingHandlers(fit_cells(d, estimator, "within"),
                          progression = function(p) seen[[length(seen) + 1]] <<- p),
      handlers = progressr::handler_void()
    )
    types <- vapply(seen, `[[`, character(1), "type")
    expect_identical(types[1], "initiate")
    expect_true("update" %in% types)
    # The steps are the domain cells, all of them reported.
    expect_identical(seen[[1]]$steps, 8L)
    expect_identical(sum(vapply(seen[types == "update"], `[[`, numeric(1), "amount")), 8)
    if (estimator == "balanced") {
      expect_identical(fit$covariance_blocks, quiet$covariance_blocks)
      expect_identical(coef(fit), coef(quiet))
    }
  }
  # No report at all when progressr is switched off, or before half a second by default.
  seen <- 0
  count <- function(p) seen <<- seen + 1
  options(progressr.enable = FALSE)
  withCallingHandlers(fit_cells(d, "unbalanced", "within"), progression = count)
  options(progressr.enable = TRUE, veskado.progress_after = NULL)
  withCallingHandlers(fit_cells(d, "unbalanced", "within"), progression = count)
  expect_identical(seen, 0)
})
