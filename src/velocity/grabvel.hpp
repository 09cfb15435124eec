// Services acting directly on model volumes: the starting-model window cut
// out of the input slowness volume, and the edit of a field above the picked
// horizon and outside the lateral window.
//
// Model volumes are img.xm.n x img.ym.n x img.z.n samples, x fastest, then y,
// then depth.  Horizon picks hold one value per image trace (x fastest); a
// value truncated toward zero is the first 1-based depth number that is not
// above the horizon (9999 marks a trace without a pick).
#pragma once

#include <span>

#include "config/params.hpp"

namespace mva {

// Number of velocity samples before the first window sample along x and y:
// floor((xmin - v.xm.o) / v.xm.d), in 32-bit.
int window_offset_x(const ow_parms_areal& p);
int window_offset_y(const ow_parms_areal& p);

// Clears `vel` (kxm.n x kym.n x nz) and copies into it, sample for sample, the
// window of the whole slowness volume `velint` (v.xm.n x v.ym.n x v.z.n) that
// starts at velocity sample (nvx, nvy) and depth row nzmin.  A velocity row
// that would land beyond the window's nz rows is dropped.  Throws
// std::out_of_range, before touching `vel`, when the window needs samples
// outside the volume, and std::invalid_argument when an array has the wrong
// size.
void owgrab_velim(const ow_parms_areal& p, std::span<const float> velint, std::span<float> vel);

// Edit window limits, 1-based image sample numbers:
// trunc((xv_min - img.xm.o) / img.xm.d + 1.5) and likewise for the others.
struct edit_window {
    int nx_min, nx_max, ny_min, ny_max;
};
edit_window edit_window_limits(const ow_parms_areal& p);

// Horizon and window edit of a 64-bit field, in place: zero above the
// horizon, then copy into every sample outside the lateral window the sample
// one step inside it (x rules first, then y rules).  `pick1` holds
// img.xm.n x img.ym.n values.
void oweditvel(const ow_parms_areal& p, std::span<const float> pick1, std::span<double> vel);
// Restore edit: `vel0` (32-bit, same shape) is stored into `vel` above the
// horizon; nothing else changes.
void oweditvel(const ow_parms_areal& p, std::span<const float> pick1, std::span<double> vel,
               std::span<const float> vel0);

// The same edits on a 32-bit field.  `pick1` has its own two-dimensional
// shape with `pick_n1` values along x (at least img.xm.n) and must cover
// img.ym.n rows.
void oweditvel_sngl(const ow_parms_areal& p, std::span<const float> pick1, int pick_n1,
                    std::span<float> vel);
void oweditvel_sngl(const ow_parms_areal& p, std::span<const float> pick1, int pick_n1,
                    std::span<float> vel, std::span<const float> vel0);

}  // namespace mva
