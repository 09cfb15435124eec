// The gradient that geval returns and stores in "grad" against centred
// finite differences of the objective that feval returns, on a point
// diffractor in a 2000 m/s medium recorded at 10 m and lit by plane waves
// dipping up to 30 degrees.  geval is half the derivative of the objective
// with respect to the slowness of the model's samples, with and without
// differential semblance, for both extrapolators.
//
// The directions are smooth bumps a few samples wide at several places
// between the surface and the diffractor: a whole random direction would
// cancel out, and a single sample is dominated by the grid's own noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "driver/steepest.hpp"
#include "extrapolation/taper.hpp"
#include "sep/sep.hpp"
#include "support/wavefields.hpp"

namespace {

constexpr float true_slowness = 1.0f / 2000;

// 36 x 20 traces at 10 m (a taper of 4: padded 44 x 28), 20 depths at 10 m,
// 7 frequencies from 8 to 32 Hz, 5 plane waves, 7 x-offsets; the diffractor
// 150 m deep in the middle.
constexpr int taper_traces() { return 4; }
struct diffractor_problem {
    diffractor_problem(const std::string& extrap, bool dso)
        : p(support::hand_config({.nhx = 36, .nhy = 20, .nw = 7, .f0 = 8, .df = 4, .nshots = 5,
                                  .nz = 20, .dz = 10, .noffx = 7, .taper_x = taper_traces(), .taper_y = taper_traces(),
                                  .node = 4, .extrap = extrap, .dso = dso, .expdso = 1})),
          es("steepest-" + extrap + (dso ? "-dso" : ""), p,
             support::plane_wave_source(p, diffractor()), support::scattered_receiver(p, diffractor())),
          taper(static_cast<size_t>(p.kxm.n) * p.kym.n) {
        mva::owtaper(p, taper);
        es.session().set_tag_file("grad", (es.dir() / "grad.H").string());
    }
    static support::point_diffractor diffractor() {
        return {.x0 = 180, .y0 = 100, .z0 = 150, .slowness = true_slowness, .amplitude = 100,
                .px = support::dipping_plane_waves(true_slowness, {-30, -15, 0, 15, 30})};
    }
    mva::ow_parms_areal p;
    support::engine_session es;
    std::vector<float> taper;
};

// The evaluations of one problem at one model.
class gradient_check {
public:
    gradient_check(const std::string& extrap, bool dso, float slowness)
        : d_(extrap, dso), ev_(d_.p, d_.es.session(), d_.es.log()),
          s0_(support::constant_slowness(d_.p, slowness)), g_(s0_.size()) {
        // One slower sample in the corner of every depth (inside the taper,
        // where the fields are damped) holds the reference slowness of the
        // finite-difference step, the largest of the depth, fixed while the
        // directions change the model: otherwise a positive bump would move
        // it and the objective would have a kink at s0.
        const size_t slice = static_cast<size_t>(d_.p.img.xm.n) * d_.p.img.ym.n;
        for (size_t i = 0; i < s0_.size(); i += slice) s0_[i] = 1.1f * slowness;
        testing::internal::CaptureStderr();  // banners and timing lines
        ev_.fgeval_init(s0_, d_.taper, 1, std::nullopt);
        ev_.feval(true);
        ev_.geval(g_);
        ev_.fgeval_close();
    }
    ~gradient_check() { testing::internal::GetCapturedStderr(); }

    const mva::ow_parms_areal& par() const { return d_.p; }
    const std::vector<double>& g() const { return g_; }

    // d objective / d t of s0 + t ds at t = 0, by central differences with
    // a largest change of 0.5 % of the slowness.
    double difference(const std::vector<float>& ds) {
        double dmax = 0;
        for (const float v : ds) dmax = std::max(dmax, std::abs(double(v)));
        const double h = 0.005 * true_slowness / dmax;
        std::vector<float> sp = s0_, sm = s0_;
        for (size_t i = 0; i < ds.size(); ++i) {
            sp[i] += static_cast<float>(h * ds[i]);
            sm[i] -= static_cast<float>(h * ds[i]);
        }
        return (objective(sp) - objective(sm)) / (2.0 * h);
    }
    double along(const std::vector<float>& ds) const {
        double sum = 0;
        for (size_t i = 0; i < ds.size(); ++i) sum += g_[i] * ds[i];
        return sum;
    }

private:
    double objective(const std::vector<float>& s) {
        ev_.fgeval_init(s, d_.taper, 1, std::nullopt);
        const double f = ev_.feval(false);
        ev_.fgeval_close();
        return f;
    }

    diffractor_problem d_;
    mva::steepest_mod ev_;
    std::vector<float> s0_;
    std::vector<double> g_;
};

// A Gaussian bump of the slowness at sample (x, y, z) of the padded grid,
// sigma samples wide laterally and sz in depth.
std::vector<float> bump(const mva::ow_parms_areal& p, float x, float y, float z, float sigma,
                        float sz) {
    const int nx = p.img.xm.n, ny = p.img.ym.n, nz = p.img.z.n;
    std::vector<float> b(static_cast<size_t>(nx) * ny * nz);
    for (int iz = 0; iz < nz; ++iz)
        for (int iy = 0; iy < ny; ++iy)
            for (int ix = 0; ix < nx; ++ix) {
                const float r2 = ((ix - x) * (ix - x) + (iy - y) * (iy - y)) / (sigma * sigma) +
                                 (iz - z) * (iz - z) / (sz * sz);
                b[ix + static_cast<size_t>(nx) * (iy + static_cast<size_t>(ny) * iz)] =
                    std::exp(-0.5f * r2);
            }
    return b;
}

TEST(steepest_gradient, is_half_the_derivative_of_the_objective_along_smooth_bumps) {
    // The scattering operator is the first-order (small-angle) derivative
    // of the one-way vertical wavenumber, w (1 + sin^2 / 2) against the
    // exact w / cos: at the 50 degrees that the diffraction reaches here its
    // angle-dependent part falls about a third short.  The image energy
    // lives mostly in the angle-independent part, and the finite-difference
    // step follows the exact wavenumber: there the gradient is half the
    // derivative within a few percent.  The differential-semblance
    // objective measures residual moveout, which lives in the angle-
    // dependent part, and the phase shift with one reference per depth (the
    // slice mean) has no local lateral term of its own: there the agreement
    // is looser.  Where the operator matches the extrapolator exactly (no
    // lateral terms), the pass is exact to rounding (wemva_gradient tests).
    struct tolerance {
        const char* extrap;
        bool dso;
        double cosine, ratio;  // least cosine; largest |ratio - 0.5| / 0.5
    };
    for (const tolerance& t : {tolerance{"ffd", false, 0.98, 0.1}, tolerance{"ffd", true, 0.93, 0.25},
                               tolerance{"pspi", false, 0.9, 0.25},
                               tolerance{"pspi", true, 0.9, 0.25}}) {
        SCOPED_TRACE(std::string(t.extrap) + (t.dso ? " dso" : ""));
        gradient_check c(t.extrap, t.dso, 1.04f * true_slowness);
        const auto& p = c.par();
        // The diffractor sits at sample (cx, cy, 15) of the padded grid.
        const float cx = 18 + taper_traces(), cy = 10 + taper_traces();
        const std::vector<std::vector<float>> directions = {
            bump(p, cx, cy, 8, 3, 3),         bump(p, cx - 6, cy, 11, 2.5f, 2.5f),
            bump(p, cx + 6, cy - 2, 5, 3, 2), bump(p, cx, cy - 4, 12, 2, 2),
            bump(p, cx - 8, cy + 2, 4, 3, 3), bump(p, cx + 8, cy + 2, 10, 2.5f, 3)};
        double gg = 0, ff = 0, gf = 0;
        std::ostringstream table;
        for (const auto& ds : directions) {
            const double fd = c.difference(ds), gd = c.along(ds);
            gg += gd * gd;
            ff += fd * fd;
            gf += gd * fd;
            table << ' ' << gd << '/' << fd;
        }
        ASSERT_GT(ff, 0.0);
        EXPECT_GE(gf / std::sqrt(gg * ff), t.cosine) << "gradient/difference:" << table.str();
        EXPECT_NEAR(gf / ff, 0.5, 0.5 * t.ratio) << "gradient/difference:" << table.str();
    }
}

TEST(steepest_gradient, points_towards_the_true_slowness_from_both_sides) {
    // A uniform change of the slowness, from 5 % above and 5 % below the
    // truth: the differential-semblance objective grows away from the true
    // slowness, and the gradient says so with its sign.
    for (const char* extrap : {"ffd", "pspi"}) {
        for (const float factor : {1.05f, 0.95f}) {
            SCOPED_TRACE(std::string(extrap) + " slowness x " + std::to_string(factor));
            gradient_check c(extrap, true, factor * true_slowness);
            const std::vector<float> uniform(c.g().size(), 1.0f);
            const double fd = c.difference(uniform), gd = c.along(uniform);
            const double sign = factor > 1 ? 1.0 : -1.0;
            EXPECT_GT(sign * fd, 0.0) << "finite difference " << fd;
            EXPECT_GT(sign * gd, 0.0) << "gradient " << gd;
        }
    }
}

TEST(steepest_gradient, lies_on_the_model_samples_and_not_below) {
    // The derivative with respect to the slowness of depth k lands on depth
    // k: a bump one sample thick at depth k matches the gradient there, not
    // the gradient one sample deeper.  The deepest slowness, used by no depth
    // step, has none.
    gradient_check c("ffd", false, 1.04f * true_slowness);
    const auto& p = c.par();
    const size_t slice = static_cast<size_t>(p.img.xm.n) * p.img.ym.n;
    const size_t n = c.g().size();
    const float cx = 18 + taper_traces(), cy = 10 + taper_traces();
    for (const int k : {6, 10}) {
        std::vector<float> layer = bump(p, cx, cy, static_cast<float>(k), 3, 0.01f);
        const double fd = c.difference(layer);
        std::vector<float> below(n, 0.0f);
        std::copy(layer.begin(), layer.end() - slice, below.begin() + slice);
        const double at = c.along(layer), under = c.along(below);
        EXPECT_NEAR(at / fd, 0.5, 0.15) << "depth " << k;
        EXPECT_GT(std::abs(under / fd - 0.5), std::abs(at / fd - 0.5)) << "depth " << k;
    }
    for (size_t i = n - slice; i < n; ++i) ASSERT_EQ(c.g()[i], 0.0);
}

TEST(steepest_gradient, sums_every_realization) {
    // Two realizations, the second all zeros: the objective is that of the
    // first, and so is the gradient (not the zero gradient of the last
    // realization alone).
    const auto gradient_of = [](int nreal) {
        const auto p = support::hand_config({.nhx = 12, .nhy = 8, .nw = 3, .f0 = 10, .df = 5,
                                             .nshots = 2, .nreal = nreal, .nz = 8, .dz = 10,
                                             .taper_x = 2, .taper_y = 2, .node = 2});
        auto sou = support::random_gathers(p, 3), rec = support::random_gathers(p, 4);
        std::fill(sou.begin() + sou.size() / nreal, sou.end(), mva::cfloat{});
        std::fill(rec.begin() + rec.size() / nreal, rec.end(), mva::cfloat{});
        support::engine_session es("realizations", p, sou, rec);
        es.session().set_tag_file("grad", (es.dir() / "grad.H").string());
        std::vector<float> taper(static_cast<size_t>(p.kxm.n) * p.kym.n);
        mva::owtaper(p, taper);
        mva::steepest_mod ev(p, es.session(), es.log());
        const auto s0 = support::constant_slowness(p, true_slowness);
        std::vector<double> g(s0.size());
        testing::internal::CaptureStderr();
        ev.fgeval_init(s0, taper, 1, std::nullopt);
        const double f = ev.feval(true);
        ev.geval(g);
        ev.fgeval_close();
        testing::internal::GetCapturedStderr();
        return std::pair{f, g};
    };
    const auto [f1, g1] = gradient_of(1);
    const auto [f2, g2] = gradient_of(2);
    EXPECT_NEAR(f2, f1, 1e-5 * f1);
    double norm = 0, diff = 0;
    for (size_t i = 0; i < g1.size(); ++i) {
        norm += g1[i] * g1[i];
        diff += (g2[i] - g1[i]) * (g2[i] - g1[i]);
    }
    ASSERT_GT(norm, 0.0);
    EXPECT_LT(std::sqrt(diff / norm), 1e-5);
}

}  // namespace
