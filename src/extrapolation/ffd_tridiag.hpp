// The one-line routines of the implicit finite-difference correction: the
// diagonals of one implicit step along a line, the step itself, and the
// complex tridiagonal solver without pivoting.  They state the arithmetic
// that the batched kernel of ffd_correct.hpp applies to 16 lines at once
// (the tests compare the two bit for bit); the depth step itself uses the
// kernel.
#pragma once

#include <complex>
#include <span>

namespace mva {

using cfloat = std::complex<float>;

// Diagonals of one implicit step along one line of velocities `velh` (nh =
// velh.size()): ah(h) = ch(h) = bb - i X, bh(h) = 1 - 2 ah(h), with
//   bb = beta (rho^2 + rho + 1) v^2 / (w^2 dh^2) + trick,
//   X  = opsign alph dz (1 - rho) v / (2 w dh^2),   rho = vref / v.
void ffd_sysform(std::span<cfloat> ah, std::span<cfloat> bh, std::span<cfloat> ch,
                 std::span<const float> velh, float vref, float ws, float dh, float dz, float alph,
                 float beta, int opsign, float trick);

// One implicit step on the line `wfdh`: rh = (I + conj(A) D) w (explicit
// side), then (I + A D) u = rh solved and u written to `wfdh`.  `rh` is work
// of the line's length.  At a zero pivot the line is left unchanged.
void ifd_dfrterm(std::span<cfloat> wfdh, std::span<const cfloat> ah, std::span<const cfloat> bh,
                 std::span<const cfloat> ch, std::span<cfloat> rh);

// Solves a(j) u(j-1) + b(j) u(j) + c(j) u(j+1) = r(j), j = 0..n-1 (a(0) and
// c(n-1) take no part), by elimination without pivoting.  At a zero pivot:
// report, pause, and `u` is left as it was.
void ctridag(std::span<const cfloat> a, std::span<const cfloat> b, std::span<const cfloat> c,
             std::span<const cfloat> r, std::span<cfloat> u);

}  // namespace mva
