// The implicit finite-difference correction of the Fourier finite-difference
// step: the coefficient sets by `dipop`, and the cascade of implicit steps
// along every x line and then every y line of a slice, solved 16 lines at a
// time by a batched kernel.
#pragma once

#include <array>
#include <complex>
#include <span>
#include <vector>

namespace mva {

using cfloat = std::complex<float>;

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
    std::vector<cfloat> line_, line2_;      // lines of one batch (of each field of a pair), lane fastest
    std::vector<float> linebb_, linex_;     // their bb and X per pair
    std::vector<float> ur_, ui_, gr_, gi_;  // solution and elimination factors
    std::vector<float> ur2_, ui2_;          // solution of the second field of a pair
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

// The correction as the depth step applies it: the local medium given as
// slownesses (the velocity 1/s formed sample by sample) and the coefficients
// of one set.  No size checks: the caller's workspace fits its slices.
void ffd_correct_slowness(std::span<cfloat> wfld_slice, std::span<const float> slow_slice,
                          const ffd_coefficients& co, float vref, float ws, float dx, float dy,
                          float dz, int nx, int ny, int opsign, float trick, ffd_line_work& work);

// The correction of two slices on the same medium in one pass: `first` with
// sign `opsign`, `second` with -opsign (the conjugate system), each result
// bit for bit that of `ffd_correct_slowness` on that slice alone.  The
// diagonals and the elimination factors are formed once for both.
void ffd_correct_slowness_pair(std::span<cfloat> first, std::span<cfloat> second,
                               std::span<const float> slow_slice, const ffd_coefficients& co,
                               float vref, float ws, float dx, float dy, float dz, int nx, int ny,
                               int opsign, float trick, ffd_line_work& work);

}  // namespace mva
