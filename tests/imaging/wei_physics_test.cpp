// A point diffractor in a homogeneous medium: migrated with the true slowness
// it focuses where it is, at zero subsurface offset; with a slowness 10 % off
// the focus moves and energy spreads to nonzero offsets, so that the
// differential-semblance objective grows on both sides of the true slowness.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "extrapolation/taper.hpp"
#include "imaging/wei.hpp"
#include "sep/sep.hpp"
#include "support/wavefields.hpp"

namespace {

// 40 x 40 traces at 10 m with a taper of 4 (padded grid 48 x 48), 31 depths
// at 10 m, 10 frequencies from 8 to 44 Hz.  The diffractor sits below trace
// (20, 20) at depth index 20.  For focusing, one vertical plane wave and the
// zero offset; for the objective, 7 x-offsets and 9 plane waves up to about
// 53 degrees either side, which together light the diffractor like a point
// source and let the offset gathers focus.
constexpr float true_slowness = 1.0f / 2000;
constexpr int ix0 = 20 + 4, iy0 = 20 + 4, iz0 = 20;  // on the padded grid
const std::vector<float> ray_parameters = {-4e-4f, -3e-4f, -2e-4f, -1e-4f, 0.0f,
                                           1e-4f,  2e-4f,  3e-4f,  4e-4f};

support::problem_geometry diffractor_problem(const char* extrap, bool dso) {
    return {.nhx = 40, .nhy = 40, .nw = 10, .f0 = 8, .df = 4,
            .nshots = dso ? static_cast<int>(ray_parameters.size()) : 1, .nz = 31, .dz = 10,
            .noffx = dso ? 7 : 1, .taper_x = 4, .taper_y = 4, .nzblk = 31, .node = 2,
            .extrap = extrap, .dso = dso, .expdso = 1};
}

support::point_diffractor diffractor(bool dso) {
    return {.x0 = 200, .y0 = 200, .z0 = 200, .slowness = true_slowness,
            .px = dso ? ray_parameters : std::vector<float>{}};
}

struct migration {
    std::vector<float> image;  // (x, x-offset, y, depth)
    double dso = 0;
};

class diffractor_run {
public:
    diffractor_run(const char* extrap, bool dso, const std::string& name)
        : p_(support::hand_config(diffractor_problem(extrap, dso))),
          es_(name, p_, support::plane_wave_source(p_, diffractor(dso)),
              support::scattered_receiver(p_, diffractor(dso))),
          taper_(static_cast<std::size_t>(p_.kxm.n) * p_.kym.n) {
        mva::owtaper(p_, taper_);
    }

    migration migrate(float slowness) {
        mva::ow_wei_areal engine(p_, es_.session(), es_.log());
        es_.session().sseek("bkgimg", 0, SEEK_SET);
        engine.image_io("bkgimg", "    ", 0, 0, {});
        const auto vel = support::constant_slowness(p_, slowness);
        for (int shot = 0; shot < p_.rec.xd.n; ++shot) {
            testing::internal::CaptureStderr();  // thread banner
            engine.owwei_init(shot, 0);
            testing::internal::GetCapturedStderr();
            engine.owwei(taper_, vel);
        }
        migration m;
        engine.owdso(m.dso, false);
        m.image = es_.read_image("bkgimg");
        return m;
    }

    const mva::ow_parms_areal& par() const { return p_; }

    // Sample (ix, ihx, iy, iz) of an image with one y-offset.
    float at(const std::vector<float>& image, int ix, int ihx, int iy, int iz) const {
        const std::size_t nx = p_.kxm.n, nh = p_.img.shx.n, ny = p_.kym.n;
        return image[ix + nx * (ihx + nh * (iy + ny * iz))];
    }

    // Position of the largest zero-offset sample.
    std::array<int, 3> focus(const std::vector<float>& image) const {
        const int h0 = p_.img.shx.n / 2;
        std::array<int, 3> best{};
        float top = -1;
        for (int iz = 0; iz < p_.img.z.n; ++iz)
            for (int iy = 0; iy < p_.kym.n; ++iy)
                for (int ix = 0; ix < p_.kxm.n; ++ix)
                    if (const float v = at(image, ix, h0, iy, iz); v > top) {
                        top = v;
                        best = {ix, iy, iz};
                    }
        return best;
    }

    // Share of the image energy at nonzero x-offsets.
    double offset_energy_share(const std::vector<float>& image) const {
        const int h0 = p_.img.shx.n / 2;
        double all = 0, off = 0;
        for (int iz = 0; iz < p_.img.z.n; ++iz)
            for (int iy = 0; iy < p_.kym.n; ++iy)
                for (int ihx = 0; ihx < p_.img.shx.n; ++ihx)
                    for (int ix = 0; ix < p_.kxm.n; ++ix) {
                        const double v = at(image, ix, ihx, iy, iz);
                        all += v * v;
                        if (ihx != h0) off += v * v;
                    }
        return off / all;
    }

private:
    mva::ow_parms_areal p_;
    support::engine_session es_;
    std::vector<float> taper_;
};

TEST(diffractor, focuses_where_it_is_with_the_true_slowness) {
    for (const char* extrap : {"ffd", "pspi"}) {
        SCOPED_TRACE(extrap);
        diffractor_run run(extrap, false, std::string("focus-") + extrap);
        const auto image = run.migrate(true_slowness).image;
        const auto f = run.focus(image);
        EXPECT_LE(std::abs(f[0] - ix0), 1) << "x " << f[0];
        EXPECT_LE(std::abs(f[1] - iy0), 1) << "y " << f[1];
        EXPECT_LE(std::abs(f[2] - iz0), 1) << "z " << f[2];
        // In phase: the focus is a positive peak well above the rest.
        EXPECT_GT(run.at(image, ix0, 0, iy0, iz0), 0.5f * run.at(image, f[0], 0, f[1], f[2]));
    }
}

TEST(diffractor, wrong_slowness_defocuses_and_raises_the_objective) {
    diffractor_run run("ffd", true, "dso");
    const migration right = run.migrate(true_slowness);
    const auto f = run.focus(right.image);
    EXPECT_LE(std::abs(f[2] - iz0), 1);
    const double share = run.offset_energy_share(right.image);

    for (const float factor : {0.9f, 1.1f}) {
        SCOPED_TRACE(factor);
        const migration wrong = run.migrate(true_slowness * factor);
        // Too slow a medium (larger slowness) focuses shallower, too fast deeper.
        const int dz = run.focus(wrong.image)[2] - f[2];
        EXPECT_TRUE(factor > 1 ? dz <= -1 : dz >= 1) << "focus moved by " << dz;
        EXPECT_GT(run.offset_energy_share(wrong.image), share);
        EXPECT_GT(wrong.dso, right.dso);
    }
}

}  // namespace
