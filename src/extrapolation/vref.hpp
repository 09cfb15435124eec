// Reference velocities of one depth slice for the phase-shift step when no
// reference-slowness table is given: the slice's mean velocity (one
// reference) or velocities evenly spaced from the slice's smallest to its
// largest velocity, with a salt rule that keeps a reference of its own for
// velocities at or above the salt velocity `vsal`.
//
// A slice with no sample below `vsal` under the salt rule has no range to
// space references over: every reference is then the slice's largest sample
// and minv = maxv = that sample (dvel = 0).
#pragma once

#include <span>

#include "config/params.hpp"

namespace mva {

// `vel`: the velocities of the slice (kxm.n * kym.n samples, x fastest).
// Fills `vref` (p.nref entries, ascending), `minv` and `maxv`, and `dvel`
// when p.nref >= 2 (left untouched for one reference).  Under the salt rule
// the first nref-1 references span the velocities below vsal and the last one
// is the slice's largest sample; with nref = 2 that leaves the single evenly
// spaced reference minv, and dvel = 0.
void owvref(const ow_parms_areal& p, std::span<const float> vel, std::span<float> vref,
            float& minv, float& maxv, float& dvel);

// The twin with the number of references as an argument and the slice length
// taken from `vel`: the mean is sum / length, and under the salt rule all
// `nref` references are evenly spaced from minv to the largest sample below
// vsal (no salt reference).
void owvref1(const ow_parms_areal& p, int nref, std::span<const float> vel,
             std::span<float> vref, float& minv, float& maxv);

}  // namespace mva
