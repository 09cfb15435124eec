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

// The gradient of a slowness 4 % too high, and central differences of the
// objective along changes of that slowness over ranges of samples.
class gradient_check {
public:
    explicit gradient_check(bool dso)
        : d_(dso), ev_(d_.p, d_.es.session(), d_.es.log()),
          s0_(support::constant_slowness(d_.p, 1.04f * true_slowness)), g_(s0_.size()) {
        testing::internal::CaptureStderr();  // banners and timing lines
        ev_.fgeval_init(s0_, d_.taper, 1, std::nullopt);
        ev_.feval(true);
        ev_.geval(g_);
        ev_.fgeval_close();
    }
    ~gradient_check() { testing::internal::GetCapturedStderr(); }

    const std::vector<double>& g() const { return g_; }
    size_t slice() const { return static_cast<size_t>(d_.p.kxm.n) * d_.p.kym.n; }

    // d objective / d s for a uniform change of samples [first, last).
    double difference(size_t first, size_t last) {
        const float h = 0.01f * true_slowness;
        std::vector<float> sp = s0_, sm = s0_;
        for (size_t i = first; i < last; ++i) {
            sp[i] += h;
            sm[i] -= h;
        }
        return (objective(sp) - objective(sm)) / (2.0 * h);
    }
    // The gradient summed over samples [first, last).
    double along(size_t first, size_t last) const {
        double sum = 0;
        for (size_t i = first; i < last; ++i) sum += g_[i];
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

TEST(steepest_gradient, is_half_the_derivative_of_the_image_energy) {
    // dso off: the objective is the image energy and the pass its exact
    // adjoint-state derivative, up to the small-angle scattering operator.
    gradient_check c(false);
    const size_t n = c.g().size();
    const double fd = c.difference(0, n), gd = c.along(0, n);
    ASSERT_NE(fd, 0.0);
    EXPECT_GT(gd / fd, 0.35) << "gradient " << gd << " finite difference " << fd;
    EXPECT_LT(gd / fd, 0.6) << "gradient " << gd << " finite difference " << fd;
}

TEST(steepest_gradient, lies_on_the_depth_of_the_slowness_it_belongs_to) {
    // A change of the slowness of one depth slice: its finite difference
    // matches the gradient of that slice, not of the slice below.
    gradient_check c(false);
    const size_t slice = c.slice();
    for (const size_t k : {7, 8, 9}) {
        const double fd = c.difference(slice * k, slice * (k + 1));
        const double at = c.along(slice * k, slice * (k + 1));
        const double below = c.along(slice * (k + 1), slice * (k + 2));
        EXPECT_NEAR(at / fd, 0.5, 0.15) << "depth " << k << " gradient " << at << " fd " << fd;
        EXPECT_GT(std::abs(below / fd - 0.5), std::abs(at / fd - 0.5)) << "depth " << k;
    }
    // The deepest slowness is used by no depth step.
    const size_t n = c.g().size();
    EXPECT_EQ(c.along(n - slice, n), 0.0);
    for (size_t i = n - slice; i < n; ++i) ASSERT_EQ(c.g()[i], 0.0);
}

TEST(steepest_gradient, points_up_the_differential_semblance_objective) {
    gradient_check c(true);
    const size_t n = c.g().size();
    const double fd = c.difference(0, n), gd = c.along(0, n);
    EXPECT_GT(gd * fd, 0.0) << "gradient " << gd << " finite difference " << fd;
}

}  // namespace
