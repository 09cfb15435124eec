#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "config/geometry.hpp"
#include "extrapolation/ffd.hpp"
#include "extrapolation/fft.hpp"

namespace {

using mva::cfloat;
using cdouble = std::complex<double>;
constexpr double pi = std::numbers::pi;

mva::ow_parms_areal grid(int nx, int ny, float dx, float dy, float dz, int dipop) {
    mva::ow_parms_areal p;
    p.kxm = mva::config::wavenumber_axis(nx, dx, p.pi);
    p.kym = mva::config::wavenumber_axis(ny, dy, p.pi);
    p.img.xm.n = nx;
    p.img.ym.n = ny;
    p.img.xm.d = dx;
    p.img.ym.d = dy;
    p.img.z.d = p.v.z.d = dz;
    p.dipop = dipop;
    return p;
}

// 2-D DFT in double, x fastest, sign -1 forward / +1 backward, unnormalised.
std::vector<cdouble> dft2(const std::vector<cdouble>& a, int nx, int ny, int sign) {
    std::vector<cdouble> tmp(a.size()), out(a.size());
    for (int iy = 0; iy < ny; ++iy)
        for (int kx = 0; kx < nx; ++kx) {
            cdouble s = 0;
            for (int ix = 0; ix < nx; ++ix)
                s += a[ix + nx * iy] * std::polar(1.0, sign * 2 * pi * kx * ix / nx);
            tmp[kx + nx * iy] = s;
        }
    for (int kx = 0; kx < nx; ++kx)
        for (int ky = 0; ky < ny; ++ky) {
            cdouble s = 0;
            for (int iy = 0; iy < ny; ++iy)
                s += tmp[kx + nx * iy] * std::polar(1.0, sign * 2 * pi * ky * iy / ny);
            out[kx + nx * ky] = s;
        }
    return out;
}

// In a laterally constant slowness the step is the exact phase shift of every
// propagating plane wave and removes the evanescent ones.  Two slots at once,
// one per sign.
TEST(FfdPhysics, ConstantSlownessIsExactPhaseShift) {
    const int nx = 24, ny = 16;
    const float dx = 10, dy = 12.5f, dz = 8;
    const auto par = grid(nx, ny, dx, dy, dz, 45);
    const float s = 1.0f / 2000.0f;
    const float ww = static_cast<float>(2 * pi * 60);
    const std::vector<float> slow(nx * ny, s);

    std::mt19937 gen(42);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<cfloat> w0(nx * ny);
    for (auto& z : w0) z = {u(gen), u(gen)};

    // Expected result, computed in double.
    std::vector<cdouble> want[2];
    int propagating = 0;
    for (int k = 0; k < 2; ++k) {
        const int sign = k == 0 ? 1 : -1;
        auto spectrum = dft2(std::vector<cdouble>(w0.begin(), w0.end()), nx, ny, -1);
        for (int iy = 0; iy < ny; ++iy)
            for (int ix = 0; ix < nx; ++ix) {
                const double kx = (*par.kxm.all)[ix], ky = (*par.kym.all)[iy];
                const double q = std::pow(double(ww) * s, 2) - kx * kx - ky * ky;
                cdouble& z = spectrum[ix + nx * iy];
                if (q >= 0) {
                    z *= std::polar(1.0, sign * double(dz) * std::sqrt(q));
                    propagating += k == 0;
                } else {
                    z = 0;
                }
            }
        want[k] = dft2(spectrum, nx, ny, +1);
        for (auto& z : want[k]) z /= double(nx * ny);
    }
    ASSERT_GT(propagating, 10);
    ASSERT_LT(propagating, nx * ny / 2);

    mva::fft_plans plans = mva::owfftws(nx, ny, 2);
    mva::ffd_workspace work(par, 2);
    std::vector<cfloat> got[2] = {w0, w0};
#pragma omp parallel for num_threads(2) schedule(static, 1)
    for (int k = 0; k < 2; ++k) {
        const int inode = omp_get_thread_num();
        mva::owffd(par, plans, work, ww, inode, k == 0 ? 1 : -1, got[k], slow);
    }
    for (int k = 0; k < 2; ++k) {
        double err = 0, scale = 0;
        for (std::size_t i = 0; i < w0.size(); ++i) {
            err = std::max(err, std::abs(cdouble(got[k][i]) - want[k][i]));
            scale = std::max(scale, std::abs(want[k][i]));
        }
        // 32-bit rounding of two FFTs and of the correction, which is the
        // identity here only up to rounding amplified by I + A D (whose
        // smallest eigenvalue, 1 - 4 bb, is small for bb near 1/4).
        EXPECT_LT(err, 4e-5 * scale) << "sign " << (k == 0 ? 1 : -1);
    }
}

// Phase after one step of a plane wave at angle theta in a medium of velocity
// v, computed by the three stages with a reference velocity rho*v below it,
// against the exact phase dz*sqrt((w/v)^2 - kx^2).  The correction is driven
// with a standing wave sin(kx x) on a line with zero ends, an exact
// eigenvector of the second difference, so the measured factor is the
// correction's response at kx without end effects.  The line length is
// chosen so that kx = pi*m/((n+1)*dx) lies within 0.05 % of the wanted value.
struct phase_case {
    double error;      // (phase - exact) / (dz w / v), wrapped to one turn
    double amplitude;  // |factor|
};

phase_case one_step_phase(int dipop, double rho, double angle_deg) {
    const float v = 2000.0f, dx = 10.0f, dz = 10.0f;
    const float ww = static_cast<float>(2 * pi * 20);  // 100 m wavelength: 10 samples
    const double kwant = ww / v * std::sin(angle_deg * pi / 180);
    int m = 200, n = 2047;
    if (angle_deg > 0) {
        n = static_cast<int>(std::lround(pi * m / (kwant * dx))) - 1;
    } else {
        m = 1;
    }
    const double k = pi * m / ((n + 1) * double(dx));
    const float vr = static_cast<float>(rho * v);

    // Stage 1: phase shift of the one component (kx, 0).
    std::vector<cfloat> spectrum{{1.0f, 0.0f}};
    const std::vector<float> kx{static_cast<float>(k)}, ky{0.0f};
    mva::ffd_phase_shift(spectrum, kx, ky, ww, vr, dz, 1);
    // Stage 2: split step at slowness 1/v.
    std::vector<cfloat> split(1);
    const std::vector<cfloat> one{{1.0f, 0.0f}};
    const std::vector<float> slow{1.0f / v};
    mva::ffd_split_step(split, one, 1.0f, slow, ww, vr, dz, 1);
    // Stage 3: the correction along x.
    std::vector<cfloat> line(n);
    for (int h = 0; h < n; ++h) {
        line[h] = {static_cast<float>(std::sin(pi * m * (h + 1) / (n + 1))), 0.0f};
    }
    const auto line0 = line;
    const auto co = mva::ifd_coeffts(dipop);
    const std::vector<float> vel(n, v);
    mva::ffd_correct(line, vel, co.alph, co.beta, vr, ww, dx, dx, dz, n, 1, co.nstep, 1, 0.14f);
    cdouble num = 0;
    double den = 0;
    for (int h = 0; h < n; ++h) {
        num += cdouble(line[h]) * double(line0[h].real());
        den += double(line0[h].real()) * line0[h].real();
    }
    const cdouble corr = num / den;

    const double phase = std::arg(cdouble(spectrum[0])) + std::arg(cdouble(split[0])) + std::arg(corr);
    const double exact = dz * std::sqrt(std::pow(double(ww) / v, 2) - k * k);
    const double vertical = dz * double(ww) / v;
    return {std::remainder(phase - exact, 2 * pi) / vertical,
            std::abs(cdouble(spectrum[0])) * std::abs(cdouble(split[0])) * std::abs(corr)};
}

// The phase-error table per coefficient set and angle, for rho = 0.8 and 0.6.
// Asserted: the 15- and 45-degree sets are accurate to 0.5 % of the vertical
// phase up to their design angles, every higher set up to 30 degrees; the 45-degree set beats the
// 15-degree set at every larger angle. The sets for 65 degrees and more are not accurate to their
// design angles in this form (their beta, scaled by rho^2 + rho + 1, puts the denominator 1 - beta
// (rho^2 + rho + 1) sin^2 near zero below the design angle); the table shows it and nothing is
// asserted about them beyond 30 degrees.
TEST(FfdPhysics, PhaseAccuracyOfTheCoefficientSets) {
    const int dipops[] = {15, 45, 65, 79, 80, 87, 89, 90};
    const double angles[] = {0, 10, 15, 20, 30, 40, 45, 50, 60, 65, 70, 75, 80};
    constexpr int na = sizeof angles / sizeof angles[0];
    constexpr double tol = 0.005;
    for (double rho : {0.8, 0.6}) {
        std::printf("rho = %.1f: phase error after one step, %% of the vertical phase dz*w/v\n",
                    rho);
        std::printf("dipop");
        for (double a : angles) std::printf(" %7.0f", a);
        std::printf("\n");
        double err[8][na];
        for (int d = 0; d < 8; ++d) {
            std::printf("%5d", dipops[d]);
            for (int a = 0; a < na; ++a) {
                const phase_case c = one_step_phase(dipops[d], rho, angles[a]);
                err[d][a] = std::abs(c.error);
                std::printf(" %7.2f", 100 * c.error);
                EXPECT_NEAR(c.amplitude, 1.0, 1e-4)
                    << "dipop " << dipops[d] << " angle " << angles[a];
                if (d > 0 && angles[a] <= 30) {
                    EXPECT_LT(err[d][a], tol) << "dipop " << dipops[d] << " angle " << angles[a];
                }
            }
            std::printf("\n");
        }
        for (int a = 0; a < na; ++a) {
            if (angles[a] <= 15) {
                EXPECT_LT(err[0][a], tol) << "dipop 15, angle " << angles[a];
            }
            if (angles[a] <= 45) {
                EXPECT_LT(err[1][a], tol) << "dipop 45, angle " << angles[a];
            }
            if (angles[a] >= 20) {
                EXPECT_LT(err[1][a], err[0][a]) << "dipop 45 vs 15, angle " << angles[a];
            }
        }
    }
}

}  // namespace
