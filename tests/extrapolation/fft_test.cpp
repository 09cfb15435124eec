#include "extrapolation/fft.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>
#include "support/random.hpp"

namespace {

using mva::cfloat;

using support::random_slice;

float max_abs_diff(std::span<const cfloat> a, std::span<const cfloat> b) {
    float m = 0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

TEST(FftPlans, ConstantSlabGoesToZeroWavenumber) {
    const int nx = 6, ny = 4;
    mva::fft_plans p = mva::owfftws(nx, ny, 1);
    ASSERT_EQ(p.nodes(), 1);
    const cfloat c{0.5f, -2.0f};
    std::vector<cfloat> w(p.size(), c);
    std::vector<cfloat> spectrum(p.size());
    p.fft_forward(0, w, spectrum);
    const float r = std::sqrt(static_cast<float>(nx * ny));
    EXPECT_NEAR(spectrum[0].real(), r * c.real(), 1e-5f);
    EXPECT_NEAR(spectrum[0].imag(), r * c.imag(), 1e-5f);
    for (std::size_t i = 1; i < spectrum.size(); ++i) EXPECT_LT(std::abs(spectrum[i]), 1e-5f) << i;

    // The bare transform is unnormalised: N*c at (1, 1).
    std::fill(p.slab(0).begin(), p.slab(0).end(), c);
    p.owfftexes(0);
    EXPECT_NEAR(p.slab(0)[0].real(), nx * ny * c.real(), 1e-4f);
    EXPECT_NEAR(p.slab(0)[0].imag(), nx * ny * c.imag(), 1e-4f);
}

// A plane wave exp(+i 2pi (mx x/nx + my y/ny)) on a non-square grid lands at
// (mx, my) in x-fastest storage under the forward sign -1: checks the sign,
// the axis order and the standard DFT order at once.
TEST(FftPlans, PlaneWaveLandsOnItsWavenumber) {
    const int nx = 8, ny = 5, mx = 3, my = 4;  // my = 4 is wavenumber -1 on 5 samples
    mva::fft_plans p(nx, ny, 1);
    auto s = p.slab(0);
    for (int iy = 0; iy < ny; ++iy)
        for (int ix = 0; ix < nx; ++ix) {
            const double ph = 2 * std::numbers::pi * (double(mx * ix) / nx + double(my * iy) / ny);
            s[ix + nx * iy] = {float(std::cos(ph)), float(std::sin(ph))};
        }
    p.owfftexes(0);
    for (int iy = 0; iy < ny; ++iy)
        for (int ix = 0; ix < nx; ++ix) {
            const float want = (ix == mx && iy == my) ? float(nx * ny) : 0.0f;
            EXPECT_NEAR(s[ix + nx * iy].real(), want, 1e-4f) << ix << "," << iy;
            EXPECT_NEAR(s[ix + nx * iy].imag(), 0.0f, 1e-4f) << ix << "," << iy;
        }
}

// Direct double-precision sum of sign*i 2pi (kx x/nx + ky y/ny), x fastest.
std::vector<cfloat> direct_dft(std::span<const cfloat> w, int nx, int ny, int sign) {
    std::vector<cfloat> out(w.size());
    for (int ky = 0; ky < ny; ++ky)
        for (int kx = 0; kx < nx; ++kx) {
            std::complex<double> sum = 0;
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    const double turns = double(kx * x % nx) / nx + double(ky * y % ny) / ny;
                    sum += std::complex<double>(w[x + nx * y]) *
                           std::polar(1.0, sign * 2 * std::numbers::pi * turns);
                }
            out[kx + nx * ky] = cfloat(sum);
        }
    return out;
}

// Both transforms against the direct sums on grids whose rows and columns
// do not fill whole blocks of 16, one block exactly, and lines of one
// sample; on the last slot, whose slab is not the one the plans were made on.
TEST(FftPlans, BothSignsMatchTheDirectSumOnEverySlabShape) {
    const struct {
        int nx, ny;
    } grids[] = {{40, 37}, {16, 16}, {17, 3}, {1, 20}, {20, 1}};
    for (const auto g : grids) {
        SCOPED_TRACE(std::to_string(g.nx) + " x " + std::to_string(g.ny));
        const int nodes = 3, last = nodes - 1;
        mva::fft_plans p(g.nx, g.ny, nodes);
        const auto w = random_slice(p.size(), 11);
        const float scale = std::sqrt(float(p.size()));  // size of an unnormalised sample
        for (const int sign : {-1, +1}) {
            std::copy(w.begin(), w.end(), p.slab(last).begin());
            if (sign < 0) {
                p.owfftexes(last);
            } else {
                p.owifftexes(last);
            }
            EXPECT_LT(max_abs_diff(p.slab(last), direct_dft(w, g.nx, g.ny, sign)), 1e-5f * scale)
                << "sign " << sign;
        }
        for (int i = 0; i < last; ++i) {
            EXPECT_EQ(max_abs_diff(p.slab(i), std::vector<cfloat>(p.size())), 0.0f) << i;
        }
    }
}

TEST(FftPlans, ForwardDivideBackwardDivideReturnsTheSlice) {
    mva::fft_plans p(12, 10, 2);
    const auto w0 = random_slice(p.size(), 7);
    std::vector<cfloat> w = w0;
    p.fft_forward(1, w, w);
    EXPECT_GT(max_abs_diff(w, w0), 0.1f);
    p.fft_backward(1, w, w);
    EXPECT_LT(max_abs_diff(w, w0), 2e-6f);
}

// Each slot transforms its own slab only, also with all slots running at once.
TEST(FftPlans, SlotsTransformOnlyTheirOwnSlabsConcurrently) {
    const int nx = 32, ny = 24, nodes = 4, reps = 20;
    mva::fft_plans p(nx, ny, nodes);
    // Expected spectra from an independent single-slot plan.
    mva::fft_plans ref(nx, ny, 1);
    std::vector<std::vector<cfloat>> in(nodes), want(nodes);
    for (int i = 0; i < nodes; ++i) {
        in[i] = random_slice(p.size(), 100 + i);
        want[i].resize(p.size());
        ref.fft_forward(0, in[i], want[i]);
    }

    // Slot 2 alone: every other slab stays as loaded.
    for (int i = 0; i < nodes; ++i) std::copy(in[i].begin(), in[i].end(), p.slab(i).begin());
    p.owfftexes(2);
    for (int i = 0; i < nodes; ++i) {
        if (i == 2) continue;
        EXPECT_EQ(max_abs_diff(p.slab(i), in[i]), 0.0f) << "slot " << i;
    }

    std::vector<float> err_fwd(nodes, 0), err_rt(nodes, 0);
#pragma omp parallel for num_threads(nodes) schedule(static, 1)
    for (int i = 0; i < nodes; ++i) {
        std::vector<cfloat> w(p.size());
        for (int r = 0; r < reps; ++r) {
            p.fft_forward(i, in[i], w);
            err_fwd[i] = std::max(err_fwd[i], max_abs_diff(w, want[i]));
            p.fft_backward(i, w, w);
            err_rt[i] = std::max(err_rt[i], max_abs_diff(w, in[i]));
        }
    }
    for (int i = 0; i < nodes; ++i) {
        EXPECT_LT(err_fwd[i], 1e-5f) << "slot " << i;
        EXPECT_LT(err_rt[i], 2e-6f) << "slot " << i;
    }
}

TEST(FftPlans, DestroyLeavesNoPlansAndPlanningIsSerialOnly) {
    mva::fft_plans p(4, 4, 3);
    EXPECT_TRUE(p.alive());
    p.owfftdestroy();
    EXPECT_FALSE(p.alive());
    p.owfftdestroy();  // idempotent
    EXPECT_THROW(p.slab(0), std::out_of_range);

    // The next pass starts afresh.
    p = mva::owfftws(4, 2, 1);
    EXPECT_EQ(p.nodes(), 1);
    EXPECT_EQ(p.slab(0).size(), 8u);

    bool threw = false;
#pragma omp parallel num_threads(2)
    {
#pragma omp single
        {
            try {
                mva::fft_plans q(4, 4, 1);
            } catch (const std::logic_error&) {
                threw = true;
            }
        }
    }
    EXPECT_TRUE(threw);
    EXPECT_THROW(mva::fft_plans(0, 4, 1), std::invalid_argument);
}

}  // namespace
