// Areal-shot imaging: the per-shot set-up and the migration of one areal
// shot into the background image "bkgimg".
#include "imaging/wei.hpp"

#include <omp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <optional>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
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
                         std::span<const float> sref, bool store_background,
                         bool replace_image) {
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
    // Two depth blocks of the image being formed (the threads fill the next
    // block while the last frequencies finish the one before) and, per
    // thread, one depth plane of "bkgimg" to add a plane of them to.
    auto ggg = workspace<float>(session_, "ggg", "kxm.n x nhx x kym.n x nhy x nzblk x 2 real",
                                checked_product({plane, nzmax, 2}));
    auto image = workspace<float>(session_, "image", "kxm.n x nhx x kym.n x nhy x node real",
                                  checked_product({plane, static_cast<std::size_t>(nodes)}));
    auto source = workspace<cfloat>(session_, "source", "rec.hx.n x rec.hy.n x node complex",
                                    checked_product({traces, static_cast<std::size_t>(nodes)}));
    auto recv = workspace<cfloat>(session_, "recv", "rec.hx.n x rec.hy.n x node complex",
                                  checked_product({traces, static_cast<std::size_t>(nodes)}));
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
    const std::size_t slot = plane * nzmax;  // one depth block of ggg
    // The reference velocity of the Fourier finite-difference step at every
    // depth, formed once for all frequencies.
    const std::vector<float> vref =
        p.is_ffd() ? ffd_reference_velocities(vel.first(slice * p.img.z.n), slice, nodes)
                   : std::vector<float>();
    // One lock per depth plane of each image block: a frequency adds its
    // image of a depth into the plane under that plane's lock.  The threads
    // reach a plane at different moments (each is at its own depth of its
    // own frequency), so they seldom wait for one another.
    const auto plane_locks = std::make_unique<std::mutex[]>(2 * nzmax);
    std::vector<unsigned char> written(2 * nzmax);  // plane holds an image (under its lock)

    for (int iwb = 0; iwb < p.wblock.nb; ++iwb) {
        const int nw = p.wblock.blen[iwb];
        const int nzblocks = p.zblock.nb;

        // Every frequency of the block goes down through the depth blocks in
        // turn, continuing its fields from the last depth of the block
        // before.  A task is one frequency through one depth block; the
        // threads take the task of the shallowest depth block that is ready
        // (its frequency idle, its image block at hand), so no thread waits
        // at the end of a depth block while others finish it.  Depth block
        // izb is imaged into block izb % 2 of ggg; once its last frequency is
        // through, the free threads add its planes into "bkgimg", and ggg's
        // block then serves depth block izb + 2.
        std::mutex m;  // guards the schedule below
        std::condition_variable changed;
        std::vector<int> next(static_cast<std::size_t>(nw), 0);  // next depth block per frequency
        std::vector<unsigned char> running(static_cast<std::size_t>(nw), 0);
        std::vector<int> done(static_cast<std::size_t>(nzblocks), 0);  // frequencies through it
        int held[2] = {0, 1};  // depth block each image block serves
        // A completed depth block being added into "bkgimg": its depth block
        // (-1: none), the next plane to take and the planes not yet done.
        int flushing[2] = {-1, -1}, flush_next[2] = {0, 0}, flush_left[2] = {0, 0};
        int left = nw * nzblocks;  // tasks not yet finished
        int flushes = nzblocks;    // depth blocks not yet added into "bkgimg"
        std::fill(written.begin(), written.end(), 0);
        std::exception_ptr failure;

        // Plane iz of the image block of depth block izb added into "bkgimg"
        // (on thread slot inode, with that slot's plane buffer): a plane that
        // some frequency imaged is read, the image added to it, and written
        // back.  Planes never imaged (the recording
        // depth) are left as they are.  When the image replaces what
        // "bkgimg" holds (the first frequency block of `replace_image`),
        // every plane is written as it is, or as zeros, and none is read:
        // the same bits as adding it to a cleared image, since a plane's
        // image is never -0 (its first value is 0 + v, and a sum with a term
        // that is not -0 is not -0).
        const bool replace = replace_image && iwb == 0;
        auto flush_plane = [&](int izb, int iz, int inode) {
            const int finz = block_first_depth(p.zblock, izb);
            const std::size_t b = static_cast<std::size_t>(izb % 2);
            const std::span<float> stored(image.begin() + plane * static_cast<std::size_t>(inode),
                                          plane);
            const std::span<float> part(ggg.begin() + slot * b + plane * iz, plane);
            const bool imaged = written[b * nzmax + iz] != 0;
            if (replace) {
                if (!imaged) std::fill(stored.begin(), stored.end(), 0.0f);
                image_io1("bkgimg", "rite", finz + iz, imaged ? part : stored);
                return;
            }
            if (!imaged) return;
            image_io1("bkgimg", "reed", finz + iz, stored);  // a failed read stops the run
            for (std::size_t e = 0; e < plane; ++e) stored[e] = part[e] + stored[e];
            image_io1("bkgimg", "rite", finz + iz, stored);
        };

        auto run_task = [&](int izb, int iwa, int inode) {
            const int nzb = p.zblock.blen[izb];
            const int finz = block_first_depth(p.zblock, izb);
            const std::size_t b = static_cast<std::size_t>(izb % 2);
            // The recording depth (image depth 0) is never imaged.
            const int initz = izb == 0 ? 1 : 0;
            const float ww = p.wblock.os[iwb] + static_cast<float>(iwa) * p.wblock.ds;
            const std::span<cfloat> wsl(ws.begin() + slice * iwa, slice);
            const std::span<cfloat> wrl(wr.begin() + slice * iwa, slice);
            if (izb == 0) {
                // The frequency's gathers, read and placed in the padded grid
                // by the thread that takes it down first.
                const std::size_t t = traces * static_cast<std::size_t>(inode);
                surface_frequency(iwb, iwa, std::span<cfloat>(recv.begin() + t, traces),
                                  std::span<cfloat>(source.begin() + t, traces), wrl, wsl);
            }
            if (store_background && izb == 0) {
                wavefield_io1(iwb, iwa, 0, wsl, "bkws", "rite");
                wavefield_io1(iwb, iwa, 0, wrl, "bkwr", "rite");
            }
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
                if (store_background) {
                    wavefield_io1(iwb, iwa, g, wsl, "bkws", "rite");
                    wavefield_io1(iwb, iwa, g, wrl, "bkwr", "rite");
                }
                // The first frequency to reach a plane stores its image there,
                // later ones add into it: the plane then holds what clearing
                // it and adding every frequency would, with no clearing pass.
                const std::size_t k = b * nzmax + static_cast<std::size_t>(iz);
                const std::span<float> part(ggg.begin() + slot * b + plane * iz, plane);
                const std::lock_guard<std::mutex> hold(plane_locks[k]);
                if (written[k] == 0) {
                    owimage_overwrite(p, ww, wsl, wrl, part);
                    written[k] = 1;
                } else {
                    owimage(p, false, ww, wsl, wrl, part);
                }
            }
            if (iwa % 50 == 0) log_.line(progress_line(p, iwa, inode));
        };

#pragma omp parallel num_threads(nodes)
        {
            const int inode = omp_get_thread_num();
            std::unique_lock<std::mutex> lock(m);
            // Runs `work` with the schedule unlocked.  A failure is kept for
            // the calling thread and every thread stops taking work (false).
            auto attempt = [&](auto&& work) {
                lock.unlock();
                try {
                    work();
                } catch (...) {
                    lock.lock();
                    if (!failure) failure = std::current_exception();
                    changed.notify_all();
                    return false;
                }
                lock.lock();
                return true;
            };
            while (!failure && (left > 0 || flushes > 0)) {
                // The planes of a completed depth block come first: every
                // thread that is free takes one, so that adding the block
                // into "bkgimg" does not hold up the image block it frees.
                int fb = -1;
                for (int b = 0; b < 2 && fb < 0; ++b) {
                    if (flushing[b] >= 0 && flush_next[b] < p.zblock.blen[flushing[b]]) fb = b;
                }
                if (fb >= 0) {
                    const int fz = flushing[fb], iz = flush_next[fb]++;
                    if (!attempt([&] { flush_plane(fz, iz, inode); })) break;
                    if (--flush_left[fb] == 0) {
                        // Depth block fz is in "bkgimg": its image block,
                        // cleared of marks, serves depth block fz + 2.
                        std::fill_n(written.begin() + static_cast<std::size_t>(fb) * nzmax, nzmax, 0);
                        held[fb] = fz + 2;
                        flushing[fb] = -1;
                        --flushes;
                        changed.notify_all();
                    }
                    continue;
                }
                // The ready task of the shallowest depth block, the highest
                // frequency first (it costs the most: more of its spectrum
                // propagates).
                int izb = nzblocks, iwa = -1;
                for (int f = nw - 1; f >= 0; --f) {
                    const int z = next[f];
                    if (running[f] == 0 && z < izb && held[z % 2] == z) {
                        izb = z;
                        iwa = f;
                    }
                }
                if (iwa < 0) {
                    changed.wait(lock);
                    continue;
                }
                running[iwa] = 1;
                if (!attempt([&] { run_task(izb, iwa, inode); })) break;
                running[iwa] = 0;
                ++next[iwa];
                --left;
                const bool last = ++done[izb] == nw;
                changed.notify_all();
                if (!last) continue;
                // The last frequency through depth block izb: the block's
                // planes are now to be added into "bkgimg".
                const std::size_t b = static_cast<std::size_t>(izb % 2);
                flushing[b] = izb;
                flush_next[b] = 0;
                flush_left[b] = p.zblock.blen[izb];
                changed.notify_all();
            }
        }
        if (failure) std::rethrow_exception(failure);
    }
    plans->owfftdestroy();
}

}  // namespace mva
