#' veskado: design-based estimates for nested samples of tracts
#'
#' The package computes per-category expansion estimates for a sample of
#' tracts organised in nested primary sampling units, together with their
#' variance-covariance matrix. The numerical work is done by a C++ core that
#' is reached through two registered routines.
#'
#' @keywords internal
#' @useDynLib veskado, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
