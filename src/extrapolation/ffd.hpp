// Fourier finite-difference depth step of a single-frequency wavefield slice.
//
// `owffd` continues a slice (complex, nx*ny, x fastest) by one depth step dz
// through a laterally varying slowness, in three stages:
//   1. phase shift in the wavenumber domain with the smallest velocity of the
//      slice as reference velocity vr;
//   2. split-step correction exp(i*sign*dz*w*(s - 1/vr)) in the space domain;
//   3. implicit finite-difference correction along every x line and then
//      every y line (`ffd_correct`), a cascade of `nstep` Crank-Nicolson-like
//      steps (I + A D) u = (I + conj(A) D) w with D the second difference
//      (zero outside the line) and A from the velocity contrast vr/v.
// For a laterally constant slowness stages 2 and 3 are identities and the step
// is the exact phase shift of every propagating plane-wave component.
//
// Arithmetic is 32-bit, except the cosine of the phase shift (64-bit) and the
// complex divisions of the tridiagonal solver (64-bit).  The sine/cosine
// loops use glibc's vector maths (libmvec) where available.
//
// Threads: the engine calls `owffd` from a parallel frequency loop, each
// thread with its own slot `inode` (0-based).  The call uses only that slot's
// FFT slab and plans (`fft_plans`) and that slot's scratch in `ffd_workspace`;
// both objects are made before the loop, in serial code, and no call
// allocates.  The configuration and the slowness slice are only read.
//
// The correction lives in ffd_correct.hpp (its one-line routines in
// ffd_tridiag.hpp, the zero-pivot report and pause in ffd_pause.hpp).
#pragma once

#include <complex>
#include <span>
#include <vector>

#include "config/params.hpp"
#include "extrapolation/ffd_correct.hpp"
#include "extrapolation/fft.hpp"

namespace mva {

// Stage 1 on a spectrum (nx*ny, FFT order): replaces every propagating
// component z by (z / r) * exp(i*sign*dz*sqrt((w/vr)^2 - kx^2 - ky^2)) and
// the evanescent ones by zero.  `r` is the FFT normalisation (1 for a
// spectrum already divided).
void ffd_phase_shift(std::span<cfloat> spectrum, std::span<const float> kx, std::span<const float> ky,
                     float ww, float vr, float dz, int sign, float r = 1.0f);

// Stage 2: ws = (tfld / r) * exp(i*(s - 1/vr)*(sign*dz*w)) for every sample.
void ffd_split_step(std::span<cfloat> ws, std::span<const cfloat> tfld, float r,
                    std::span<const float> slow, float ww, float vr, float dz, int sign);

// Per-slot scratch of `owffd`, made before the parallel loop: the coefficient
// set of `par.dipop` (checked here: std::invalid_argument when unsupported)
// and, for every slot, the correction's line work.
class ffd_workspace {
public:
    ffd_workspace(const ow_parms_areal& par, int nodes);
    const ffd_coefficients& coefficients() const { return coef_; }
    int nodes() const { return static_cast<int>(slots_.size()); }

private:
    friend void owffd(const ow_parms_areal&, fft_plans&, ffd_workspace&, float, int, int,
                      std::span<cfloat>, std::span<const float>);
    friend void owffd_pair(const ow_parms_areal&, fft_plans&, ffd_workspace&, float, int, int,
                           std::span<cfloat>, std::span<cfloat>, std::span<const float>, float);
    ffd_coefficients coef_;
    std::vector<ffd_line_work> slots_;
};

// One depth step of the slice `ws` (kxm.n*kym.n, x fastest) at angular
// frequency `ww`, sign +1 (source side) or -1 (receiver side), through the
// slowness slice `vel`.  Uses slot `inode` of `plans` and `work` (the slab is
// scratch; `ws` must not be the slab); reads kxm, kym, v.z.d (phase shift and
// split step), img.xm.d, img.ym.d, img.z.d (correction) and trick from `par`.
// Outside the domain, and not tested for in the hot loop: a zero `ww` or a
// zero slowness makes the correction's coefficients infinite and the slice
// non-finite; the callers never pass a zero frequency, and slowness models
// are positive.
void owffd(const ow_parms_areal& par, fft_plans& plans, ffd_workspace& work, float ww, int inode,
           int sign, std::span<cfloat> ws, std::span<const float> vel);

// The depth steps of two slices through the same slowness at the same
// frequency, `a` with `sign` and `b` with -sign (a source-side and a
// receiver-side field, or their adjoints), in one call: the reference
// velocity, the split-step phases, the correction's diagonals and its
// elimination factors are formed once for both.  Each result equals that of
// `owffd` on the slice alone (the correction bit for bit; the split-step
// cosine to the last bit but for rare arguments).  `vr` is the slice's
// reference velocity, ffd_reference_velocity(vel), which the passes form
// once per depth rather than once per frequency.  `a` and `b` must be
// distinct and neither may be the slab.
void owffd_pair(const ow_parms_areal& par, fft_plans& plans, ffd_workspace& work, float ww,
                int inode, int sign, std::span<cfloat> a, std::span<cfloat> b,
                std::span<const float> vel, float vr);

// The reference velocity of the step through slowness slice `vel`: the
// smallest local velocity 1/s, 99999 when every one exceeds it.
float ffd_reference_velocity(std::span<const float> vel);
// The same for every slice of `slice` samples of a slowness volume, formed
// by `threads` threads.
std::vector<float> ffd_reference_velocities(std::span<const float> vel, std::size_t slice,
                                            int threads);

}  // namespace mva
