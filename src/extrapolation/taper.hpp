// Lateral edge taper of the padded grid: 1 inside, raised-cosine ramps over
// `traces_in_taper_x` samples at both ends of x and `traces_in_taper_y` at
// both ends of y.  Every wavefield slice is multiplied by it after each depth
// step, so that the wavefield fades out towards the grid edges.
#pragma once

#include <span>

#include "config/params.hpp"

namespace mva {

// One-dimensional ramp of an axis of `n` samples with `t` tapered samples at
// each end, sample i (0-based).  t = 0 gives 1 everywhere.
float taper_ramp(int i, int t, int n, float pi);

// Fills `taper` (kxm.n x kym.n, x fastest) with ty(j)*tx(i).  Throws
// std::invalid_argument when the array does not have the padded grid's size.
void owtaper(const ow_parms_areal& p, std::span<float> taper);

}  // namespace mva
