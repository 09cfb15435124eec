#include "extrapolation/pspi.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <cmath>
#include <stdexcept>

#include "extrapolation/lloyd.hpp"
#include "extrapolation/vecmath.hpp"
#include "extrapolation/vref.hpp"

namespace mva {

namespace {

const std::vector<float>& table_of(const axis& a, const char* name) {
    if (!a.all || static_cast<int>(a.all->size()) != a.n) {
        throw std::invalid_argument(std::string("pspi: wavenumber axis ") + name +
                                    " has no sample table");
    }
    return *a.all;
}

// Bitwise choice between two floats, free of branches so that the loops
// below vectorise: `take` all ones selects a, all zeros selects b.
inline float choose(std::uint32_t take, float a, float b) {
    return std::bit_cast<float>((take & std::bit_cast<std::uint32_t>(a)) |
                                (~take & std::bit_cast<std::uint32_t>(b)));
}

// Points of reference k: w = (t / r) * (c, s); the others keep w.
void keep_split_step(const float* __restrict t, const float* __restrict c,
                     const float* __restrict s, const std::int32_t* __restrict reg,
                     std::int32_t k, float r, float* __restrict w, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const float gr = t[2 * i] / r, gi = t[2 * i + 1] / r;
        const float pr = gr * c[i] - gi * s[i];
        const float pi = gr * s[i] + gi * c[i];
        const std::uint32_t take = reg[i] == k ? ~0u : 0u;
        w[2 * i] = choose(take, pr, w[2 * i]);
        w[2 * i + 1] = choose(take, pi, w[2 * i + 1]);
    }
}

// Calls f(i) for every point i (x fastest) whose component propagates at
// velocity vr: sq = (ww/vr)^2 - (kx^2 + ky^2) >= 0.  Rounded addition and
// subtraction are monotone, so in each row these are a leading part of the x
// indices ordered by kx^2.
template <class F>
void for_propagating(const kgrid_squares& kg, float ww, float vr, F&& f) {
    const float q = ww / vr;
    const float qq = q * q;
    const std::size_t nx = static_cast<std::size_t>(kg.nx);
    for (int j = 0; j < kg.ny; ++j) {
        const float ky2 = kg.ky2[j];
        const std::size_t row = static_cast<std::size_t>(j) * nx;
        for (std::size_t m = 0; m < nx; ++m) {
            const auto i = static_cast<std::size_t>(kg.xorder[m]);
            const float sq = qq - (kg.kx2[i] + ky2);
            if (!(sq >= 0.0f)) break;
            f(row + i);
        }
    }
}

}  // namespace

kgrid_squares make_kgrid_squares(const ow_parms_areal& p) {
    const auto& kx = table_of(p.kxm, "kxm");
    const auto& ky = table_of(p.kym, "kym");
    kgrid_squares kg;
    kg.nx = p.kxm.n;
    kg.ny = p.kym.n;
    const std::size_t n = static_cast<std::size_t>(kg.nx) * kg.ny;
    std::vector<float> all(n);
    for (int j = 0; j < kg.ny; ++j) {
        for (int i = 0; i < kg.nx; ++i) {
            all[static_cast<std::size_t>(j) * kg.nx + i] = kx[i] * kx[i] + ky[j] * ky[j];
        }
    }
    kg.kx2.resize(kg.nx);
    kg.ky2.resize(kg.ny);
    for (int i = 0; i < kg.nx; ++i) kg.kx2[i] = kx[i] * kx[i];
    for (int j = 0; j < kg.ny; ++j) kg.ky2[j] = ky[j] * ky[j];
    kg.xorder.resize(kg.nx);
    for (int i = 0; i < kg.nx; ++i) kg.xorder[i] = i;
    std::stable_sort(kg.xorder.begin(), kg.xorder.end(),
                     [&kg](std::int32_t a, std::int32_t b) { return kg.kx2[a] < kg.kx2[b]; });
    kg.sqav = all;
    std::sort(kg.sqav.begin(), kg.sqav.end());
    kg.sqav.erase(std::unique(kg.sqav.begin(), kg.sqav.end()), kg.sqav.end());
    kg.index.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        kg.index[i] = static_cast<std::int32_t>(
            std::lower_bound(kg.sqav.begin(), kg.sqav.end(), all[i]) - kg.sqav.begin());
    }
    return kg;
}

int phase_factors(const kgrid_squares& kg, float ww, float vr, float sdz,
                  std::span<float> cosphi, std::span<float> sinphi) {
    const float q = ww / vr;
    const float qq = q * q;
    // Rounded subtraction is monotone: once a value is evanescent, so are all
    // the larger ones.
    std::size_t nprop = 0;
    while (nprop < kg.sqav.size() && qq - kg.sqav[nprop] >= 0.0f) ++nprop;
    // phi in sinphi first, then its cosine (in double) and its sine.
    for (std::size_t u = 0; u < nprop; ++u) sinphi[u] = sdz * std::sqrt(qq - kg.sqav[u]);
    cos_via_f64(sinphi.first(nprop), cosphi.first(nprop));
    sin_f32(sinphi.first(nprop), sinphi.first(nprop));
    return static_cast<int>(nprop);
}

void phase_shift(const kgrid_squares& kg, std::span<const float> cosphi,
                 std::span<const float> sinphi, float ww, float vr, std::span<const cfloat> in,
                 std::span<cfloat> out) {
    // Evanescent components are set to zero (not multiplied by zero, so that
    // no overflowed value survives as a NaN).
    std::fill(out.begin(), out.end(), cfloat{});
    for_propagating(kg, ww, vr, [&](std::size_t i) {
        const auto u = static_cast<std::size_t>(kg.index[i]);
        const float re = in[i].real(), im = in[i].imag();
        const float c = cosphi[u], s = sinphi[u];
        out[i] = {re * c - im * s, im * c + re * s};
    });
}

pspi_work::pspi_work(const ow_parms_areal& p, int nodes) : kg_(make_kgrid_squares(p)) {
    if (nodes < 1 || p.nref < 1) {
        throw std::invalid_argument("pspi: slot count and reference count must be at least 1");
    }
    const std::size_t n = static_cast<std::size_t>(p.kxm.n) * p.kym.n;
    const std::size_t nref = static_cast<std::size_t>(p.nref);
    slots_.resize(static_cast<std::size_t>(nodes));
    for (pspi_slot& s : slots_) {
        s.vel1.resize(n);
        s.vref.resize(nref);
        s.vbound.resize(nref);
        s.spectrum.resize(n);
        s.cosphi.resize(kg_.sqav.size());
        s.sinphi.resize(kg_.sqav.size());
        s.region.resize(n);
        s.lo.resize(nref * static_cast<std::size_t>(p.kym.n));
        s.hi.resize(nref * static_cast<std::size_t>(p.kym.n));
        s.prk.resize(nref);
        s.theta.resize(n);
        s.cth.resize(n);
        s.sth.resize(n);
    }
}

void owpspi(const ow_parms_areal& p, fft_plans& plans, pspi_work& work, float ww, int inode,
            int sign, std::span<cfloat> ws, std::span<const float> vel,
            std::span<const float> vref1) {
    const std::size_t n = static_cast<std::size_t>(p.kxm.n) * p.kym.n;
    if (ws.size() != n || vel.size() != n || plans.size() != n) {
        throw std::invalid_argument("owpspi: slice size differs from the padded grid");
    }
    if (!vref1.empty() && vref1.size() < 2 * static_cast<std::size_t>(p.nref)) {
        throw std::invalid_argument("owpspi: reference-table slab shorter than nref x 2");
    }
    pspi_slot& sl = work.slot(inode);
    const std::span<cfloat> tfld = plans.slab(inode);
    const int nref = p.nref;
    const float r = plans.norm();  // sqrt(float(nx) * float(ny))
    const float sdz = static_cast<float>(sign) * p.v.z.d;

    // Local velocities.
    for (std::size_t i = 0; i < n; ++i) sl.vel1[i] = 1.0f / vel[i];

    // References.  A table slab without a used row (outside the step's
    // domain) is treated like no table.
    int nrefvel = 0;
    bool table = !vref1.empty();
    if (table) {
        for (int k = 0; k < nref; ++k) {
            if (vref1[k] != vref_unused) ++nrefvel;
        }
        for (int k = 0; k < nrefvel; ++k) sl.vref[k] = 1.0f / vref1[k];
        table = nrefvel > 0;
    }
    if (!table) {
        float minv = 0, maxv = 0, dvel = 0;
        owvref(p, sl.vel1, sl.vref, minv, maxv, dvel);
        if (std::trunc(minv) == std::trunc(maxv)) {
            nrefvel = 1;
            sl.vref[0] = maxv;
        } else {
            nrefvel = nref;
        }
    }

    // Forward transform, normalised.  Only the propagating part of the
    // spectrum is ever read: that of the smallest reference velocity holds
    // those of all the others.
    std::copy(ws.begin(), ws.end(), tfld.begin());
    plans.owfftexes(inode);
    const auto& kg = work.kgrid();
    const float vmin = *std::min_element(sl.vref.begin(), sl.vref.begin() + nrefvel);
    for_propagating(kg, ww, vmin, [&](std::size_t i) { sl.spectrum[i] = tfld[i] / r; });

    // Selection of a reference at every point, made before the per-reference
    // loop so that the split step of a point is evaluated only for the
    // reference whose result it keeps.
    const std::span<std::int32_t> region(sl.region);
    const float kk = sdz * ww;
    for (int k = 0; k < nrefvel; ++k) sl.prk[k] = 1.0f / sl.vref[k];
    bool theta_done = false;
    if (nrefvel == 1) {
        std::fill(region.begin(), region.end(), 0);
    } else if (table) {
        // Region k holds 1/b(k) <= v < 1/b(k-1): the first k with v >= 1/b(k).
        // A velocity below every bound (a slowness at or above 1.0e6) stays
        // in the last region.
        for (int k = 0; k < nrefvel; ++k) sl.vbound[k] = 1.0f / vref1[nref + k];
        const bool ordered = std::is_sorted(sl.vbound.begin(), sl.vbound.begin() + nrefvel - 1,
                                            std::greater<float>());
        if (ordered) {
            // With bounds that do not decrease, the first such k is the
            // number of bounds that v lies below, and those are the first
            // bounds.  One pass per bound, so that the loops vectorise; theta
            // holds the chosen reference slowness until the last pass.
            std::fill(region.begin(), region.end(), 0);
            std::fill(sl.theta.begin(), sl.theta.end(), sl.prk[0]);
            const float* v = sl.vel1.data();
            float* th = sl.theta.data();
            std::int32_t* reg = region.data();
            for (int m = 0; m < nrefvel - 1; ++m) {
                const float bm = sl.vbound[m];
                const float pnext = sl.prk[m + 1];
                for (std::size_t i = 0; i < n; ++i) {
                    const bool below = v[i] < bm;
                    reg[i] += below ? 1 : 0;
                    th[i] = choose(below ? ~0u : 0u, pnext, th[i]);
                }
            }
            for (std::size_t i = 0; i < n; ++i) th[i] = (vel[i] - th[i]) * kk;
            theta_done = true;
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const float v = sl.vel1[i];
                std::int32_t k = 0;
                while (k < nrefvel - 1 && !(v >= sl.vbound[k])) ++k;
                region[i] = k;
            }
        }
    } else {
        // No bounds: the reference of nearest velocity, the lower on a tie.
        for (std::size_t i = 0; i < n; ++i) {
            const float v = sl.vel1[i];
            std::int32_t best = 0;
            float dbest = std::fabs(v - sl.vref[0]);
            for (int k = 1; k < nrefvel; ++k) {
                const float d = std::fabs(v - sl.vref[k]);
                best = d < dbest ? k : best;
                dbest = d < dbest ? d : dbest;
            }
            region[i] = best;
        }
    }

    // Per row and reference, the first and the last point that takes it
    // (store-only passes: the last store of a backward pass is the first
    // occurrence, that of a forward pass the last).
    const int nx = p.kxm.n, ny = p.kym.n;
    for (int j = 0; j < ny; ++j) {
        std::int32_t* lo = sl.lo.data() + static_cast<std::size_t>(j) * nrefvel;
        std::int32_t* hi = sl.hi.data() + static_cast<std::size_t>(j) * nrefvel;
        const std::int32_t* reg = region.data() + static_cast<std::size_t>(j) * nx;
        std::fill(lo, lo + nrefvel, nx);
        std::fill(hi, hi + nrefvel, -1);
        for (std::int32_t i = nx - 1; i >= 0; --i) lo[reg[i]] = i;
        for (std::int32_t i = 0; i < nx; ++i) hi[reg[i]] = i;
    }

    // Split-step factors exp(i theta), theta = (s - 1/vref(k)) (sign dz w),
    // for the reference k of every point.
    if (!theta_done) {
        for (std::size_t i = 0; i < n; ++i) {
            sl.theta[i] = (vel[i] - sl.prk[static_cast<std::size_t>(region[i])]) * kk;
        }
    }
    cos_f32(sl.theta, sl.cth);
    sin_f32(sl.theta, sl.sth);

    // Per reference: phase shift and back transform; the points that take
    // the reference get ws = (tfld / r) exp(i theta).
    for (int k = 0; k < nrefvel; ++k) {
        bool taken = false;
        for (int j = 0; j < ny && !taken; ++j) {
            taken = sl.hi[static_cast<std::size_t>(j) * nrefvel + k] >= 0;
        }
        if (!taken) continue;  // no point takes this reference
        phase_factors(kg, ww, sl.vref[k], sdz, sl.cosphi, sl.sinphi);
        phase_shift(kg, sl.cosphi, sl.sinphi, ww, sl.vref[k], sl.spectrum, tfld);
        plans.owifftexes(inode);
        for (int j = 0; j < ny; ++j) {
            const std::size_t jk = static_cast<std::size_t>(j) * nrefvel + k;
            if (sl.hi[jk] < sl.lo[jk]) continue;
            const std::size_t b = static_cast<std::size_t>(j) * nx + sl.lo[jk];
            const std::size_t m = static_cast<std::size_t>(sl.hi[jk] - sl.lo[jk]) + 1;
            keep_split_step(reinterpret_cast<const float*>(tfld.data() + b), sl.cth.data() + b,
                            sl.sth.data() + b, region.data() + b, k, r,
                            reinterpret_cast<float*>(ws.data() + b), m);
        }
    }
}

}  // namespace mva
