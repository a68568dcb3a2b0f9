#ifndef VESKADO_UNFUSED_H_
#define VESKADO_UNFUSED_H_

// Every floating-point sum of the package has a stated order, and the results are its bits. A
// compiler that contracts a multiplication and the addition after it into one fused
// multiply-add rounds once instead of twice and changes those bits: GCC does so by default
// wherever the target has the instruction (-march=native, -mfma), Clang within an expression.
//
// Every source file includes this header before any other, so that each function the file
// defines, those of the headers it includes after this one too, is compiled without
// contraction, whatever flags the package is built with. Two settings are beyond its reach:
// Clang's -ffp-contract=fast, which disregards pragmas by design, and -ffast-math, which also
// lets the compiler reorder sums.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#else
#pragma STDC FP_CONTRACT OFF
#endif

#endif  // VESKADO_UNFUSED_H_
