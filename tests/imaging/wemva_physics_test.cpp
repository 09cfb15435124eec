// The gradient pass against finite differences of the objective.
//
// The pass returns, per areal shot, the correlation of the scattered
// background fields with the adjoint fields of the weighted image "Dimage".
// With `dso` off, "Dimage" is the image itself and the objective is its
// energy J = sum I^2, so the summed pass is (1/2) dJ/ds.  The gradient of the
// slowness of a depth step lands on the depth the step reaches: deltas(iz)
// belongs to vel(iz - 1).
//
// With `dso` on, "Dimage" is the image weighted by w, the pass weights it by
// w once more, and the result is (1/2) d(sum (w I)^2)/ds, half the
// derivative of the objective as well.
//
// With a lateral spacing so large that every lateral derivative term
// vanishes (the wavenumbers and the Laplacian of the scattering operator
// become negligible), both depth steps reduce to a phase shift with a fixed
// reference followed by a split-step correction, whose derivative with
// respect to the local slowness is exactly what the scattering operator
// forms.  The pass must then agree with finite differences to rounding, on
// random gathers and a random slowness.  At realistic spacings the
// scattering operator is the small-angle linearisation of the one-way
// operator, and the pass agrees with finite differences only roughly, on
// data with small dips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "extrapolation/taper.hpp"
#include "imaging/wei.hpp"
#include "sep/sep.hpp"
#include "support/wavefields.hpp"

namespace {

using support::cfloat;

constexpr float s_true = 1.0f / 2000;

class gradient_run {
public:
    gradient_run(const support::problem_geometry& g, const std::vector<cfloat>& sou,
                 const std::vector<cfloat>& rec, const std::string& name)
        : gradient_run(support::hand_config(g), sou, rec, name) {}
    gradient_run(const mva::ow_parms_areal& p, const std::vector<cfloat>& sou,
                 const std::vector<cfloat>& rec, const std::string& name)
        : p_(p), es_(name, p_, sou, rec), taper_(static_cast<std::size_t>(p_.kxm.n) * p_.kym.n) {
        mva::owtaper(p_, taper_);
    }

    const mva::ow_parms_areal& par() const { return p_; }

    // Objective of every shot of every realization; "Dimage" written when
    // `rited`.
    double objective(const std::vector<float>& vel, bool rited = false) {
        mva::ow_wei_areal engine(p_, es_.session(), es_.log());
        es_.session().sseek("bkgimg", 0, SEEK_SET);
        engine.image_io("bkgimg", "    ", 0, 0, {});
        for (int ireal = 0; ireal < p_.nreal; ++ireal) {
            for (int shot = 0; shot < p_.rec.xd.n; ++shot) {
                testing::internal::CaptureStderr();  // thread banner
                engine.owwei_init(shot, ireal);
                testing::internal::GetCapturedStderr();
                engine.owwei(taper_, vel, sref_);
            }
        }
        double fun = 0;
        engine.owdso(fun, rited);
        return fun;
    }

    // Sum of the per-shot passes of every realization, on the model that
    // last wrote "Dimage".
    std::vector<float> gradient(const std::vector<float>& vel) {
        mva::ow_wei_areal engine(p_, es_.session(), es_.log());
        std::vector<float> sum(vel.size(), 0.0f), deltas(vel.size());
        for (int ireal = 0; ireal < p_.nreal; ++ireal) {
            for (int shot = 0; shot < p_.rec.xd.n; ++shot) {
                std::fill(deltas.begin(), deltas.end(), 0.0f);
                engine.owwemva_init(shot, ireal);
                engine.owwemva(deltas, taper_, vel, sref_);
                for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += deltas[i];
            }
        }
        return sum;
    }

    // Central difference of the objective along ds with step h.
    double difference(const std::vector<float>& s0, const std::vector<float>& ds, float h) {
        auto sp = s0, sm = s0;
        for (std::size_t i = 0; i < ds.size(); ++i) {
            sp[i] += h * ds[i];
            sm[i] -= h * ds[i];
        }
        return (objective(sp) - objective(sm)) / (2.0 * static_cast<double>(h));
    }

    // <g, ds> with g(iz) paired with ds(iz - 1), and the sum of the
    // magnitudes of its terms (the scale of its rounding and of the
    // agreement to expect).
    std::pair<double, double> along(const std::vector<float>& g,
                                    const std::vector<float>& ds) const {
        const std::size_t slice = static_cast<std::size_t>(p_.kxm.n) * p_.kym.n;
        double sum = 0, scale = 0;
        for (std::size_t i = 0; i + slice < ds.size(); ++i) {
            const double t = static_cast<double>(g[i + slice]) * ds[i];
            sum += t;
            scale += std::abs(t);
        }
        return {sum, scale};
    }

    // A reference-slowness table of one reference per depth.
    void fix_references(float s_ref) {
        sref_.clear();
        for (int iz = 0; iz < p_.img.z.n; ++iz) {
            sref_.push_back(s_ref);
            sref_.push_back(1.0e6f);
        }
    }

private:
    mva::ow_parms_areal p_;
    support::engine_session es_;
    std::vector<float> taper_;
    std::vector<float> sref_;
};

// A slowness around s_true varying at random from sample to sample by a few
// percent, with its largest value at sample 0 of every depth (which fixes
// the reference velocity of the finite-difference step).
std::vector<float> random_slowness(const mva::ow_parms_areal& p, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-0.03f, 0.03f);
    const std::size_t slice = static_cast<std::size_t>(p.kxm.n) * p.kym.n;
    std::vector<float> s(slice * p.img.z.n);
    for (auto& v : s) v = s_true * (1.0f + u(gen));
    for (int iz = 0; iz < p.img.z.n; ++iz) s[slice * iz] = s_true * 1.1f;
    return s;
}

// A random direction that leaves sample 0 of every depth alone.
std::vector<float> random_direction(const mva::ow_parms_areal& p, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> d;
    const std::size_t slice = static_cast<std::size_t>(p.kxm.n) * p.kym.n;
    std::vector<float> ds(slice * p.img.z.n);
    for (auto& v : ds) v = d(gen);
    for (int iz = 0; iz < p.img.z.n; ++iz) ds[slice * iz] = 0;
    return ds;
}

// 6 x 5 traces 100 km apart with a taper of 2 in x (padded 10 x 5), 7
// depths, 4 frequencies, 3 x-offsets, 2 shots.
support::problem_geometry wide_grid(const char* extrap) {
    return {.nhx = 6, .nhy = 5, .dx = 1e5f, .dy = 1e5f, .nw = 4, .f0 = 8, .df = 6,
            .nshots = 2, .nz = 7, .dz = 10, .noffx = 3, .dhx = 1e5f, .taper_x = 2, .nzblk = 7,
            .node = 2, .extrap = extrap};
}

TEST(wemva_gradient, is_half_the_derivative_of_the_image_energy) {
    for (const auto& [extrap, dso] : {std::pair{"ffd", false}, std::pair{"pspi", false},
                                      std::pair{"ffd", true}}) {
        SCOPED_TRACE(std::string(extrap) + (dso ? " dso" : ""));
        auto geometry = wide_grid(extrap);
        geometry.dso = dso;
        const auto p = support::hand_config(geometry);
        gradient_run run(p, support::random_gathers(p, 11), support::random_gathers(p, 12), "fd-wide");
        if (p.is_pspi()) run.fix_references(s_true);
        const auto s0 = random_slowness(p, 13);
        run.objective(s0, true);
        const auto g = run.gradient(s0);

        // Whole random directions, and single samples at two depths (whose
        // differences of the objective are small, so that its rounding
        // shows more: a larger step, a looser bound).
        struct direction {
            std::vector<float> ds;
            float step;  // relative to s_true
            double tol;  // relative to the sum of the magnitudes of <g, ds>
        };
        const std::size_t slice = static_cast<std::size_t>(p.kxm.n) * p.kym.n;
        std::vector<direction> directions = {{random_direction(p, 14), 1e-2f, 1e-3},
                                             {random_direction(p, 15), 1e-2f, 1e-3}};
        for (const std::size_t at : {slice * 1 + 7, slice * 4 + 12}) {
            directions.push_back({std::vector<float>(s0.size(), 0.0f), 2e-2f, 2e-2});
            directions.back().ds[at] = 1.0f;
        }
        for (std::size_t k = 0; k < directions.size(); ++k) {
            SCOPED_TRACE("direction " + std::to_string(k));
            const double fd = run.difference(s0, directions[k].ds, directions[k].step * s_true);
            const auto [gd, scale] = run.along(g, directions[k].ds);
            EXPECT_NEAR(gd, 0.5 * fd, directions[k].tol * scale) << "fd " << fd;
        }
    }
}

// At a lateral spacing of 10 m, on plane waves of up to 17 degrees of dip,
// with a fixed reference: the phase-shift step's derivative is the split-step
// term, the scattering operator adds its small-angle term, and the two agree
// within ten percent; the finite-difference step, whose correction also
// depends on the slowness, within twenty percent.
TEST(wemva_gradient, roughly_half_the_derivative_on_gently_dipping_plane_waves) {
    for (const char* extrap : {"ffd", "pspi"}) {
        for (const float px : {0.0f, 1.5e-4f}) {
            SCOPED_TRACE(std::string(extrap) + " px " + std::to_string(px));
            const auto p = support::hand_config(
                {.nhx = 24, .nhy = 16, .nw = 4, .f0 = 10, .df = 5, .nz = 10, .dz = 10,
                 .taper_x = 4, .pad_x = 4, .taper_y = 4, .pad_y = 4, .nzblk = 10, .node = 2,
                 .extrap = extrap});
            gradient_run run(p, support::plane_wave_source(p, {.fpeak = 15, .px = {0.0f}}),
                             support::plane_wave_source(p, {.fpeak = 15, .px = {px}}), "dip");
            const int nx = p.kxm.n, ny = p.kym.n, nz = p.img.z.n;
            const std::size_t slice = static_cast<std::size_t>(nx) * ny;
            auto s0 = support::constant_slowness(p, s_true);
            if (p.is_pspi()) {
                run.fix_references(s_true);
            } else {
                for (int iz = 0; iz < nz; ++iz) s0[slice * iz] = 1.02f * s_true;
            }
            run.objective(s0, true);
            const auto g = run.gradient(s0);
            // A smooth bump in the middle of the recorded traces.
            std::vector<float> ds(s0.size());
            for (int iz = 0; iz < nz; ++iz)
                for (int iy = 0; iy < ny; ++iy)
                    for (int ix = 0; ix < nx; ++ix) {
                        const float r2 = ((ix - 16.f) * (ix - 16.f) + (iy - 12.f) * (iy - 12.f)) / 16.f +
                                         (iz - 5.f) * (iz - 5.f) / 4.f;
                        ds[ix + nx * (iy + static_cast<std::size_t>(ny) * iz)] = std::exp(-0.5f * r2);
                    }
            const double fd = run.difference(s0, ds, 1e-2f * s_true);
            const double gd = run.along(g, ds).first;
            EXPECT_NEAR(gd / fd, 0.5, p.is_pspi() ? 0.05 : 0.1);
        }
    }
}

}  // namespace
