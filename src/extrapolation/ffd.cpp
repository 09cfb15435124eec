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

void ffd_split_step(std::span<cfloat> ws, std::span<const cfloat> tfld, float r,
                    std::span<const float> slow, float ww, float vr, float dz, int sign) {
    const std::size_t n = ws.size();
    if (tfld.size() != n || slow.size() != n) {
        throw std::invalid_argument("ffd_split_step: slice sizes differ");
    }
    const float k = static_cast<float>(sign) * dz * ww;
    const float pr = 1.0f / vr;
    float psi[chunk], c[chunk], s[chunk];
    const float* t = reinterpret_cast<const float*>(tfld.data());
    float* out = reinterpret_cast<float*>(ws.data());
    for (std::size_t i0 = 0; i0 < n; i0 += chunk) {
        const int m = static_cast<int>(std::min<std::size_t>(chunk, n - i0));
        const float* sb = slow.data() + i0;
        for (int i = 0; i < m; ++i) psi[i] = (sb[i] - pr) * k;
        const std::size_t mm = static_cast<std::size_t>(m);
        cos_f32({psi, mm}, {c, mm});
        sin_f32({psi, mm}, {s, mm});
        const float* tb = t + 2 * i0;
        float* ob = out + 2 * i0;
        for (int i = 0; i < m; ++i) {
            const float ar = tb[2 * i] / r, ai = tb[2 * i + 1] / r;
            cmul(ar, ai, c[i], s[i], ob[2 * i], ob[2 * i + 1]);
        }
    }
}

ffd_workspace::ffd_workspace(const ow_parms_areal& par, int nodes) : coef_(ifd_coeffts(par.dipop)) {
    if (nodes < 1) throw std::invalid_argument("ffd_workspace: at least one slot");
    slots_.reserve(static_cast<std::size_t>(nodes));
    for (int i = 0; i < nodes; ++i) slots_.emplace_back(par.kxm.n, par.kym.n, coef_.nstep);
}

void owffd(const ow_parms_areal& par, fft_plans& plans, ffd_workspace& work, float ww, int inode,
           int sign, std::span<cfloat> ws, std::span<const float> vel) {
    const int nx = par.kxm.n, ny = par.kym.n;
    const std::size_t n = static_cast<std::size_t>(nx) * ny;
    if (ws.size() != n || vel.size() != n || plans.nx() != nx || plans.ny() != ny || !par.kxm.all ||
        !par.kym.all || par.kxm.all->size() != static_cast<std::size_t>(nx) ||
        par.kym.all->size() != static_cast<std::size_t>(ny)) {
        throw std::invalid_argument("owffd: slice, slowness, plans or wavenumber sizes disagree");
    }
    ffd_line_work& sl = work.slots_.at(static_cast<std::size_t>(inode));
    const float dz = par.v.z.d;

    // Forward transform in the slot's slab.
    std::span<cfloat> tfld = plans.slab(inode);
    std::copy(ws.begin(), ws.end(), tfld.begin());
    plans.owfftexes(inode);

    // The reference velocity, the smallest local velocity 1/s (99999 when
    // all exceed it).  Eight running minima combined at the end: the minimum
    // does not depend on the order of the visits.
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

    // Normalisation and phase shift with the reference velocity, in the
    // slab (the spectrum never needs to be stored in `ws`).
    const float r = plans.norm();
    ffd_phase_shift(tfld, *par.kxm.all, *par.kym.all, ww, vr, dz, sign, r);

    // Inverse transform and split step.
    plans.owifftexes(inode);
    ffd_split_step(ws, tfld, r, vel, ww, vr, dz, sign);

    // Implicit correction with the coefficients of `dipop`, on the local
    // velocities 1/s (formed where the correction needs them).
    const ffd_coefficients& co = work.coef_;
    ffd_correct_slowness(ws, vel, co, vr, ww, par.img.xm.d, par.img.ym.d, par.img.z.d, nx, ny, sign,
                         par.trick, sl);
}

}  // namespace mva
