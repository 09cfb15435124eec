// One depth step of a wavefield slice by the configured extrapolator, shared
// by the imaging pass and the gradient pass so that both continue their
// fields by the same rule.
#pragma once

#include <optional>
#include <span>

#include "config/params.hpp"
#include "extrapolation/ffd.hpp"
#include "extrapolation/fft.hpp"
#include "extrapolation/pspi.hpp"

namespace mva {

// Continues slice `f` of angular frequency `ww` one depth step (direction
// `sign`) through the slowness slice `s`, on thread slot `inode`; `tab` is
// that depth's slab of the reference-slowness table, empty when absent (used
// only by the phase-shift step).  The Fourier finite-difference step leaves
// frequency 0 unstepped; an extrapolator that is neither "ffd" nor "pspi"
// steps nothing.  The workspace of the configured extrapolator must be made.
inline void depth_step(const ow_parms_areal& p, fft_plans& plans, std::optional<ffd_workspace>& ffd,
                       std::optional<pspi_work>& pspi, float ww, int inode, int sign,
                       std::span<cfloat> f, std::span<const float> s, std::span<const float> tab) {
    if (p.is_ffd()) {
        if (ww != 0.0f) owffd(p, plans, *ffd, ww, inode, sign, f, s);
    } else if (p.is_pspi()) {
        owpspi(p, plans, *pspi, ww, inode, sign, f, s, tab);
    }
}

}  // namespace mva
