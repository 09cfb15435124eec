#include "imaging/image.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace mva {

int offset_shift(const axis& offsets, int i, float d) {
    const float h = (static_cast<float>(i) * offsets.d + offsets.o) / d;
    return static_cast<int>(std::lround(h));  // halves away from zero
}

namespace {

enum class mode { forward, forward_overwrite, adjoint_source, adjoint_receiver };

// Of a line of n points, the points [lo, hi) whose neighbours a points to
// either side both lie on the line; empty when 2a >= n.
struct reached {
    int lo, hi;
    reached(int n, int a) : lo(std::min(a, n)), hi(std::max(lo, n - a)) {}
};

// One (ihx, iy, ihy) line of the imaging condition: x runs over the points
// whose source and receiver samples both lie on the grid.  Overwriting
// stores 0 + v, what adding v into a cleared sample stores (a -0 becomes
// +0), and zeros at the points the line does not reach.
template <mode M, class S, class R>
void image_line(int nx, int hxo, float w2, S* ws, R* wr, float* img) {
    const reached x_range(nx, hxo < 0 ? -hxo : hxo);
    if constexpr (M == mode::forward_overwrite) {
        std::fill(img, img + x_range.lo, 0.0f);
        std::fill(img + x_range.hi, img + nx, 0.0f);
    }
    for (int x = x_range.lo; x < x_range.hi; ++x) {
        auto& s = ws[x - hxo];
        auto& r = wr[x + hxo];
        if constexpr (M == mode::forward) {
            img[x] += (s.real() * r.real() + s.imag() * r.imag()) * w2;
        } else if constexpr (M == mode::forward_overwrite) {
            img[x] = 0.0f + (s.real() * r.real() + s.imag() * r.imag()) * w2;
        } else if constexpr (M == mode::adjoint_source) {
            s = cfloat(s.real() + r.real() * img[x] * w2, s.imag() + r.imag() * img[x] * w2);
        } else {
            r = cfloat(r.real() + s.real() * img[x] * w2, r.imag() + s.imag() * img[x] * w2);
        }
    }
}

template <mode M, class S, class R>
void image_all(const ow_parms_areal& par, float w2, S* ws, R* wr, float* image) {
    const int nx = par.kxm.n, ny = par.kym.n;
    const int nhx = par.img.shx.n, nhy = par.img.shy.n;
    const std::size_t snx = static_cast<std::size_t>(nx);
    const std::size_t row = snx * static_cast<std::size_t>(nhx);  // the x-offset lines of one y
    for (int ihy = 0; ihy < nhy; ++ihy) {
        const int hyo = offset_shift(par.img.shy, ihy, par.img.ym.d);
        // Lines y whose source row y - hyo and receiver row y + hyo lie on the grid.
        const reached y_range(ny, hyo < 0 ? -hyo : hyo);
        float* const rows = image + row * static_cast<std::size_t>(ny) * ihy;
        if constexpr (M == mode::forward_overwrite) {
            std::fill(rows, rows + row * y_range.lo, 0.0f);
            std::fill(rows + row * y_range.hi, rows + row * ny, 0.0f);
        }
        for (int y = y_range.lo; y < y_range.hi; ++y) {
            S* srow = ws + snx * static_cast<std::size_t>(y - hyo);
            R* rrow = wr + snx * static_cast<std::size_t>(y + hyo);
            for (int ihx = 0; ihx < nhx; ++ihx) {
                const int hxo = offset_shift(par.img.shx, ihx, par.img.xm.d);
                float* irow = rows + row * static_cast<std::size_t>(y) + snx * ihx;
                image_line<M>(nx, hxo, w2, srow, rrow, irow);
            }
        }
    }
}

void check_size(std::size_t have, std::size_t need, const char* what) {
    if (have < need) {
        throw std::invalid_argument(std::string("owimage: ") + what + " holds " +
                                    std::to_string(have) + " samples, the grid needs " +
                                    std::to_string(need));
    }
}

// The two wavefield slices and the image slice against the grid.
void check_sizes(const ow_parms_areal& par, std::size_t ws, std::size_t wr, std::size_t image) {
    const std::size_t slice = static_cast<std::size_t>(par.kxm.n) * par.kym.n;
    check_size(ws, slice, "source slice");
    check_size(wr, slice, "receiver slice");
    check_size(image, slice * static_cast<std::size_t>(par.img.shx.n) * par.img.shy.n,
               "image slice");
}

}  // namespace

void owimage(const ow_parms_areal& par, bool adj, float ww, std::span<cfloat> ws,
             std::span<cfloat> wr, std::span<float> image, std::optional<bool> ssou) {
    check_sizes(par, ws.size(), wr.size(), image.size());
    if (adj && !ssou) throw std::invalid_argument("owimage: adjoint mode needs ssou");

    const float w2 = ww * ww;
    if (!adj) {
        image_all<mode::forward>(par, w2, ws.data(), wr.data(), image.data());
    } else if (*ssou) {
        image_all<mode::adjoint_source>(par, w2, ws.data(), wr.data(), image.data());
    } else {
        image_all<mode::adjoint_receiver>(par, w2, ws.data(), wr.data(), image.data());
    }
}

void owimage_overwrite(const ow_parms_areal& par, float ww, std::span<const cfloat> ws,
                       std::span<const cfloat> wr, std::span<float> image) {
    check_sizes(par, ws.size(), wr.size(), image.size());
    image_all<mode::forward_overwrite>(par, ww * ww, ws.data(), wr.data(), image.data());
}

float rms1(std::span<const float> w) {
    if (w.empty()) return 1.0f;
    float sum = 0.0f;
    for (const float v : w) sum += v * v;
    const float r = std::sqrt(sum / static_cast<float>(w.size()));
    return r < FLT_MIN ? 1.0f : r;
}

float rms2(std::span<const float> w, int n1) {
    if (w.empty() || n1 < 1) return 1.0f;
    const float total = static_cast<float>(w.size());
    const std::size_t len = static_cast<std::size_t>(n1);
    float r = 0.0f;
    for (std::size_t j = 0; j * len < w.size(); ++j) {
        float s = 0.0f;
        for (const float v : w.subspan(j * len, std::min(len, w.size() - j * len))) s += v * v;
        r += std::sqrt(s / total);
    }
    return r < FLT_MIN ? 1.0f : r;
}

}  // namespace mva
