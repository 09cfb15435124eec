// The configuration sequence: every run parameter in the order it is read
// (the order of the echo in the output history), the geometry phases in
// between, and the lines on standard error.
#include "driver/config/params.hpp"

#include <mpi.h>
#include <omp.h>

#include <array>
#include <algorithm>
#include <iostream>
#include <string>

#include "driver/config/geometry.hpp"
#include "driver/config/histories.hpp"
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

}  // namespace

ow_parms_areal owparam(sep::session& s, int mpi_rank) {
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

    // Implicit finite-difference correction of the FFD step.
    if (p.is_ffd()) {
        p.dipop = s.from_param_int("dipop", 45);
        if (std::find(dipop_sets.begin(), dipop_sets.end(), p.dipop) == dipop_sets.end()) {
            s.seperr(fmt::free_line({"dipop must be one of 15, 45, 65, 79, 80, 87, 89, 90, got",
                                     p.dipop}));
        }
        p.trick = s.from_param_real("trick", 0.14f);
    }

    // Differential semblance.
    bool moddso = false;
    if (p.dso) {
        s.from_param_real("maxvchg", 0.15f);
        moddso = s.from_param_bool("moddso", false);
        p.expdso = s.from_param_real("expdso", 1.0f);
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
    if (p.node != 9999 && p.node < 1) {
        s.seperr(fmt::free_line({"node must be positive or 9999, got", p.node}));
    }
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
    p.zmax = s.from_param_real("zmax", p.zmin + static_cast<float>(p.v.z.n - 1) * p.v.z.d);
    if (p.zmax < p.zmin) {
        s.seperr(fmt::free_line({"zmax must not be smaller than zmin, the recording depth: zmax =",
                                 p.zmax, "zmin =", p.zmin}));
    }

    // Reference slownesses of the phase-shift extrapolator.
    if (p.is_pspi()) {
        p.nref = s.from_param_int("nrefvel", 1);
        if (p.nref < 1) s.seperr(fmt::free_line({"nrefvel must be at least 1, got", p.nref}));
        p.lloyd = s.from_param_bool("lloyd", false);
        if (p.lloyd) {
            const float min_region_pct = s.from_param_real("min_region_pct", 1.0f);
            if (min_region_pct > 100.0f / static_cast<float>(p.nref)) {
                s.seperr(fmt::free_line({"min_region_pct must not exceed 100 / nrefvel =",
                                         100.0f / static_cast<float>(p.nref), "got",
                                         min_region_pct}));
            }
            p.min_r_pct = min_region_pct / 100.0f;
            p.min_s_pct = s.from_param_real("min_slow_dev", 9.0f) / 100.0f;
            p.perc_start = s.from_param_bool("perc_start", false);
            p.slow_own = 1.0f / s.from_param_real("vel_own", -1.0f);
            p.niter_over = s.from_param_int("niter_lloyd", -1);
        } else {
            p.vsal = s.from_param_real("vsal");
        }
    }

    // Source and receiver geometries agree; padded lateral grid.
    config::check_agreement(s, p, rx);
    config::lateral_grid(s, p);

    // Lateral window of the gradient edit.
    if (p.inversion) {
        const axis& xm = p.img.xm;
        const axis& ym = p.img.ym;
        p.xv_min = s.from_param_real("xv_min", xm.o + 10.0f * xm.d);
        p.xv_max = s.from_param_real("xv_max", xm.o + static_cast<float>(xm.n - 11) * xm.d);
        p.yv_min = s.from_param_real("yv_min", ym.o + 10.0f * ym.d);
        p.yv_max = s.from_param_real("yv_max", ym.o + static_cast<float>(ym.n - 11) * ym.d);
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
        sh.d = s.from_param_real("dh" + x, static_cast<float>(j) * lateral.d);
        sh.o = s.from_param_real("oh" + x, static_cast<float>(-(sh.n / 2)) * sh.d);
    };
    offsets(p.img.shx, p.jhx, p.img.xm, 'x');
    offsets(p.img.shy, p.jhy, p.img.ym, 'y');
    if (p.dso && config::largest_offset(p.img.shx, p.img.shy) == 0.0f) {
        // The offset weights |h| / max|h| would be 0/0.
        s.seperr(fmt::free_line({"dso needs a nonzero subsurface offset: nhx =", p.img.shx.n,
                                 "ohx =", p.img.shx.o, "dhx =", p.img.shx.d, "nhy =",
                                 p.img.shy.n, "ohy =", p.img.shy.o, "dhy =", p.img.shy.d}));
    }

    // Image depth axis; knot axes not given follow the image grid.
    config::set_depth_axis(p);
    config::complete_knot_axes(p);

    // Axis entries of the output and work data sets (frequencies in Hz).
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
