#include "extrapolation/pspi.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "extrapolation/lloyd.hpp"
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

// Split step for the points of region k (all points when `region` is empty):
// ws = (tfld / r) * exp(i*theta), theta = (s - pr) * kk.
void split_step(std::span<const cfloat> tfld, std::span<const float> vel, float pr, float kk,
                float r, std::span<const std::int32_t> region, std::int32_t k,
                std::span<cfloat> ws) {
    const bool all = region.empty();
    // Neighbouring points often share their slowness: keep the last factor.
    float slast = 0.0f, c = 1.0f, s = 0.0f;
    bool have = false;
    for (std::size_t i = 0; i < ws.size(); ++i) {
        if (!all && region[i] != k) continue;
        if (!have || vel[i] != slast) {
            const float theta = (vel[i] - pr) * kk;
            c = std::cos(theta);
            s = std::sin(theta);
            slast = vel[i];
            have = true;
        }
        const cfloat g = tfld[i] / r;
        ws[i] = {g.real() * c - g.imag() * s, g.real() * s + g.imag() * c};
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

void phase_factors(const kgrid_squares& kg, float ww, float vr, float sdz,
                   std::span<cfloat> factor) {
    const float q = ww / vr;
    const float qq = q * q;
    // The values are ascending, so once a component is evanescent all later
    // ones are too (rounded subtraction is monotone).
    std::size_t u = 0;
    for (; u < kg.sqav.size(); ++u) {
        const float sq = qq - kg.sqav[u];
        if (!(sq >= 0.0f)) break;
        const float phi = sdz * std::sqrt(sq);
        factor[u] = {static_cast<float>(std::cos(static_cast<double>(phi))), std::sin(phi)};
    }
    std::fill(factor.begin() + static_cast<std::ptrdiff_t>(u),
              factor.begin() + static_cast<std::ptrdiff_t>(kg.sqav.size()), cfloat{});
}

void phase_shift(const kgrid_squares& kg, std::span<const cfloat> factor,
                 std::span<const cfloat> in, std::span<cfloat> out) {
    for (std::size_t i = 0; i < kg.index.size(); ++i) {
        const cfloat f = factor[static_cast<std::size_t>(kg.index[i])];
        const float re = in[i].real(), im = in[i].imag();
        const float c = f.real(), s = f.imag();
        // An evanescent component is set to zero, not multiplied by zero.
        out[i] = (c == 0.0f && s == 0.0f) ? cfloat{} : cfloat{re * c - im * s, im * c + re * s};
    }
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
        s.spec.resize(n);
        s.factor.resize(kg_.sqav.size());
        s.region.resize(n);
    }
}

void owpspi(const ow_parms_areal& p, fft_plans& plans, pspi_work& work, float ww, int inode,
            int sign, std::span<cfloat> ws, std::span<const float> vel,
            std::span<const float> vref1) {
    const std::size_t n = static_cast<std::size_t>(p.kxm.n) * p.kym.n;
    if (ws.size() != n || vel.size() != n || plans.size() != n) {
        throw std::invalid_argument("owpspi: slice size differs from the padded grid");
    }
    pspi_slot& sl = work.slot(inode);
    const std::span<cfloat> tfld = plans.slab(inode);
    const int nref = p.nref;
    const float r = plans.norm();  // sqrt(float(nx) * float(ny))
    const float sdz = static_cast<float>(sign) * p.v.z.d;

    // 1. Velocities.
    for (std::size_t i = 0; i < n; ++i) sl.vel1[i] = 1.0f / vel[i];

    // 2. References.  A table slab without a used row (outside the step's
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

    // 3. Forward transform, normalised.
    std::copy(ws.begin(), ws.end(), tfld.begin());
    plans.owfftexes(inode);
    for (std::size_t i = 0; i < n; ++i) sl.spec[i] = tfld[i] / r;

    // 5 (done first, so that each reference's split step is evaluated only
    // where its result is kept).  Selection of a reference at every point.
    std::span<const std::int32_t> region;  // empty: one reference for all
    if (nrefvel > 1) {
        if (table) {
            // Region k holds 1/b(k) <= v < 1/b(k-1); a velocity below every
            // bound (a slowness at or above 1.0e6) stays in the last region.
            for (int k = 0; k < nrefvel; ++k) sl.vbound[k] = 1.0f / vref1[nref + k];
            for (std::size_t i = 0; i < n; ++i) {
                const float v = sl.vel1[i];
                std::int32_t k = 0;
                while (k < nrefvel - 1 && !(v >= sl.vbound[k])) ++k;
                sl.region[i] = k;
            }
        } else {
            // No bounds: the reference of nearest velocity, the lower on a tie.
            for (std::size_t i = 0; i < n; ++i) {
                const float v = sl.vel1[i];
                std::int32_t best = 0;
                float dbest = std::fabs(v - sl.vref[0]);
                for (int k = 1; k < nrefvel; ++k) {
                    const float d = std::fabs(v - sl.vref[k]);
                    if (d < dbest) {
                        dbest = d;
                        best = k;
                    }
                }
                sl.region[i] = best;
            }
        }
        region = std::span<const std::int32_t>(sl.region).first(n);
    }

    // 4. Per reference: phase shift, back transform, split step.
    const float kk = sdz * ww;
    for (int k = 0; k < nrefvel; ++k) {
        if (!region.empty() && std::find(region.begin(), region.end(), k) == region.end()) {
            continue;  // no point takes this reference
        }
        phase_factors(work.kgrid(), ww, sl.vref[k], sdz, sl.factor);
        phase_shift(work.kgrid(), sl.factor, sl.spec, tfld);
        plans.owifftexes(inode);
        split_step(tfld, vel, 1.0f / sl.vref[k], kk, r, region, k, ws);
    }
}

}  // namespace mva
