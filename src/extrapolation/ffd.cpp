#include "extrapolation/ffd.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "extrapolation/ffd_arith.hpp"
#include "extrapolation/vecmath.hpp"

namespace mva {

using namespace ffd_detail;

void ffd_phase_shift(std::span<cfloat> spectrum, std::span<const float> kx, std::span<const float> ky,
                     float ww, float vr, float dz, int sign, float r) {
    const int nx = static_cast<int>(kx.size());
    const int ny = static_cast<int>(ky.size());
    if (spectrum.size() != kx.size() * ky.size()) {
        throw std::invalid_argument("ffd_phase_shift: spectrum and wavenumber sizes differ");
    }
    const float wovr = ww / vr;
    const float w2 = wovr * wovr;
    const float sdz = static_cast<float>(sign) * dz;
    // Blocks of a row in which no component propagates are set to zero
    // without evaluating the phase: the result is the same, and most of a
    // padded spectrum is evanescent.
    constexpr int block = 16;
    float q[chunk], phi[chunk], c[chunk], s[chunk];
    float* z = reinterpret_cast<float*>(spectrum.data());
    for (int iy = 0; iy < ny; ++iy) {
        const float ky2 = ky[iy] * ky[iy];
        float* zrow = z + 2 * static_cast<std::size_t>(iy) * nx;
        // q <= w2 - ky2 for every kx, rounding being monotonic.
        if (!(w2 - ky2 >= 0.0f)) {
            std::fill_n(zrow, 2 * static_cast<std::size_t>(nx), 0.0f);
            continue;
        }
        for (int ix0 = 0; ix0 < nx; ix0 += chunk) {
            const int m = std::min(chunk, nx - ix0);
            const float* kxb = kx.data() + ix0;
            for (int i = 0; i < m; ++i) {
                const float qi = w2 - (kxb[i] * kxb[i] + ky2);
                q[i] = qi >= 0.0f ? qi : -1.0f;  // -1 marks evanescent (and NaN)
                phi[i] = qi >= 0.0f ? qi : 0.0f;
            }
            float* zb = zrow + 2 * ix0;
            for (int b0 = 0; b0 < m; b0 += block) {
                const int mb = std::min(block, m - b0);
                bool any = false;
                for (int i = b0; i < b0 + mb; ++i) any |= q[i] >= 0.0f;
                if (!any) {
                    std::fill_n(zb + 2 * b0, 2 * mb, 0.0f);
                    continue;
                }
                const std::size_t mbs = static_cast<std::size_t>(mb);
                sqrt_f32({phi + b0, mbs}, {phi + b0, mbs});
                for (int i = b0; i < b0 + mb; ++i) phi[i] = sdz * phi[i];
                cos_via_f64({phi + b0, mbs}, {c + b0, mbs});
                sin_f32({phi + b0, mbs}, {s + b0, mbs});
                for (int i = b0; i < b0 + mb; ++i) {
                    float pr, pi;
                    cmul(zb[2 * i] / r, zb[2 * i + 1] / r, c[i], s[i], pr, pi);
                    const bool prop = q[i] >= 0.0f;
                    zb[2 * i] = prop ? pr : 0.0f;
                    zb[2 * i + 1] = prop ? pi : 0.0f;
                }
            }
        }
    }
}

namespace {

// Stage 2 on one or two fields: `a` from `ta` with `sign` and, when `b` is
// not empty, `b` from `tb` with -sign.  The phases of the second field are
// the negatives of the first's (exactly: the sign multiplies a product), so
// one cosine and one sine per sample serve both: the sine is odd bit for bit,
// the vector cosine even to the last bit but for a few arguments in a
// million.
void split_step(std::span<cfloat> a, std::span<const cfloat> ta, std::span<cfloat> b,
                std::span<const cfloat> tb, float r, std::span<const float> slow, float ww,
                float vr, float dz, int sign) {
    const std::size_t n = a.size();
    const bool pair = !b.empty();
    if (ta.size() != n || slow.size() != n || (pair && (b.size() != n || tb.size() != n))) {
        throw std::invalid_argument("ffd_split_step: slice sizes differ");
    }
    const float k = static_cast<float>(sign) * dz * ww;
    const float pr = 1.0f / vr;
    float psi[chunk], c[chunk], s[chunk];
    for (std::size_t i0 = 0; i0 < n; i0 += chunk) {
        const int m = static_cast<int>(std::min<std::size_t>(chunk, n - i0));
        const float* sb = slow.data() + i0;
        for (int i = 0; i < m; ++i) psi[i] = (sb[i] - pr) * k;
        const std::size_t mm = static_cast<std::size_t>(m);
        cos_f32({psi, mm}, {c, mm});
        sin_f32({psi, mm}, {s, mm});
        const float* t = reinterpret_cast<const float*>(ta.data()) + 2 * i0;
        float* o = reinterpret_cast<float*>(a.data()) + 2 * i0;
        for (int i = 0; i < m; ++i) {
            const float ar = t[2 * i] / r, ai = t[2 * i + 1] / r;
            cmul(ar, ai, c[i], s[i], o[2 * i], o[2 * i + 1]);
        }
        if (!pair) continue;
        t = reinterpret_cast<const float*>(tb.data()) + 2 * i0;
        o = reinterpret_cast<float*>(b.data()) + 2 * i0;
        for (int i = 0; i < m; ++i) {
            const float ar = t[2 * i] / r, ai = t[2 * i + 1] / r;
            cmul(ar, ai, c[i], -s[i], o[2 * i], o[2 * i + 1]);
        }
    }
}

void check_sizes(const ow_parms_areal& par, const fft_plans& plans, std::span<const cfloat> ws,
                 std::span<const float> vel) {
    const int nx = par.kxm.n, ny = par.kym.n;
    const std::size_t n = static_cast<std::size_t>(nx) * ny;
    if (ws.size() != n || vel.size() != n || plans.nx() != nx || plans.ny() != ny || !par.kxm.all ||
        !par.kym.all || par.kxm.all->size() != static_cast<std::size_t>(nx) ||
        par.kym.all->size() != static_cast<std::size_t>(ny)) {
        throw std::invalid_argument("owffd: slice, slowness, plans or wavenumber sizes disagree");
    }
}

// Stage 1 of slice `ws`: forward transform in the slot's slab, normalisation
// and phase shift with the reference velocity, inverse transform.  The
// result (unnormalised by the inverse) is left in the slab.
std::span<cfloat> spectral_stage(const ow_parms_areal& par, fft_plans& plans, float ww, float vr,
                                 int inode, int sign, std::span<const cfloat> ws) {
    std::span<cfloat> tfld = plans.slab(inode);
    std::copy(ws.begin(), ws.end(), tfld.begin());
    plans.owfftexes(inode);
    ffd_phase_shift(tfld, *par.kxm.all, *par.kym.all, ww, vr, par.v.z.d, sign, plans.norm());
    plans.owifftexes(inode);
    return tfld;
}

}  // namespace

// The reference velocity of a slice, the smallest local velocity 1/s (99999
// when all exceed it).  Eight running minima combined at the end: the
// minimum does not depend on the order of the visits.
float ffd_reference_velocity(std::span<const float> vel) {
    const std::size_t n = vel.size();
    constexpr int acc_n = 8;
    float acc[acc_n];
    std::fill_n(acc, acc_n, 99999.0f);
    std::size_t i = 0;
    for (; i + acc_n <= n; i += acc_n) {
        for (int l = 0; l < acc_n; ++l) {
            const float v = 1.0f / vel[i + l];
            acc[l] = acc[l] >= v ? v : acc[l];
        }
    }
    float vr = 99999.0f;
    for (; i < n; ++i) {
        const float v = 1.0f / vel[i];
        vr = vr >= v ? v : vr;
    }
    for (int l = 0; l < acc_n; ++l) vr = vr >= acc[l] ? acc[l] : vr;
    return vr;
}

std::vector<float> ffd_reference_velocities(std::span<const float> vel, std::size_t slice,
                                            int threads) {
    const std::size_t nz = slice == 0 ? 0 : vel.size() / slice;
    std::vector<float> vr(nz);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (std::size_t iz = 0; iz < nz; ++iz) vr[iz] = ffd_reference_velocity(vel.subspan(iz * slice, slice));
    return vr;
}

void ffd_split_step(std::span<cfloat> ws, std::span<const cfloat> tfld, float r,
                    std::span<const float> slow, float ww, float vr, float dz, int sign) {
    split_step(ws, tfld, {}, {}, r, slow, ww, vr, dz, sign);
}

ffd_workspace::ffd_workspace(const ow_parms_areal& par, int nodes) : coef_(ifd_coeffts(par.dipop)) {
    if (nodes < 1) throw std::invalid_argument("ffd_workspace: at least one slot");
    slots_.reserve(static_cast<std::size_t>(nodes));
    for (int i = 0; i < nodes; ++i) slots_.emplace_back(par.kxm.n, par.kym.n, coef_.nstep);
}

void owffd(const ow_parms_areal& par, fft_plans& plans, ffd_workspace& work, float ww, int inode,
           int sign, std::span<cfloat> ws, std::span<const float> vel) {
    check_sizes(par, plans, ws, vel);
    ffd_line_work& sl = work.slots_.at(static_cast<std::size_t>(inode));
    const float vr = ffd_reference_velocity(vel);
    const std::span<cfloat> tfld = spectral_stage(par, plans, ww, vr, inode, sign, ws);
    ffd_split_step(ws, tfld, plans.norm(), vel, ww, vr, par.v.z.d, sign);
    // Implicit correction with the coefficients of `dipop`, on the local
    // velocities 1/s (formed where the correction needs them).
    ffd_correct_slowness(ws, vel, work.coef_, vr, ww, par.img.xm.d, par.img.ym.d, par.img.z.d,
                         par.kxm.n, par.kym.n, sign, par.trick, sl);
}

void owffd_pair(const ow_parms_areal& par, fft_plans& plans, ffd_workspace& work, float ww,
                int inode, int sign, std::span<cfloat> a, std::span<cfloat> b,
                std::span<const float> vel, float vr) {
    check_sizes(par, plans, a, vel);
    check_sizes(par, plans, b, vel);
    ffd_line_work& sl = work.slots_.at(static_cast<std::size_t>(inode));
    // The first field's stage-1 result is parked in the field itself while
    // the slab serves the second.
    const std::span<cfloat> ta = spectral_stage(par, plans, ww, vr, inode, sign, a);
    std::copy(ta.begin(), ta.end(), a.begin());
    const std::span<cfloat> tb = spectral_stage(par, plans, ww, vr, inode, -sign, b);
    split_step(a, a, b, tb, plans.norm(), vel, ww, vr, par.v.z.d, sign);
    ffd_correct_slowness_pair(a, b, vel, work.coef_, vr, ww, par.img.xm.d, par.img.ym.d,
                              par.img.z.d, par.kxm.n, par.kym.n, sign, par.trick, sl);
}

}  // namespace mva
