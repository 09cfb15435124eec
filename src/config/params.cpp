// The configuration sequence: every run parameter in the order it is read
// (the order of the echo in the output history), the geometry phases in
// between, and the lines on standard error.
#include "config/params.hpp"

#include <mpi.h>
#include <omp.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <thread>

#include "config/geometry.hpp"
#include "config/histories.hpp"
#include "sep/format.hpp"
#include "sep/sep.hpp"

namespace mva {

namespace {

// Coefficient sets of the implicit finite-difference correction.
constexpr std::array<int, 8> dipop_sets = {15, 45, 65, 79, 80, 87, 89, 90};

bool starts_with(const std::string& s, std::string_view head) {
    return s.compare(0, head.size(), head) == 0;
}

// Lines on standard error, written by process 0 only.
void err_line(const ow_parms_areal& p, const std::string& line) {
    if (p.primary()) std::cerr << line << '\n';
}

void err_lines(const ow_parms_areal& p, const std::vector<std::string>& lines) {
    if (!p.primary()) return;
    for (const auto& l : lines) std::cerr << l << '\n';
    std::cerr.flush();
}

void refuse_negative(const sep::session& s, std::string_view name, int value) {
    if (value < 0) s.seperr(fmt::free_line({name, "must not be negative, got", value}));
}

float finite_value(const sep::session& s, std::string_view name, float v) {
    if (!std::isfinite(v)) s.seperr(fmt::free_line({name, "must be a finite number, got", v}));
    return v;
}

// The largest thread count a run may ask for: more threads than a few per
// processor only add switching, and tens of thousands exhaust the OpenMP
// run time.
int thread_limit() {
    const unsigned procs = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::min(4u * procs, 1u << 20));
}

// node must be 9999 (the default team size, itself within the limit) or a
// count from 1 to the limit.
void check_node(const sep::session& s, int node) {
    const int limit = thread_limit();
    const std::string rule = "at most 4 x the " + std::to_string(limit / 4) +
                             " processors of this machine = " + std::to_string(limit);
    if (node == 9999) {
        const int team = omp_get_max_threads();
        if (team > limit) {
            s.seperr("node=9999 takes the default thread count " + std::to_string(team) +
                     " (OMP_NUM_THREADS), but a run may use " + rule +
                     "; give node or a smaller OMP_NUM_THREADS");
        }
        return;
    }
    if (node < 1) s.seperr(fmt::free_line({"node must be positive or 9999, got", node}));
    if (node > limit) s.seperr("node must be " + rule + " threads, got " + std::to_string(node));
}

// Offsets of one direction, measured in traces of the padded grid, must leave
// at least one image point between source and receiver sample: their largest
// magnitude is at most half the grid.
void check_offsets(const sep::session& s, const axis& sh, const axis& lateral, char c) {
    const std::string x(1, c);
    const float first = sh.o, last = sh.value(sh.n - 1);
    const double most = std::max(std::fabs(first), std::fabs(last)) / static_cast<double>(lateral.d);
    const float half = 0.5f * static_cast<float>(lateral.n - 1);
    if (most > half) {
        s.seperr(fmt::free_line({"the", x, "offsets from", first, "to", last, "(nh" + x + " =",
                                 sh.n, "dh" + x + " =", sh.d, "oh" + x + " =", sh.o,
                                 ") reach beyond the padded grid: at most", half,
                                 "traces of", lateral.d, "either way"}));
    }
}

}  // namespace

ow_parms_areal owparam(sep::session& s, int mpi_rank,
                       const std::function<void(const ow_parms_areal&)>& before_outputs) {
    ow_parms_areal p;
    p.mpi_rank = mpi_rank;

    // Dip filter (no effect).
    if (s.from_param_bool("dipflt", false)) s.from_param_int("frame", 50);

    // Conjugate-gradient settings (no effect).
    s.from_param_real("epscg", 1.0f);
    s.from_param_int("nitercg", 50);
    const std::string cgsolv = s.from_param_char("cgsolv", "      ");
    if (starts_with(cgsolv, "reg")) s.from_param_bool("lapl", true);

    // Knot axes of the gradient smoothing.  99999 marks a count as not
    // given; the axes are set when nxk or nzk is given.
    p.axko = s.from_param_real("oxk", 0.0f);
    p.axkd = s.from_param_real("dxk", 1.0f);
    p.axkn = s.from_param_int("nxk", 99999);
    p.ayko = s.from_param_real("oyk", 0.0f);
    p.aykd = s.from_param_real("dyk", 1.0f);
    p.aykn = s.from_param_int("nyk", 99999);
    p.azko = s.from_param_real("ozk", 0.0f);
    p.azkd = s.from_param_real("dzk", 1.0f);
    p.azkn = s.from_param_int("nzk", 99999);
    if (p.knots_set()) {
        p.axk = axis{p.axkn, p.axkd, p.axko, {}};
        p.ayk = axis{p.aykn, p.aykd, p.ayko, {}};
        p.azk = axis{p.azkn, p.azkd, p.azko, {}};
    }

    // Smoothing settings (no effect).
    if (s.from_param_bool("smooth", true)) {
        s.from_param_int("vomb_na", 8);
        s.from_param_real("vomb_epsh", 0.01f);
        s.from_param_int("vomb_niter", 30);
        s.from_param_real("vomb_eps1", 0.002f);
        s.from_param_real("vomb_eps2", 0.002f);
        s.from_param_int("dip_niter", 100);
        s.from_param_real("dip_eps", 10.0f);
    }

    // Kind of run, objective and extrapolator.
    s.from_param_char("sufx", "_");
    s.from_param_bool("dot", false);
    s.from_param_bool("adj", true);
    p.inversion = s.from_param_bool("inversion", false);
    p.dso = s.from_param_bool("dso", false);
    s.from_param_bool("l1norm", false);
    s.from_param_int("windx", 11);
    s.from_param_int("windh", 3);
    s.from_param_int("windz", 11);
    p.extrap = s.from_param_char("extrapolator", "ffd");
    s.from_param_real("zwgt", 99999.0f);
    if (!p.is_ffd() && !p.is_pspi()) {
        s.seperr("extrapolator must start with ffd (Fourier finite difference) or pspi (phase "
                 "shift), got \"" + p.extrap + "\"");
    }

    // Implicit finite-difference correction of the FFD step.
    if (p.is_ffd()) {
        p.dipop = s.from_param_int("dipop", 45);
        if (std::find(dipop_sets.begin(), dipop_sets.end(), p.dipop) == dipop_sets.end()) {
            s.seperr(fmt::free_line({"dipop must be one of 15, 45, 65, 79, 80, 87, 89, 90, got",
                                     p.dipop}));
        }
        p.trick = finite_param(s, "trick", 0.14f);
    }

    // Differential semblance.
    bool moddso = false;
    if (p.dso) {
        s.from_param_real("maxvchg", 0.15f);
        moddso = s.from_param_bool("moddso", false);
        p.expdso = finite_param(s, "expdso", 1.0f);
        // A negative exponent makes the weight of a zero offset infinite.
        if (p.expdso < 0.0f)
            s.seperr(fmt::free_line({"expdso must not be negative, got", p.expdso}));
        if (s.from_param_bool("envelope", false)) {
            s.from_param_int("tc1", 25);
            s.from_param_int("tc2", 5);
            s.from_param_int("freq", 0);
        }
    }

    // Born terms and renormalisation.
    s.from_param_bool("born2", false);
    p.renorm = s.from_param_bool("renorm", false);
    if (moddso) s.from_param_real("beta", 0.1f);

    // Migration switches and the imaging condition.
    s.from_param_bool("migration", false);
    s.from_param_bool("areal", true);
    s.from_param_bool("timeshift", false);
    const std::string imgcon = s.from_param_char("imgcon", "imgprim");
    s.from_param_bool("imgnorm", false);

    // The imaging condition, compared as the 7-character value it is.
    const std::string imgcon7 = imgcon.substr(0, 7);
    if (imgcon7 != "imgprim" && imgcon7 != "imgmult") err_line(p, fmt::free_line({imgcon}));

    // An inversion without dso needs a perturbed image.
    if (p.inversion && !p.dso) {
        p.resmig = s.from_param_bool("resmig", false);
        s.from_param_real("rho", 1.0f);
        if (!p.resmig) {
            p.resmig_lin = s.from_param_bool("resmig_lin", false);
            if (!p.resmig_lin) s.seperr("How to compute the perturbed image?");
        }
    }

    // The y bounds (the padded grid replaces them), thread and iteration counts.
    s.from_param_bool("impulse", false);
    p.ymin = s.from_param_real("ymin", 0.0f);
    p.ymax = s.from_param_real("ymax", 0.0f);
    p.node = s.from_param_int("node", 9999);
    check_node(s, p.node);
    const int niter = s.from_param_int("niter", 5);
    err_line(p, fmt::free_line({"****** NITER  = ", niter}));

    // Taper and zero padding of the lateral grid.
    s.from_param_int("nxfilt", 99999);
    s.from_param_real("wbott", 0.0f);
    p.tapertrx = s.from_param_int("traces_in_taper_x", 0);
    refuse_negative(s, "traces_in_taper_x", p.tapertrx);
    p.padtracesx = s.from_param_int("padtraces_x", p.tapertrx);
    refuse_negative(s, "padtraces_x", p.padtracesx);
    p.tapertry = s.from_param_int("traces_in_taper_y", 0);
    refuse_negative(s, "traces_in_taper_y", p.tapertry);
    p.padtracesy = s.from_param_int("padtraces_y", p.tapertry);
    refuse_negative(s, "padtraces_y", p.padtracesy);
    s.from_param_real("maxang", 89.0f);
    s.from_param_real("damp", 25000.0f);
    s.from_param_bool("zweight", false);

    // Geometry of the input data sets.
    const config::receiver_extra rx = config::read_histories(s, p);

    // Bottom depth of the image.
    p.zmax = finite_param(s, "zmax", p.zmin + static_cast<float>(p.v.z.n - 1) * p.v.z.d);
    if (p.zmax < p.zmin) {
        s.seperr(fmt::free_line({"zmax must not be smaller than zmin, the recording depth: zmax =",
                                 p.zmax, "zmin =", p.zmin}));
    }

    // Reference slownesses of the phase-shift extrapolator (checked once the
    // lateral grid is known).
    float min_region_pct = 0.0f;
    if (p.is_pspi()) {
        p.nref = s.from_param_int("nrefvel", 1);
        if (p.nref < 1) s.seperr(fmt::free_line({"nrefvel must be at least 1, got", p.nref}));
        p.lloyd = s.from_param_bool("lloyd", false);
        if (p.lloyd) {
            min_region_pct = finite_param(s, "min_region_pct", 1.0f);
            p.min_r_pct = min_region_pct / 100.0f;
            const float min_slow_dev = finite_param(s, "min_slow_dev", 9.0f);
            if (min_slow_dev < 0.0f)
                s.seperr(fmt::free_line({"min_slow_dev must not be negative, got", min_slow_dev}));
            p.min_s_pct = min_slow_dev / 100.0f;
            p.perc_start = s.from_param_bool("perc_start", false);
            const float vel_own = finite_param(s, "vel_own", -1.0f);
            if (vel_own == 0.0f) s.seperr("vel_own must not be 0 (its slowness would be infinite)");
            p.slow_own = 1.0f / vel_own;
            p.niter_over = s.from_param_int("niter_lloyd", -1);
            if (p.niter_over < -1)
                s.seperr(fmt::free_line({"niter_lloyd must be -1 or a count from 0, got",
                                         p.niter_over}));
        } else {
            p.vsal = finite_param(s, "vsal");
            if (!(p.vsal > 0.0f))
                s.seperr(fmt::free_line({"vsal must be a positive velocity, got", p.vsal}));
        }
    }

    // Source and receiver geometries agree; padded lateral grid.
    config::check_agreement(s, p, rx);
    config::lateral_grid(s, p);

    // A depth slice has no more regions than samples; quantile starting
    // centres need one sample more than there are references.
    if (p.is_pspi()) {
        const long long samples = static_cast<long long>(p.img.xm.n) * p.img.ym.n;
        const bool quantiles = p.lloyd && p.perc_start;
        if (p.nref > samples - (quantiles ? 1 : 0)) {
            s.seperr(fmt::free_line({"nrefvel must be", quantiles ? "below" : "at most", "the",
                                     samples, "samples of a depth slice (", p.img.xm.n, "x",
                                     p.img.ym.n, quantiles ? ") with perc_start, got" : "), got",
                                     p.nref}));
        }
        if (p.lloyd && min_region_pct > 100.0f / static_cast<float>(p.nref)) {
            s.seperr(fmt::free_line({"min_region_pct must not exceed 100 / nrefvel =",
                                     100.0f / static_cast<float>(p.nref), "got",
                                     min_region_pct}));
        }
        if (p.lloyd && min_region_pct < 0.0f)
            s.seperr(fmt::free_line({"min_region_pct must not be negative, got", min_region_pct}));
    }

    // Lateral window of the gradient edit.
    if (p.inversion) {
        const axis& xm = p.img.xm;
        const axis& ym = p.img.ym;
        p.xv_min = finite_param(s, "xv_min", xm.o + 10.0f * xm.d);
        p.xv_max = finite_param(s, "xv_max", xm.o + static_cast<float>(xm.n - 11) * xm.d);
        p.yv_min = finite_param(s, "yv_min", ym.o + 10.0f * ym.d);
        p.yv_max = finite_param(s, "yv_max", ym.o + static_cast<float>(ym.n - 11) * ym.d);
    }

    // Depth range and indices.
    config::depth_range(s, p);
    err_lines(p, config::depth_banner(p));

    // wbott read once more (no effect).
    s.from_param_real("wbott", 0.0f);

    // Subsurface offsets; the default origin centres them on zero.
    auto offsets = [&](axis& sh, int& j, const axis& lateral, char c) {
        const std::string x(1, c);
        sh.n = s.from_param_int("nh" + x, 1);
        if (sh.n < 1) s.seperr(fmt::free_line({"nh" + x, "must be at least 1, got", sh.n}));
        j = s.from_param_int("jh" + x, 1);
        sh.d = finite_param(s, "dh" + x, static_cast<float>(j) * lateral.d);
        sh.o = finite_param(s, "oh" + x, static_cast<float>(-(sh.n / 2)) * sh.d);
    };
    offsets(p.img.shx, p.jhx, p.img.xm, 'x');
    offsets(p.img.shy, p.jhy, p.img.ym, 'y');
    check_offsets(s, p.img.shx, p.img.xm, 'x');
    check_offsets(s, p.img.shy, p.img.ym, 'y');
    if (p.dso && config::largest_offset(p.img.shx, p.img.shy) == 0.0f) {
        // The offset weights |h| / max|h| would be 0/0.
        s.seperr(fmt::free_line({"dso needs a nonzero subsurface offset: nhx =", p.img.shx.n,
                                 "ohx =", p.img.shx.o, "dhx =", p.img.shx.d, "nhy =",
                                 p.img.shy.n, "ohy =", p.img.shy.o, "dhy =", p.img.shy.d}));
    }

    // Image depth axis; knot axes not given follow the image grid.
    config::set_depth_axis(p);
    config::complete_knot_axes(p);
    config::check_knot_axes(s, p, nodes_of(p.node));

    // Axis entries of the output and work data sets (frequencies in Hz).
    if (before_outputs) before_outputs(p);
    config::write_histories(s, p);

    // Sample tables; from here on frequencies are angular.
    config::fill_tables(p);

    // Frequency and depth blocks.
    const int nwblk = s.from_param_int("nwblk", p.node);
    const bool nzblk_given = s.param_value("nzblk").has_value();
    const int nzblk = s.from_param_int("nzblk", p.nz / 3);
    config::make_blocks(s, p, nwblk, nzblk, !nzblk_given);

    // Parameter summary on standard error.
    err_lines(p, config::parameter_summary(p));
    return p;
}

float finite_param(sep::session& s, std::string_view name, float def) {
    return finite_value(s, name, s.from_param_real(name, def));
}

float finite_param(sep::session& s, std::string_view name) {
    return finite_value(s, name, s.from_param_real(name));
}

void owparm_bcast(ow_parms_areal& p) {
    int running = 0;
    MPI_Initialized(&running);
    if (!running) return;
    MPI_Bcast(&p.axk.d, 1, MPI_FLOAT, 0, MPI_COMM_WORLD);
}

int nodes_of(int node) {
    if (node != 9999) return node;
    int n = 1;
#pragma omp parallel
    {
#pragma omp single
        n = omp_get_num_threads();
    }
    return n;
}

}  // namespace mva
