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
// Zero pivots.  The tridiagonal solver cannot pivot.  When a pivot is exactly
// zero it writes "ctirdag: rewrite equations" (first pivot) or "ctridag
// failed" (a later one) on standard output, then:
//   - standard input a terminal: a line break and the prompt "PAUSE
//     prompt> ", and the calling thread pauses for the operator's reply
//     line; an empty reply or a leading part of "CONTINUE" (any case, blanks
//     at the ends ignored) goes on, anything else or end of input ends the
//     run with exit status 0;
//   - otherwise (a batch job, nobody to answer): a line break and a line
//     saying that the run goes on without a pause.
// A line whose step met a zero pivot is left as it was before that step.
#pragma once

#include <array>
#include <complex>
#include <span>
#include <string_view>
#include <vector>

#include "driver/config/params.hpp"
#include "extrapolation/fft.hpp"

namespace mva {

// ---------------------------------------------------------------------------
// Coefficients of the implicit correction.

struct ffd_coefficients {
    std::array<float, 5> alph{};
    std::array<float, 5> beta{};
    int nstep = 0;  // pairs in use, 1 to 5
};

// True for the coefficient sets that exist: 15, 45, 65, 79, 80, 87, 89, 90.
bool ffd_dipop_supported(int dipop);

// The pairs (alph, beta) and their count for `dipop`; throws
// std::invalid_argument for any other value.
ffd_coefficients ifd_coeffts(int dipop);

// ---------------------------------------------------------------------------
// Implicit finite-difference correction.

// Scratch of `ffd_correct` for slices of nx*ny samples and up to `nstep`
// coefficient pairs: the diagonals of every sample and pair and the line
// buffers of one batch of lines.  Made once (per thread slot) and reused for
// every call of that size.
class ffd_line_work {
public:
    ffd_line_work(int nx, int ny, int nstep = 5);
    int nx() const { return nx_; }
    int ny() const { return ny_; }
    int nstep() const { return nstep_; }

private:
    friend struct ffd_correct_kernel;
    int nx_ = 0, ny_ = 0, nstep_ = 0;
    std::vector<float> bb_, x_;             // bb and X per pair and sample, x fastest
    std::vector<cfloat> line_;              // lines of one batch, lane fastest
    std::vector<float> linebb_, linex_;     // their bb and X per pair
    std::vector<float> ur_, ui_, gr_, gi_;  // solution and elimination factors
};

// Corrects `wfld_slice` (nx*ny, x fastest) in place, first along every x line
// (when nx > 1), then along every y line (when ny > 1).  `vmod_slice` holds
// the local velocities, `vref` the reference velocity, `ws` the angular
// frequency, `dx`, `dy` the lateral spacings, `dz` the depth step; the first
// `nstep` entries of `alph`/`beta` are used in order.  `opsign` (+1/-1) is
// the sign of the step, `trick` the stabilising constant of the difference
// operator.  `work` must be sized for (nx, ny) and at least `nstep` pairs.
void ffd_correct(std::span<cfloat> wfld_slice, std::span<const float> vmod_slice,
                 std::span<const float> alph, std::span<const float> beta, float vref, float ws,
                 float dx, float dy, float dz, int nx, int ny, int nstep, int opsign, float trick,
                 ffd_line_work& work);
// The same with scratch of its own (allocates; not for the hot loop).
void ffd_correct(std::span<cfloat> wfld_slice, std::span<const float> vmod_slice,
                 std::span<const float> alph, std::span<const float> beta, float vref, float ws,
                 float dx, float dy, float dz, int nx, int ny, int nstep, int opsign, float trick);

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

// Whether an operator's reply at the pause lets the run go on.
bool pause_reply_continues(std::string_view reply);

// ---------------------------------------------------------------------------
// The depth step.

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

}  // namespace mva
