# Covariances within domain cells only (`covariance = "within"`).
#
# Every entry of the covariance matrix of a request depends only on its two categories, the
# tract set of their PSUs and the tracts' values of those two categories: neither the other
# categories of the request nor their order take part. The rows of one domain cell add values
# only to that cell's categories. So calling the routine once per cell, with all the tracts
# and PSUs but only that cell's categories and rows, gives each within-cell entry over the
# same tracts, the same member order and the same divisors as one call over all cells: the
# same bits, at a cost of cells x categories^2 x tracts instead of (cells x categories)^2 x
# tracts. The fit then holds one dense block per cell, not the n x n matrix.
#
# A fit or ratio with blocks has the element `covariance_blocks`: `members`, a list holding
# for every block the positions of its items (categories or ratios) in the result, ascending,
# and `blocks`, the list of their covariance matrices in that order. Covariances between
# items of different blocks are not computed.

covariance_choices <- c("full", "within")

check_covariance <- function(covariance) {
  if (!is.character(covariance) || length(covariance) != 1 || is.na(covariance) ||
        !covariance %in% covariance_choices) {
    input_error("`covariance` must be \"full\" (every covariance) or \"within\" (the ",
                "covariances within each domain cell only), not ",
                if (is.character(covariance) && length(covariance) == 1) {
                  format_values(covariance)
                } else {
                  type_name(covariance)
                })
  }
  covariance
}

# The positions of the categories of every domain cell: with L cells, category i of the
# translation is split into the categories (i - 1) * L + 1 to i * L, so cell j holds the
# categories j, j + L, j + 2L, ...
cell_members <- function(n_categories, n_cells) {
  lapply(seq_len(n_cells), function(j) seq.int(j, n_categories, by = n_cells))
}

# Runs the routine on the domain cells, a batch of cells per call. `routine(observations,
# translation)` calls it with the design's other arguments. A call with the categories of
# several cells gives, for each pair of categories of one cell, the same entry as a call with
# that cell alone, and the same estimates and counts, so the cells can be grouped to share a
# call's fixed cost (`cells_per_call`, see cells_per_call()). The observation rows are split
# by cell once (a stable radix sort keeps each cell's rows in their order); a batch without
# rows is not sent to the routine, its figures being those of categories without values. The
# fill's warnings are taken in as by run_request(): past `collect_limit` of them, the rows to
# skip are found in R and left out of the batches still to run. Returns the pieces of a result
# and the ignored rows.
run_cells <- function(design, routine, cells_per_call = 1L, collect_limit = 1000L) {
  routine <- without_native_progress(routine)  # the batches report, not each call
  table <- design$observations
  translation <- design$translation
  n_categories <- nrow(translation)
  domain <- design$inputs$domain
  n_rows <- nrow(table)
  if (is.null(domain)) {
    n_cells <- 1L
    row_cell <- rep.int(1L, n_rows)
  } else {
    n_cells <- length(domain$levels)
    row_cell <- domain$code
  }
  members <- cell_members(n_categories, n_cells)
  counts <- tabulate(row_cell, nbins = n_cells)
  ends <- cumsum(counts)
  by_cell <- sort.list(row_cell, method = "radix")
  cell_rows <- function(j) {
    if (counts[j] > 0) by_cell[(ends[j] - counts[j] + 1L):ends[j]] else integer(0)
  }

  # The routine's own PSU numbers, which a post-stratum's sub-design renumbers.
  single <- design$psu[translation[, 2], 2] <= 1

  estimates <- numeric(n_categories)
  positive <- integer(n_categories)
  blocks <- vector("list", n_cells)
  skipped_rows <- integer(0)
  skipped_reasons <- character(0)
  dropped <- NULL
  batches <- split(seq_len(n_cells), (seq_len(n_cells) - 1L) %/% cells_per_call)
  report <- progress_reporter(n_cells)
  for (batch in batches) {
    rows <- sort(unlist(lapply(batch, cell_rows), use.names = FALSE))
    if (!is.null(dropped)) {
      rows <- rows[!dropped[rows]]
    }
    if (length(rows) == 0) {
      for (j in batch) {
        blocks[[j]] <- empty_cell_block(single[members[[j]]])
      }
      report(batch[length(batch)])
      next
    }
    at <- unlist(members[batch], use.names = FALSE)
    batch_table <- list2DF(lapply(table, function(column) column[rows]))
    batch_translation <- translation[at, , drop = FALSE]
    limit <- if (is.null(dropped)) collect_limit - length(skipped_rows) else Inf
    run <- collect_fill_warnings(function() routine(batch_table, batch_translation), limit)
    if (!run$complete) {
      # Too many rows to take in one warning at a time: find them all in R, and run this
      # batch and the ones after it without them.
      reason <- ignored_reasons(table, design$tracts, translation)
      dropped <- !is.na(reason)
      skipped_rows <- which(dropped)
      skipped_reasons <- reason[skipped_rows]
      rows <- rows[!dropped[rows]]
      batch_table <- list2DF(lapply(table, function(column) column[rows]))
      run <- collect_fill_warnings(function() routine(batch_table, batch_translation), Inf)
      if (length(run$rows) > 0) {
        stop("internal error: the fill skipped rows that were thought usable, rows ",
             paste(utils::head(rows[run$rows], 5), collapse = ", "), call. = FALSE)
      }
    } else if (is.null(dropped) && length(run$rows) > 0) {
      skipped_rows <- c(skipped_rows, rows[run$rows])
      skipped_reasons <- c(skipped_reasons, run$reasons)
    }
    result <- run$result
    estimates[at] <- result$cat_estimates
    positive[at] <- result$positive_tracts_per_cat
    first <- 0L
    for (j in batch) {
      local <- first + seq_along(members[[j]])
      blocks[[j]] <- result$cat_covmat[local, local, drop = FALSE]
      first <- first + length(members[[j]])
    }
    report(batch[length(batch)])
  }
  in_order <- order(skipped_rows)
  ignored <- ignored_table(skipped_rows[in_order], skipped_reasons[in_order], design$inputs)
  if (nrow(ignored) > 0) {
    refuse_no_usable_row(ignored, sum(.subset2(table, 3) != 0 & .subset2(table, 4) != 0),
                         design$inputs)
  }
  used <- rep(TRUE, n_rows)
  used[ignored$row] <- FALSE
  result <- list(
    estimate = sum_skipping_nan(estimates),
    variance = NA_real_,
    cat_estimates = estimates,
    nonnil_tracts = count_nonnil_tracts(table, used, design$divisor),
    positive_tracts_per_cat = positive,
    covariance_blocks = list(members = members, blocks = blocks)
  )
  list(result = result, ignored = ignored)
}

# How many domain cells of `n_keys` categories each one call of the routine takes. A call of
# the balanced routine builds a k-d tree and searches the neighbours of every tract, whatever
# its categories: on 20,000 tracts that costs as much as the cross products of about 200
# categories, so its cells are grouped up to about 256 categories a call (which costs about
# twice a call of one cell, and gives 10 to 13 cells for the price of 2). A call of the
# unbalanced routine costs little beyond its cross products, which grow with the square of
# its categories, so it takes one cell.
cells_per_call <- function(method, n_keys) {
  if (method == "balanced") max(1L, 256L %/% n_keys) else 1L
}

# The block of a cell that no observation row reaches: its categories have no values, so
# every covariance is zero, except the rows and columns of categories whose PSU holds a single
# tract, which have no estimable variance.
empty_cell_block <- function(single) {
  m <- length(single)
  block <- matrix(0, m, m)
  block[single, ] <- NaN
  block[, single] <- NaN
  block
}

# The sum of the category estimates as the routines form it: from the last to the first, one
# at a time from +0, NaN skipped.
sum_skipping_nan <- function(x) {
  total <- 0
  for (i in rev(seq_along(x))) {
    if (!is.na(x[i])) {
      total <- total + x[i]
    }
  }
  total
}

# The number of tracts that received a value other than zero: the tracts of the used rows
# whose contribution, (first x second) / divisor, compares unequal to zero.
count_nonnil_tracts <- function(table, used, divisor) {
  contribution <- (as.double(.subset2(table, 3)) * as.double(.subset2(table, 4))) / divisor
  tracts <- .subset2(table, 1)[used & (is.na(contribution) | contribution != 0)]
  sum(!duplicated(tracts))
}

has_blocks <- function(x) {
  !is.null(x[["covariance_blocks"]])
}

# The variances of a fit's or ratio's items, in their order.
item_variances <- function(x) {
  if (!has_blocks(x)) {
    return(diag(vcov(x)))
  }
  block_variances(x$covariance_blocks, length(coef(x)))
}

# The variances of `n` items from their covariance blocks.
block_variances <- function(blocks, n) {
  variances <- numeric(n)
  variances[unlist(blocks$members)] <- unlist(lapply(blocks$blocks, diag))
  variances
}

# The blocks as a sparse symmetric matrix in the order of the items, labelled by them: the
# computed entries are stored (zeros included), the covariances across blocks are not.
#' @importFrom Matrix sparseMatrix
blocks_matrix <- function(blocks, labels) {
  pieces <- Map(function(at, block) {
    upper <- which(upper.tri(block, diag = TRUE), arr.ind = TRUE)
    list(i = at[upper[, 1]], j = at[upper[, 2]], x = block[upper])
  }, blocks$members, blocks$blocks)
  Matrix::sparseMatrix(
    i = unlist(lapply(pieces, `[[`, "i")), j = unlist(lapply(pieces, `[[`, "j")),
    x = unlist(lapply(pieces, `[[`, "x")), dims = c(length(labels), length(labels)),
    dimnames = list(labels, labels), symmetric = TRUE
  )
}

# Refuses what needs covariances across domain cells on a fit that holds none.
refuse_across_cells <- function(what) {
  input_error(what, " needs the covariances between domain cells, and this estimate holds ",
              "only those within each cell; estimate with `covariance = \"full\"`")
}

# The blocks of a fit by the labels of its domain cells: those it holds, or for a fit with
# the whole matrix, the within-cell parts of it. Returns the cells' labels and, per cell, the
# labels of its categories and their block.
blocks_by_cell <- function(fit) {
  labels <- category_names(fit)
  cell_labels <- domain_cell_labels(fit$domains, length(labels))
  if (has_blocks(fit)) {
    members <- fit$covariance_blocks$members
    blocks <- fit$covariance_blocks$blocks
  } else {
    members <- unname(split(seq_along(labels), factor(cell_labels, unique(cell_labels))))
    covmat <- unname(vcov(fit))
    blocks <- lapply(members, function(at) covmat[at, at, drop = FALSE])
  }
  list(cells = vapply(members, function(at) cell_labels[at[1]], character(1)),
       members = lapply(members, function(at) labels[at]), blocks = blocks)
}

# The label of every category's domain cell ("" without domains).
domain_cell_labels <- function(domains, n) {
  if (is.null(domains)) rep("", n) else join_labels(domains)
}

# Combined blocks of units of which some hold blocks only: one block per domain cell of the
# combined categories `labels`, each entry adding the units' entries in the order of the units,
# one at a time from zero, as the whole matrix of a combination does.
combine_blocks <- function(fits, labels, domains) {
  cell_labels <- domain_cell_labels(domains, length(labels))
  cells <- unique(cell_labels)
  members <- unname(split(seq_along(labels), factor(cell_labels, cells)))
  blocks <- lapply(members, function(at) matrix(0, length(at), length(at)))
  for (fit in fits) {
    unit <- blocks_by_cell(fit)
    for (k in seq_along(unit$cells)) {
      j <- match(unit$cells[k], cells)
      at <- match(unit$members[[k]], labels[members[[j]]])
      blocks[[j]][at, at] <- blocks[[j]][at, at] + unit$blocks[[k]]
    }
  }
  list(members = members, blocks = blocks)
}

# Ratios within the cells of a fit that holds blocks. Every ratio's numerator and
# denominator lie in the domain cell of the ratio, so each cell's ratios come from its own
# block. The sets of a cell keep their order among all the distinct sets, and the ratios
# theirs, so that every entry is computed exactly as from the whole matrix.
ratio_within_cells <- function(object, sets, numerator, denominator, ratio_cell) {
  estimates <- coef(object)
  blocks <- object$covariance_blocks
  block_of <- integer(length(estimates))
  for (b in seq_along(blocks$members)) {
    block_of[blocks$members[[b]]] <- b
  }
  n_ratios <- length(numerator)
  values <- numeric(n_ratios)
  numerators <- numeric(n_ratios)
  denominators <- numeric(n_ratios)
  members <- unname(split(seq_len(n_ratios), factor(ratio_cell, unique(ratio_cell))))
  covariances <- vector("list", length(members))
  for (k in seq_along(members)) {
    at <- members[[k]]
    used <- sort(unique(c(numerator[at], denominator[at])))
    categories <- unlist(sets[used])
    b <- if (length(categories) > 0) block_of[categories[1]] else 0L
    if (b == 0L) {
      block_members <- integer(0)
      block <- matrix(0, 0, 0)
    } else {
      block_members <- blocks$members[[b]]
      block <- blocks$blocks[[b]]
    }
    local_sets <- lapply(sets[used], match, block_members)
    sums <- category_sums(estimates[block_members], block, local_sets)
    ratio <- ratio_covariance(sums$totals, sums$covariance, match(numerator[at], used),
                              match(denominator[at], used))
    values[at] <- ratio$estimates
    numerators[at] <- ratio$numerators
    denominators[at] <- ratio$denominators
    covariances[[k]] <- ratio$covmat
  }
  list(estimates = values, numerators = numerators, denominators = denominators,
       covariance_blocks = list(members = members, blocks = covariances))
}

# Warns before a request for the whole matrix that would take more than a gigabyte or minutes
# of work, when the covariances within cells would do. The call holds the n x n matrix about
# four times at its peak (the routine's result, its R copy and the labelled one: 2.2 GB for
# 8,000 categories on 20,000 tracts), and makes n (n + 1) / 2 products per tract; 2 x 10^12 of
# them take a minute or more.
warn_large_request <- function(design, call, bytes_limit = 2^30, products_limit = 2e12) {
  domain <- design$inputs$domain
  if (is.null(domain) || length(domain$levels) < 2) {
    return(invisible())
  }
  n <- as.double(nrow(design$translation))
  bytes <- 4 * 8 * n * n
  products <- n * (n + 1) / 2 * design$n_tracts
  if (bytes <= bytes_limit && products <= products_limit) {
    return(invisible())
  }
  n_cells <- length(domain$levels)
  warning(warningCondition(
    paste0("the full covariance matrix of ", format_count(n), " categories needs about ",
           format_bytes(bytes), " of memory and ", format(signif(products, 2)),
           " products; `covariance = \"within\"` computes only the covariances within each ",
           "of the ", format_count(n_cells), " domain cells, a small part of that"),
    class = "vesk_large_request", call = call
  ))
}

format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB")
  power <- min(max(0, floor(log(bytes, 1000))), length(units) - 1)
  paste(format(signif(bytes / 1000^power, 3)), units[power + 1])
}

describe_variables <- function(variables) {
  if (length(variables) == 0) "NULL" else and_list(format_values(variables))
}
