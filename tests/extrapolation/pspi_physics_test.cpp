// In a laterally homogeneous medium the phase-shift step is exact: every
// propagating plane wave exp(i(kx x + ky y)) is multiplied by
// exp(i sign dz kz), kz = sqrt((w s)^2 - kx^2 - ky^2), and every evanescent
// one is removed.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "extrapolation/lloyd.hpp"
#include "extrapolation/pspi.hpp"

namespace {

using mva::cfloat;
using cdouble = std::complex<double>;

constexpr int nx = 32, ny = 16;
constexpr double dx = 10.0, dz = 8.0;

double kval(int m, int n) {
    const int mm = 2 * m < n ? m : m - n;
    return 2.0 * std::numbers::pi * mm / (n * dx);
}

mva::ow_parms_areal config(int nref) {
    mva::ow_parms_areal p;
    p.kxm.n = nx;
    p.kym.n = ny;
    p.kxm.all.emplace(nx);
    p.kym.all.emplace(ny);
    for (int m = 0; m < nx; ++m) (*p.kxm.all)[m] = static_cast<float>(kval(m, nx));
    for (int m = 0; m < ny; ++m) (*p.kym.all)[m] = static_cast<float>(kval(m, ny));
    p.img.xm.n = nx;
    p.img.ym.n = ny;
    p.img.z.n = 1;
    p.v.z.d = static_cast<float>(dz);
    p.nref = nref;
    p.vsal = 1.0e5f;
    return p;
}

struct wave {
    int mx, my;
    cdouble a;
};

// Propagating and evanescent components at 30 Hz in 2048 m/s (w s = 0.092
// rad/m; the grid reaches 0.31 rad/m in x).
const std::vector<wave> waves = {
    {0, 0, {1.0, 0.0}},  {3, 0, {0.5, -0.2}}, {30, 2, {0.3, 0.4}}, {2, 13, {-0.7, 0.1}},
    {4, 1, {0.2, 0.2}},  {12, 0, {0.6, 0.0}}, {8, 8, {0.0, -0.9}},
};

std::vector<cfloat> field(double sign, double ww, double s, bool stepped) {
    std::vector<cfloat> f(nx * ny);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            cdouble sum = 0;
            for (const wave& w : waves) {
                const double kx = kval(w.mx, nx), ky = kval(w.my, ny);
                cdouble a = w.a;
                if (stepped) {
                    const double sq = ww * ww * s * s - kx * kx - ky * ky;
                    a = sq >= 0 ? a * std::polar(1.0, sign * dz * std::sqrt(sq)) : 0.0;
                }
                sum += a * std::polar(1.0, kx * x * dx + ky * y * dx);
            }
            f[x + nx * y] = cfloat(sum);
        }
    return f;
}

TEST(OwpspiPhysics, HomogeneousMediumIsTheExactPhaseShift) {
    const float s = 1.0f / 2048.0f;
    const float ww = static_cast<float>(2.0 * std::numbers::pi * 30.0);
    const std::vector<float> vel(nx * ny, s);
    struct row {
        const char* what;
        int nref;
        std::vector<float> table;  // empty: none
    };
    // The Lloyd table of the constant slice: one row (s, 1.0e6).
    auto pl = config(4);
    std::vector<float> lloyd_table(2 * 4);
    mva::lloyd_vel1(pl, vel, lloyd_table);
    const std::vector<row> rows = {
        {"Lloyd table of the slice", 4, lloyd_table},
        {"one reference without a table (the mean)", 1, {}},
        {"slowness in the middle region of three",
         3,
         {0.8f * s, s, 1.3f * s, 0.9f * s, 1.15f * s, mva::lloyd_last_bound}},
    };
    for (const row& r : rows) {
        for (const int sign : {+1, -1}) {
            SCOPED_TRACE(testing::Message() << r.what << ", sign " << sign);
            const auto p = config(r.nref);
            mva::fft_plans plans(nx, ny, 1);
            mva::pspi_work work(p, 1);
            auto ws = field(sign, ww, s, false);
            mva::owpspi(p, plans, work, ww, 0, sign, ws, vel, r.table);
            const auto want = field(sign, ww, s, true);
            float err = 0;
            for (std::size_t i = 0; i < ws.size(); ++i) err = std::max(err, std::abs(ws[i] - want[i]));
            EXPECT_LT(err, 5e-5f);
        }
    }
}

}  // namespace
