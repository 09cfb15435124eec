// Workspaces of one call of the gradient pass (ow_wei_areal::owwemva).
//
// Every array is x fastest.  A thread slot is 0-based (omp_get_thread_num()).
//   ws, wr        background source / receiver slice of the frequency each
//                 slot works on, one slice per slot
//   dws, dwr      adjoint sources of the current depth, one slice per slot
//   dws_z, dwr_z  adjoint wavefields continued upward, one slice per slot
//   ddws, ddwr    scattered background slices, one slice per slot
//   deltai        one depth of "Dimage" (x, x-offset, y, y-offset) per slot
//   ggg           gradient accumulator (x, y, depth) per slot
//   ww            angular frequency that each slot works on
// The FFT slabs and plans and the scratch of the depth steps are made with
// the workspace, in serial code, and live as long as it does.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "config/params.hpp"
#include "extrapolation/ffd.hpp"
#include "extrapolation/fft.hpp"
#include "extrapolation/pspi.hpp"

namespace mva {

struct wemva_work {
    // Sizes: one wavefield slice, one image slice (all offsets).
    std::size_t slice = 0, plane = 0;

    std::vector<cfloat> ws, wr;
    std::vector<cfloat> dws, dwr, dws_z, dwr_z, ddws, ddwr;
    std::vector<float> deltai;
    std::unique_ptr<float[]> ggg;  // nodes slots of slice x img.z.n
    std::vector<float> ww;
    // Offset weights applied once more to every "Dimage" slice; empty
    // without differential semblance (every weight 1).
    std::vector<float> weight;
    // Gathers of each slot's frequency as the windows move them (recorded
    // traces only), before they are placed in the padded grid.
    std::vector<cfloat> recv, source;

    std::optional<fft_plans> plans;
    std::optional<ffd_workspace> ffd;
    std::optional<pspi_work> pspi;

    // Reference velocity of the Fourier finite-difference step at every
    // depth (empty for the phase shift), formed once for all frequencies.
    std::vector<float> vref_ffd;

    // Arguments of the call, read only inside the loops.
    std::span<const float> taper, vel, sref;

    std::span<cfloat> slot(std::vector<cfloat>& a, int inode) {
        return {a.data() + slice * static_cast<std::size_t>(inode), slice};
    }
    // Depth iz of slot inode's gradient accumulator.
    std::span<float> gradient(int inode, int iz, int nz) {
        return {ggg.get() + slice * (static_cast<std::size_t>(nz) * inode + iz), slice};
    }
    std::span<float> image_slice(int inode) {
        return {deltai.data() + plane * static_cast<std::size_t>(inode), plane};
    }
    // Slowness of image depth iz.
    std::span<const float> slowness(int iz) const {
        return vel.subspan(slice * static_cast<std::size_t>(iz), slice);
    }
};

}  // namespace mva
