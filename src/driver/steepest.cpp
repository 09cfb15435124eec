#include "driver/steepest.hpp"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string>

#include "extrapolation/lloyd.hpp"
#include "sep/format.hpp"
#include "sep/sep.hpp"
#include "velocity/grabvel.hpp"
#include "velocity/spline.hpp"

namespace mva {

void init_files(sep::session& s) {
    for (const char* tag : {"Dimage", "bkgimg", "bkws", "bkwr"}) {
        s.auxclose(tag);
        s.auxinout(tag);
    }
}

namespace {

float minutes(float start, float end) { return (end - start) / 60.0f; }

std::string shot_line(const char* text, int s, int n, float start, float end) {
    return std::string(text) + fmt::int_field(s, 4) + " OUT OF " + fmt::int_field(n, 4) + " IN " +
           fmt::real_field(minutes(start, end), 6, 2) + " min";
}

void range_line(std::span<const double> g) {
    if (g.empty()) return;
    const auto [mn, mx] = std::minmax_element(g.begin(), g.end());
    std::cerr << fmt::free_line({"main =>", *mx, *mn}) << '\n';
}

size_t model_size(const ow_parms_areal& p) {
    return static_cast<size_t>(p.img.xm.n) * p.img.ym.n * p.img.z.n;
}

}  // namespace

steepest_mod::steepest_mod(const ow_parms_areal& par, sep::session& s, run_log& log)
    : par_(par), s_(s), log_(log), engine_(par, s, log) {}

void steepest_mod::fgeval_init(std::span<const float> vel0_in, std::span<const float> taper_in,
                               int iter_in, std::optional<std::span<const float>> pick1_in) {
    if (held_) throw std::logic_error("fgeval_init: a model is already held");
    if (vel0_in.size() != model_size(par_) ||
        taper_in.size() != static_cast<size_t>(par_.kxm.n) * par_.kym.n) {
        throw std::invalid_argument("fgeval_init: model or taper of the wrong size");
    }
    iter_ = iter_in;
    vel0_.assign(vel0_in.begin(), vel0_in.end());
    taper_.assign(taper_in.begin(), taper_in.end());
    if (pick1_in) pick1_.emplace(pick1_in->begin(), pick1_in->end());
    vref_ = reference_table();  // once for the objective and the gradient
    held_ = true;
    background_ = false;
}

void steepest_mod::fgeval_close() {
    vel0_ = {};
    taper_ = {};
    vref_ = {};
    pick1_.reset();
    held_ = false;
    background_ = false;
}

std::vector<float> steepest_mod::reference_table() const {
    std::vector<float> vref;
    if (par_.is_pspi() && par_.lloyd) {
        vref.assign(static_cast<size_t>(par_.nref) * 2 * par_.img.z.n, 0.0f);
        lloyd_vel1(par_, vel0_, vref);
    }
    return vref;
}

double steepest_mod::feval(bool rited) {
    if (!held_) throw std::logic_error("feval without a model");
    // Every evaluation starts from an empty background image: the first
    // shot's image replaces what "bkgimg" holds, the others add to it.

    const float start = owexec_time();
    for (int r = 0; r < par_.nreal; ++r) {
        for (int shot = 0; shot < par_.rec.xd.n; ++shot) {
            const float t0 = owexec_time();
            engine_.owwei_init(shot, r);
            // The evaluation that writes "Dimage" is the one a gradient
            // evaluation follows at the same model: its first shot's
            // background slices are stored on the way, so that the gradient
            // pass of that shot need not compute them again.
            const bool store = rited && shot == 0 && r == 0;
            engine_.owwei(taper_, vel0_, vref_, store, shot == 0 && r == 0);
            background_ = background_ || store;
            log_.line(shot_line("Shot = ", shot + 1, par_.rec.xd.n, t0, owexec_time()));
        }
    }
    log_.line("COMPUTED BACKGROUND IMAGE IN " + fmt::real_field(minutes(start, owexec_time()), 10, 2) +
              " min");

    double fun = 0.0;
    if (pick1_) {
        engine_.owdso(fun, rited, *pick1_);
    } else {
        engine_.owdso(fun, rited);
    }
    return fun;
}

void steepest_mod::geval(std::span<double> g) {
    if (!held_) throw std::logic_error("geval without a model");
    if (g.size() != model_size(par_)) throw std::invalid_argument("geval: gradient of the wrong size");

    const float start = owexec_time();
    std::vector<float> scats(g.size(), 0.0f);
    std::vector<float> deltas(static_cast<size_t>(par_.kxm.n) * par_.kym.n * par_.img.z.n);
    // The objective images every areal shot of every realization into one
    // image, so its derivative sums the back-projections of all of them.
    for (int r = 0; r < par_.nreal; ++r) {
        for (int shot = 0; shot < par_.rec.xd.n; ++shot) {
            std::fill(deltas.begin(), deltas.end(), 0.0f);
            const float t0 = owexec_time();
            engine_.owwemva_init(shot, r);
            engine_.owwemva(deltas, taper_, vel0_, vref_, background_ && shot == 0 && r == 0);
            background_ = false;  // "bkws" and "bkwr" now hold this shot
            for (size_t i = 0; i < scats.size(); ++i) scats[i] += deltas[i];
            log_.line(shot_line("EXTRAPOLATED WAVEFIELDS = ", shot + 1, par_.rec.xd.n, t0,
                                owexec_time()));
        }
    }
    // The summed pass is half the derivative of the objective with respect
    // to the slowness (the correlation of the scattered background fields
    // with the adjoint fields of the weighted image), so it is the gradient
    // direction as it stands: the loop steps against it.  The pass stores
    // the derivative for the slowness of depth k at depth k + 1, where the
    // step that uses it arrives; it is moved back to depth k, so that the
    // gradient lies on the model's own samples.  The deepest slowness is
    // used by no step and has no gradient.
    const size_t slice = static_cast<size_t>(par_.img.xm.n) * par_.img.ym.n;
    for (size_t i = 0; i + slice < g.size(); ++i) g[i] = static_cast<double>(scats[i + slice]);
    for (size_t i = g.size() - std::min(slice, g.size()); i < g.size(); ++i) g[i] = 0.0;
    range_line(g);

    // Smoothing by B B' on the knot grid, when knot axes are given.
    float smooth_minutes = 0.0f;
    if (par_.knots_set()) {
        const spln3d_op op = base_spln3d_init(par_.img.xm, par_.img.ym, par_.img.z, par_.axk, par_.ayk,
                                              par_.azk, par_.node);
        const float t0 = owexec_time();
        std::vector<double> gspl(static_cast<size_t>(par_.axk.n) * par_.ayk.n * par_.azk.n, 0.0);
        base_spln3d_oper(op, true, false, gspl, g);
        base_spln3d_oper(op, false, false, gspl, g);
        smooth_minutes = minutes(t0, owexec_time());
        base_spln3d_clos(op);
    }
    range_line(g);
    std::cerr << fmt::text_field("SMOOTHED GRADIENT IN ", 29) << fmt::real_field(smooth_minutes, 10, 2)
              << '\n';

    if (pick1_) oweditvel(par_, *pick1_, g);

    std::cerr << fmt::text_field("COMPUTED THE GRADIENT IN ", 29)
              << fmt::real_field(minutes(start, owexec_time()), 10, 2) << " min OF ITERATION # "
              << fmt::int_field(iter_, 4) << '\n';

    s_.to_history_int("grad", "n4", iter_);
    std::vector<float> frame(g.size());
    std::transform(g.begin(), g.end(), frame.begin(), [](double v) { return static_cast<float>(v); });
    s_.srite("grad", std::as_bytes(std::span(frame)));
}

}  // namespace mva
