// Geometry phases of the configuration: the histories of "rec", "sou" and
// "vel", their consistency checks, and the grids derived from them (padded
// lateral image grid, image depth axis and its indices in the slowness grid,
// lateral wavenumbers, angular frequency axes, frequency and depth blocks).
//
// Each routine is one phase of `owparam`, called in its order; a failed check
// stops the run through the session's error exit.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

#include "config/params.hpp"

namespace sep {
class session;
}

namespace mva::config {

// What the receiver side's history says beyond its `dat_grid`: compared with
// the source side's realization count and recording depth.
struct receiver_extra {
    int nreal = 0;    // "n5" of "rec"
    float zrec = 0;   // "o6" of "rec"
};

// Reads the geometry of "rec", "sou" and "vel" from their histories and stops
// when source and receiver are recorded at different depths.  Every axis
// holds at least one sample and has a finite origin and spacing, positive for
// the trace, slowness and (with two samples or more) frequency axes; a header
// that gives esize gives 8 for "rec" and "sou" and 4 for "vel".
receiver_extra read_histories(sep::session& s, ow_parms_areal& p);

// Exact agreement of the source and receiver geometries, first failure only.
void check_agreement(const sep::session& s, const ow_parms_areal& p, const receiver_extra& r);

// The padded lateral image grid, checked against the slowness grid; its
// sample counts per axis and per depth slice must be 32-bit integers.
void lateral_grid(const sep::session& s, ow_parms_areal& p);

// Checks the depth range against the slowness grid and derives nzmax, nz and
// nzmin; stops when the model arrays of the image grid would not fit in the
// machine's memory.
void depth_range(const sep::session& s, ow_parms_areal& p);

// A 1-based depth index from a quotient of depth over depth step:
// trunc(float(trunc(q)) + 1.5), i.e. trunc(q) + 1 for q >= 0.
int depth_index(float q);

// img.z from nz, zmin and the slowness grid's depth step (no table yet).
void set_depth_axis(ow_parms_areal& p);

// A knot axis left at 99999 knots while nxk or nzk is given takes the image
// grid's own axis of that direction.
void complete_knot_axes(ow_parms_areal& p);

// Stops the run when the product of `factors` (bytes) exceeds the machine's
// physical memory, naming `what`.
void check_memory(const sep::session& s, std::initializer_list<std::size_t> factors,
                  const std::string& what);

// The knot axes that are set have at least one knot, a positive finite
// spacing and a finite origin, and reach the image grid; their per-thread
// copies on `nodes` threads fit in memory.  Stops naming the parameter.
void check_knot_axes(const sep::session& s, const ow_parms_areal& p, int nodes);

// Lateral wavenumber axis of a padded grid of `n` samples at spacing `dx`:
// d and o in cycles per unit length, `all` angular wavenumbers in FFT
// storage order (non-negative first, the wrap decided on the index).
axis wavenumber_axis(int n, float dx, float pi);

// Largest subsurface-offset length of the offset grid (shx, shy), the
// normaliser of the offset weights: per direction the larger of |o| and the
// last offset itself (not its magnitude), then the length of that pair.
float largest_offset(const axis& shx, const axis& shy);

// Depth samples, wavenumber axes of the padded lateral grid, offset copies
// and angular frequency axes.
void fill_tables(ow_parms_areal& p);

// Frequency blocks over sou.w and depth blocks over img.z; refuses block
// lengths below 1, naming the parameter.
void make_blocks(const sep::session& s, ow_parms_areal& p, int nwblk, int nzblk,
                 bool nzblk_defaulted);

}  // namespace mva::config
