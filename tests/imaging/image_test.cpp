// The subsurface-offset imaging condition and its adjoints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "imaging/image.hpp"
#include "support/bits.hpp"
#include "support/wavefields.hpp"

namespace {

using mva::cfloat;

struct offsets_case {
    const char* name;
    int nx, ny, noffx, noffy;
    float dhx_over_dx, dhy_over_dy;
};

// Offsets on and off the sample grid, with shifts up to and past half the
// grid (those image nothing).
const offsets_case offset_cases[] = {
    {"zero offset", 9, 7, 1, 1, 1.0f, 1.0f},
    {"x offsets", 12, 5, 5, 1, 1.0f, 1.0f},
    {"x and y offsets", 10, 8, 3, 3, 1.0f, 1.0f},
    {"shifts leaving the grid", 8, 6, 7, 5, 2.0f, 1.5f},
    {"half-sample offsets", 11, 6, 4, 2, 0.5f, 0.5f},
};

mva::ow_parms_areal config(const offsets_case& c) {
    support::problem_geometry g;
    g.nhx = c.nx;
    g.nhy = c.ny;
    g.dx = 12.5f;
    g.dy = 20.0f;
    g.noffx = c.noffx;
    g.noffy = c.noffy;
    g.dhx = c.dhx_over_dx * g.dx;
    g.dhy = c.dhy_over_dy * g.dy;
    g.nz = 3;
    return support::hand_config(g);
}

std::size_t slice_size(const mva::ow_parms_areal& p) {
    return static_cast<std::size_t>(p.kxm.n) * p.kym.n;
}
std::size_t image_size(const mva::ow_parms_areal& p) {
    return slice_size(p) * p.img.shx.n * p.img.shy.n;
}

std::vector<cfloat> random_slice(std::size_t n, std::mt19937& gen) {
    std::normal_distribution<float> d;
    std::vector<cfloat> v(n);
    for (auto& x : v) x = {d(gen), d(gen)};
    return v;
}
std::vector<float> random_image(std::size_t n, std::mt19937& gen) {
    std::normal_distribution<float> d;
    std::vector<float> v(n);
    for (auto& x : v) x = d(gen);
    return v;
}

double dot(const std::vector<float>& a, const std::vector<float>& b) {
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) s += static_cast<double>(a[i]) * b[i];
    return s;
}
double dot(const std::vector<cfloat>& a, const std::vector<cfloat>& b) {
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        s += static_cast<double>(a[i].real()) * b[i].real() +
             static_cast<double>(a[i].imag()) * b[i].imag();
    }
    return s;
}

TEST(owimage, adjoint_modes_pass_the_dot_product_test) {
    std::mt19937 gen(7);
    const float ww = 2.0f * 3.1415927f * 17.0f;
    for (const auto& c : offset_cases) {
        SCOPED_TRACE(c.name);
        const auto p = config(c);
        const auto ws = random_slice(slice_size(p), gen);
        const auto wr = random_slice(slice_size(p), gen);
        const auto img = random_image(image_size(p), gen);

        // Forward: image from (ws, wr).
        std::vector<float> fwd(image_size(p), 0.0f);
        auto ws1 = ws, wr1 = wr;
        mva::owimage(p, false, ww, ws1, wr1, fwd);
        const double lhs = dot(fwd, img);

        // Adjoint as a map of ws (wr fixed), then as a map of wr (ws fixed).
        std::vector<cfloat> ws_adj(slice_size(p)), wr_adj(slice_size(p));
        auto img1 = img;
        auto wr2 = wr;
        mva::owimage(p, true, ww, ws_adj, wr2, img1, true);
        auto ws2 = ws;
        mva::owimage(p, true, ww, ws2, wr_adj, img1, false);

        const double scale = std::abs(lhs) + 1e-30;
        EXPECT_NEAR(dot(ws, ws_adj), lhs, 2e-5 * scale);
        EXPECT_NEAR(dot(wr, wr_adj), lhs, 2e-5 * scale);
        // Inputs of each mode are left alone.
        EXPECT_EQ(ws1, ws);
        EXPECT_EQ(wr1, wr);
        EXPECT_EQ(wr2, wr);
        EXPECT_EQ(ws2, ws);
        EXPECT_EQ(img1, img);
    }
}

TEST(owimage, zero_offset_images_every_point) {
    std::mt19937 gen(3);
    const auto p = config(offset_cases[0]);
    const auto ws = random_slice(slice_size(p), gen);
    const auto wr = random_slice(slice_size(p), gen);
    auto ws1 = ws, wr1 = wr;
    std::vector<float> img(image_size(p), 0.0f);
    const float ww = 30.0f;
    mva::owimage(p, false, ww, ws1, wr1, img);
    const float w2 = ww * ww;
    for (std::size_t i = 0; i < img.size(); ++i) {
        EXPECT_FLOAT_EQ(img[i], (ws[i].real() * wr[i].real() + ws[i].imag() * wr[i].imag()) * w2);
    }
}

TEST(owimage, shifts_round_halves_away_from_zero) {
    mva::axis h{4, 0.5f, -1.0f, {}};  // offsets -1, -0.5, 0, 0.5 in units of d = 1
    EXPECT_EQ(mva::offset_shift(h, 0, 1.0f), -1);
    EXPECT_EQ(mva::offset_shift(h, 1, 1.0f), -1);
    EXPECT_EQ(mva::offset_shift(h, 2, 1.0f), 0);
    EXPECT_EQ(mva::offset_shift(h, 3, 1.0f), 1);
    mva::axis g{2, 5.0f, -2.5f, {}};  // -2.5 and 2.5
    EXPECT_EQ(mva::offset_shift(g, 0, 1.0f), -3);
    EXPECT_EQ(mva::offset_shift(g, 1, 1.0f), 3);
}

// A source spike at xs and a receiver spike at xr image only the midpoint,
// at the offset whose shift is (xr - xs)/2: the source sample lies at
// x - shift and the receiver sample at x + shift, also for negative shifts
// and for offsets of half a sample.
TEST(owimage, source_and_receiver_samples_straddle_the_image_point) {
    for (const auto& c : {offset_cases[1], offset_cases[4]}) {
        SCOPED_TRACE(c.name);
        const auto p = config(c);
        const int nx = p.kxm.n, ny = p.kym.n, nhx = p.img.shx.n;
        const int y = 2;
        int ihy0 = 0;  // the y offset of zero shift
        while (mva::offset_shift(p.img.shy, ihy0, p.img.ym.d) != 0) ++ihy0;
        for (int ihx = 0; ihx < nhx; ++ihx) {
            const int h = mva::offset_shift(p.img.shx, ihx, p.img.xm.d);
            const int x = nx / 2;
            std::vector<cfloat> ws(slice_size(p)), wr(slice_size(p));
            ws[(x - h) + nx * y] = {1.0f, 0.0f};
            wr[(x + h) + nx * y] = {2.0f, 0.0f};
            std::vector<float> img(image_size(p), 0.0f);
            mva::owimage(p, false, 1.0f, ws, wr, img);
            for (int jhx = 0; jhx < nhx; ++jhx) {
                const int hj = mva::offset_shift(p.img.shx, jhx, p.img.xm.d);
                for (int ix = 0; ix < nx; ++ix) {
                    const float want = (hj == h && ix == x) ? 2.0f : 0.0f;
                    EXPECT_EQ(img[ix + nx * (jhx + nhx * (y + ny * ihy0))], want) << "ihx " << ihx;
                }
            }
        }
    }
}

// With uniform fields every imaged point receives w^2: offset (hx, hy)
// images exactly (nx - 2|hx|)(ny - 2|hy|) points, none when the shift
// reaches half the grid.
TEST(owimage, larger_offsets_image_fewer_points) {
    const auto p = config(offset_cases[3]);
    const int nx = p.kxm.n, ny = p.kym.n, nhx = p.img.shx.n, nhy = p.img.shy.n;
    std::vector<cfloat> ws(slice_size(p), {1.0f, 1.0f}), wr(slice_size(p), {1.0f, 0.0f});
    std::vector<float> img(image_size(p), 0.0f);
    mva::owimage(p, false, 2.0f, ws, wr, img);
    int empty_offsets = 0;
    for (int ihy = 0; ihy < nhy; ++ihy) {
        const int hy = std::abs(mva::offset_shift(p.img.shy, ihy, p.img.ym.d));
        for (int ihx = 0; ihx < nhx; ++ihx) {
            const int hx = std::abs(mva::offset_shift(p.img.shx, ihx, p.img.xm.d));
            int imaged = 0;
            for (int iy = 0; iy < ny; ++iy) {
                for (int ix = 0; ix < nx; ++ix) {
                    const float v = img[ix + nx * (ihx + nhx * (iy + ny * ihy))];
                    const bool inside = ix >= hx && ix < nx - hx && iy >= hy && iy < ny - hy;
                    EXPECT_EQ(v, inside ? 4.0f : 0.0f);
                    imaged += v != 0.0f;
                }
            }
            EXPECT_EQ(imaged, std::max(0, nx - 2 * hx) * std::max(0, ny - 2 * hy));
            empty_offsets += imaged == 0;
        }
    }
    EXPECT_GT(empty_offsets, 0);  // the case holds shifts that leave the grid
}

TEST(owimage, every_mode_adds_and_zero_frequency_adds_nothing) {
    std::mt19937 gen(11);
    const auto p = config(offset_cases[2]);
    auto ws = random_slice(slice_size(p), gen);
    auto wr = random_slice(slice_size(p), gen);
    const auto img0 = random_image(image_size(p), gen);

    auto img = img0;
    mva::owimage(p, false, 0.0f, ws, wr, img);
    EXPECT_EQ(img, img0);
    const auto ws0 = ws, wr0 = wr;
    mva::owimage(p, true, 0.0f, ws, wr, img, true);
    mva::owimage(p, true, 0.0f, ws, wr, img, false);
    EXPECT_EQ(ws, ws0);
    EXPECT_EQ(wr, wr0);

    std::vector<float> once(image_size(p), 0.0f), twice(image_size(p), 0.0f);
    mva::owimage(p, false, 9.0f, ws, wr, once);
    mva::owimage(p, false, 9.0f, ws, wr, twice);
    mva::owimage(p, false, 9.0f, ws, wr, twice);
    for (std::size_t i = 0; i < once.size(); ++i) EXPECT_FLOAT_EQ(twice[i], 2.0f * once[i]);
}

// Overwriting stores what clearing and adding store, bit for bit: zeros at
// the edges the condition does not reach (offsets of either sign, shifts
// past half the grid), +0 where the product is -0, and no trace of what the
// image held before.
TEST(owimage, overwrite_stores_what_clear_then_add_stores) {
    std::mt19937 gen(23);
    std::bernoulli_distribution some(0.3);
    for (const auto& c : offset_cases) {
        SCOPED_TRACE(c.name);
        const auto p = config(c);
        auto ws = random_slice(slice_size(p), gen);
        auto wr = random_slice(slice_size(p), gen);
        // Negative source samples against zero receiver samples give -0.
        for (std::size_t i = 0; i < ws.size(); ++i) {
            if (some(gen)) ws[i] = {-std::abs(ws[i].real()), -std::abs(ws[i].imag())};
            if (some(gen)) wr[i] = {0.0f, 0.0f};
        }
        const float ww = 41.0f;
        std::vector<float> added(image_size(p), 0.0f);
        mva::owimage(p, false, ww, ws, wr, added);
        std::vector<float> negative(image_size(p), -0.0f);  // keeps the -0 products
        mva::owimage(p, false, ww, ws, wr, negative);
        EXPECT_TRUE(std::any_of(negative.begin(), negative.end(),
                                [](float v) { return v == 0.0f && std::signbit(v); }));

        std::vector<float> stored(image_size(p), std::nanf(""));
        mva::owimage_overwrite(p, ww, ws, wr, stored);
        ASSERT_EQ(support::bits(stored), support::bits(added));
        // A later frequency adds into the stored image as into the cleared one.
        mva::owimage(p, false, 0.5f * ww, ws, wr, added);
        mva::owimage(p, false, 0.5f * ww, ws, wr, stored);
        EXPECT_EQ(support::bits(stored), support::bits(added));
    }
    const auto p = config(offset_cases[2]);
    std::vector<cfloat> slice(slice_size(p)), short_slice(slice_size(p) - 1);
    std::vector<float> short_img(image_size(p) - 1), img(image_size(p));
    EXPECT_THROW(mva::owimage_overwrite(p, 1.0f, slice, short_slice, img), std::invalid_argument);
    EXPECT_THROW(mva::owimage_overwrite(p, 1.0f, slice, slice, short_img), std::invalid_argument);
}

TEST(owimage, refuses_short_arrays_and_an_adjoint_without_side) {
    const auto p = config(offset_cases[2]);
    std::vector<cfloat> ws(slice_size(p)), wr(slice_size(p)), short_slice(slice_size(p) - 1);
    std::vector<float> img(image_size(p)), short_img(image_size(p) - 1);
    EXPECT_THROW(mva::owimage(p, true, 1.0f, ws, wr, img), std::invalid_argument);
    EXPECT_THROW(mva::owimage(p, false, 1.0f, short_slice, wr, img), std::invalid_argument);
    EXPECT_THROW(mva::owimage(p, false, 1.0f, ws, wr, short_img), std::invalid_argument);
}

TEST(rms, root_mean_squares_and_the_zero_fallback) {
    EXPECT_FLOAT_EQ(mva::rms1(std::vector<float>{3, 4}), std::sqrt(12.5f));
    EXPECT_EQ(mva::rms1(std::vector<float>(5, 0.0f)), 1.0f);
    EXPECT_EQ(mva::rms1({}), 1.0f);
    // Columns (3, 4) and (0, 0): sqrt(25/4) + sqrt(0/4), N the total count.
    EXPECT_FLOAT_EQ(mva::rms2(std::vector<float>{3, 4, 0, 0}, 2), 2.5f);
    EXPECT_FLOAT_EQ(mva::rms2(std::vector<float>{1, 0, 0, 1, 1, 1}, 2),
                    2 * std::sqrt(1.0f / 6) + std::sqrt(2.0f / 6));
    EXPECT_EQ(mva::rms2(std::vector<float>(6, 0.0f), 3), 1.0f);
}

}  // namespace
