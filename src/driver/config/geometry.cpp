#include "driver/config/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sep/format.hpp"
#include "sep/sep.hpp"

namespace mva::config {

namespace {

// Axis `k` (1-based) of a data set's history: "nK", "dK", "oK".
axis history_axis(sep::session& s, std::string_view tag, int k) {
    const std::string i = std::to_string(k);
    axis a;
    a.n = s.from_aux_int(tag, "n" + i);
    a.d = s.from_aux_real(tag, "d" + i);
    a.o = s.from_aux_real(tag, "o" + i);
    return a;
}

// The first four axes of an areal data set's history.
dat_grid gather_axes(sep::session& s, std::string_view tag) {
    dat_grid g;
    g.hx = history_axis(s, tag, 1);
    g.hy = history_axis(s, tag, 2);
    g.w = history_axis(s, tag, 3);
    g.xd = history_axis(s, tag, 4);
    return g;
}

// Last sample of a regular axis, in 32-bit arithmetic: o + float(n - 1)*d.
float last_sample(const axis& a) { return a.value(a.n - 1); }

// The padded image axis over recorded traces `tr` with `pad` zero traces and
// `taper` ramp traces on each side.
axis padded_axis(const axis& tr, int pad, int taper) {
    axis a;
    a.n = tr.n + 2 * (pad + taper);
    a.d = tr.d;
    a.o = tr.o - static_cast<float>(pad + taper) * tr.d;
    return a;
}

// Angular samples o + float(i)*d of an axis.
std::vector<float> regular_table(int n, float o, float d) {
    std::vector<float> t(n > 0 ? n : 0);
    for (int i = 0; i < n; ++i) t[i] = o + static_cast<float>(i) * d;
    return t;
}

void to_angular(axis& w, float twopi) {
    w.o = twopi * w.o;
    w.d = twopi * w.d;
    w.all = regular_table(w.n, w.o, w.d);
}

}  // namespace

receiver_extra read_histories(sep::session& s, ow_parms_areal& p) {
    receiver_extra r;
    p.rec = gather_axes(s, "rec");
    r.nreal = s.from_aux_int("rec", "n5");
    r.zrec = s.from_aux_real("rec", "o6");

    p.sou = gather_axes(s, "sou");
    p.nreal = s.from_aux_int("sou", "n5");
    p.zmin = s.from_aux_real("sou", "o6");

    p.v.xm = history_axis(s, "vel", 1);
    p.v.ym = history_axis(s, "vel", 2);
    p.v.z = history_axis(s, "vel", 3);

    if (r.zrec != p.zmin) s.seperr("source and receiver recorded at different depth levels");
    return r;
}

void check_agreement(const sep::session& s, const ow_parms_areal& p, const receiver_extra& r) {
    const dat_grid& so = p.sou;
    const dat_grid& re = p.rec;
    if (p.nreal != r.nreal) s.seperr("# source realizations .ne. # receiver realizations");
    if (so.w.n != re.w.n) s.seperr("# source freq. .ne. # receiver freq.");
    if (so.xd.n != re.xd.n) s.seperr("# source planes. .ne. # receiver planes");
    if (so.hx.n != re.hx.n) s.seperr("# source x-traces. .ne. # receiver x-traces");
    if (so.hy.n != re.hy.n) s.seperr("# source y-traces. .ne. # receiver y-traces");
    if (so.hx.d != re.hx.d) s.seperr("source x-trace interval .ne. areal shot x-trace interval");
    if (so.hy.d != re.hy.d) s.seperr("source y-trace interval .ne. areal shot y-trace interval");
    if (so.hx.o != re.hx.o) s.seperr("source x-trace origin .ne. areal shot x-trace origin");
    if (so.hy.o != re.hy.o) s.seperr("source y-trace origin .ne. areal shot y-trace origin");
    if (so.w.d != re.w.d) s.seperr("source freq.interval .ne. receiver freq.interval");
    if (so.w.o != re.w.o) s.seperr("source freq.origin .ne. receiver freq.origin");
}

void lateral_grid(const sep::session& s, ow_parms_areal& p) {
    p.img.xm = padded_axis(p.rec.hx, p.padtracesx, p.tapertrx);
    p.img.ym = padded_axis(p.rec.hy, p.padtracesy, p.tapertry);
    p.xmin = p.img.xm.o;
    p.ymin = p.img.ym.o;
    p.xmax = last_sample(p.img.xm);
    p.ymax = last_sample(p.img.ym);

    if (p.v.xm.o > p.xmin) s.seperr("Min.x-image < Min.x-velocity");
    if (p.xmax > last_sample(p.v.xm)) s.seperr("Max.x-image > Max.x-velocity");
    if (p.v.ym.o > p.ymin) s.seperr("Min.y-image < Min.y-velocity");
    if (p.ymax > last_sample(p.v.ym)) s.seperr("Max.y-image > Max.y-velocity");

    p.nx = p.img.xm.n;
    p.ny = p.img.ym.n;
}

int depth_index(float q) {
    return static_cast<int>(static_cast<float>(static_cast<int>(q)) + 1.5f);
}

void depth_range(const sep::session& s, ow_parms_areal& p) {
    const float dz = p.v.z.d;
    if (p.v.z.o > p.zmin) s.seperr("Min.z-image < Min.z-velocity");
    if (p.zmax > last_sample(p.v.z)) s.seperr("Max.z-image > Max.z-velocity");
    // 1-based indices as the depth quotients give them; kept 0-based.
    p.nzmax = depth_index((p.zmax - p.v.z.o) / dz) - 1;
    p.nz = depth_index((p.zmax - p.zmin) / dz);
    p.nzmin = depth_index((p.zmin - p.v.z.o) / dz) - 1;
}

void set_depth_axis(ow_parms_areal& p) {
    p.img.z.n = p.nz;
    p.img.z.o = p.zmin;
    p.img.z.d = p.v.z.d;
}

void complete_knot_axes(ow_parms_areal& p) {
    if (!p.knots_set()) return;
    auto take = [](axis& knots, const axis& grid) {
        if (knots.n == 99999) knots = axis{grid.n, grid.d, grid.o, {}};
    };
    take(p.axk, p.img.xm);
    take(p.ayk, p.img.ym);
    take(p.azk, p.img.z);
}

axis wavenumber_axis(int n, float dx, float pi) {
    const float twopi = pi + pi;
    axis k;
    k.n = n;
    k.d = 1.0f / (static_cast<float>(n) * dx);
    k.o = 1.0f / (2.0f * dx) - k.d;
    std::vector<float> t(n > 0 ? n : 0);
    for (int m = 0; m < n; ++m) {
        // FFT storage order: sample m is m*d up to the Nyquist index n/2 (the
        // Nyquist sample positive for even n), (m - n)*d beyond it.  The side
        // of the wrap is decided on the index in exact arithmetic.  For odd n
        // this keeps every wavenumber within the Nyquist band: the wrap into
        // [-o, 1/dx - o) would give sample (n + 1)/2 the wavenumber
        // (n + 1)/2 * d, beyond Nyquist, instead of its alias (1 - n)/2 * d.
        const int mm = 2 * m <= n ? m : m - n;
        t[m] = static_cast<float>(mm) * k.d * twopi;
    }
    k.all = std::move(t);
    return k;
}

float largest_offset(const axis& shx, const axis& shy) {
    const float ax = std::max(std::fabs(shx.o), last_sample(shx));
    const float ay = std::max(std::fabs(shy.o), last_sample(shy));
    return std::sqrt(ax * ax + ay * ay);
}

void fill_tables(ow_parms_areal& p) {
    p.pi = 3.1415927f;
    const float twopi = p.pi + p.pi;
    p.img.z.all = regular_table(p.nz, p.zmin, p.v.z.d);

    p.kxm = wavenumber_axis(p.img.xm.n, p.img.xm.d, p.pi);
    p.kym = wavenumber_axis(p.img.ym.n, p.img.ym.d, p.pi);

    p.nsecdimx = p.img.shx.n;
    p.dsecdimx = p.img.shx.d;
    p.osecdimx = p.img.shx.o;
    p.nsecdimy = p.img.shy.n;
    p.dsecdimy = p.img.shy.d;
    p.osecdimy = p.img.shy.o;

    to_angular(p.rec.w, twopi);
    to_angular(p.sou.w, twopi);
}

void make_blocks(const sep::session& s, ow_parms_areal& p, int nwblk, int nzblk,
                 bool nzblk_defaulted) {
    if (nwblk < 1) {
        s.seperr(fmt::free_line({"nwblk must be at least 1, got", nwblk}));
    }
    if (nzblk < 1) {
        if (nzblk_defaulted) {
            s.seperr(fmt::free_line({"nzblk must be at least 1, got", nzblk,
                                     "(the default, a third of the", p.nz,
                                     "image depths); give nzblk"}));
        }
        s.seperr(fmt::free_line({"nzblk must be at least 1, got", nzblk}));
    }
    p.wblock.ns = nwblk;
    base_blkcal(p.wblock, p.sou.w);
    p.zblock.ns = nzblk;
    base_blkcal(p.zblock, p.img.z);
}

}  // namespace mva::config
