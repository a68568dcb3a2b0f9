# Plain R versions of the estimators. The tract values, the category estimates and the totals
# follow the routines' order of addition, so they must agree exactly; the covariance matrices
# are computed from their formulas and agree to rounding. The exact bits of the covariances are
# pinned by the golden results instead.

reference_values <- function(d, divisor) {
  n <- nrow(d$translation)
  y <- matrix(0, nrow(d$tracts), n)
  nonnil <- logical(nrow(d$tracts))
  psu_pos <- match(d$tracts[, 2], d$psu[, 1])
  cat_pos <- match(d$translation[, 2], d$psu[, 1])
  obs <- d$observations
  for (r in seq_len(nrow(obs))) {
    a <- obs[[3]][r]
    b <- obs[[4]][r]
    if (a == 0 || b == 0) next
    t <- match(obs[[1]][r], d$tracts[, 1])
    q <- match(obs[[2]][r], d$translation[, 1])
    if (is.na(t) || psu_pos[t] < cat_pos[q]) next
    v <- (a * b) / divisor
    y[t, q] <- y[t, q] + v
    if (v != 0 || is.na(v)) nonnil[t] <- TRUE
  }
  list(y = y, nonnil = nonnil, psu_pos = psu_pos, cat_pos = cat_pos,
       sizes = as.numeric(d$psu[, 2]))
}

reference_estimates <- function(v, x) {
  n <- ncol(v$y)
  total <- numeric(n)
  for (t in rev(seq_len(nrow(v$y)))) {
    if (v$nonnil[t]) total <- total + v$y[t, ]
  }
  (x / v$sizes[v$cat_pos]) * total
}

# The walk over nested PSUs shared by both estimators. `deviations(pos, members, cats)` gives,
# for the tract set of PSU position `pos` (member list in walk order), a matrix of deviations
# with one row per member (walked from its last row to its first) and one column per category
# in `cats`; `count` is the c of the correction factor c / (c - 1).
reference_walk <- function(v, x, deviations, count, scale_inactive, keep_walking) {
  n <- ncol(v$y)
  P <- length(v$sizes)
  result <- matrix(0, n, n)
  all_zero <- rep(TRUE, n)
  order <- order(-v$cat_pos)
  members <- integer(0)
  resume <- 1L
  for (pos in rev(seq_len(P))) {
    for (t in rev(which(v$psu_pos == pos))) {
      members <- c(members, t)
      if (v$nonnil[t]) all_zero[v$y[t, ] != 0 | is.na(v$y[t, ])] <- FALSE
    }
    size <- v$sizes[pos]
    end <- resume
    while (end <= n && v$cat_pos[order[end]] >= pos) end <- end + 1L
    group <- if (end > resume) resume:(end - 1L) else integer(0)
    if (size <= 1) {
      for (q in group) {
        rest <- order[q:n]
        result[order[q], rest] <- NaN
        result[rest, order[q]] <- NaN
      }
    } else if (length(group) > 0 || keep_walking) {
      cats <- if (resume <= n) order[resume:n] else integer(0)
      dev <- deviations(pos, members, cats)
      k <- count(pos)
      for (q in group) {
        f <- order[q]
        for (r in q:n) {
          h <- order[r]
          active <- !all_zero[f] && !all_zero[h]
          if (!active && !scale_inactive) next
          s <- 0
          if (active) {
            for (i in rev(seq_len(nrow(dev)))) {
              s <- s + dev[i, match(h, cats)] * dev[i, match(f, cats)]
            }
          }
          value <- ((x / v$sizes[v$cat_pos[h]]) * (x / size)) * (k / (k - 1)) * s
          result[f, h] <- value
          result[h, f] <- value
        }
      }
    }
    resume <- end
    if (resume > n && !keep_walking) break
  }
  result
}

# The unbalanced covariance matrix from its formula. Entry (f, h) belongs to b, the larger PSU
# position of the two categories, and is computed over T(b), the tracts whose PSU position is at
# least b: with Y the values of T(b) centred by each category's total over T(b) divided by the
# PSU size n(b) (not by the number of tracts in T(b)), it is
#   (x / n(l)) * (x / n(b)) * n(b) / (n(b) - 1) * crossprod(Y)[f, h],
# l being the smaller position of the two. Entries of a PSU of size 1 or less are NaN; a pair
# with a category that has no value other than zero in T(b) is 0. Returns the matrix and, per
# entry, the same expression over absolute values, which bounds the rounding error of any
# order of summation.
formula_unbalanced <- function(v, x) {
  n <- ncol(v$y)
  covmat <- matrix(0, n, n)
  bound <- matrix(0, n, n)
  for (b in sort(unique(v$cat_pos))) {
    group <- which(v$cat_pos == b)
    cols <- which(v$cat_pos <= b)
    size <- v$sizes[b]
    if (size <= 1) {
      covmat[group, cols] <- NaN
      covmat[cols, group] <- NaN
      next
    }
    y <- v$y[v$psu_pos >= b, cols, drop = FALSE]
    means <- colSums(y) / size
    centred <- sweep(y, 2, means)
    scale <- outer(rep(x / size * size / (size - 1), length(group)), x / v$sizes[v$cat_pos[cols]])
    rows <- match(group, cols)
    value <- scale * crossprod(centred)[rows, , drop = FALSE]
    err <- scale * crossprod(abs(y[, rows, drop = FALSE]) + rep(abs(means[rows]), each = nrow(y)),
                             abs(y) + rep(abs(means), each = nrow(y)))
    active <- colSums(y != 0 | is.na(y)) > 0
    value[!active[rows], ] <- 0
    value[, !active] <- 0
    covmat[group, cols] <- value
    covmat[cols, group] <- t(value)
    bound[group, cols] <- err
    bound[cols, group] <- t(err)
  }
  list(covmat = covmat, bound = bound)
}

# Expects `covmat` to hold the formula's covariances: the same NaN cells, the others within
# `tolerance` times the error bound of their sums.
expect_covariance_formula <- function(covmat, v, x, tolerance = 1e-12, label = "covmat") {
  want <- formula_unbalanced(v, x)
  expect_identical(is.nan(covmat), is.nan(want$covmat), label = paste(label, "NaN cells"))
  off <- abs(covmat - want$covmat) > tolerance * want$bound
  expect_false(any(off, na.rm = TRUE),
               label = paste(label, "cells off the formula:",
                             paste(which(off), collapse = " ")))
}

# The six-element result list from the tract values and a covariance matrix.
reference_result <- function(v, x, covmat) {
  estimates <- reference_estimates(v, x)
  list(estimate = sum_skipping_nan(estimates), variance = sum_skipping_nan(as.vector(covmat)),
       cat_estimates = estimates, cat_covmat = covmat,
       nonnil_tracts = sum(v$nonnil),
       positive_tracts_per_cat = as.integer(colSums(v$y > 0, na.rm = TRUE)))
}

sum_skipping_nan <- function(values) {
  total <- 0
  for (value in rev(values)) if (!is.nan(value) && !is.na(value)) total <- total + value
  total
}

# The balanced estimator by brute force: each tract's neighbours are the k nearest tracts of
# the tract set (itself included) together with every tract tied with the k-th distance. The
# sums run in another order than the routine's, so results agree to rounding only.
reference_balanced <- function(d, x, divisor) {
  v <- reference_values(d, divisor)
  coords <- t(d$coordinates)
  counts <- as.numeric(d$psu[, 3])
  deviations <- function(pos, members, cats) {
    k <- counts[pos]
    dev <- matrix(0, length(members), length(cats))
    for (i in seq_along(members)) {
      diffs <- sweep(coords[members, , drop = FALSE], 2, coords[members[i], ])
      dist <- rowSums(diffs * diffs)
      cutoff <- sort(dist)[min(k, length(dist))]
      near <- members[dist <= cutoff]
      local <- colMeans(v$y[near, cats, drop = FALSE])
      dev[i, ] <- v$y[members[i], cats] - local
    }
    dev
  }
  covmat <- reference_walk(v, x, deviations, count = function(pos) counts[pos],
                           scale_inactive = TRUE, keep_walking = TRUE)
  reference_result(v, x, covmat)
}

# Per tract of `ids`, in their order, the value of `category` as a survey design sees it: the
# sum over the category's observation rows of the product of the two multiplier columns.
survey_tract_values <- function(obs, ids, category, first = "first", second = "second") {
  keep <- obs$category == category
  as.vector(tapply(obs[[first]][keep] * obs[[second]][keep], factor(obs$tract[keep], ids), sum,
                   default = 0))
}
