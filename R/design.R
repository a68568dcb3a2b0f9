# From the user's tables to the routines' arguments. Everything is read and checked first;
# then PSUs, tracts and categories are numbered by their rows, 1, 2, ..., and the routines
# receive integer matrices of these numbers. The numbering keeps every order the routines
# depend on (PSUs, tracts and categories in their rows' order), so the results are those of
# the original keys; the keys themselves are kept for labelling the result.
prepare_design <- function(psu, translation, tracts, observations, expansion_factor,
                           divisor, domain, coordinates = NULL, balanced = FALSE) {
  psu <- read_psu(psu, balanced)
  translation <- read_translation(translation, psu)
  tracts <- read_tracts(tracts, psu)
  observations <- read_observations(observations, tracts, translation)
  expansion_factor <- check_expansion_factor(expansion_factor)
  divisor <- check_divisor(divisor)
  if (!is.null(domain)) {
    domain <- read_domain(domain, observations$table)
  }
  if (balanced) {
    coordinates <- read_coordinates(coordinates, tracts)
  }

  reason <- ignored_reasons(observations, tracts, translation)
  categories <- split_categories(translation, observations, domain)
  # Rows with an unknown tract that are not ignored have a zero multiplier: the fill would
  # pass over them without looking at their tract.
  kept <- is.na(reason) & !is.na(observations$tract)
  keep <- if (all(kept)) identity else function(x) x[kept]
  n_psu <- length(psu$ids)
  list(
    psu = cbind(seq_len(n_psu), psu$sizes, psu$neighbours),
    translation = cbind(seq_along(categories$keys), categories$psu),
    tracts = cbind(seq_along(tracts$ids), tracts$psu),
    observations = list2DF(list(tract = keep(observations$tract),
                                category = keep(categories$code),
                                first = keep(observations$first),
                                second = keep(observations$second))),
    expansion_factor = expansion_factor,
    divisor = divisor,
    coordinates = coordinates,
    keys = categories$keys,
    domains = categories$domains,
    n_tracts = length(tracts$ids),
    ignored = ignored_table(reason, observations, tracts, translation, psu, domain),
    crowded = crowded_psus(psu)
  )
}

# PSUs whose neighbour count is not below their number of tracts: every tract's neighbours
# there are all the PSU's tracts, and every local mean is the PSU mean.
crowded_psus <- function(psu) {
  if (is.null(psu$neighbours)) {
    return(NULL)
  }
  crowded <- which(psu$neighbours >= psu$sizes)
  if (length(crowded) == 0) {
    return(NULL)
  }
  paste0("PSU ", format_values(psu$ids[crowded]), " (", psu$neighbours[crowded],
         " neighbours, ", psu$sizes[crowded], " tracts)")
}

warn_crowded <- function(crowded, call) {
  if (length(crowded) > 0) {
    warning(warningCondition(
      paste0("neighbour count not below the number of tracts in ", and_list(crowded),
             ": every local mean there is the mean of all the PSU's tracts"),
      class = "vesk_crowded_neighbourhoods", call = call))
  }
}
