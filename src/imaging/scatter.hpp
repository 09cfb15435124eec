// Linearised scattering operator of the gradient pass.
//
// For one frequency and one depth step, `owscctrx` turns a background
// wavefield slice into the slice that a unit slowness perturbation scatters
// from it:
//     ddws = i * sign * w * dz * (wv - lap(wv) / (2 s^2 w^2)),
// with lap the five-point Laplacian of the lateral grid under a zero boundary
// (a neighbour outside the grid reads as 0; an axis of a single sample, as in
// a two-dimensional run, has no lateral variation and no term, as in the
// depth steps), s the slowness at the sample, w
// the angular frequency and dz the depth step.  The source side uses sign +1,
// the receiver side -1; the sign only negates the whole result.  The bracket
// is the first-order derivative of the one-way vertical wavenumber
// w sqrt(s^2 - |k|^2 / w^2) with respect to s, w (1 + |k|^2 / (2 w^2 s^2)),
// with |k|^2 replaced by minus the Laplacian.
//
// A slowness perturbation ds of the depth then scatters the field ds * ddws
// (`scatter_born`), and the slowness gradient of the depth is the correlation
// of ddws with the back-propagated adjoint field (`scatter_born_adj`); the two
// are an exact adjoint pair for the inner products sum(a*b) on slowness
// slices and sum(Re(conj(a)*b)) on wavefield slices.
//
// Layouts: slices of kxm.n x kym.n samples, x fastest.  Nothing is checked
// numerically: w = 0 or a zero slowness makes the result infinite or
// undefined (the gradient pass skips frequency 0).  The routines keep no
// state and allocate nothing, so threads may call them at once on their own
// output slices.
#pragma once

#include <complex>
#include <span>

#include "config/params.hpp"

namespace mva {

using cfloat = std::complex<float>;

// ddws (overwritten at every sample, never read) = scattering of `wv`
// through the slowness slice `vel` at angular frequency `ww`.  Reads kxm.n,
// kym.n, img.xm.d, img.ym.d and img.z.d.  Throws std::invalid_argument when
// a slice is smaller than the grid.
void owscctrx(const ow_parms_areal& par, float ww, int sign, std::span<cfloat> ddws,
              std::span<const cfloat> wv, std::span<const float> vel);

// du += ds * ddws at every sample (ds real, one value per sample).
void scatter_born(std::span<const cfloat> ddws, std::span<const float> ds, std::span<cfloat> du);

// g += Re(conj(ddws) * du) at every sample, formed as
// Re(ddws)*Re(du) + Im(ddws)*Im(du) in 32-bit.
void scatter_born_adj(std::span<const cfloat> ddws, std::span<const cfloat> du,
                      std::span<float> g);

}  // namespace mva
