// Subsurface-offset imaging condition and its two adjoints.
//
// `owimage` correlates a source-side and a receiver-side wavefield slice of
// one frequency at one depth into the subsurface-offset gathers of that
// depth.  Offsets are half offsets: image point (x, y) with lateral shift
// (hxo, hyo) correlates the source sample at (x - hxo, y - hyo) with the
// receiver sample at (x + hxo, y + hyo), weighted by w^2:
//     image(x, ihx, y, ihy) += w^2 * Re(conj(ws(s)) * wr(r)).
// A combination whose source or receiver sample leaves the padded grid is
// skipped in every mode, so the adjoints are exact.
//
// Layouts (x fastest): wavefield slices kxm.n x kym.n complex; image slice
// kxm.n x img.shx.n x kym.n x img.shy.n real.  Loop bounds come from the
// configuration; the arguments must be at least that large.  Every mode of
// `owimage` adds into its output; `owimage_overwrite` stores the forward
// image instead, so that the first frequency of an accumulator needs no
// clearing before it.
#pragma once

#include <complex>
#include <optional>
#include <span>

#include "config/params.hpp"

namespace mva {

using cfloat = std::complex<float>;

// Lateral shift in samples of offset `i` (0-based) of `offsets`, with lateral
// spacing `d`: the offset value over d, rounded to the nearest whole number
// with halves away from zero, in 32-bit.
int offset_shift(const axis& offsets, int i, float d);

// adj false: image += forward imaging condition of (ws, wr).
// adj true, ssou true:  ws += adjoint of the forward mode as a map of ws.
// adj true, ssou false: wr += adjoint of the forward mode as a map of wr.
// Throws std::invalid_argument when an array is smaller than the grid asks,
// or when an adjoint mode is asked without `ssou`.
void owimage(const ow_parms_areal& par, bool adj, float ww, std::span<cfloat> ws,
             std::span<cfloat> wr, std::span<float> image,
             std::optional<bool> ssou = std::nullopt);

// image = forward imaging condition of (ws, wr): what clearing `image` and
// then owimage(par, false, ww, ws, wr, image) leave, bit for bit, zeros at
// the points whose source or receiver sample leaves the grid included.
// Throws std::invalid_argument when an array is smaller than the grid asks.
void owimage_overwrite(const ow_parms_areal& par, float ww, std::span<const cfloat> ws,
                       std::span<const cfloat> wr, std::span<float> image);

// Root mean square of `w`, the sum of squares in 32-bit; 1.0 when the result
// is below the smallest normal float (an all-zero or empty array).
float rms1(std::span<const float> w);

// Two-axis array `w` with first (fast) axis of length n1: the sum over columns
// j of sqrt(S_j / N), S_j the column's sum of squares and N the total number
// of elements; 1.0 when that sum is below the smallest normal float.
float rms2(std::span<const float> w, int n1);

}  // namespace mva
