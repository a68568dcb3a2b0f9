# Domains split every category by a property of the observation rows (a sub-region, an
# owner class): the pair (category, domain) becomes a category of its own, whose value on a
# tract is the category's value from the rows of that domain and zero elsewhere. Estimating
# the pairs on the whole sample is the standard domain estimator.

# The domain of every observation row: `domain` is a vector with one element per row or the
# name of a column of the observations. The levels are a factor's levels in their order
# (unused ones included), otherwise the sorted distinct values.
read_domain <- function(domain, observations) {
  n_rows <- nrow(observations)
  if (is.character(domain) && length(domain) == 1 && n_rows != 1) {
    if (!domain %in% colnames(observations)) {
      input_error("`domain` names no column of `observations`: ", format_values(domain))
    }
    domain <- if (is.matrix(observations)) observations[, domain] else observations[[domain]]
  }
  if (!is.atomic(domain) || !is.null(dim(domain))) {
    input_error("`domain` must be a vector or the name of a column of `observations`, ",
                "not ", type_name(domain))
  }
  if (length(domain) != n_rows) {
    input_error("`domain` must have one element per row of `observations` (", n_rows,
                "), not ", length(domain))
  }
  check_no_na(domain, "`domain`")
  if (!is.factor(domain)) {
    domain <- factor(domain)
  }
  if (nlevels(domain) == 0) {
    input_error("`domain` has no values")
  }
  list(code = as.integer(domain), levels = levels(domain))
}

# The categories of the estimate. Without domains they are the rows of the translation;
# with L domains, category i of the translation becomes the L categories (i - 1) * L + 1 to
# i * L, one per domain in level order, all in the PSU of category i.
split_categories <- function(translation, observations, domain) {
  if (is.null(domain)) {
    return(list(keys = translation$keys, domains = NULL, psu = translation$psu,
                code = observations$category))
  }
  n_levels <- length(domain$levels)
  list(keys = rep(translation$keys, each = n_levels),
       domains = rep(domain$levels, times = length(translation$keys)),
       psu = rep(translation$psu, each = n_levels),
       code = (observations$category - 1L) * n_levels + domain$code)
}

# "<key>" or "<key>:<domain>": the labels of the categories in the result.
category_labels <- function(keys, domains) {
  if (is.null(domains)) {
    return(as.character(keys))
  }
  paste0(keys, ":", domains)
}
