# Domains split every category by properties of the observation rows (a sub-region, an
# owner class, or several such variables at once): the pair (category, cell) becomes a
# category of its own, whose value on a tract is the category's value from the rows of that
# cell and zero elsewhere. Estimating the pairs on the whole sample is the standard domain
# estimator. With several domain variables the cells are their crossings.

# The domain cell of every observation row. `domain` is read by read_domain_variables();
# every variable's levels are a factor's levels in their order (unused ones included),
# otherwise the sorted distinct values. The cells are all combinations of the levels, the
# first variable varying slowest, so that they are the levels of
# interaction(..., lex.order = TRUE, sep = ":") and a run on that one variable gives the
# same categories. Returns the cell of every row (`code`), the cells' labels (`levels`,
# the variables' levels joined by ":") and the cells' levels per variable (`cells`, a data
# frame with one column per variable).
read_domain <- function(domain, observations, tracts = NULL, ignorable = function(rows) {
                          logical(length(rows))
                        }) {
  variables <- read_domain_variables(domain, observations, tracts, ignorable)
  n_cells <- prod(vapply(variables, function(v) as.double(length(v$levels)), numeric(1)))
  if (n_cells > .Machine$integer.max) {
    input_error("`domain`: the crossing of ", and_list(names(variables)), " has ",
                format(n_cells, big.mark = ","), " cells, more than an estimate can hold")
  }
  code <- 1L
  stride <- 1L
  cells <- list()
  missing <- integer()
  for (name in rev(names(variables))) {
    v <- variables[[name]]
    n_levels <- length(v$levels)
    code <- code + (v$code - 1L) * stride
    cells[[name]] <- factor(rep(v$levels, each = stride, length.out = n_cells),
                            levels = v$levels)
    stride <- stride * n_levels
    missing <- union(missing, v$missing)
  }
  cells <- list2DF(rev(cells))
  list(code = code, levels = join_labels(cells), cells = cells, missing = sort(missing))
}

# The domain variables as a named list, each with its rows' codes and its levels. `domain`
# may be a one-sided formula of column names (`~ region + owner`, `~ region:owner`), a
# character vector of column names, a data frame or list of vectors with one element per
# row, or one such vector. Names are columns of `observations`, or else of `tracts`, whose
# values reach the observation rows through their tract ids. A single string always names a
# column, whatever the number of rows.
read_domain_variables <- function(domain, observations, tracts = NULL, ignorable) {
  table <- observations$table
  n_rows <- nrow(table)
  columns <- colnames(table)
  tract_columns <- setdiff(colnames(tracts$table), columns)
  if (inherits(domain, "formula")) {
    domain <- formula_variables(domain)
  }
  known <- c(columns, tract_columns)
  if (is.character(domain) && is.null(dim(domain)) &&
        (length(domain) == 1 || any(domain %in% known) && length(domain) != n_rows ||
           all(domain %in% known) && !anyDuplicated(domain))) {
    unknown <- setdiff(domain, known)
    if (length(unknown) > 0) {
      input_error("`domain` names no column of `observations`",
                  if (!is.null(tracts)) " or `tracts`", ": ",
                  and_list(format_values(unknown)))
    }
    variables <- lapply(domain, function(name) {
      if (name %in% columns) {
        values <- if (is.matrix(table)) table[, name] else table[[name]]
        where <- paste0("`domain` (column ", format_values(name), " of `observations`)")
        return(read_domain_variable(values, where, n_rows, ignorable))
      }
      tract_domain_variable(name, observations, tracts, ignorable)
    })
    names(variables) <- domain
    return(variables)
  }
  if (is.list(domain)) {
    values <- as.list(domain)
    given <- names(values)
    if (is.null(given)) {
      given <- rep("", length(values))
    }
    wheres <- ifelse(nzchar(given), paste0("`domain` element ", format_values(given)),
                     paste("`domain` element", seq_along(values)))
    names(values) <- ifelse(nzchar(given), given, paste0("domain", seq_along(values)))
  } else {
    values <- list(domain = domain)
    wheres <- "`domain`"
  }
  if (length(values) == 0) {
    input_error("`domain` holds no variable")
  }
  repeated <- unique(names(values)[duplicated(names(values))])
  if (length(repeated) > 0) {
    input_error("`domain`: the variable ", format_values(repeated[1]), " is given twice")
  }
  variables <- Map(read_domain_variable, values, wheres, n_rows, list(ignorable))
  names(variables) <- names(values)
  variables
}

# The variables of a one-sided formula whose terms are variables and their crossings: `+`,
# `:` and `*` all cross, since every domain variable is crossed with every other. Any other
# term (a function of a variable, `.`, `-`, `^`) would have to be computed, and is refused.
formula_variables <- function(formula) {
  if (length(formula) != 2) {
    input_error("`domain` as a formula must be one-sided, for example ~ region + owner")
  }
  variables <- character()
  crossing <- c("+", ":", "*")
  walk <- function(term) {
    if (is.name(term) && !identical(term, quote(.))) {
      variables <<- c(variables, as.character(term))
    } else if (is.call(term) && length(term) == 3 && is.name(term[[1]]) &&
                 as.character(term[[1]]) %in% crossing) {
      walk(term[[2]])
      walk(term[[3]])
    } else if (is.call(term) && length(term) == 2 && identical(term[[1]], quote(`(`))) {
      walk(term[[2]])
    } else {
      input_error("`domain`: the formula term ", format_values(deparse1(term)), " is not a ",
                  "variable; a formula of domains holds variables and their crossings ",
                  "(`~ region + owner`, `~ region:owner`, `~ region * owner`): compute the ",
                  "term as a column of `observations` or `tracts`, and name that column")
    }
  }
  walk(formula[[2]])
  unique(variables)
}

# A domain variable of the tracts: the column `name` of `tracts`, taken for every observation
# row from its tract. Its levels are those of all tracts, so that a domain without
# observations is estimated too (at zero). A row whose tract is not in `tracts` has no value;
# the estimate ignores it anyway.
tract_domain_variable <- function(name, observations, tracts, ignorable) {
  table <- tracts$table
  values <- if (is.matrix(table)) table[, name] else table[[name]]
  where <- paste0("`domain` (column ", format_values(name), " of `tracts`)")
  check_vector(values, where)
  tract <- observation_tract_rows(observations, tracts)
  levels_of <- if (is.factor(values)) values else values[!is.na(values)]
  missing <- which(is.na(values))
  if (length(missing) > 0) {
    # A tract without a value stops the call only when a row the estimate uses is on it.
    at <- which(tract %in% missing)
    used <- at[!ignorable(at)]
    if (length(used) > 0) {
      shown <- unique(tract[used])
      rows_error(where, "NA", shown, tracts$ids[shown])
    }
  }
  read_domain_variable(values[tract], where, length(tract), ignorable, levels_of)
}

# One domain variable: a vector with one value per observation row, none missing or blank,
# except on rows that the estimate ignores anyway. Its levels are those of `levels_of`.
read_domain_variable <- function(x, where, n_rows, ignorable, levels_of = x) {
  if (!is.atomic(x) || !is.null(dim(x))) {
    input_error(where, " must be a vector or the name of a column of `observations`, ",
                "not ", type_name(x))
  }
  if (length(x) != n_rows) {
    input_error(where, " must have one element per row of `observations` (", n_rows,
                "), not ", length(x))
  }
  if (is.factor(x)) {
    # A factor's NA level (addNA()) is a missing value too.
    x <- factor(x, levels = levels(levels_of)[!is.na(levels(levels_of))])
    levels <- levels(x)
    code <- as.integer(x)
  } else if (is.numeric(x)) {
    # Numbers as a reader would type them: 100000, not "1e+05".
    values <- sort(unique(levels_of))
    levels <- format_values(values)
    code <- match(x, values)
  } else {
    x <- as.character(x)
    levels <- sort(unique(as.character(levels_of)))
    code <- match(x, levels)
  }
  missing <- which(is.na(code))
  if (length(missing) > 0) {
    used <- missing[!ignorable(missing)]
    if (length(used) > 0) {
      rows_error(where, "NA", used)
    }
    code[missing] <- 1L
  }
  blank_levels <- which(!nzchar(trimws(levels)))
  if (length(blank_levels) > 0) {
    rows <- which(code %in% blank_levels)
    if (length(rows) == 0) {
      input_error(where, ": the factor level ", format_values(levels[blank_levels[1]]),
                  " is blank")
    }
    input_error(where, ": blank value in ", describe_rows(rows, as.character(levels[code[rows]])))
  }
  if (length(levels) == 0) {
    input_error(where, " has no values")
  }
  list(code = code, levels = levels, missing = missing)
}

# The categories of the estimate. Without domains they are the rows of the translation;
# with L domain cells, category i of the translation becomes the L categories
# (i - 1) * L + 1 to i * L, one per cell in cell order, all in the PSU of category i.
split_categories <- function(translation, observations, domain) {
  if (is.null(domain)) {
    return(list(keys = translation$keys, domains = NULL, psu = translation$psu,
                code = observations$category, labels = as.character(translation$keys)))
  }
  n_cells <- length(domain$levels)
  n_keys <- length(translation$keys)
  categories <- list(keys = rep(translation$keys, each = n_cells),
                     domains = domain$cells[rep(seq_len(n_cells), times = n_keys), ,
                                            drop = FALSE],
                     psu = rep(translation$psu, each = n_cells),
                     code = (observations$category - 1L) * n_cells + domain$code)
  rownames(categories$domains) <- NULL
  categories$labels <- category_labels(categories$keys, categories$domains)
  check_distinct_labels(categories)
  categories
}

# "<key>" or "<key>:<cell>", the cell's levels joined by ":": the labels of the categories
# in the result.
category_labels <- function(keys, domains) {
  if (is.null(domains)) {
    return(as.character(keys))
  }
  join_labels(c(list(key = keys), domains))
}

join_labels <- function(parts) {
  do.call(paste, c(lapply(unname(as.list(parts)), as.character), sep = ":"))
}

# A key or a domain value that holds ":" can make two categories share a label, for example
# key "a:b" in domain "c" and key "a" in domain "b:c". Labels select categories, so such a
# design is refused.
check_distinct_labels <- function(categories) {
  labels <- categories$labels
  repeated <- which(duplicated(labels))
  if (length(repeated) == 0) {
    return(invisible())
  }
  pair <- which(labels == labels[repeated[1]])[1:2]
  describe <- function(i) {
    paste0("key ", format_values(categories$keys[i]), " in domain ",
           format_values(join_labels(categories$domains[i, , drop = FALSE])))
  }
  input_error("`domain`: category labels collide: ", describe(pair[1]), " and ",
              describe(pair[2]), " are both ", format_values(labels[pair[1]]),
              if (length(repeated) > 1) paste0(" (and ", length(repeated) - 1, " more)"),
              "; keys and domain values that contain \":\" must not combine into the same ",
              "label")
}
