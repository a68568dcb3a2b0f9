# The benchmark inventory: one PSU of n_tracts tracts, n_categories categories and about 20 %
# non-zero values, as the four inputs of the unbalanced routine plus the value matrix.
make_inventory <- function(n_tracts = 20000L, n_categories = 300L, density = 0.2, seed = 1L) {
  set.seed(seed)
  nonzero <- which(matrix(stats::runif(n_tracts * n_categories) < density, n_tracts))
  tract <- (nonzero - 1L) %% n_tracts + 1L
  category <- (nonzero - 1L) %/% n_tracts + 1L
  value <- round(stats::rexp(length(nonzero), 0.1), 1) + 0.1
  y <- matrix(0, n_tracts, n_categories)
  y[nonzero] <- value
  list(
    psu = matrix(c(1L, n_tracts), 1),
    translation = cbind(seq_len(n_categories), 1L),
    tracts = cbind(seq_len(n_tracts), 1L),
    observations = data.frame(tract = tract, category = category, a = value, b = 1),
    y = y,
    expansion_factor = 1e4
  )
}
