#include <gtest/gtest.h>

#include <vector>

#include "extrapolation/taper.hpp"

namespace {

mva::ow_parms_areal grid(int nx, int tx, int ny, int ty) {
    mva::ow_parms_areal p;
    p.kxm.n = nx;
    p.kym.n = ny;
    p.tapertrx = tx;
    p.tapertry = ty;
    return p;
}

std::vector<float> ramp(int n, int t) {
    const auto p = grid(n, t, 1, 0);
    std::vector<float> taper(static_cast<std::size_t>(n));
    mva::owtaper(p, taper);
    return taper;
}

TEST(Owtaper, RampValues) {
    struct row {
        int n, t;
        std::vector<float> expect;
    };
    const float a = 0.14644661f, b = 0.85355339f;  // 0.5 (1 + cos(3pi/4)), 0.5 (1 + cos(pi/4))
    const std::vector<row> cases = {
        // T = 4, N = 20: 0, 0.1464, 0.5, 0.8536, twelve ones, and the mirror.
        {20, 4, {0, a, 0.5f, b, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, b, 0.5f, a, 0}},
        {6, 1, {0, 1, 1, 1, 1, 0}},
        {5, 0, {1, 1, 1, 1, 1}},
        // 2T > N: the low-end ramp holds for i <= T, the high end only beyond.
        {5, 4, {0, a, 0.5f, b, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "N=" << c.n << " T=" << c.t);
        const auto got = ramp(c.n, c.t);
        ASSERT_EQ(got.size(), c.expect.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expect[i], 1e-6f) << i;
    }
}

TEST(Owtaper, ZeroRampIsExactlyOne) {
    const auto got = ramp(7, 0);
    for (float v : got) EXPECT_EQ(v, 1.0f);
}

TEST(Owtaper, SeparableMaskOverPaddedGrid) {
    const int nx = 12, ny = 9, tx = 3, ty = 2;
    const auto p = grid(nx, tx, ny, ty);
    std::vector<float> taper(static_cast<std::size_t>(nx * ny), -1.0f);
    mva::owtaper(p, taper);
    const auto rx = ramp(nx, tx), ry = ramp(ny, ty);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) EXPECT_EQ(taper[i + nx * j], ry[j] * rx[i]) << i << "," << j;
    EXPECT_EQ(taper[0], 0.0f);                 // corner
    EXPECT_EQ(taper[1 + nx * 4], rx[1]);      // x ramp, inside in y
    EXPECT_EQ(taper[5 + nx * 1], ry[1]);      // y ramp, inside in x
    EXPECT_EQ(taper[nx * ny - 1], 0.0f);      // far corner
    // Symmetric in x, tx(N + 1 - i) = tx(i), up to the rounding of cos(pi a / T)
    // against cos(pi (a - 2T) / T).
    for (int i = 0; i < nx; ++i) EXPECT_NEAR(rx[i], rx[nx - 1 - i], 1e-6f);
}

TEST(Owtaper, RefusesArrayOfWrongSize) {
    const auto p = grid(4, 1, 3, 1);
    std::vector<float> taper(11);
    EXPECT_THROW(mva::owtaper(p, taper), std::invalid_argument);
}

}  // namespace
