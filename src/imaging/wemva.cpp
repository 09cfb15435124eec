// The gradient pass: wave-equation back-projection of the weighted image of
// one areal shot into its slowness gradient.
//
// Every frequency of every block is given to a thread, which
//   - places the shot's surface gathers of that frequency in the padded grid
//     (unless the imaging pass of the same shot and model has already
//     stored the background slices, when this and the next step are
//     skipped);
//   - continues the background source (+1) and receiver (-1) wavefields down
//     through every image depth, tapering after each step and storing each
//     slice in "bkws" and "bkwr";
//   - walks back up, depth by depth: reads the two slices and the "Dimage"
//     slice, forms the adjoint source of the depth with the adjoint imaging
//     condition and adds it to the adjoint field, so that the field holds
//     the adjoint state of the background slice of the same depth; scatters
//     the background slice and adds the correlation Re(conj(scattered) *
//     adjoint) into the slot's gradient accumulator; then tapers the adjoint
//     field and continues it one step up (source side -1, receiver side +1),
//     the adjoint of the downward step and taper.
// The correlation is taken before the upward step: pairing the adjoint field
// one step above with the background slice below it would put a phase error
// of w*s*dz into every term.  Each depth's adjoint source enters the field
// once, at its own depth.
//
// At depth iz both sweeps use the slowness of the depth above, iz - 1: the
// gradient with respect to the slowness of the step from iz - 1 to iz lands
// on depth iz.  The accumulators of all slots are added into the shot's
// gradient at the end.  Each "Dimage" slice, the image weighted by w (the
// offset weight), is weighted by w once more where it is read, so that the
// adjoint source is w^2 I and the result is half the derivative of the
// objective J = sum (w I)^2, up to the accuracy of the linearised
// scattering operator.
//
// The data-set transfers inside the frequency loop run on the threads at
// once, without a lock: each is one positioned window, every frequency
// writes and reads only its own frequency position of "bkws" and "bkwr",
// and "Dimage" is only read.  A failure on a thread of the loop is carried
// out of the parallel region and raised on the calling thread.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "extrapolation/lloyd.hpp"
#include "imaging/depth_step.hpp"
#include "imaging/image.hpp"
#include "imaging/scatter.hpp"
#include "imaging/wei.hpp"
#include "imaging/wemva_work.hpp"
#include "sep/sep.hpp"

namespace mva {

namespace {

// First image depth (0-based) that the upward sweep reaches and that
// receives a gradient: the second image depth, or the slowness-grid index of
// the recording depth when that is deeper.
int first_gradient_depth(const ow_parms_areal& p) { return std::max(p.nzmin, 1); }

// The depth step of slice f at image depth iz, through the slowness of
// depth iz - 1, at the slot's frequency.
// The depth steps of slices a (direction `sign`) and b (direction -sign) at
// image depth iz, through the slowness of depth iz - 1, at the slot's
// frequency.
void step_to_depth(const ow_parms_areal& p, wemva_work& w, int inode, int sign,
                   std::span<cfloat> a, std::span<cfloat> b, int iz) {
    const auto tab = w.sref.empty() ? std::span<const float>() : vref_slab(w.sref, p.nref, iz - 1);
    const float vr = w.vref_ffd.empty() ? 0.0f : w.vref_ffd[static_cast<std::size_t>(iz - 1)];
    depth_step_pair(p, *w.plans, w.ffd, w.pspi, w.ww[inode], inode, sign, a, b, w.slowness(iz - 1),
                    tab, vr);
}

void apply_taper(std::span<cfloat> f, std::span<const float> taper) {
    for (std::size_t i = 0; i < f.size(); ++i) f[i] *= taper[i];
}

void add_into(std::span<cfloat> to, std::span<const cfloat> from) {
    for (std::size_t i = 0; i < to.size(); ++i) to[i] += from[i];
}

// A workspace of the product of `counts` elements made by `make(n)`, or the
// run stops naming the workspace and its size.
template <class Make>
auto allocate_with(const sep::session& s, const char* name, std::size_t esize,
                   std::initializer_list<std::size_t> counts, Make make) {
    std::size_t n = 1, bytes = esize;
    bool fits = true;
    for (const std::size_t c : counts) fits = fits && !__builtin_mul_overflow(n, c, &n);
    fits = fits && !__builtin_mul_overflow(n, esize, &bytes);
    if (fits) {
        try {
            return make(n);
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
    }
    s.seperr(std::string("owwemva: cannot allocate workspace ") + name + " of " +
             (fits ? std::to_string(bytes) + " bytes" : std::string("a size beyond the address space")) +
             "; reduce node");
}

// A zeroed vector.
template <class T>
std::vector<T> allocate(const sep::session& s, const char* name,
                        std::initializer_list<std::size_t> counts) {
    return allocate_with(s, name, sizeof(T), counts, [](std::size_t n) { return std::vector<T>(n); });
}

// An array left uninitialised, for the caller to clear where it is used.
template <class T>
std::unique_ptr<T[]> allocate_for_overwrite(const sep::session& s, const char* name,
                                            std::initializer_list<std::size_t> counts) {
    return allocate_with(s, name, sizeof(T), counts,
                         [](std::size_t n) { return std::make_unique_for_overwrite<T[]>(n); });
}

}  // namespace

void ow_wei_areal::owwemva_init(int idip_in, int ireal_in) {
    nodes_ = nodes_of(par_.node);
    for (const std::string& line : thread_banner(nodes_)) log_.line(line);
    idip_ = idip_in;
    ireal_ = ireal_in;
}

void ow_wei_areal::owwemva_down(wemva_work& w, int iwb, int iwa, int inode) {
    const ow_parms_areal& p = par_;
    const auto ws = w.slot(w.ws, inode), wr = w.slot(w.wr, inode);
    wavefield_io1(iwb, iwa, 0, ws, "bkws", "rite");
    wavefield_io1(iwb, iwa, 0, wr, "bkwr", "rite");
    for (int iz = 1; iz < p.img.z.n; ++iz) {
        step_to_depth(p, w, inode, +1, ws, wr, iz);
        apply_taper(ws, w.taper);
        apply_taper(wr, w.taper);
        wavefield_io1(iwb, iwa, iz, ws, "bkws", "rite");
        wavefield_io1(iwb, iwa, iz, wr, "bkwr", "rite");
    }
}

void ow_wei_areal::owwemva_up(wemva_work& w, int iwb, int iwa, int inode) {
    const ow_parms_areal& p = par_;
    const int nz = p.img.z.n;
    const float ww = w.ww[inode];
    const auto ws = w.slot(w.ws, inode), wr = w.slot(w.wr, inode);
    const auto dws = w.slot(w.dws, inode), dwr = w.slot(w.dwr, inode);
    const auto dws_z = w.slot(w.dws_z, inode), dwr_z = w.slot(w.dwr_z, inode);
    const auto ddws = w.slot(w.ddws, inode), ddwr = w.slot(w.ddwr, inode);
    const auto deltai = w.image_slice(inode);

    for (int iz = nz - 1; iz >= first_gradient_depth(p); --iz) {
        wavefield_io1(iwb, iwa, iz, wr, "bkwr", "reed");
        wavefield_io1(iwb, iwa, iz, ws, "bkws", "reed");
        image_io1("Dimage", "reed", iz, deltai);
        // "Dimage" holds w I; the derivative of sum (w I)^2 needs w^2 I.
        if (!w.weight.empty()) weight_offsets(p, w.weight, deltai);
        const auto vel = w.slowness(iz - 1);
        const auto g = w.gradient(inode, iz, nz);

        // Source side.  dws is cleared so that it holds this depth's adjoint
        // source alone.
        std::fill(dws.begin(), dws.end(), cfloat{});
        owimage(p, true, ww, dws, wr, deltai, true);
        add_into(dws_z, dws);
        if (ww != 0.0f) owscctrx(p, ww, +1, ddws, ws, vel);
        if (p.renorm) add_into(ws, ddws);
        scatter_born_adj(ddws, dws_z, g);

        // Receiver side, reading the source slice as left above.
        std::fill(dwr.begin(), dwr.end(), cfloat{});
        owimage(p, true, ww, ws, dwr, deltai, false);
        add_into(dwr_z, dwr);
        if (ww != 0.0f) owscctrx(p, ww, -1, ddwr, wr, vel);
        scatter_born_adj(ddwr, dwr_z, g);

        // Both adjoint fields tapered and continued one step up together
        // (the receiver side reads neither of them before this point).
        apply_taper(dws_z, w.taper);
        apply_taper(dwr_z, w.taper);
        step_to_depth(p, w, inode, -1, dws_z, dwr_z, iz);
    }
}

void ow_wei_areal::owwemva(std::span<float> deltas, std::span<const float> taper,
                           std::span<const float> vel, std::span<const float> sref,
                           bool background_stored) {
    const ow_parms_areal& p = par_;
    const int nx = p.kxm.n, ny = p.kym.n, nz = p.img.z.n;
    const std::size_t slice = static_cast<std::size_t>(nx) * ny;
    if (deltas.size() < slice * nz) throw std::invalid_argument("owwemva: gradient smaller than the grid");
    check_inputs("owwemva", taper, vel, sref);

    // Workspaces.  The frequencies held at once are bounded by the longest
    // block present, the first.
    wemva_work w;
    w.slice = slice;
    w.plane = slice * static_cast<std::size_t>(p.img.shx.n) * p.img.shy.n;
    const auto nodes = static_cast<std::size_t>(nodes_);
    const std::size_t traces = static_cast<std::size_t>(p.rec.hx.n) * p.rec.hy.n;
    w.ws = allocate<cfloat>(session_, "ws", {slice, nodes});
    w.wr = allocate<cfloat>(session_, "wr", {slice, nodes});
    for (auto* a : {&w.dws, &w.dwr, &w.dws_z, &w.dwr_z, &w.ddws, &w.ddwr}) {
        *a = allocate<cfloat>(session_, "dws/dwr/dws_z/dwr_z/ddws/ddwr", {slice, nodes});
    }
    w.deltai = allocate<float>(session_, "deltai", {w.plane, nodes});
    w.ggg = allocate_for_overwrite<float>(session_, "ggg", {slice, static_cast<std::size_t>(nz), nodes});
    w.ww = allocate<float>(session_, "ww", {nodes});
    w.recv = allocate<cfloat>(session_, "recv", {traces, nodes});
    w.source = allocate<cfloat>(session_, "source", {traces, nodes});
    if (p.expdso != 0.0f) w.weight = offset_weights(p);
    w.taper = taper;
    w.vel = vel;
    w.sref = sref;
    if (p.is_ffd()) w.vref_ffd = ffd_reference_velocities(vel.first(slice * nz), slice, nodes_);

    session_.sseek("bkws", 0, SEEK_SET);
    session_.sseek("bkwr", 0, SEEK_SET);
    session_.sseek("Dimage", 0, SEEK_SET);

    // FFT slabs and plans of every slot and the depth steps' scratch, made
    // here in serial code before the loops.
    try {
        w.plans.emplace(owfftws(nx, ny, nodes_));
        if (p.is_ffd()) {
            w.ffd.emplace(p, nodes_);
        } else if (p.is_pspi()) {
            w.pspi.emplace(p, nodes_);
        }
    } catch (const std::bad_alloc&) {
        session_.seperr("owwemva: cannot allocate the FFT slabs and depth-step scratch of " +
                        std::to_string(nodes_) + " threads; reduce node");
    }

    // The gradient accumulators start at zero, each slot cleared by the
    // thread of that number (the one that fills it).
    const std::size_t slot_size = slice * static_cast<std::size_t>(nz);
#pragma omp parallel for num_threads(nodes_) schedule(static, 1)
    for (int i = 0; i < nodes_; ++i) std::fill_n(w.ggg.get() + slot_size * i, slot_size, 0.0f);

    // Every frequency of every block is one task: the frequencies are
    // independent (each has its own positions in "bkws" and "bkwr"), so a
    // thread that finishes one takes the next, whatever its block, and no
    // thread waits at the end of a block.
    // The highest frequencies first: they cost the most (more of their
    // spectrum propagates), and the cheaper ones then fill the end of the
    // loop.
    std::vector<std::pair<int, int>> tasks;  // (block, frequency in the block)
    for (int iwb = p.wblock.nb - 1; iwb >= 0; --iwb) {
        for (int iwa = p.wblock.blen[iwb] - 1; iwa >= 0; --iwa) tasks.emplace_back(iwb, iwa);
    }
    std::exception_ptr failure;
#pragma omp parallel for num_threads(nodes_) schedule(dynamic, 1)
    for (std::size_t t = 0; t < tasks.size(); ++t) try {
        const auto [iwb, iwa] = tasks[t];
        const int inode = omp_get_thread_num();
        for (auto* a : {&w.dws, &w.dwr, &w.dws_z, &w.dwr_z, &w.ddws, &w.ddwr}) {
            const auto s = w.slot(*a, inode);
            std::fill(s.begin(), s.end(), cfloat{});
        }
        w.ww[inode] = p.wblock.os[iwb] + static_cast<float>(iwa) * p.wblock.ds;
        if (!background_stored) {
            const std::span<cfloat> recv(w.recv.data() + traces * inode, traces);
            const std::span<cfloat> source(w.source.data() + traces * inode, traces);
            surface_frequency(iwb, iwa, recv, source, w.slot(w.wr, inode), w.slot(w.ws, inode));
            owwemva_down(w, iwb, iwa, inode);
            if (iwa % 50 == 0) log_.line(progress_line(p, iwa, inode));
        }
        const auto ws = w.slot(w.ws, inode), wr = w.slot(w.wr, inode);
        std::fill(ws.begin(), ws.end(), cfloat{});
        std::fill(wr.begin(), wr.end(), cfloat{});
        owwemva_up(w, iwb, iwa, inode);
        if (iwa % 50 == 0) log_.line(progress_line(p, iwa, inode));
    } catch (...) {
#pragma omp critical(owwemva_failure)
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    w.plans->owfftdestroy();

    // Sum of the accumulators, slot after slot, each slot's additions one
    // parallel loop over depths with the default team: every element is
    // built as deltas + ggg(slot 0) + ggg(slot 1) + ... whatever the team.
    const int iz0 = first_gradient_depth(p);
    for (int i = 0; i < nodes_; ++i) {
#pragma omp parallel for schedule(static)
        for (int iz = iz0; iz < nz; ++iz) {
            const auto g = w.gradient(i, iz, nz);
            float* d = deltas.data() + slice * static_cast<std::size_t>(iz);
            for (std::size_t k = 0; k < slice; ++k) d[k] += g[k];
        }
    }
}

}  // namespace mva
