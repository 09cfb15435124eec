// Differential-semblance objective: the energy of the background image with
// every subsurface offset weighted by a power of its length, muted above the
// picked horizon.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/geometry.hpp"
#include "imaging/wei.hpp"
#include "sep/sep.hpp"

namespace mva {

std::vector<float> offset_weights(const ow_parms_areal& p) {
    const int nhx = p.img.shx.n, nhy = p.img.shy.n;
    const float hhmax = config::largest_offset(p.img.shx, p.img.shy);
    const float power = p.expdso + p.expdso;
    std::vector<float> weight(static_cast<std::size_t>(nhx) * nhy);
    for (int ihy = 0; ihy < nhy; ++ihy) {
        const float hy = static_cast<float>(ihy) * p.img.shy.d + p.img.shy.o;
        for (int ihx = 0; ihx < nhx; ++ihx) {
            const float hx = static_cast<float>(ihx) * p.img.shx.d + p.img.shx.o;
            weight[ihx + static_cast<std::size_t>(nhx) * ihy] =
                ::powf(std::sqrt(hx * hx + hy * hy) / hhmax, power);
        }
    }
    return weight;
}

void weight_offsets(const ow_parms_areal& p, std::span<const float> weight,
                    std::span<float> image) {
    const std::size_t nx = p.img.xm.n, nhx = p.img.shx.n, ny = p.img.ym.n, nhy = p.img.shy.n;
    const std::size_t plane = nx * nhx * ny * nhy;
    if (weight.size() < nhx * nhy || image.size() % plane != 0) {
        throw std::invalid_argument("weight_offsets: image or weights do not fit the offset grid");
    }
    float* v = image.data();
    for (std::size_t iz = 0; iz < image.size() / plane; ++iz)
        for (std::size_t ihy = 0; ihy < nhy; ++ihy)
            for (std::size_t iy = 0; iy < ny; ++iy)
                for (std::size_t ihx = 0; ihx < nhx; ++ihx, v += nx) {
                    const float w = weight[ihx + nhx * ihy];
                    for (std::size_t ix = 0; ix < nx; ++ix) v[ix] *= w;
                }
}

void ow_wei_areal::owdso(double& fun, bool rited, std::span<const float> pick1) {
    const ow_parms_areal& p = par_;
    const int nx = p.img.xm.n, ny = p.img.ym.n;
    const int nhx = p.img.shx.n, nhy = p.img.shy.n;
    if (!pick1.empty() && pick1.size() < static_cast<std::size_t>(nx) * ny) {
        throw std::invalid_argument("owdso: fewer picks than image traces");
    }

    const float hhmax = config::largest_offset(p.img.shx, p.img.shy);
    const float power = p.expdso + p.expdso;
    if (hhmax == 0.0f && power != 0.0f) {
        // Every weight would be 0/0: the offset grid holds no offset to
        // penalise.
        session_.seperr("dso needs a nonzero subsurface offset: nhx or nhy above 1");
    }

    const std::vector<float> weight = offset_weights(p);

    // Picks truncated toward zero to whole depths.
    std::vector<float> mute;
    if (!pick1.empty()) {
        mute.resize(static_cast<std::size_t>(nx) * ny);
        for (std::size_t i = 0; i < mute.size(); ++i) mute[i] = std::trunc(pick1[i]);
    }

    // Both data sets are opened here, on the calling thread, before the
    // threads' windowed transfers.
    session_.sseek("bkgimg", 0, SEEK_SET);
    session_.sseek("Dimage", 0, SEEK_SET);

    // One depth plane at a time, each read, weighted and written by one
    // thread, so that the transfers of the planes run side by side.  Every
    // plane keeps its own 64-bit partial sum, accumulated in storage order;
    // the partials are added in depth order afterwards, so that the
    // objective does not depend on the number of threads.
    const std::size_t nzmax = p.zblock.nb > 0 ? p.zblock.blen[0] : 0;
    const std::size_t plane = static_cast<std::size_t>(nx) * nhx * ny * nhy;
    // Every plane is filled by its read before it is used, and its pages are
    // first touched by the thread that works on it.
    const auto wgcig = std::make_unique_for_overwrite<float[]>(plane * nzmax);
    std::vector<double> energy(nzmax);
    for (int izb = 0; izb < p.zblock.nb; ++izb) {
        const int nzb = p.zblock.blen[izb];
        const int finz = block_first_depth(p.zblock, izb);
        // A failed transfer on a thread is carried out of the parallel region
        // and raised on the calling thread.
        std::exception_ptr failure;
#pragma omp parallel for num_threads(nodes_) schedule(static)
        for (int iz = 0; iz < nzb; ++iz) try {
            const std::span<float> cig(wgcig.get() + plane * iz, plane);
            image_io1("bkgimg", "reed", finz + iz, cig);
            const float depth = p.zblock.os[izb] + static_cast<float>(iz) * p.img.z.d;
            double sum = 0.0;
            std::size_t i = 0;
            for (int ihy = 0; ihy < nhy; ++ihy) {
                for (int iy = 0; iy < ny; ++iy) {
                    const float* trace_mute =
                        mute.empty() ? nullptr : mute.data() + static_cast<std::size_t>(nx) * iy;
                    for (int ihx = 0; ihx < nhx; ++ihx) {
                        const float w = weight[ihx + static_cast<std::size_t>(nhx) * ihy];
                        for (int ix = 0; ix < nx; ++ix, ++i) {
                            float v = cig[i];
                            if (trace_mute && trace_mute[ix] > depth) v = 0.0f;
                            v = v * w;
                            cig[i] = v;
                            sum += static_cast<double>(v * v);
                        }
                    }
                }
            }
            energy[iz] = sum;
            if (rited) image_io1("Dimage", "rite", finz + iz, cig);
        } catch (...) {
#pragma omp critical(owdso_failure)
            if (!failure) failure = std::current_exception();
        }
        if (failure) std::rethrow_exception(failure);
        for (int iz = 0; iz < nzb; ++iz) fun += energy[iz];
    }
}

}  // namespace mva
