# Post-stratification: a map splits the population into post-strata of known size, every tract
# falls into one of them, and each post-stratum's tract mean is weighted by its known share.
# Post-stratum h of share W_h = size_h / (sum of the sizes) gets the expansion factor
# A_h = x * W_h, x being the design's expansion factor. The estimate of category c is then
# sum over h of A_h / n_h * (total of c over the tracts of h in c's tract set), n_h the number
# of those tracts. Each post-stratum is thus a stratum of its own: the routines are run once
# per post-stratum, on its tracts only, with A_h as the expansion factor and the PSU sizes
# counted among its tracts, and their results are added up.

# Reads and checks the post-stratification of a design: the column `poststrata` of `tracts`
# and the table `poststratum_sizes`. Returns NULL without post-strata, otherwise a list:
# `column` (the column's name as given), `ids` (the post-strata, in the order of
# `poststratum_sizes`), `sizes`, `shares` (W_h), `factors` (A_h), `tract_stratum` (each
# tract's post-stratum, by its position in `ids`), `counts` (n_h(b): a matrix with one row per
# post-stratum and one column per PSU, counting its tracts in the PSU and all smaller ones)
# and `variance`. Refuses post-strata that cannot give a variance for every category.
read_poststrata <- function(tracts, poststrata, poststratum_sizes, poststrata_variance,
                            design) {
  variance <- read_poststrata_variance(poststrata_variance)
  if (is.null(poststrata) && is.null(poststratum_sizes)) {
    return(NULL)
  }
  if (is.null(poststrata) || is.null(poststratum_sizes)) {
    input_error("post-stratification needs both `poststrata` (the column of `tracts` that ",
                "gives each tract's post-stratum) and `poststratum_sizes` (the size of ",
                "each post-stratum)")
  }
  column <- poststrata_column(tracts, poststrata)
  where <- paste0("`tracts` column ", format_values(column$label), " (post-strata)")
  tract_values <- read_ids(column$values, where)
  table <- read_poststratum_sizes(poststratum_sizes)
  tract_stratum <- match_ids(tract_values, table$ids)
  unknown <- which(is.na(tract_stratum))
  if (length(unknown) > 0) {
    found <- unique(tract_values[unknown])
    n_tracts <- tabulate(match(tract_values[unknown], found), nbins = length(found))
    shown <- seq_len(min(shown_values, length(found)))
    input_error(where, ": ", length(found),
                if (length(found) == 1) " post-stratum is" else " post-strata are",
                " not in `poststratum_sizes`: ",
                bounded_list(paste0(format_values(found[shown]), " (", n_tracts[shown],
                                    plural(n_tracts[shown], " tract", " tracts"), ")"),
                             length(found)),
                "; every post-stratum needs its size",
                data = list(rows = unknown, values = tract_values[unknown]))
  }
  # The shares and the post-strata's expansion factors, A_h = (x * size_h) / total. The total
  # adds the sizes in their order, one at a time from zero.
  total <- Reduce(`+`, table$sizes, 0)
  shares <- table$sizes / total
  n_psu <- nrow(design$psu)
  tract_psu <- design$tracts[, 2]
  counts <- t(vapply(seq_along(table$ids), function(h) {
    rev(cumsum(rev(tabulate(tract_psu[tract_stratum == h], nbins = n_psu))))
  }, numeric(n_psu)))
  dim(counts) <- c(length(table$ids), n_psu)
  poststrata <- list(column = column$label, ids = table$ids, sizes = table$sizes,
                     shares = shares, factors = design$expansion_factor * table$sizes / total,
                     tract_stratum = tract_stratum, counts = counts, variance = variance)
  refuse_sparse_poststrata(poststrata, design)
  poststrata
}

read_poststrata_variance <- function(x) {
  choices <- c("conditional", "unconditional")
  if (identical(x, choices)) {
    return(choices[1])
  }
  if (!is.character(x) || length(x) != 1 || !x %in% choices) {
    input_error("`poststrata_variance` must be \"conditional\" or \"unconditional\"")
  }
  x
}

# The column of `tracts` named (or numbered) by `poststrata`, and how messages name it.
poststrata_column <- function(tracts, poststrata) {
  columns <- table_column_list(tracts, "tracts")
  names <- colnames(tracts)
  if (is.character(poststrata) && length(poststrata) == 1 && !is.na(poststrata)) {
    at <- which(names == poststrata)
    if (length(at) != 1) {
      input_error("`poststrata` must name one column of `tracts`; ",
                  if (length(at) > 1) "there are several named " else "there is none named ",
                  format_values(poststrata),
                  if (length(names) > 0) {
                    paste0("; its columns are ", bounded_list(format_values(names),
                                                              length(names)))
                  })
    }
    return(list(values = columns[[at]], label = poststrata))
  }
  if (is.numeric(poststrata) && !is.factor(poststrata) && !is_integer64(poststrata) &&
        length(poststrata) == 1 && !is.na(poststrata) && poststrata == trunc(poststrata) &&
        poststrata >= 1 && poststrata <= length(columns)) {
    label <- if (is.null(names)) poststrata else names[poststrata]
    return(list(values = columns[[poststrata]], label = label))
  }
  input_error("`poststrata` must be the name or the position of one column of `tracts` ",
              "(1 to ", length(columns), ")")
}

# `poststratum_sizes`: a data frame or matrix whose first column holds the post-strata and
# whose second their sizes, in any unit (pixel counts, hectares, shares), or a named numeric
# vector of the sizes.
read_poststratum_sizes <- function(x) {
  if (is.numeric(x) && is.null(dim(x)) && !is.null(names(x)) && !is_integer64(x)) {
    x <- data.frame(poststratum = names(x), size = unname(x))
  }
  columns <- table_column_list(x, "poststratum_sizes")
  if (length(columns) < 2) {
    input_error("`poststratum_sizes` needs at least 2 columns (post-strata and sizes), not ",
                length(columns))
  }
  if (NROW(x) == 0) {
    input_error("`poststratum_sizes` has no rows")
  }
  columns <- columns[1:2]
  ids <- read_ids(columns[[1]], "`poststratum_sizes` column 1 (post-strata)")
  check_unique(ids, "`poststratum_sizes` column 1 (post-strata)", "post-stratum")
  where <- "`poststratum_sizes` column 2 (sizes)"
  sizes <- as.double(read_multipliers(columns[[2]], where))
  not_positive <- which(sizes <= 0)
  if (length(not_positive) > 0) {
    rows_error(where, "not positive", not_positive, sizes[not_positive])
  }
  list(ids = ids, sizes = sizes)
}

# A post-stratum with fewer than two tracts in the tract set of a category gives no variance
# for that category (and with none, no estimate): the call is refused, naming each such
# post-stratum with the PSU and the categories it fails, rather than returning NaN.
refuse_sparse_poststrata <- function(poststrata, design) {
  category_psu <- design$inputs$translation$psu
  keys <- design$inputs$translation$keys
  used <- sort(unique(category_psu))
  counts <- poststrata$counts[, used, drop = FALSE]
  sparse <- which(counts < 2, arr.ind = TRUE)
  if (length(sparse) == 0) {
    return(invisible())
  }
  sparse <- sparse[order(sparse[, 1], -sparse[, 2]), , drop = FALSE]
  h <- sparse[, 1]
  b <- used[sparse[, 2]]
  n <- counts[sparse]
  categories <- vapply(b, function(p) {
    bounded_list(format_values(keys[category_psu == p]), limit = 3)
  }, character(1))
  n_categories <- tabulate(category_psu, nbins = max(category_psu))[b]
  psu_ids <- design$inputs$psu$ids
  items <- paste0("post-stratum ", format_values(poststrata$ids[h]), " has ", n,
                  plural(n, " tract", " tracts"), " in PSU ", format_values(psu_ids[b]),
                  ", the tract set of ",
                  plural(n_categories, "category ", "categories "), categories)
  condition <- errorCondition(
    paste0("post-strata with fewer than two tracts in a category's tract set give that ",
           "category no variance (and with none, no estimate): ", semicolon_list(items),
           ". Merge such a post-stratum with a similar one, in `tracts` and in ",
           "`poststratum_sizes`"),
    class = c("vesk_sparse_poststratum", "vesk_input_error"), call = NULL
  )
  condition$sparse <- data.frame(poststratum = poststrata$ids[h], psu = psu_ids[b],
                                 tracts = as.integer(n))
  stop(condition)
}

# The post-stratified estimate: one request per post-stratum (more in the balanced estimator
# when PSUs that share the post-stratum's tracts have different neighbour counts), added up.
# `routine(observations, translation, d = design)` calls the estimator's routine on a design;
# `run` is the request on the whole design, which found the ignored rows and gives the plain
# estimate that the post-stratified one is compared with. With `covariance = "within"` every
# post-stratum's request runs cell by cell (run_cells()) on its sub-design, and the post-strata
# are added block by block: each entry gets the same additions, in the same order, as the
# same entry of the whole matrix.
poststratified_estimate <- function(design, routine, run, method, call, matched_call,
                                    covariance = "full") {
  poststrata <- design$poststrata
  plain <- run$result
  balanced <- method == "balanced"
  if (balanced) {
    warn_crowded_poststrata(poststrata, design, call)
  }
  observations <- design$observations
  # The rows of each post-stratum's tracts, in their order, less the ignored rows.
  row_stratum <- poststrata$tract_stratum[match(.subset2(observations, 1),
                                                design$tracts[, 1])]
  row_stratum[run$ignored$row] <- NA_integer_
  rows_of <- split(seq_along(row_stratum),
                   factor(row_stratum, levels = seq_along(poststrata$ids)))
  category_psu <- design$translation[, 2]
  n <- length(category_psu)
  within <- covariance == "within"
  results <- lapply(seq_along(poststrata$ids), function(h) {
    poststratum_request(design, routine, poststrata, h, rows_of[[h]], balanced, within)
  })
  # The covariances come in pieces: the whole matrix, or one block per domain cell, the
  # positions of whose categories are `members`.
  members <- if (within) results[[1]]$members else list(seq_len(n))
  # Every sum adds the post-strata in their order, one at a time from zero.
  estimates <- numeric(n)
  for (h in seq_along(results)) {
    estimates <- estimates + results[[h]]$estimates
  }
  pieces <- lapply(seq_along(members), function(b) {
    poststrata_covariance(lapply(results, function(r) r$pieces[[b]]), members[[b]],
                          poststrata, design)
  })
  result <- list(estimate = ordered_total(estimates),
                 variance = if (within) NA_real_ else ordered_total(pieces[[1]]),
                 cat_estimates = estimates,
                 cat_covmat = if (!within) pieces[[1]],
                 nonnil_tracts = plain$nonnil_tracts,
                 positive_tracts_per_cat = plain$positive_tracts_per_cat,
                 covariance_blocks = if (within) list(members = members, blocks = pieces))
  fit <- new_vesk_estimate(result, design, method, matched_call)
  plain_variance <- result_variances(plain, n)
  names(plain_variance) <- design$labels
  fit$poststrata <- list(
    column = poststrata$column, variance = poststrata$variance,
    strata = data.frame(poststratum = poststrata$ids, size = poststrata$sizes,
                        share = poststrata$shares, expansion_factor = poststrata$factors,
                        tracts = as.integer(poststrata$counts[, 1])),
    counts = counts_table(poststrata, design),
    plain_variance = plain_variance
  )
  fit
}

# The post-stratified covariances of the categories at positions `at` (all of them, or those
# of one domain cell), from each post-stratum's covariances of them (`pieces`, in the order of
# the post-strata), in the fit's variance form. Every operation is element by element, so an
# entry comes out the same whether it is part of the whole matrix or of a block.
poststrata_covariance <- function(pieces, at, poststrata, design) {
  category_psu <- design$translation[at, 2]
  m <- length(at)
  covmat <- matrix(0, m, m)
  if (poststrata$variance == "conditional") {
    for (piece in pieces) {
      covmat <- covmat + piece
    }
    return(covmat)
  }
  # The unconditional form, in which the post-strata's sample sizes are random. For a
  # category f of PSU b and a category g of PSU a at or before b (a PSU as large or larger),
  # post-stratum h's request gives C_h = (A_h / n_h(a)) (A_h / n_h(b)) n_h(b) / (n_h(b) - 1)
  # S_h, with S_h the sum of the products of the deviations over the tracts of h in PSU b.
  # The within-post-stratum covariance s_h^2 = S_h / (n_h(b) - 1) is therefore
  # C_h n_h(a) / A_h^2 (in the balanced estimator it is, alike, its local-mean analogue
  # k / (k - 1) S_h / n_h(b)). With n = n(a) the tracts of PSU a (g's estimate is a mean
  # over them, so the covariance of the two means has n(a) in its denominator):
  #   V = x^2 / n * sum over h of s_h^2 (W_h + (1 - W_h) / n),
  # which is x^2 ((1/n) sum W_h s_h^2 + (1/n^2) sum (1 - W_h) s_h^2).
  n_all <- as.double(design$psu[, 2])[category_psu]
  larger <- outer(n_all, n_all, pmax)
  x <- design$expansion_factor
  for (h in seq_along(pieces)) {
    n_h <- poststrata$counts[h, category_psu]
    s2 <- pieces[[h]] * outer(n_h, n_h, pmax) / (poststrata$factors[h]^2)
    w <- poststrata$shares[h]
    covmat <- covmat + s2 * (w + (1 - w) / larger)
  }
  (x * x / larger) * covmat
}

# The variances of the categories from a request's result: the diagonal of its matrix, or of
# its blocks.
result_variances <- function(result, n) {
  if (!has_blocks(result)) {
    return(diag(result$cat_covmat))
  }
  variances <- numeric(n)
  blocks <- result$covariance_blocks
  variances[unlist(blocks$members)] <- unlist(lapply(blocks$blocks, diag))
  variances
}

# The request of post-stratum h: its tracts, the rows of its tracts (`rows` of the design's
# observations), the expansion factor A_h, and the PSUs' sizes counted among its tracts. A PSU
# that holds no tract of h of its own has the same tracts of h as the next smaller PSU; the
# routines need sizes that fall strictly, so such PSUs are merged, which leaves every tract
# set, and hence every figure, as it is. Returns the category estimates and the covariances in
# `pieces`: the whole matrix, or with `within` the blocks of the domain cells, whose
# categories' positions are `members`.
poststratum_request <- function(design, routine, poststrata, h, rows, balanced, within) {
  sizes <- poststrata$counts[h, ]
  distinct <- unique(sizes[sizes > 0])
  group <- match(sizes, distinct)
  mine <- which(poststrata$tract_stratum == h)
  category_psu <- design$translation[, 2]
  sub <- design
  sub$tracts <- cbind(design$tracts[mine, 1], group[design$tracts[mine, 2]])
  sub$translation <- cbind(design$translation[, 1], group[category_psu])
  sub$expansion_factor <- poststrata$factors[h]
  sub$observations <- list2DF(lapply(design$observations, function(column) column[rows]))
  if (!is.null(sub$inputs$domain)) {
    sub$inputs$domain$code <- sub$inputs$domain$code[rows]
  }
  if (!balanced) {
    sub$psu <- cbind(seq_along(distinct), distinct)
    return(run_poststratum(sub, routine, within, balanced))
  }
  sub$coordinates <- design$coordinates[, mine, drop = FALSE]
  # Each entry of the balanced matrix takes the neighbour count of the smaller PSU of its two
  # categories. Merged PSUs whose categories have different counts need one request per
  # count; every request builds the same trees, so the entries taken from each are those of
  # a request with the right count alone.
  neighbours <- design$psu[, 3]
  counts_of_group <- lapply(seq_along(distinct), function(g) {
    at <- which(group == g)
    with_categories <- at[at %in% category_psu]
    unique(neighbours[if (length(with_categories) > 0) with_categories else at])
  })
  n_requests <- max(lengths(counts_of_group))
  request <- NULL
  for (j in seq_len(n_requests)) {
    k <- vapply(counts_of_group, function(ks) ks[min(j, length(ks))], numeric(1))
    sub$psu <- cbind(seq_along(distinct), distinct, k)
    result <- run_poststratum(sub, routine, within, balanced)
    if (j == 1) {
      request <- result
      next
    }
    for (b in seq_along(request$members)) {
      at <- request$members[[b]]
      smaller <- outer(category_psu[at], category_psu[at], pmax)
      take <- neighbours[smaller] == k[group[smaller]]
      request$pieces[[b]][take] <- result$pieces[[b]][take]
    }
  }
  request
}

# Runs one post-stratum's request (`design`, its sub-design): one call of the routine, or one
# per batch of domain cells with `within`. Its rows were all used by the request on the whole
# design, and each keeps its tract and category, so the routine must skip none. Returns the
# estimates and the covariances in pieces (see poststratum_request()).
run_poststratum <- function(design, routine, within, balanced) {
  n <- nrow(design$translation)
  if (within) {
    cells_routine <- function(observations, translation) {
      routine(observations, translation, d = design)
    }
    n_keys <- length(design$inputs$translation$keys)
    method <- if (balanced) "balanced" else "unbalanced"
    run <- run_cells(design, cells_routine, cells_per_call(method, n_keys), collect_limit = Inf)
    skipped <- nrow(run$ignored)
    result <- run$result
    pieces <- result$covariance_blocks
  } else {
    observations <- design$observations
    run <- collect_fill_warnings(function() routine(observations, d = design), Inf)
    skipped <- length(run$rows)
    result <- run$result
    pieces <- list(members = list(seq_len(n)), blocks = list(result$cat_covmat))
  }
  if (skipped > 0) {
    stop("internal error: a post-stratum's request skipped rows that the whole design used",
         call. = FALSE)
  }
  list(estimates = result$cat_estimates, members = pieces$members, pieces = pieces$blocks)
}

# Warns, as the balanced estimator does for whole PSUs, where a neighbour count is not below
# the number of tracts of a post-stratum in the PSU of some category: every local mean there
# is the post-stratum's mean over the PSU.
warn_crowded_poststrata <- function(poststrata, design, call) {
  used <- sort(unique(design$translation[, 2]))
  neighbours <- design$psu[used, 3]
  full <- which(t(t(poststrata$counts[, used, drop = FALSE]) <= neighbours), arr.ind = TRUE)
  if (length(full) == 0) {
    return(invisible())
  }
  b <- used[full[, 2]]
  items <- paste0("post-stratum ", format_values(poststrata$ids[full[, 1]]), " in PSU ",
                  format_values(design$inputs$psu$ids[b]), " (", design$psu[b, 3],
                  " neighbours, ", poststrata$counts[full], " tracts)")
  warning(warningCondition(
    paste0("neighbour count not below the number of tracts of ", semicolon_list(items),
           ": every local mean there is the mean of the post-stratum's tracts in the PSU"),
    class = "vesk_crowded_neighbourhoods", call = call
  ))
}

# The post-strata's tract counts by PSU, as a data frame: one row per post-stratum and PSU.
counts_table <- function(poststrata, design) {
  psu_ids <- design$inputs$psu$ids
  n_strata <- length(poststrata$ids)
  data.frame(poststratum = rep(poststrata$ids, times = length(psu_ids)),
             psu = rep(psu_ids, each = n_strata),
             tracts = as.integer(poststrata$counts))
}

# The total of an estimate's figures, NaN skipped: for a vector, its elements from the last to
# the first, one at a time from zero; for a matrix, each row's cells added over the columns
# from the last to the first, then those row sums from the last row to the first.
ordered_total <- function(x) {
  x[is.na(x)] <- 0
  if (is.matrix(x)) {
    rows <- numeric(nrow(x))
    for (j in rev(seq_len(ncol(x)))) {
      rows <- rows + x[, j]
    }
    x <- rows
  }
  total <- 0
  for (value in rev(x)) {
    total <- total + value
  }
  total
}

# The efficiency of a post-stratified estimate against the plain one, per category: the plain
# estimate's variance divided by the post-stratified one's. NULL for an estimate that is not
# post-stratified.
poststrata_efficiency <- function(x) {
  plain <- x[["poststrata"]]$plain_variance
  if (is.null(plain)) {
    return(NULL)
  }
  plain / item_variances(x)
}

# One line for print() and summary(): how the estimate is post-stratified.
print_poststrata <- function(poststrata) {
  if (is.null(poststrata)) {
    return(invisible())
  }
  form <- c(conditional = "conditional variance (given the post-strata's sample sizes)",
            unconditional = "unconditional variance (random post-stratum sample sizes)")
  if (!is.null(poststrata$strata)) {
    n <- nrow(poststrata$strata)
    cat("Post-stratified by ", format_values(poststrata$column), " (", n,
        if (n == 1) " post-stratum" else " post-strata", "), ", form[[poststrata$variance]],
        "\n", sep = "")
  } else {
    cat("Post-stratified in ", poststrata$units, " of its units\n", sep = "")
  }
  cat("Efficiency: the plain estimate's variance / the post-stratified one's\n")
}

# How a unit of vesk_combine() is post-stratified: "<column> (<variance form>)", or "none".
unit_poststrata <- function(fit) {
  poststrata <- fit[["poststrata"]]
  if (is.null(poststrata)) {
    return("none")
  }
  paste0(poststrata$column, " (", poststrata$variance, ")")
}

# The post-stratification of combined units: how many of them are post-stratified, and per
# category the sum over the units of their plain variances (a unit's own variance where it is
# not post-stratified, zero where it lacks the category), added in the order of the units.
# NULL when no unit is post-stratified.
combined_poststrata <- function(fits, labels, units) {
  if (is.null(units$poststrata)) {
    return(NULL)
  }
  plain <- numeric(length(labels))
  names(plain) <- labels
  for (fit in fits) {
    at <- match(category_names(fit), labels)
    own <- fit[["poststrata"]]$plain_variance
    plain[at] <- plain[at] + unname(if (is.null(own)) item_variances(fit) else own)
  }
  list(units = sum(units$poststrata != "none"), plain_variance = plain)
}

# The line that a ratio's printout gives for the totals of a post-stratified estimate.
ratio_poststrata <- function(object) {
  poststrata <- object[["poststrata"]]
  if (is.null(poststrata)) {
    return(NULL)
  }
  if (is.null(poststrata$strata)) {
    return(paste0("Totals post-stratified in ", poststrata$units, " of the units"))
  }
  paste0("Totals post-stratified by ", format_values(poststrata$column), ", ",
         poststrata$variance, " variance")
}

# "a; b; c", or "a; b; c; d; e; ... and 7 more": items that hold commas themselves.
semicolon_list <- function(items) {
  shown <- items[seq_len(min(shown_values, length(items)))]
  paste0(paste(shown, collapse = "; "),
         if (length(items) > length(shown)) paste0("; ... and ", length(items) - length(shown),
                                                   " more"))
}
