# Coordinates as the routine takes them: a double matrix with one column per tract, in the
# order of `tracts`. Coordinates that carry tract ids (an id column, a matrix's column names,
# a data frame's row names) are put in that order by their ids; others are taken by position.

# Returns the matrix and, in `notes`, warnings for the estimator to give.
read_coordinates <- function(coordinates, tracts, id_column = NULL, id_names = NULL) {
  if (is.data.frame(coordinates)) {
    points <- coordinate_table(coordinates, tracts, id_column, id_names)
  } else if (is.matrix(coordinates) && is.numeric(coordinates) && !is_integer64(coordinates)) {
    if (!is.null(id_column)) {
      input_error("`coordinates_id` names a column of a data frame of coordinates; for a ",
                  "matrix, give the tract ids as its column names")
    }
    points <- coordinate_matrix(coordinates, tracts)
  } else {
    input_error("`coordinates` must be a numeric matrix with one column per tract or a ",
                "data frame with one row per tract, not ", type_name(coordinates))
  }
  matrix <- points$matrix
  if (nrow(matrix) == 0) {
    input_error("`coordinates` has no dimensions")
  }
  if (!is.null(points$ids)) {
    positions <- match_coordinate_ids(points$ids, points$where, tracts,
                                      if (is.matrix(coordinates)) "column" else "row")
    matrix <- matrix[, positions, drop = FALSE]
  }
  dimnames(matrix) <- NULL
  storage.mode(matrix) <- "double"
  check_finite_coordinates(matrix, tracts)
  check_extent(matrix)
  list(matrix = matrix, notes = points$notes)
}

# A data frame with one row per tract: an id column (named by the user, or sharing the name of
# the tract id column of `tracts` or `observations`) or row names that are not the row numbers
# give the tract of each row; every other column is a dimension.
coordinate_table <- function(coordinates, tracts, id_column, id_names) {
  names <- names(coordinates)
  id <- coordinate_id_column(coordinates, id_column, id_names)
  dimensions <- setdiff(seq_along(coordinates), id)
  where <- NULL
  ids <- NULL
  if (length(id) == 1) {
    ids <- .subset2(coordinates, id)
    where <- paste0("`coordinates` column ", format_values(names[id]), " (tract ids)")
    check_vector(ids, where)
  } else if (!automatic_row_names(coordinates)) {
    ids <- row_name_ids(rownames(coordinates), tracts)
    where <- "`coordinates` row names (tract ids)"
  }
  if (length(dimensions) == 0) {
    input_error("`coordinates` has no dimension columns: its only column holds the tract ids")
  }
  for (j in dimensions) {
    column <- .subset2(coordinates, j)
    check_vector(column, paste0("`coordinates` column ", j))
    if (!is.numeric(column) || is.factor(column)) {
      hint <- if (is.null(ids)) {
        paste0("; if it holds the tract ids, name it with `coordinates_id = ",
               format_values(if (is.null(names)) j else names[j]), "`")
      } else {
        ""
      }
      input_error("`coordinates` must have numeric columns; column ", j, " is ",
                  type_name(column), hint)
    }
  }
  # Coordinates with ids must name every tract once; those without must come one per tract.
  if (is.null(ids) && nrow(coordinates) != length(tracts$ids)) {
    input_error("`coordinates` has ", nrow(coordinates), " rows, one per tract, but ",
                "`tracts` has ", length(tracts$ids))
  }
  columns <- lapply(dimensions, function(j) {
    column <- .subset2(coordinates, j)
    if (is_integer64(column)) integer64_as_double(column) else as.double(column)
  })
  matrix <- matrix(unlist(columns, use.names = FALSE), nrow = length(columns),
                   ncol = nrow(coordinates), byrow = TRUE)
  notes <- if (is.null(ids)) id_like_columns(columns, names[dimensions], tracts) else NULL
  list(matrix = matrix, ids = ids, where = where, notes = notes)
}

# The position of the id column among the columns of `coordinates`, or none.
coordinate_id_column <- function(coordinates, id_column, id_names) {
  names <- names(coordinates)
  if (is.null(id_column)) {
    id_names <- id_names[!is.na(id_names) & nzchar(id_names)]
    return(utils::head(which(names %in% id_names), 1))
  }
  if (length(id_column) != 1 || is.na(id_column) || is.factor(id_column) ||
      !(is.character(id_column) || is.numeric(id_column))) {
    input_error("`coordinates_id` must be the name or the position of one column of ",
                "`coordinates`")
  }
  position <- if (is.character(id_column)) match(id_column, names) else id_column
  if (is.na(position) || position != trunc(position) || position < 1 ||
      position > length(coordinates)) {
    input_error("`coordinates_id`: `coordinates` has no column ", format_values(id_column))
  }
  as.integer(position)
}

# The tract ids that row names carry, or NULL when they are positions. Row names that are all
# positive whole numbers may be the row numbers of another table (as a subset or a match()
# leaves them) as well as tract ids: they are read as positions when some of them are not
# tract ids, and as ids when both readings give the same points; otherwise the call is
# refused, since a wrong guess would give tracts each other's coordinates.
row_name_ids <- function(names, tracts) {
  if (!all(grepl("^[1-9][0-9]*$", names))) {
    return(names)
  }
  positions <- match_ids(read_ids(names, ""), tracts$ids)
  if (anyNA(positions) ||
        (length(positions) == length(tracts$ids) && all(positions == seq_along(positions)))) {
    return(NULL)
  }
  input_error("`coordinates` row names are whole numbers, which may be tract ids or the row ",
              "numbers of another table (such as ", bounded_list(format_values(names)),
              "); name the column of tract ids with `coordinates_id`, or drop the row names ",
              "(`rownames(coordinates) <- NULL`) to take the rows in the order of `tracts`")
}

# Row names that are the row numbers, in order, carry no ids.
automatic_row_names <- function(x) {
  .row_names_info(x) < 0 || identical(rownames(x), as.character(seq_len(nrow(x))))
}

# A numeric matrix with one row per dimension and one column per tract; column names, unless
# they are the column numbers, are the tracts' ids.
coordinate_matrix <- function(coordinates, tracts) {
  n_tracts <- length(tracts$ids)
  ids <- colnames(coordinates)
  if (identical(ids, as.character(seq_len(ncol(coordinates))))) {
    ids <- NULL
  }
  # A matrix with one row per tract is most likely transposed, whatever its column names.
  if (ncol(coordinates) != n_tracts && (is.null(ids) || nrow(coordinates) == n_tracts)) {
    hint <- if (nrow(coordinates) == n_tracts) {
      " (a matrix with one row per tract must be transposed, or given as a data frame)"
    } else {
      ""
    }
    input_error("`coordinates` has ", ncol(coordinates), " columns, one per tract, but ",
                "`tracts` has ", n_tracts, " rows", hint)
  }
  list(matrix = coordinates, ids = ids, where = "`coordinates` column names (tract ids)")
}

# Positions, among the coordinates' ids, of the tracts in their order. Every tract must have
# exactly one point, and every point must belong to a tract.
match_coordinate_ids <- function(ids, where, tracts, unit) {
  ids <- read_ids(ids, where)
  check_unique(ids, where, "tract id")
  unknown <- which(is.na(match_ids(ids, tracts$ids)))
  if (length(unknown) > 0) {
    drop <- if (grepl("names", where)) {
      "; coordinates in the order of `tracts` need no names"
    } else {
      ""
    }
    input_error(where, ": not in `tracts` in ", describe_rows(unknown, ids[unknown], unit),
                mismatch_hint(ids, tracts$ids, unknown, where, tracts$short[["id"]]), drop,
                data = list(rows = unknown, values = ids[unknown]))
  }
  positions <- match_ids(tracts$ids, ids)
  missing <- which(is.na(positions))
  if (length(missing) > 0) {
    input_error("`coordinates`: no point for ",
                describe_rows(format_values(tracts$ids[missing]), unit = "tract"),
                data = list(tracts = tracts$ids[missing]))
  }
  positions
}

check_finite_coordinates <- function(matrix, tracts) {
  if (all(is.finite(range(matrix)))) {
    return(invisible())
  }
  not_finite <- which(!is.finite(matrix))
  tract <- (not_finite - 1) %/% nrow(matrix) + 1
  input_error("`coordinates`: not a finite number for ",
              describe_rows(format_values(tracts$ids[tract]), matrix[not_finite],
                            unit = "tract"),
              data = list(tracts = tracts$ids[tract], values = matrix[not_finite]))
}

# Squared distances between points must be finite numbers: the squared diagonal of the points'
# bounding box, summed over the dimensions in their order, bounds them all.
check_extent <- function(matrix) {
  lower <- apply(matrix, 1, min)
  upper <- apply(matrix, 1, max)
  diagonal <- 0
  for (width in upper - lower) {
    diagonal <- diagonal + width * width
  }
  if (!is.finite(diagonal)) {
    input_error("`coordinates` span too wide a range: squared distances between points ",
                "exceed the largest double (the widest dimension spans ",
                format_values(max(upper - lower)), "); give them in larger units")
  }
}

# Columns read as dimensions whose values are exactly the tract ids, in some order: most
# likely an id column left unnamed.
id_like_columns <- function(columns, names, tracts) {
  if (length(columns) < 2 || length(tracts$ids) < 3) {
    return(NULL)
  }
  ids <- tracts$ids
  for (j in seq_along(columns)) {
    column <- columns[[j]]
    values <- tryCatch(read_ids(column, ""), error = function(e) NULL)
    if (!is.null(values) && !anyDuplicated(values) &&
        !anyNA(match_ids(values, ids))) {
      label <- if (is.null(names)) paste("column", j) else paste0("column ",
                                                                   format_values(names[j]))
      return(paste0("`coordinates` ", label, " holds exactly the tract ids but is read as a ",
                    "dimension; if it names the tracts, give `coordinates_id = ",
                    format_values(if (is.null(names)) j else names[j]), "`"))
    }
  }
  NULL
}
