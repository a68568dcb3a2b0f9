# Reading the estimators' tables as people hold them: matrices or data frames whose columns
# are taken by position, ids and keys of any usual type. Each reader checks its table on its
# own and against the tables read before it.

# The first `length(meaning)` columns of a matrix or data frame, as a list of vectors.
table_columns <- function(x, name, meaning, allow_empty = FALSE) {
  if (is.data.frame(x)) {
    columns <- as.list(x)
  } else if (is.matrix(x)) {
    columns <- lapply(seq_len(ncol(x)), function(j) x[, j])
  } else {
    input_error("`", name, "` must be a matrix or a data frame, not ", type_name(x))
  }
  if (length(columns) < length(meaning)) {
    input_error("`", name, "` needs at least ", length(meaning), " columns (",
                and_list(meaning), "), not ", length(columns))
  }
  if (nrow(x) == 0 && !allow_empty) {
    input_error("`", name, "` has no rows")
  }
  unname(columns[seq_along(meaning)])
}

read_psu <- function(psu, balanced) {
  meaning <- c("PSU id", "PSU size", if (balanced) "neighbour count")
  columns <- table_columns(psu, "psu", meaning)
  ids <- read_keys(columns[[1]], "`psu` column 1 (PSU ids)")
  check_unique(ids, "`psu` column 1 (PSU ids)", "PSU id")
  sizes <- read_counts(columns[[2]], "`psu` column 2 (PSU sizes)")
  not_positive <- which(sizes <= 0)
  if (length(not_positive) > 0) {
    input_error("`psu` column 2 (PSU sizes): not positive in ",
                describe_rows(not_positive, sizes[not_positive]))
  }
  growing <- which(diff(sizes) >= 0)
  if (length(growing) > 0) {
    i <- growing[1]
    input_error("`psu` column 2 (PSU sizes) must fall strictly from row to row, the ",
                "largest PSU first: PSU ", format_values(ids[i]), " in row ", i,
                " has size ", sizes[i], " and PSU ", format_values(ids[i + 1]), " in row ",
                i + 1, " has size ", sizes[i + 1])
  }
  neighbours <- NULL
  if (balanced) {
    neighbours <- read_counts(columns[[3]], "`psu` column 3 (neighbour counts)")
    too_few <- which(neighbours < 2)
    if (length(too_few) > 0) {
      input_error("`psu` column 3 (neighbour counts): below 2 in ",
                  describe_rows(too_few, neighbours[too_few]))
    }
  }
  list(ids = ids, sizes = sizes, neighbours = neighbours)
}

read_translation <- function(translation, psu) {
  columns <- table_columns(translation, "translation", c("category key", "PSU id"))
  keys <- read_keys(columns[[1]], "`translation` column 1 (category keys)")
  check_unique(keys, "`translation` column 1 (category keys)", "category key")
  psu_ids <- read_keys(columns[[2]], "`translation` column 2 (PSU ids)")
  list(keys = keys,
       psu = match_known(psu_ids, psu$ids, "`translation` column 2 (PSU ids)", "`psu`"))
}

read_tracts <- function(tracts, psu) {
  columns <- table_columns(tracts, "tracts", c("tract id", "PSU id"))
  ids <- read_keys(columns[[1]], "`tracts` column 1 (tract ids)")
  check_unique(ids, "`tracts` column 1 (tract ids)", "tract id")
  psu_ids <- read_keys(columns[[2]], "`tracts` column 2 (PSU ids)")
  positions <- match_known(psu_ids, psu$ids, "`tracts` column 2 (PSU ids)", "`psu`")
  check_nested_sizes(psu, positions)
  list(ids = ids, psu = positions)
}

# The PSUs are nested: the tracts of a PSU are those whose smallest PSU is that PSU or one
# listed after it, and their number is the PSU's declared size.
check_nested_sizes <- function(psu, tract_psu) {
  counts <- rev(cumsum(rev(tabulate(tract_psu, nbins = length(psu$ids)))))
  wrong <- which(counts != psu$sizes)
  if (length(wrong) > 0) {
    input_error("`psu` column 2 (PSU sizes) must count the tracts whose PSU in `tracts` ",
                "is that PSU or a smaller one: ",
                paste0("PSU ", format_values(psu$ids[wrong]), " in row ", wrong,
                       " has size ", psu$sizes[wrong], " but ", counts[wrong], " tracts",
                       collapse = "; "))
  }
}

read_observations <- function(observations, tracts, translation) {
  if (!is.data.frame(observations) && !is.matrix(observations)) {
    observations <- tryCatch(as.data.frame(observations), error = function(e) {
      input_error("`observations` must be a data frame, not ", type_name(observations))
    })
  }
  columns <- table_columns(observations, "observations",
                           c("tract id", "category key", "first multiplier",
                             "second multiplier"),
                           allow_empty = TRUE)
  tract_ids <- read_keys(columns[[1]], "`observations` column 1 (tract ids)")
  keys <- read_keys(columns[[2]], "`observations` column 2 (category keys)")
  category <- match_keys(keys, translation$keys)
  check_known_categories(keys, category)
  list(
    table = observations,
    tract_ids = tract_ids,
    keys = keys,
    tract = match_keys(tract_ids, tracts$ids),
    category = category,
    first = read_multipliers(columns[[3]], "`observations` column 3 (first multiplier)"),
    second = read_multipliers(columns[[4]], "`observations` column 4 (second multiplier)")
  )
}

# Every category key of the observations must be in the translation; all that are not are
# listed at once, with their numbers of rows, and attached to the error as `missing_keys`.
check_known_categories <- function(keys, category) {
  unknown <- which(is.na(category))
  if (length(unknown) == 0) {
    return(invisible())
  }
  missing <- keys[unknown]
  found <- unique(missing)
  rows <- tabulate(match(missing, found), nbins = length(found))
  input_error("`observations` column 2 (category keys): ", length(found),
              if (length(found) == 1) " key is" else " keys are", " not in `translation`: ",
              paste0(format_values(found), " (", rows, if_else_plural(rows, " row", " rows"),
                     ")", collapse = ", "),
              data = list(missing_keys = data.frame(key = found, rows = rows)))
}

if_else_plural <- function(n, one, many) {
  ifelse(n == 1, one, many)
}

# Coordinates as the routine takes them: a double matrix with one column per tract.
# The balanced estimator cannot run without coordinates. Before `domain` took the seventh
# place, coordinates could be given there by position; such a call now hands a matrix or a
# table to `domain`, so say how to write it.
missing_coordinates <- function(domain) {
  if (is.matrix(domain) || is.data.frame(domain)) {
    input_error("`coordinates` is missing, and `domain` holds a ",
                if (is.matrix(domain)) "matrix" else "data frame",
                ": give the coordinates by name, `coordinates = ...`")
  }
  input_error("`coordinates` is missing: the balanced estimate needs one point per tract")
}

read_coordinates <- function(coordinates, tracts) {
  n_tracts <- length(tracts$ids)
  if (is.data.frame(coordinates)) {
    wrong_type <- which(!vapply(coordinates, function(column) {
      is.numeric(column) && !is.factor(column)
    }, logical(1)))
    if (length(wrong_type) > 0) {
      input_error("`coordinates` must have numeric columns; column ", wrong_type[1],
                  " is ", type_name(coordinates[[wrong_type[1]]]))
    }
    if (nrow(coordinates) != n_tracts) {
      input_error("`coordinates` has ", nrow(coordinates), " rows, one per tract, but ",
                  "`tracts` has ", n_tracts)
    }
    matrix <- t(as.matrix(coordinates))
  } else if (is.matrix(coordinates) && is.numeric(coordinates)) {
    if (ncol(coordinates) != n_tracts) {
      hint <- if (nrow(coordinates) == n_tracts) {
        " (a matrix with one row per tract must be transposed, or given as a data frame)"
      } else {
        ""
      }
      input_error("`coordinates` has ", ncol(coordinates), " columns, one per tract, but ",
                  "`tracts` has ", n_tracts, " rows", hint)
    }
    matrix <- coordinates
  } else {
    input_error("`coordinates` must be a numeric matrix with one column per tract or a ",
                "data frame with one row per tract, not ", type_name(coordinates))
  }
  if (nrow(matrix) == 0) {
    input_error("`coordinates` has no dimensions")
  }
  dimnames(matrix) <- NULL
  storage.mode(matrix) <- "double"
  not_finite <- which(!is.finite(matrix))
  if (length(not_finite) > 0) {
    tract <- (not_finite - 1) %/% nrow(matrix) + 1
    input_error("`coordinates`: not a finite number for ",
                describe_rows(format_values(tracts$ids[tract]), matrix[not_finite],
                              unit = "tract"))
  }
  matrix
}
