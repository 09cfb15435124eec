// Areal-shot imaging: the per-shot set-up and the migration of one areal
// shot into the background image "bkgimg".
#include "imaging/wei.hpp"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "extrapolation/lloyd.hpp"
#include "imaging/depth_step.hpp"
#include "imaging/image.hpp"
#include "sep/format.hpp"
#include "sep/sep.hpp"

namespace mva {

ow_wei_areal::ow_wei_areal(const ow_parms_areal& par, sep::session& session, run_log& log)
    : par_(par), session_(session), log_(log) {}

void ow_wei_areal::owwei_init(int idip_in, int ireal_in) {
    nodes_ = nodes_of(par_.node);
    const auto banner = thread_banner(nodes_);
    std::cerr << banner[0] << '\n' << banner[1] << '\n' << banner[2] << std::endl;
    idip_ = idip_in;
    ireal_ = ireal_in;
}

std::array<std::string, 3> thread_banner(int nodes) {
    const std::string stars = fmt::free_line({std::string_view("****************")});
    return {stars, fmt::free_line({std::string_view("* NUM.THREADS = "), nodes}), stars};
}

std::string progress_line(const ow_parms_areal& par, int iwa, int inode) {
    return " FREQUENCY # " + fmt::int_field(iwa + 1, 3) + " OUT OF " +
           fmt::int_field(par.rec.w.n, 3) + " / SYNTH.FCT. # " + fmt::int_field(par.rec.xd.n, 3) +
           " FROM NODE: " + fmt::int_field(inode + 1, 3);
}

namespace {

// Product of the factors, or nothing when it overflows.
std::optional<std::size_t> checked_product(std::initializer_list<std::size_t> factors) {
    std::size_t p = 1;
    for (const std::size_t f : factors) {
        if (__builtin_mul_overflow(p, f, &p)) return std::nullopt;
    }
    return p;
}

// Stops the run on a workspace that cannot be had, with its size and the
// parameters that bound it.
[[noreturn]] void no_workspace(const sep::session& s, const char* name, const char* shape,
                               std::optional<std::size_t> bytes) {
    const std::string size =
        bytes ? std::to_string(*bytes) + " bytes (" +
                    fmt::shortest(static_cast<double>(*bytes) / 1048576.0) + " MiB)"
              : std::string("a size beyond the address space");
    s.seperr(std::string("owwei: cannot allocate workspace ") + name + " [" + shape + "] of " +
             size + "; reduce nzblk, nwblk or node");
}

// A workspace of `count` elements, left uninitialised: every user clears
// or fills it before reading it, and its pages are then first touched by the
// threads that work on them.
template <class T>
struct work_array {
    std::unique_ptr<T[]> data;
    std::size_t size = 0;
    std::span<T> span() const { return {data.get(), size}; }
    T* begin() const { return data.get(); }
    T* end() const { return data.get() + size; }
    T& operator[](std::size_t i) const { return data[i]; }
};

template <class T>
work_array<T> workspace(const sep::session& s, const char* name, const char* shape,
                        std::optional<std::size_t> count) {
    if (count && *count <= std::numeric_limits<std::size_t>::max() / sizeof(T)) {
        try {
            return {std::make_unique_for_overwrite<T[]>(*count), *count};
        } catch (const std::bad_alloc&) {
        }
    }
    no_workspace(s, name, shape, count ? checked_product({*count, sizeof(T)}) : std::nullopt);
}

}  // namespace

void ow_wei_areal::surface_block(int iwb, std::span<cfloat> recv, std::span<cfloat> source,
                                 std::span<cfloat> wr, std::span<cfloat> ws) {
    std::fill(recv.begin(), recv.end(), cfloat{});
    gathers_io(iwb, recv, "rec", "reed");
    std::fill(source.begin(), source.end(), cfloat{});
    gathers_io(iwb, source, "sou", "reed");
    place_surface(par_.wblock.blen.at(iwb), recv, source, wr, ws);
}

void ow_wei_areal::surface_frequency(int iwb, int iwa, std::span<cfloat> recv,
                                     std::span<cfloat> source, std::span<cfloat> wr,
                                     std::span<cfloat> ws) {
    gathers_reed1(iwb, iwa, recv, "rec");
    gathers_reed1(iwb, iwa, source, "sou");
    place_surface(1, recv, source, wr, ws);
}

void ow_wei_areal::place_surface(int nw, std::span<const cfloat> recv,
                                 std::span<const cfloat> source, std::span<cfloat> wr,
                                 std::span<cfloat> ws) const {
    const ow_parms_areal& p = par_;
    const std::size_t slice = static_cast<std::size_t>(p.kxm.n) * p.kym.n;
    const std::size_t traces = static_cast<std::size_t>(p.rec.hx.n) * p.rec.hy.n;
    // Recorded traces inside the padded grid (0-based first index).
    const int ninx = p.tapertrx + p.padtracesx;
    const int niny = p.tapertry + p.padtracesy;
    std::fill(wr.begin(), wr.end(), cfloat{});
    std::fill(ws.begin(), ws.end(), cfloat{});
    for (int iwa = 0; iwa < nw; ++iwa) {
        for (int iy = 0; iy < p.rec.hy.n; ++iy) {
            const std::size_t from = traces * iwa + static_cast<std::size_t>(p.rec.hx.n) * iy;
            const std::size_t to = slice * iwa + static_cast<std::size_t>(p.kxm.n) * (niny + iy) + ninx;
            std::copy_n(recv.begin() + from, p.rec.hx.n, wr.begin() + to);
            std::copy_n(source.begin() + from, p.rec.hx.n, ws.begin() + to);
        }
    }
}

void ow_wei_areal::check_inputs(const char* who, std::span<const float> taper,
                                std::span<const float> vel, std::span<const float> sref) const {
    const std::size_t slice = static_cast<std::size_t>(par_.kxm.n) * par_.kym.n;
    const std::size_t nz = static_cast<std::size_t>(par_.img.z.n);
    const std::size_t nref2 = static_cast<std::size_t>(par_.nref) * 2;
    const auto refuse = [who](const char* what) {
        throw std::invalid_argument(std::string(who) + ": " + what + " smaller than the grid");
    };
    if (taper.size() < slice) refuse("taper");
    if (vel.size() < slice * nz) refuse("slowness");
    if (!sref.empty() && sref.size() < nref2 * nz) refuse("reference-slowness table");
}

void ow_wei_areal::owwei(std::span<const float> taper, std::span<const float> vel,
                         std::span<const float> sref) {
    const ow_parms_areal& p = par_;
    const int nx = p.kxm.n, ny = p.kym.n;
    const int nhx = p.img.shx.n, nhy = p.img.shy.n;
    const int nodes = nodes_;
    const std::size_t slice = static_cast<std::size_t>(nx) * ny;
    const std::size_t plane = slice * nhx * nhy;  // one depth of the offset image
    const std::size_t traces = static_cast<std::size_t>(p.rec.hx.n) * p.rec.hy.n;
    check_inputs("owwei", taper, vel, sref);

    // Frequencies and depths held at once: the block lengths, bounded by the
    // longest block actually present (the first one).
    const std::size_t nwmax = p.wblock.nb > 0 ? p.wblock.blen[0] : 0;
    const std::size_t nzmax = p.zblock.nb > 0 ? p.zblock.blen[0] : 0;

    // Workspaces of the call.
    auto ws = workspace<cfloat>(session_, "ws", "kxm.n x kym.n x nwblk complex",
                                checked_product({slice, nwmax}));
    auto wr = workspace<cfloat>(session_, "wr", "kxm.n x kym.n x nwblk complex",
                                checked_product({slice, nwmax}));
    auto ggg = workspace<float>(
        session_, "ggg", "kxm.n x nhx x kym.n x nhy x nzblk x node real",
        checked_product({plane, nzmax, static_cast<std::size_t>(nodes)}));
    auto image = workspace<float>(session_, "image", "kxm.n x nhx x kym.n x nhy x nzblk real",
                                  checked_product({plane, nzmax}));
    auto source = workspace<cfloat>(session_, "source", "rec.hx.n x rec.hy.n x nwblk complex",
                                    checked_product({traces, nwmax}));
    auto recv = workspace<cfloat>(session_, "recv", "rec.hx.n x rec.hy.n x nwblk complex",
                                  checked_product({traces, nwmax}));
    // FFT slabs and plans of every slot, and the scratch of the depth step,
    // made here in serial code before the loops.
    std::optional<fft_plans> plans;
    std::optional<ffd_workspace> ffd_work;
    std::optional<pspi_work> pspi_scratch;
    try {
        plans.emplace(owfftws(nx, ny, nodes));
        if (p.is_ffd()) {
            ffd_work.emplace(p, nodes);
        } else if (p.is_pspi()) {
            pspi_scratch.emplace(p, nodes);
        }
    } catch (const std::bad_alloc&) {
        no_workspace(session_, "tflds", "kxm.n x kym.n x node complex, with the depth-step scratch",
                     checked_product({slice, static_cast<std::size_t>(nodes), sizeof(cfloat)}));
    }
    const std::size_t slot = plane * nzmax;  // one thread slot of ggg
    // The reference velocity of the Fourier finite-difference step at every
    // depth, formed once for all frequencies.
    const std::vector<float> vref =
        p.is_ffd() ? ffd_reference_velocities(vel.first(slice * p.img.z.n), slice, nodes)
                   : std::vector<float>();
    // Which slots of ggg hold a frequency of the current depth block, and
    // the offsets of those slots.
    std::vector<unsigned char> filled(static_cast<std::size_t>(nodes));
    std::vector<std::size_t> filled_slots(static_cast<std::size_t>(nodes));

    for (int iwb = 0; iwb < p.wblock.nb; ++iwb) {
        const int nw = p.wblock.blen[iwb];
        surface_block(iwb, recv.span(), source.span(), wr.span(), ws.span());

        // The fields are not reset between depth blocks: each block continues
        // every frequency from the last depth of the block before.
        for (int izb = 0; izb < p.zblock.nb; ++izb) {
            const int nzb = p.zblock.blen[izb];
            // The first frequency a slot of the partial images receives in the
            // block stores its image planes, later ones add into them: the
            // slot then holds what clearing it and adding every frequency
            // would, without a pass that clears it.
            std::fill(filled.begin(), filled.end(), 0);
            const int finz = block_first_depth(p.zblock, izb);
            // The recording depth (image depth 0) is never imaged.
            const int initz = izb == 0 ? 1 : 0;

            // A failure inside the loop (a run-log write, say) is carried out
            // of the parallel region and raised on the calling thread.
            std::exception_ptr failure;
#pragma omp parallel for num_threads(nodes) schedule(dynamic, 1)
            for (int iwa = 0; iwa < nw; ++iwa) try {
                const int inode = omp_get_thread_num();
                // Only this thread reads or writes its slot's mark.
                const bool first = filled[inode] == 0;
                filled[inode] = 1;
                const float ww = p.wblock.os[iwb] + static_cast<float>(iwa) * p.wblock.ds;
                const std::span<cfloat> wsl(ws.begin() + slice * iwa, slice);
                const std::span<cfloat> wrl(wr.begin() + slice * iwa, slice);
                for (int iz = initz; iz < nzb; ++iz) {
                    const int g = finz + iz;  // image depth reached by this step
                    const auto s = vel.subspan(slice * (g - 1), slice);
                    const auto tab = sref.empty() ? std::span<const float>()
                                                  : vref_slab(sref, p.nref, g - 1);
                    const float vr = vref.empty() ? 0.0f : vref[static_cast<std::size_t>(g - 1)];
                    depth_step_pair(p, *plans, ffd_work, pspi_scratch, ww, inode, +1, wsl, wrl, s,
                                    tab, vr);
                    for (std::size_t i = 0; i < slice; ++i) wsl[i] *= taper[i];
                    for (std::size_t i = 0; i < slice; ++i) wrl[i] *= taper[i];
                    const std::span<float> part(ggg.begin() + slot * inode + plane * iz, plane);
                    if (first) {
                        owimage_overwrite(p, ww, wsl, wrl, part);
                    } else {
                        owimage(p, false, ww, wsl, wrl, part);
                    }
                }
                if (iwa % 50 == 0) log_.line(progress_line(p, iwa, inode));
            } catch (...) {
#pragma omp critical(owwei_failure)
                if (!failure) failure = std::current_exception();
            }
            if (failure) std::rethrow_exception(failure);

            // The block's image added into "bkgimg" depth plane by depth
            // plane, each plane read, added to and written back by one
            // thread, so that the transfers of the planes run side by side.
            // The sum of the partial images starts from zero and adds the
            // filled slots in slot order within every element; the stored
            // plane is then added to it.  A slot that received no frequency
            // of the block, and every slot at the recording depth (never
            // imaged), is left out: it holds no image there, and the zeros
            // a cleared slot would add change no bit of a sum that starts
            // from +0.
            int nfilled = 0;
            for (int i = 0; i < nodes; ++i) {
                if (filled[i] != 0) filled_slots[nfilled++] = slot * i;
            }
#pragma omp parallel for num_threads(nodes) schedule(static)
            for (int iz = 0; iz < nzb; ++iz) try {
                const std::span<float> stored(image.begin() + plane * iz, plane);
                image_io1("bkgimg", "reed", finz + iz, stored);  // a failed read stops the run
                const float* part = ggg.begin() + plane * iz;
                const int nsum = iz < initz ? 0 : nfilled;
                for (std::size_t e = 0; e < plane; ++e) {
                    float sum = 0.0f;
                    for (int k = 0; k < nsum; ++k) sum += part[filled_slots[k] + e];
                    stored[e] = sum + stored[e];
                }
                image_io1("bkgimg", "rite", finz + iz, stored);
            } catch (...) {
#pragma omp critical(owwei_failure)
                if (!failure) failure = std::current_exception();
            }
            if (failure) std::rethrow_exception(failure);
        }
    }
    plans->owfftdestroy();
}

}  // namespace mva
