// Linearised scattering operator.
#include "imaging/scatter.hpp"

#include <cstddef>
#include <stdexcept>

namespace mva {

namespace {

// One sample: c the centre, l, r, u, d its neighbours at x - 1, x + 1,
// y - 1, y + 1 (zero outside the grid), s the slowness.
template <bool X, bool Y>
inline cfloat scatter_sample(cfloat c, cfloat l, cfloat r, cfloat u, cfloat d, float s,
                             float iwdz, float dx2, float dy2, float w2) {
    const float s2 = s * s;
    // Five-point Laplacian on each part: (neighbours - 2 centre) / spacing^2
    // along x, plus the same along y; an axis of one sample has no lateral
    // variation and adds nothing.
    const float lap_re = (X ? (l.real() + r.real() - 2.0f * c.real()) / dx2 : 0.0f) +
                         (Y ? (u.real() + d.real() - 2.0f * c.real()) / dy2 : 0.0f);
    const float lap_im = (X ? (l.imag() + r.imag() - 2.0f * c.imag()) / dx2 : 0.0f) +
                         (Y ? (u.imag() + d.imag() - 2.0f * c.imag()) / dy2 : 0.0f);
    // d kz / ds = w (1 + |k|^2 / (2 w^2 s^2)) to first order, and |k|^2 is
    // minus the Laplacian: the lateral term enters with a minus sign.
    const float f = 0.5f / (s2 * w2);
    const float t_re = c.real() - lap_re * f;
    const float t_im = c.imag() - lap_im * f;
    // i * iwdz * t.
    return {-iwdz * t_im, iwdz * t_re};
}

// One row of the operator.  `up` and `dn` are the rows at y - 1 and y + 1;
// without Up (Dn) the row above (below) lies outside the grid and reads as
// zero, as do the samples beyond the row ends.  Adding an exact zero
// neighbour changes no rounding, so this is the same arithmetic as on a
// zero-bordered copy of the slice.
template <bool Up, bool Dn, bool Y>
void scatter_row(cfloat* out, const cfloat* row, const cfloat* up, const cfloat* dn,
                 const float* vel, int nx, float iwdz, float dx2, float dy2, float w2) {
    const cfloat zero{};
    auto at = [&](int x, cfloat l, cfloat r) {
        out[x] = scatter_sample<true, Y>(row[x], l, r, Up ? up[x] : zero, Dn ? dn[x] : zero,
                                         vel[x], iwdz, dx2, dy2, w2);
    };
    if (nx == 1) {
        out[0] = scatter_sample<false, Y>(row[0], zero, zero, Up ? up[0] : zero,
                                          Dn ? dn[0] : zero, vel[0], iwdz, dx2, dy2, w2);
        return;
    }
    at(0, zero, row[1]);
    // Interior samples on the interleaved parts (real, imaginary), the same
    // operations in the same order as scatter_sample, in a form the compiler
    // vectorises.
    const float* c = reinterpret_cast<const float*>(row);
    const float* cu = reinterpret_cast<const float*>(up);
    const float* cd = reinterpret_cast<const float*>(dn);
    float* o = reinterpret_cast<float*>(out);
    for (int x = 1; x + 1 < nx; ++x) {
        const int j = 2 * x;
        const float ure = Up ? cu[j] : 0.0f, uim = Up ? cu[j + 1] : 0.0f;
        const float dre = Dn ? cd[j] : 0.0f, dim = Dn ? cd[j + 1] : 0.0f;
        const float s2 = vel[x] * vel[x];
        const float lap_re = (c[j - 2] + c[j + 2] - 2.0f * c[j]) / dx2 +
                             (Y ? (ure + dre - 2.0f * c[j]) / dy2 : 0.0f);
        const float lap_im = (c[j - 1] + c[j + 3] - 2.0f * c[j + 1]) / dx2 +
                             (Y ? (uim + dim - 2.0f * c[j + 1]) / dy2 : 0.0f);
        const float f = 0.5f / (s2 * w2);
        const float t_re = c[j] - lap_re * f;
        const float t_im = c[j + 1] - lap_im * f;
        o[j] = -iwdz * t_im;
        o[j + 1] = iwdz * t_re;
    }
    at(nx - 1, row[nx - 2], zero);
}

}  // namespace

void owscctrx(const ow_parms_areal& par, float ww, int sign, std::span<cfloat> ddws,
              std::span<const cfloat> wv, std::span<const float> vel) {
    const int nx = par.kxm.n, ny = par.kym.n;
    const std::size_t slice = static_cast<std::size_t>(nx) * ny;
    if (ddws.size() < slice || wv.size() < slice || vel.size() < slice) {
        throw std::invalid_argument("owscctrx: slice smaller than the lateral grid");
    }
    const float iwdz = static_cast<float>(sign) * ww * par.img.z.d;
    const float dx2 = par.img.xm.d * par.img.xm.d;
    const float dy2 = par.img.ym.d * par.img.ym.d;
    const float w2 = ww * ww;
    for (int y = 0; y < ny; ++y) {
        const std::size_t at = static_cast<std::size_t>(nx) * y;
        const cfloat* row = wv.data() + at;
        const bool up = y > 0, dn = y + 1 < ny;
        auto* const kernel = ny == 1 ? scatter_row<false, false, false>
                             : up    ? (dn ? scatter_row<true, true, true> : scatter_row<true, false, true>)
                                     : (dn ? scatter_row<false, true, true> : scatter_row<false, false, true>);
        kernel(ddws.data() + at, row, row - (up ? nx : 0), row + (dn ? nx : 0), vel.data() + at,
               nx, iwdz, dx2, dy2, w2);
    }
}

void scatter_born(std::span<const cfloat> ddws, std::span<const float> ds, std::span<cfloat> du) {
    if (ds.size() < ddws.size() || du.size() < ddws.size()) {
        throw std::invalid_argument("scatter_born: slices of different sizes");
    }
    for (std::size_t i = 0; i < ddws.size(); ++i) du[i] += ds[i] * ddws[i];
}

void scatter_born_adj(std::span<const cfloat> ddws, std::span<const cfloat> du,
                      std::span<float> g) {
    if (du.size() < ddws.size() || g.size() < ddws.size()) {
        throw std::invalid_argument("scatter_born_adj: slices of different sizes");
    }
    for (std::size_t i = 0; i < ddws.size(); ++i) {
        g[i] += ddws[i].real() * du[i].real() + ddws[i].imag() * du[i].imag();
    }
}

}  // namespace mva
