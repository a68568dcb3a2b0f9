#ifndef VESKADO_R_WRAPPERS_H_
#define VESKADO_R_WRAPPERS_H_

#define R_NO_REMAP
#include <Rinternals.h>

// The .Call routines: each converts its arguments, calls its driver and turns exceptions
// into R errors whose first class is the exception's type.
extern "C" SEXP _veskado_VeskEstimate(SEXP psu, SEXP translation, SEXP tracts, SEXP observations,
                                      SEXP expansion_factor, SEXP divisor);

extern "C" SEXP _veskado_VeskBalancedEstimate(SEXP psu, SEXP translation, SEXP tracts,
                                              SEXP observations, SEXP expansion_factor,
                                              SEXP divisor, SEXP coordinates);

#endif  // VESKADO_R_WRAPPERS_H_
