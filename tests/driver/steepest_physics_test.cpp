// The evaluations of the loop on a point diffractor: the gradient that geval
// returns and stores in "grad" is a positive multiple of the derivative of
// the objective that feval returns, so that the loop's direction, which
// points against it, lowers the objective.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driver/steepest.hpp"
#include "extrapolation/taper.hpp"
#include "sep/sep.hpp"
#include "support/wavefields.hpp"

namespace {

constexpr float true_slowness = 1.0f / 2000;

struct diffractor_problem {
    explicit diffractor_problem(bool dso)
        : p(support::hand_config({.nhx = 20, .nhy = 20, .nw = 6, .f0 = 8, .df = 5, .nshots = 3,
                                  .nz = 16, .dz = 10, .noffx = 5, .taper_x = 3, .taper_y = 3,
                                  .node = 4, .dso = dso, .expdso = 1})),
          es(dso ? "steepest-fd-dso" : "steepest-fd", p, support::plane_wave_source(p, diffractor()),
             support::scattered_receiver(p, diffractor())),
          taper(static_cast<size_t>(p.kxm.n) * p.kym.n) {
        mva::owtaper(p, taper);
        es.session().set_tag_file("grad", (es.dir() / "grad.H").string());
    }
    static support::point_diffractor diffractor() {
        return {.x0 = 100, .y0 = 100, .z0 = 100, .slowness = true_slowness,
                .px = {-1.5e-4f, 0.0f, 1.5e-4f}};
    }
    mva::ow_parms_areal p;
    support::engine_session es;
    std::vector<float> taper;
};

double objective(mva::steepest_mod& ev, const diffractor_problem& d, const std::vector<float>& s,
                 bool rited) {
    ev.fgeval_init(s, d.taper, 1, std::nullopt);
    const double f = ev.feval(rited);
    ev.fgeval_close();
    return f;
}

// Projection of the gradient on a uniform change of slowness, and the
// central difference of the objective along it.
struct projection {
    double gd, fd;
};

projection gradient_along_uniform_change(bool dso) {
    diffractor_problem d(dso);
    mva::steepest_mod ev(d.p, d.es.session(), d.es.log());
    const std::vector<float> s0 = support::constant_slowness(d.p, 1.04f * true_slowness);

    testing::internal::CaptureStderr();
    ev.fgeval_init(s0, d.taper, 1, std::nullopt);
    ev.feval(true);
    std::vector<double> g(s0.size());
    ev.geval(g);
    ev.fgeval_close();

    const float h = 0.01f * true_slowness;
    std::vector<float> sp = s0, sm = s0;
    for (size_t i = 0; i < s0.size(); ++i) {
        sp[i] += h;
        sm[i] -= h;
    }
    const double fd = (objective(ev, d, sp, false) - objective(ev, d, sm, false)) / (2.0 * h);
    testing::internal::GetCapturedStderr();
    double gd = 0;
    for (const double v : g) gd += v;
    return {gd, fd};
}

TEST(steepest_gradient, is_half_the_derivative_of_the_image_energy) {
    // dso off: the objective is the image energy and the pass its exact
    // adjoint-state derivative, up to the small-angle scattering operator.
    const projection r = gradient_along_uniform_change(false);
    ASSERT_NE(r.fd, 0.0);
    EXPECT_GT(r.gd / r.fd, 0.35) << "gradient " << r.gd << " finite difference " << r.fd;
    EXPECT_LT(r.gd / r.fd, 0.6) << "gradient " << r.gd << " finite difference " << r.fd;
}

TEST(steepest_gradient, lies_on_the_depth_of_the_slowness_it_belongs_to) {
    // A change of the slowness of one depth slice: its finite difference
    // matches the gradient of that slice, not of the slice below.
    diffractor_problem d(false);
    mva::steepest_mod ev(d.p, d.es.session(), d.es.log());
    const std::vector<float> s0 = support::constant_slowness(d.p, 1.04f * true_slowness);
    const size_t slice = static_cast<size_t>(d.p.kxm.n) * d.p.kym.n;
    testing::internal::CaptureStderr();
    ev.fgeval_init(s0, d.taper, 1, std::nullopt);
    ev.feval(true);
    std::vector<double> g(s0.size());
    ev.geval(g);
    ev.fgeval_close();
    const float h = 0.01f * true_slowness;
    for (const int k : {7, 8, 9}) {
        std::vector<float> sp = s0, sm = s0;
        for (size_t i = slice * k; i < slice * (k + 1); ++i) {
            sp[i] += h;
            sm[i] -= h;
        }
        const double fd = (objective(ev, d, sp, false) - objective(ev, d, sm, false)) / (2.0 * h);
        double at = 0, below = 0;
        for (size_t i = 0; i < slice; ++i) {
            at += g[slice * k + i];
            below += g[slice * (k + 1) + i];
        }
        EXPECT_NEAR(at / fd, 0.5, 0.15) << "depth " << k << " gradient " << at << " fd " << fd;
        EXPECT_GT(std::abs(below / fd - 0.5), std::abs(at / fd - 0.5)) << "depth " << k;
    }
    testing::internal::GetCapturedStderr();
    // The deepest slowness is used by no depth step.
    for (size_t i = g.size() - slice; i < g.size(); ++i) ASSERT_EQ(g[i], 0.0);
}

TEST(steepest_gradient, points_up_the_differential_semblance_objective) {
    const projection r = gradient_along_uniform_change(true);
    EXPECT_GT(r.gd * r.fd, 0.0) << "gradient " << r.gd << " finite difference " << r.fd;
}

}  // namespace
