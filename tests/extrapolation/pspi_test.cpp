#include "extrapolation/pspi.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "config/geometry.hpp"
#include "extrapolation/ffd.hpp"
#include "extrapolation/lloyd.hpp"
#include "support/random.hpp"

namespace {

using mva::cfloat;
using cdouble = std::complex<double>;

mva::ow_parms_areal config(int nx, int ny, int nref, float dz = 10.0f, float dx = 12.5f) {
    mva::ow_parms_areal p;
    p.kxm = mva::config::wavenumber_axis(nx, dx, p.pi);
    p.kym = mva::config::wavenumber_axis(ny, dx, p.pi);
    p.v.z.d = dz;
    p.nref = nref;
    p.vsal = 1.0e5f;
    return p;
}

using support::random_slice;

// Table slab of one depth: centres and bounds, padded with unused rows.
std::vector<float> slab(int nref, const std::vector<float>& centres,
                        const std::vector<float>& bounds) {
    std::vector<float> t(2 * static_cast<std::size_t>(nref), mva::vref_unused);
    for (std::size_t k = 0; k < centres.size(); ++k) {
        t[k] = centres[k];
        t[nref + k] = bounds[k];
    }
    return t;
}

// One step, on a fresh single-slot set of plans and scratch.
struct stepper {
    mva::ow_parms_areal p;
    mva::fft_plans plans;
    mva::pspi_work work;
    explicit stepper(const mva::ow_parms_areal& cfg)
        : p(cfg), plans(cfg.kxm.n, cfg.kym.n, 1), work(cfg, 1) {}
    std::vector<cfloat> run(std::vector<cfloat> ws, const std::vector<float>& vel, float ww,
                            int sign, const std::vector<float>& table = {}) {
        mva::owpspi(p, plans, work, ww, 0, sign, ws, vel, table);
        return ws;
    }
};

float max_diff(const std::vector<cfloat>& a, const std::vector<cfloat>& b) {
    float m = 0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// Phase shift with slowness sr followed by the split step, in double
// precision with a plain DFT: the expected result of a one-reference step.
std::vector<cfloat> reference_step(const mva::ow_parms_areal& p, const std::vector<cfloat>& ws,
                                   const std::vector<float>& slow, double ww, double sr,
                                   int sign) {
    const int nx = p.kxm.n, ny = p.kym.n;
    const double dz = p.v.z.d, two_pi = 2.0 * std::numbers::pi;
    std::vector<cdouble> spectrum(ws.size());
    for (int ky = 0; ky < ny; ++ky)
        for (int kx = 0; kx < nx; ++kx) {
            cdouble s = 0;
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x)
                    s += cdouble(ws[x + nx * y]) *
                         std::polar(1.0, -two_pi * (double(kx * x) / nx + double(ky * y) / ny));
            const double kxa = (*p.kxm.all)[kx], kya = (*p.kym.all)[ky];
            const double sq = ww * ww * sr * sr - kxa * kxa - kya * kya;
            spectrum[kx + nx * ky] = sq >= 0 ? s * std::polar(1.0, sign * dz * std::sqrt(sq)) : 0.0;
        }
    std::vector<cfloat> out(ws.size());
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            cdouble s = 0;
            for (int ky = 0; ky < ny; ++ky)
                for (int kx = 0; kx < nx; ++kx)
                    s += spectrum[kx + nx * ky] *
                         std::polar(1.0, two_pi * (double(kx * x) / nx + double(ky * y) / ny));
            s /= double(nx * ny);
            const double theta = (slow[x + nx * y] - sr) * sign * dz * ww;
            out[x + nx * y] = cfloat(s * std::polar(1.0, theta));
        }
    return out;
}

TEST(Owpspi, OneReferenceIsPhaseShiftThenSplitStep) {
    const int nx = 12, ny = 8;
    const auto p = config(nx, ny, 3);
    stepper st(p);
    const auto ws = random_slice(p.kxm.all->size() * ny, 1);
    std::vector<float> vel(ws.size());
    std::mt19937 gen(2);
    std::uniform_real_distribution<float> u(1.0f / 3000.0f, 1.0f / 2000.0f);
    for (auto& s : vel) s = u(gen);
    const float ww = 2.0f * std::numbers::pi_v<float> * 30.0f;
    const float sr = 1.0f / 2500.0f;
    const auto want = reference_step(p, ws, vel, ww, sr, +1);

    // One used row; its bound has no effect.
    const auto got = st.run(ws, vel, ww, +1, slab(3, {sr}, {mva::lloyd_last_bound}));
    EXPECT_LT(max_diff(got, want), 2e-5f);
    EXPECT_EQ(st.run(ws, vel, ww, +1, slab(3, {sr}, {1e-9f})), got);

    // The same two stages as the Fourier finite-difference step without its
    // correction.
    std::vector<cfloat> ffd = ws;
    st.plans.fft_forward(0, ffd, ffd);
    mva::ffd_phase_shift(ffd, *p.kxm.all, *p.kym.all, ww, 1.0f / sr, p.v.z.d, +1);
    auto tf = st.plans.slab(0);
    std::copy(ffd.begin(), ffd.end(), tf.begin());
    st.plans.owifftexes(0);
    mva::ffd_split_step(ffd, tf, st.plans.norm(), vel, ww, 1.0f / sr, p.v.z.d, +1);
    EXPECT_LT(max_diff(got, ffd), 1e-5f);

    // Without a table and one reference: the mean velocity.
    auto p1 = p;
    p1.nref = 1;
    stepper st1(p1);
    double vsum = 0;
    for (const float s : vel) vsum += 1.0 / s;
    const auto want_mean = reference_step(p, ws, vel, ww, ws.size() / vsum, -1);
    EXPECT_LT(max_diff(st1.run(ws, vel, ww, -1), want_mean), 2e-5f);
}

TEST(Owpspi, EvanescentComponentIsZeroedAndZeroSliceStaysZero) {
    const int nx = 16, ny = 4;
    const auto p = config(nx, ny, 1, 10.0f, 10.0f);
    stepper st(p);
    const std::vector<float> vel(nx * ny, 1.0f / 2000.0f);
    // A plane wave at kx index 5 (0.196 rad/m) with w*s just below / above it.
    const float kx5 = (*p.kxm.all)[5];
    std::vector<cfloat> ws(nx * ny);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            ws[x + nx * y] = std::polar(1.0f, kx5 * 10.0f * static_cast<float>(x));
    const auto table = slab(1, {1.0f / 2000.0f}, {mva::lloyd_last_bound});
    const float w_prop = kx5 * 2000.0f * 1.01f;
    const float w_evan = kx5 * 2000.0f * 0.99f;
    const auto prop = st.run(ws, vel, w_prop, +1, table);
    const float kz = std::sqrt(std::pow(w_prop / 2000.0f, 2.0f) - kx5 * kx5);
    for (std::size_t i = 0; i < ws.size(); ++i) {
        EXPECT_NEAR(std::abs(prop[i] - ws[i] * std::polar(1.0f, 10.0f * kz)), 0.0f, 1e-4f);
    }
    for (const cfloat z : st.run(ws, vel, w_evan, +1, table)) EXPECT_LT(std::abs(z), 1e-5f);
    for (const cfloat z : st.run(std::vector<cfloat>(nx * ny), vel, w_prop, +1, table)) {
        EXPECT_EQ(z, cfloat{});
    }
}

TEST(Owpspi, EachPointTakesItsRegionsReference) {
    // Three references; points on both sides of every bound and exactly on
    // them (a slowness on a bound goes to the region below it, the one of the
    // smaller reference slowness).
    const int nx = 8, ny = 4, nref = 3;
    const auto p = config(nx, ny, nref);
    stepper st(p);
    const std::vector<float> c = {1.0f / 3000.0f, 1.0f / 2500.0f, 1.0f / 2000.0f};
    const std::vector<float> b = {1.0f / 2750.0f, 1.0f / 2250.0f, mva::lloyd_last_bound};
    const std::vector<float> slows = {c[0], b[0], b[0] * 1.000001f, c[1],
                                      b[1], b[1] * 1.000001f, c[2], 1.0f / 1500.0f};
    const std::vector<int> want_region = {0, 0, 1, 1, 1, 2, 2, 2};
    std::vector<float> vel(nx * ny);
    for (std::size_t i = 0; i < vel.size(); ++i) vel[i] = slows[i % slows.size()];
    const auto ws = random_slice(vel.size(), 3);
    const float ww = 2.0f * std::numbers::pi_v<float> * 25.0f;

    const auto got = st.run(ws, vel, ww, +1, slab(nref, c, b));
    std::vector<std::vector<cfloat>> single;
    for (int k = 0; k < nref; ++k) {
        single.push_back(st.run(ws, vel, ww, +1, slab(nref, {c[k]}, {mva::lloyd_last_bound})));
    }
    for (std::size_t i = 0; i < vel.size(); ++i) {
        const int k = want_region[i % slows.size()];
        EXPECT_LT(std::abs(got[i] - single[k][i]), 1e-6f) << "point " << i << " region " << k;
    }
    EXPECT_GT(max_diff(single[0], single[1]), 0.05f);
    EXPECT_GT(max_diff(single[1], single[2]), 0.05f);
}

TEST(Owpspi, WithoutTableNearestVelocityLowerOnTie) {
    const int nx = 8, ny = 2, nref = 3;
    auto p = config(nx, ny, nref);
    p.vsal = 1.0e5f;
    stepper st(p);
    // References 1600, 2600, 3600 (evenly from the smallest to the largest
    // velocity of the slice); 2100 is a tie, 3099 and 3101 lie either side of
    // the next midpoint.
    const std::vector<float> vels = {1600, 2100, 2101, 2600, 3099, 3101, 3600, 3599};
    const std::vector<int> want_ref = {0, 0, 1, 1, 1, 2, 2, 2};
    // Velocities that survive the trip through slowness exactly, so that
    // the ties are true ones.
    for (const float v : vels) ASSERT_EQ(1.0f / (1.0f / v), v);
    std::vector<float> vel(nx * ny);
    for (std::size_t i = 0; i < vel.size(); ++i) vel[i] = 1.0f / vels[i % vels.size()];
    const auto ws = random_slice(vel.size(), 4);
    const float ww = 2.0f * std::numbers::pi_v<float> * 40.0f;
    const auto got = st.run(ws, vel, ww, -1);
    const std::vector<float> refs = {1600, 2600, 3600};
    for (std::size_t i = 0; i < vel.size(); ++i) {
        const int k = want_ref[i % vels.size()];
        const auto one = reference_step(p, ws, vel, ww, 1.0 / refs[k], -1);
        EXPECT_LT(std::abs(got[i] - one[i]), 2e-5f) << "point " << i << " reference " << k;
    }

    // Smallest and largest velocity with the same whole part: one reference,
    // the largest velocity.
    const std::vector<float> close = {2.1f, 2.5f, 2.9f, 2.3f};
    for (std::size_t i = 0; i < vel.size(); ++i) vel[i] = 1.0f / close[i % close.size()];
    const float wlow = 0.01f * ww;  // keeps the phases moderate for velocities near 2.5
    const auto want = reference_step(p, ws, vel, wlow, 1.0 / 2.9f, +1);
    EXPECT_LT(max_diff(st.run(ws, vel, wlow, +1), want), 1e-4f);
}

TEST(Owpspi, ReversedSignReversesEveryPhase) {
    // conj(step(+1, w)) = step(-1, conj(w)): the phase shift, the split step
    // and the choice of references all flip together.
    const int nx = 16, ny = 8, nref = 2;
    const auto p = config(nx, ny, nref);
    stepper st(p);
    std::vector<float> vel(nx * ny);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) vel[x + nx * y] = x < nx / 2 ? 1.0f / 2000.0f : 1.0f / 2600.0f;
    const auto table = slab(nref, {1.0f / 2600.0f, 1.0f / 2000.0f},
                            {1.0f / 2300.0f, mva::lloyd_last_bound});
    const auto ws = random_slice(vel.size(), 5);
    std::vector<cfloat> wsc(ws.size());
    for (std::size_t i = 0; i < ws.size(); ++i) wsc[i] = std::conj(ws[i]);
    const float ww = 2.0f * std::numbers::pi_v<float> * 20.0f;
    for (const auto& t : {table, std::vector<float>{}}) {
        const auto plus = st.run(ws, vel, ww, +1, t);
        const auto minus = st.run(wsc, vel, ww, -1, t);
        for (std::size_t i = 0; i < ws.size(); ++i) {
            EXPECT_NEAR(std::abs(minus[i] - std::conj(plus[i])), 0.0f, 1e-5f) << i;
        }
        EXPECT_GT(max_diff(plus, ws), 0.1f);
    }
}

TEST(KgridSquares, GroupsEqualSquaredWavenumbers) {
    const auto p = config(8, 6, 1);
    const auto kg = mva::make_kgrid_squares(p);
    ASSERT_EQ(kg.index.size(), 48u);
    EXPECT_TRUE(std::is_sorted(kg.sqav.begin(), kg.sqav.end()));
    EXPECT_LE(kg.sqav.size(), 5u * 4u);  // |kx| takes 5 values, |ky| 4
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const float kx = (*p.kxm.all)[x], ky = (*p.kym.all)[y];
            EXPECT_EQ(kg.sqav[kg.index[x + 8 * y]], kx * kx + ky * ky);
        }
}

}  // namespace
