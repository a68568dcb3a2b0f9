# Plain R versions of the estimators, written loop by loop in the order in which the routines
# add up their sums. R's double arithmetic is the same IEEE arithmetic, so the routines must
# reproduce these results exactly, not only to a tolerance.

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

reference_unbalanced <- function(d, x, divisor) {
  v <- reference_values(d, divisor)
  sums <- numeric(ncol(v$y))
  deviations <- function(pos, members, cats) {
    # The running sums grow over all tracts added so far, in the order they were added.
    sums <<- numeric(ncol(v$y))
    for (t in members) {
      if (!v$nonnil[t]) next
      nz <- v$y[t, ] != 0 | is.na(v$y[t, ])
      sums[nz] <<- v$y[t, nz] + sums[nz]
    }
    means <- sums[cats] / v$sizes[pos]
    sweep(v$y[members, cats, drop = FALSE], 2, means)
  }
  covmat <- reference_walk(v, x, deviations, count = function(pos) v$sizes[pos],
                           scale_inactive = FALSE, keep_walking = FALSE)
  reference_result(v, x, covmat)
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
