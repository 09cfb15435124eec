#include "extrapolation/taper.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace mva {

float taper_ramp(int i, int t, int n, float pi) {
    // 1-based: i <= T ramps up with cos(pi (T + 1 - i) / T); i > N - T ramps
    // down with cos(pi (i - T - N) / T).  The low end wins where the two
    // ramps overlap (2T > N).  The integer numerator is converted first,
    // multiplied by pi, then divided by T, all in 32-bit.
    const int i1 = i + 1;
    if (i1 <= t) {
        const float arg = static_cast<float>(t + 1 - i1) * pi / static_cast<float>(t);
        return 0.5f * (1.0f + std::cos(arg));
    }
    if (i1 > n - t) {
        const float arg = static_cast<float>(i1 - t - n) * pi / static_cast<float>(t);
        return 0.5f * (1.0f + std::cos(arg));
    }
    return 1.0f;
}

void owtaper(const ow_parms_areal& p, std::span<float> taper) {
    const int nx = p.kxm.n;
    const int ny = p.kym.n;
    const auto expected = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    if (nx < 0 || ny < 0 || taper.size() != expected)
        throw std::invalid_argument("owtaper: taper array holds " + std::to_string(taper.size()) +
                                    " samples, the padded grid " + std::to_string(expected));
    std::vector<float> tx(static_cast<std::size_t>(nx));
    for (int i = 0; i < nx; ++i) tx[i] = taper_ramp(i, p.tapertrx, nx, p.pi);
    for (int j = 0; j < ny; ++j) {
        const float ty = taper_ramp(j, p.tapertry, ny, p.pi);
        float* row = taper.data() + static_cast<std::size_t>(j) * nx;
        for (int i = 0; i < nx; ++i) row[i] = ty * tx[i];
    }
}

}  // namespace mva
