// Linearised scattering operator: the five-point Laplacian under a zero
// boundary, the frequency and slowness scaling, the sign, and the Born pair.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "imaging/scatter.hpp"
#include "support/wavefields.hpp"

namespace {

using mva::cfloat;

mva::ow_parms_areal grid(int nx, int ny, float dx = 10, float dy = 20, float dz = 5) {
    auto p = support::hand_config({.nhx = nx, .nhy = ny, .dx = dx, .dy = dy, .nz = 3, .dz = dz});
    return p;
}

// The Laplacian that owscctrx applied, recovered from its output:
// ddws = i iwdz (wv - lap / (2 s^2 w^2)).
std::vector<cfloat> laplacian_of(const mva::ow_parms_areal& p, const std::vector<cfloat>& ddws,
                                 const std::vector<cfloat>& wv, float ww, float s, int sign) {
    const float iwdz = static_cast<float>(sign) * ww * p.img.z.d;
    std::vector<cfloat> lap(wv.size());
    for (std::size_t i = 0; i < wv.size(); ++i) {
        const cfloat t = ddws[i] / cfloat(0.0f, iwdz);
        lap[i] = (wv[i] - t) * (2.0f * s * s * ww * ww);
    }
    return lap;
}

TEST(owscctrx, five_point_laplacian_under_a_zero_boundary) {
    const float ww = 60, s = 1 / 2000.0f;
    struct laplacian_case {
        const char* name;
        int nx, ny;
        std::vector<cfloat> wv;    // x fastest
        std::vector<cfloat> want;  // the Laplacian, with dx = 10, dy = 20
    };
    const float ix2 = 1 / 100.0f, iy2 = 1 / 400.0f;
    const cfloat c(1.5f, -0.5f);
    std::vector<cfloat> spike(5 * 4), spike_lap(5 * 4);
    spike[2 + 5 * 1] = 1;
    spike_lap[2 + 5 * 1] = -2 * ix2 - 2 * iy2;
    spike_lap[1 + 5 * 1] = spike_lap[3 + 5 * 1] = ix2;
    spike_lap[2 + 5 * 0] = spike_lap[2 + 5 * 2] = iy2;
    // A constant field: zero inside, the missing neighbours at the edges.
    std::vector<cfloat> flat(5 * 4, c), flat_lap(5 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            flat_lap[x + 5 * y] = -c * (((x == 0) + (x == 4)) * ix2 + ((y == 0) + (y == 3)) * iy2);
    // A two-dimensional line (one sample in y): no y term, the x bracket
    // as on a wider grid.
    const std::vector<cfloat> line = {c, 2.0f * c, c}, line_lap = {{}, -2.0f * c * ix2, {}};
    const std::vector<laplacian_case> cases = {
        {"spike", 5, 4, spike, spike_lap},
        {"constant", 5, 4, flat, flat_lap},
        {"line", 3, 1, line, line_lap},
        {"single sample", 1, 1, {c}, {cfloat{}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const auto p = grid(k.nx, k.ny);
        const std::vector<float> vel(k.wv.size(), s);
        std::vector<cfloat> ddws(k.wv.size(), cfloat(99, 99));  // overwritten
        mva::owscctrx(p, ww, +1, ddws, k.wv, vel);
        const auto lap = laplacian_of(p, ddws, k.wv, ww, s, +1);
        for (std::size_t i = 0; i < lap.size(); ++i) {
            EXPECT_NEAR(lap[i].real(), k.want[i].real(), 1e-4f * ix2) << "sample " << i;
            EXPECT_NEAR(lap[i].imag(), k.want[i].imag(), 1e-4f * ix2) << "sample " << i;
        }
    }
}

TEST(owscctrx, scaling_and_sign) {
    const auto p = grid(6, 5);
    std::mt19937 gen(5);
    std::normal_distribution<float> d;
    std::vector<cfloat> wv(30);
    std::vector<float> vel(30);
    for (auto& v : wv) v = {d(gen), d(gen)};
    for (auto& v : vel) v = (1.0f + 0.1f * d(gen)) / 2000.0f;
    const float ww = 75;
    std::vector<cfloat> plus(30), minus(30);
    mva::owscctrx(p, ww, +1, plus, wv, vel);
    mva::owscctrx(p, ww, -1, minus, wv, vel);
    for (std::size_t i = 0; i < wv.size(); ++i) {
        // The sign negates the result exactly.
        EXPECT_EQ(minus[i], -plus[i]);
        // Interior closed form, formed in double.
        const int x = static_cast<int>(i % 6), y = static_cast<int>(i / 6);
        if (x == 0 || x == 5 || y == 0 || y == 4) continue;
        const std::complex<double> lap =
            (std::complex<double>(wv[i - 1]) + std::complex<double>(wv[i + 1]) - 2.0 * std::complex<double>(wv[i])) / 100.0 +
            (std::complex<double>(wv[i - 6]) + std::complex<double>(wv[i + 6]) - 2.0 * std::complex<double>(wv[i])) / 400.0;
        const double s = vel[i];
        const std::complex<double> want =
            std::complex<double>(0, ww * p.img.z.d) *
            (std::complex<double>(wv[i]) - lap / (2 * s * s * double(ww) * ww));
        EXPECT_NEAR(plus[i].real(), want.real(), 1e-5 * std::abs(want) + 1e-4);
        EXPECT_NEAR(plus[i].imag(), want.imag(), 1e-5 * std::abs(want) + 1e-4);
    }
}

// On a dipping plane wave the operator is the derivative of the one-way
// depth step: exp(i kz dz) with kz = sqrt(w^2 s^2 - k^2) changes with s by
// i dz d kz/ds = i dz w^2 s / kz, which to first order in k^2 is
// i dz w (1 + k^2 / (2 w^2 s^2)): a wave tilted by the angle theta scatters
// more than a vertical one.  Checked against the exact derivative at small
// angles and against its first-order form at 30 degrees, with the discrete
// wavenumber of the five-point Laplacian.
TEST(owscctrx, is_the_slowness_derivative_of_the_depth_step_on_a_plane_wave) {
    const int nx = 64, ny = 3;
    const float dx = 10, s = 1 / 2000.0f, ww = 2 * 3.1415927f * 20;
    const auto p = grid(nx, ny, dx, 10, 10);
    for (const double deg : {5.0, 15.0, 30.0}) {
        const double k = ww * s * std::sin(deg * 3.14159265358979 / 180);
        std::vector<cfloat> wv(nx * ny), ddws(nx * ny);
        std::vector<float> vel(nx * ny, s);
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                wv[x + nx * y] = static_cast<cfloat>(std::polar(1.0, k * dx * x));
        mva::owscctrx(p, ww, +1, ddws, wv, vel);
        // y is constant; the y bracket of the interior row vanishes.
        const double kd2 = (2 - 2 * std::cos(k * dx)) / (dx * dx);
        const double w2s2 = double(ww) * ww * s * s;
        const double first_order = ww * p.img.z.d * (1 + kd2 / (2 * w2s2));
        const double exact = ww * p.img.z.d * std::sqrt(w2s2) / std::sqrt(w2s2 - kd2);
        for (int x = 1; x + 1 < nx; ++x) {
            const std::complex<double> r =
                std::complex<double>(ddws[x + nx]) / std::complex<double>(wv[x + nx]);
            ASSERT_NEAR(r.real(), 0.0, 1e-4 * first_order) << deg << " deg, x " << x;
            ASSERT_NEAR(r.imag(), first_order, 1e-4 * first_order) << deg << " deg, x " << x;
        }
        // The first-order form within 3 % of the exact derivative up to 30 degrees
        // (the term matters: without it the error at 30 degrees is 13 %).
        EXPECT_NEAR(first_order / exact, 1.0, 0.03) << deg << " deg";
    }
}

// A slowness perturbation ds scatters ds * ddws; the slowness gradient is the
// correlation Re(conj(ddws) * du).  <born(ds), du> = <ds, born_adj(du)>.
TEST(owscctrx, born_pair_passes_the_dot_product_test) {
    const auto p = grid(9, 7);
    const std::size_t n = 63;
    std::mt19937 gen(8);
    std::normal_distribution<float> d;
    std::vector<cfloat> wv(n), du(n), ddws(n);
    std::vector<float> vel(n), ds(n);
    for (auto& v : wv) v = {d(gen), d(gen)};
    for (auto& v : du) v = {d(gen), d(gen)};
    for (auto& v : vel) v = (1.0f + 0.1f * d(gen)) / 2500.0f;
    for (auto& v : ds) v = d(gen);
    for (const int sign : {+1, -1}) {
        mva::owscctrx(p, 40, sign, ddws, wv, vel);
        std::vector<cfloat> born(n, cfloat(0.5f, -1));  // added into
        std::vector<float> grad(n, 2.0f);
        const auto born0 = born;
        mva::scatter_born(ddws, ds, born);
        mva::scatter_born_adj(ddws, du, grad);
        double lhs = 0, rhs = 0, scale = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const cfloat b = born[i] - born0[i];
            lhs += static_cast<double>(b.real()) * du[i].real() + static_cast<double>(b.imag()) * du[i].imag();
            rhs += static_cast<double>(ds[i]) * (grad[i] - 2.0f);
            scale += std::abs(static_cast<double>(ds[i])) * std::abs(ddws[i]) * std::abs(du[i]);
        }
        EXPECT_NEAR(lhs, rhs, 1e-5 * scale) << "sign " << sign;
        EXPECT_GT(std::abs(lhs), 1e-3 * scale);
    }
}

}  // namespace
