// The depth steps of the configured extrapolator, shared by the imaging pass
// and the gradient pass so that both continue their fields by the same rule.
#pragma once

#include <optional>
#include <span>

#include "config/params.hpp"
#include "extrapolation/ffd.hpp"
#include "extrapolation/fft.hpp"
#include "extrapolation/pspi.hpp"

namespace mva {

// Continues two slices of angular frequency `ww` one depth step through the
// slowness slice `s`, on thread slot `inode`: `a` in direction `sign`, `b` in
// direction -sign (the source- and receiver-side fields of the passes, or
// their adjoints).  `tab` is that depth's slab of the reference-slowness
// table, empty when absent (used only by the phase-shift step); `vr` the
// reference velocity of the Fourier finite-difference step through `s`
// (ffd_reference_velocity; unused by the phase shift).  The Fourier
// finite-difference step shares the work the two have in common (see
// owffd_pair) and leaves frequency 0 unstepped; the phase shift steps them
// one after the other; an extrapolator that is neither "ffd" nor "pspi"
// steps nothing.  The workspace of the configured extrapolator must be made.
inline void depth_step_pair(const ow_parms_areal& p, fft_plans& plans,
                            std::optional<ffd_workspace>& ffd, std::optional<pspi_work>& pspi,
                            float ww, int inode, int sign, std::span<cfloat> a, std::span<cfloat> b,
                            std::span<const float> s, std::span<const float> tab, float vr) {
    if (p.is_ffd()) {
        if (ww != 0.0f) owffd_pair(p, plans, *ffd, ww, inode, sign, a, b, s, vr);
    } else if (p.is_pspi()) {
        owpspi(p, plans, *pspi, ww, inode, sign, a, s, tab);
        owpspi(p, plans, *pspi, ww, inode, -sign, b, s, tab);
    }
}

}  // namespace mva
