# From the user's tables to the routines' arguments. Everything is read and checked first.
# PSUs are then numbered by their rows, 1, 2, ...; tracts and categories keep their ids when
# both the table and the observations hold them as integers, and are numbered by their rows
# otherwise (text ids, domains), the observations then carrying those numbers. Either way the
# routines see every order they depend on (PSUs, tracts and categories in their rows' order,
# observation rows in theirs), so the results are those of the original ids; the keys are kept
# for labelling the result.
prepare_design <- function(psu, translation, tracts, observations, expansion_factor,
                           divisor, domain, columns = NULL, coordinates = NULL,
                           coordinates_id = NULL, balanced = FALSE) {
  columns <- split_columns(columns)
  # The columns that the ids of each table should match, for hints when they do not.
  reference <- function(x, name, role) {
    function() {
      ids <- reference_ids(x, name, columns[[name]], role)
      if (is.null(ids)) NULL else list(ids = ids, where = table_where(x, name, columns[[name]],
                                                                      role))
    }
  }
  psu <- read_psu(psu, balanced, columns$psu, reference(tracts, "tracts", "psu"))
  translation <- read_translation(translation, psu, columns$translation,
                                  reference(observations, "observations", "category"))
  tracts <- read_tracts(tracts, psu, columns$tracts,
                        reference(observations, "observations", "tract"))
  observations <- read_observations(observations, columns$observations, translation$keys)
  expansion_factor <- check_expansion_factor(expansion_factor)
  divisor <- check_divisor(divisor)
  # The row of `tracts` of every observation row, found once for the routine and for domains
  # from the tracts. Integer ids on both sides go to the routine as they are; only such domains
  # need the rows then, and find them themselves.
  if (!(is.integer(observations$tract_ids) && is.integer(tracts$ids))) {
    observations$tract_rows <- match_ids(observations$tract_ids, tracts$ids)
  }
  if (!is.null(domain)) {
    domain <- read_domain(domain, observations, tracts, function(rows) {
      ignored_anyway(rows, observations, translation, tracts)
    })
  }
  notes <- NULL
  if (balanced) {
    points <- read_coordinates(coordinates, tracts, coordinates_id,
                               c(tracts$id_name, observations$columns[["tract"]]))
    coordinates <- points$matrix
    notes <- points$notes
  }
  category <- routine_categories(observations, translation, domain)
  tract <- routine_tracts(observations, tracts)
  list(
    psu = cbind(seq_along(psu$ids), psu$sizes, psu$neighbours),
    translation = category$matrix,
    tracts = tract$matrix,
    observations = list2DF(list(tract = tract$column, category = category$column,
                                first = observations$first, second = observations$second)),
    expansion_factor = expansion_factor,
    divisor = divisor,
    coordinates = coordinates,
    keys = category$keys,
    domains = category$domains,
    labels = category$labels,
    n_tracts = length(tracts$ids),
    columns = observations$columns,
    table_columns = recorded_columns(psu, translation, tracts),
    crowded = crowded_psus(psu),
    notes = notes,
    # What the ignored rows are reported with.
    inputs = list(psu = psu, translation = translation, tracts = tracts,
                  observations = observations, domain = domain)
  )
}

# Whether the estimate ignores the observation rows `rows` (reporting them in `ignored`) by the
# fill's tests: a row with no zero multiplier whose tract is not in `tracts`, or whose
# category belongs to a PSU that the tract is not in. A row with an unknown category key is
# not: it is refused.
ignored_anyway <- function(rows, observations, translation, tracts) {
  used <- observations$first[rows] != 0 & observations$second[rows] != 0
  tract <- observation_tract_rows(observations, tracts, rows)
  category <- match_ids(observations$keys[rows], translation$keys)
  outside <- !is.na(tract) & !is.na(category) &
    translation$psu[category] > tracts$psu[tract]
  used & (is.na(tract) | outside)
}

# The columns read from `psu`, `translation` and `tracts`, by role; the attribute "named"
# lists the tables whose columns the user named.
recorded_columns <- function(psu, translation, tracts) {
  tables <- list(psu = psu, translation = translation, tracts = tracts)
  structure(lapply(tables, `[[`, "columns"),
            named = names(tables)[vapply(tables, `[[`, logical(1), "named")])
}

# The translation matrix of the routine and the category column of its observation table.
# Integer keys on both sides go to the routine as they are; otherwise every row's category
# is found here and given by its number. Every key of the observations must be in the
# translation, including those of rows that the estimate passes over.
routine_categories <- function(observations, translation, domain) {
  keys <- observations$keys
  if (is.null(domain) && is.integer(keys) && is.integer(translation$keys)) {
    known <- observations$keys_known
    if (is.na(known)) {
      known <- all_known(keys, translation$keys)
    }
    if (!known) {
      refuse_unknown_categories(observations, translation, match(keys, translation$keys))
    }
    return(list(matrix = cbind(translation$keys, translation$psu), column = keys,
                keys = translation$keys, domains = NULL,
                labels = as.character(translation$keys)))
  }
  category <- match_ids(keys, translation$keys)
  if (has_na(category)) {
    refuse_unknown_categories(observations, translation, category)
  }
  categories <- split_categories(translation, list(category = category), domain)
  list(matrix = cbind(seq_along(categories$keys), categories$psu), column = categories$code,
       keys = categories$keys, domains = categories$domains, labels = categories$labels)
}

# The tract matrix of the routine and the tract column of its observation table, likewise.
# A row whose tract is not in `tracts` carries NA, which no tract has: the routine finds no
# tract for it.
routine_tracts <- function(observations, tracts) {
  ids <- observations$tract_ids
  if (is.integer(ids) && is.integer(tracts$ids)) {
    return(list(matrix = cbind(tracts$ids, tracts$psu), column = ids))
  }
  list(matrix = cbind(seq_along(tracts$ids), tracts$psu),
       column = observation_tract_rows(observations, tracts))
}

# The rows of `tracts` of the observation rows `rows` (all by default), NA where a tract id is
# not there: those prepare_design() found once, or, where it did not need them (integer ids on
# both sides), matched now.
observation_tract_rows <- function(observations, tracts, rows = NULL) {
  found <- observations[["tract_rows"]]
  if (!is.null(found)) {
    return(if (is.null(rows)) found else found[rows])
  }
  ids <- observations$tract_ids
  match_ids(if (is.null(rows)) ids else ids[rows], tracts$ids)
}

# Whether every one of the integer `keys` is in `table`: one compiled pass over the keys, with
# the table's keys as a set of bits over their range, where match() would make a vector as long
# as `keys`.
all_known <- function(keys, table) {
  answer <- .Call(`_veskado_AllKnownIntegers`, keys, table)
  if (is.null(answer)) !anyNA(match(keys, table)) else answer
}

# PSUs whose neighbour count is not below their number of tracts, where every tract's
# neighbours are all the PSU's tracts and every local mean is the PSU mean, and PSUs whose
# count comes close to it (at least 90 % of it), where the local means are nearly the PSU mean
# and making them costs about as much.
crowded_psus <- function(psu) {
  if (is.null(psu$neighbours)) {
    return(NULL)
  }
  describe <- function(which) {
    if (length(which) == 0) {
      return(character(0))
    }
    paste0("PSU ", format_values(psu$ids[which]), " (", psu$neighbours[which],
           " neighbours, ", psu$sizes[which], " tracts)")
  }
  full <- which(psu$neighbours >= psu$sizes)
  close <- which(psu$neighbours < psu$sizes & psu$neighbours >= 0.9 * psu$sizes)
  list(full = describe(full), close = describe(close))
}

warn_crowded <- function(crowded, call) {
  parts <- c(
    if (length(crowded$full) > 0) {
      paste0("neighbour count not below the number of tracts in ", bounded_list(crowded$full),
             ": every local mean there is the mean of all the PSU's tracts")
    },
    if (length(crowded$close) > 0) {
      paste0("neighbour count close to the number of tracts in ",
             bounded_list(crowded$close),
             ": every local mean there is nearly the mean of all the PSU's tracts, and ",
             "making them takes about as long as adding up every tract for every tract")
    }
  )
  if (length(parts) > 0) {
    warning(warningCondition(paste(parts, collapse = "; "),
                             class = "vesk_crowded_neighbourhoods", call = call))
  }
}

# Other warnings about the inputs, each of class "vesk_input_warning".
warn_notes <- function(notes, call) {
  for (note in notes) {
    warning(warningCondition(note, class = "vesk_input_warning", call = call))
  }
}
