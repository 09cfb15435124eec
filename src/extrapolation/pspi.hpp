// Phase-shift depth step with several reference slownesses (PSPI).
//
// One single-frequency wavefield slice is continued by one depth step through
// a laterally varying slowness.  The slice is transformed once; for each
// reference velocity the spectrum is phase-shifted, transformed back and
// corrected by a split step for the difference between the local slowness and
// the reference slowness.  Every lateral point then takes the result of the
// reference whose slowness region contains its slowness (no interpolation
// between references).
//
// The regions come from the depth's slab of the reference-slowness table
// (see lloyd.hpp).  Without a table the references come from `owvref`; when
// the slice's smallest and largest reference velocities share their whole
// part a single reference (the largest) is used, otherwise every point takes
// the reference whose velocity is nearest to its own, the lower one on a tie.
//
// Threads: the engine calls `owpspi` from its parallel loops, each thread with
// its own slot `inode` (0-based), its own slice and its own slab of the FFT
// plans.  The step uses only that slot's plans and that slot's scratch in
// `pspi_work`; it allocates nothing.  `pspi_work` is built in serial code
// before the loop, once per pass, next to the FFT plans.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "config/params.hpp"
#include "extrapolation/fft.hpp"

namespace mva {

// The squared lateral wavenumbers kx^2 + ky^2 of the padded grid, grouped by
// value: the phase shift of a constant reference depends on them only, so it
// is evaluated once per distinct value (the +-k symmetry of the FFT order and
// a square grid make many points share one).  Values are kept ascending.
struct kgrid_squares {
    int nx = 0, ny = 0;
    std::vector<float> sqav;            // distinct values of kx*kx + ky*ky, ascending
    std::vector<std::int32_t> index;    // per point (x fastest): position in `sqav`
    // Within a row the propagating points are those of smallest kx^2: the x
    // indices ordered by kx^2, and kx^2 and ky^2 themselves.
    std::vector<std::int32_t> xorder;
    std::vector<float> kx2, ky2;
};

// Built from kxm.all and kym.all (angular wavenumbers in FFT order).
kgrid_squares make_kgrid_squares(const ow_parms_areal& p);

// Phase factors of a constant-velocity step, one per distinct squared
// wavenumber: with sq = (ww/vr)^2 - sqav and phi = sdz*sqrt(sq), sdz =
// sign*dz, (cos phi, sin phi) where sq >= 0 (the cosine evaluated in double).
// Returns the number of propagating values; being ascending, `sqav` holds
// them first, and every later one is evanescent (sq < 0 or not a number).
int phase_factors(const kgrid_squares& kg, float ww, float vr, float sdz,
                  std::span<float> cosphi, std::span<float> sinphi);

// Phase shift: out = in * (cos phi, sin phi) at every propagating
// wavenumber, 0 at every evanescent one.  `ww` and `vr` as given to
// `phase_factors`; `in` and `out` are distinct arrays.
void phase_shift(const kgrid_squares& kg, std::span<const float> cosphi,
                 std::span<const float> sinphi, float ww, float vr, std::span<const cfloat> in,
                 std::span<cfloat> out);

// Scratch of one thread slot, sized once from the configuration.
struct pspi_slot {
    std::vector<float> vel1;            // velocity 1/s at every point
    std::vector<float> vref;            // reference velocities in use
    std::vector<float> vbound;          // region bounds as velocities, 1/b(k)
    std::vector<cfloat> spectrum;       // normalised spectrum of the slice
    std::vector<float> cosphi, sinphi;  // phase factors per distinct sqav
    std::vector<std::int32_t> region;   // reference chosen at every point
    std::vector<std::int32_t> lo, hi;   // per row and reference: first and last x taking it
    std::vector<float> prk;             // reference slownesses 1/vref
    std::vector<float> theta;           // split-step phase of every point
    std::vector<float> cth, sth;        // its cosine and sine
};

// The per-slot scratch of one pass and the shared wavenumber grouping.
class pspi_work {
public:
    // `nodes` slots for the padded grid kxm.n x kym.n and p.nref references;
    // `owpspi` must be given the same configuration.
    pspi_work(const ow_parms_areal& p, int nodes);

    int nodes() const { return static_cast<int>(slots_.size()); }
    const kgrid_squares& kgrid() const { return kg_; }
    pspi_slot& slot(int inode) { return slots_.at(static_cast<std::size_t>(inode)); }

private:
    kgrid_squares kg_;
    std::vector<pspi_slot> slots_;
};

// One depth step at angular frequency `ww` for thread slot `inode`.
//  - `ws`: the slice at the top of the step on entry, at the bottom on return
//    (kxm.n x kym.n, x fastest);
//  - `vel`: the slowness of the step (every value positive, and below 1.0e6
//    with a table);
//  - `sign`: +1 or -1, multiplies every phase;
//  - `vref1`: the depth's slab of the reference-slowness table (p.nref rows
//    by 2 columns, row fastest) or empty for none.
// The slot's slab `plans.slab(inode)` is used as scratch.
void owpspi(const ow_parms_areal& p, fft_plans& plans, pspi_work& work, float ww, int inode,
            int sign, std::span<cfloat> ws, std::span<const float> vel,
            std::span<const float> vref1 = {});

}  // namespace mva
