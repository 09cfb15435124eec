#include "config/geometry.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "sep/format.hpp"
#include "sep/sep.hpp"

namespace mva::config {

namespace {

constexpr long long int_max = std::numeric_limits<int>::max();

// Stops the run on a history value the computation cannot use, naming the
// data set, its header, the key and the value as the header gives it.
[[noreturn]] void refuse_history(sep::session& s, std::string_view tag, const std::string& key,
                                 std::string_view rule) {
    s.seperr("history value " + key + "=" + s.aux_value(tag, key).value_or("") + " of data set " +
             std::string(tag) + " (" + s.tag_file(tag) + ") " + std::string(rule));
}

int count_history(sep::session& s, std::string_view tag, const std::string& key) {
    const int n = s.from_aux_int(tag, key);
    if (n < 1) refuse_history(s, tag, key, "must be at least 1");
    return n;
}

float finite_history(sep::session& s, std::string_view tag, const std::string& key) {
    const float v = s.from_aux_real(tag, key);
    if (!std::isfinite(v)) refuse_history(s, tag, key, "must be a finite number");
    return v;
}

// What the spacing of an axis must be: a lateral or depth spacing is
// positive; a frequency spacing too once the axis holds two samples; the
// areal-shot axis only labels its shots.
enum class spacing { positive, positive_if_several, any };

// Axis `k` (1-based) of a data set's history: "nK", "dK", "oK", with at
// least one sample and finite spacing and origin.
axis history_axis(sep::session& s, std::string_view tag, int k, spacing rule) {
    const std::string i = std::to_string(k);
    axis a;
    a.n = s.from_aux_int(tag, "n" + i);
    a.d = s.from_aux_real(tag, "d" + i);
    a.o = s.from_aux_real(tag, "o" + i);
    if (a.n < 1) refuse_history(s, tag, "n" + i, "must be at least 1");
    if (!std::isfinite(a.d)) refuse_history(s, tag, "d" + i, "must be a finite number");
    if (!std::isfinite(a.o)) refuse_history(s, tag, "o" + i, "must be a finite number");
    if (rule == spacing::positive && !(a.d > 0.0f))
        refuse_history(s, tag, "d" + i, "must be positive");
    if (rule == spacing::positive_if_several && a.n > 1 && !(a.d > 0.0f))
        refuse_history(s, tag, "d" + i, "must be positive when n" + i + " is above 1");
    return a;
}

// A header that gives esize must give the size of the samples the run reads.
void check_esize(sep::session& s, std::string_view tag, int esize, const char* samples) {
    if (!s.aux_value(tag, "esize")) return;
    if (s.from_aux_int(tag, "esize") != esize)
        refuse_history(s, tag, "esize",
                       "must be " + std::to_string(esize) + " (" + samples + " samples)");
}

// The first four axes of an areal data set's history.
dat_grid gather_axes(sep::session& s, std::string_view tag) {
    dat_grid g;
    g.hx = history_axis(s, tag, 1, spacing::positive);
    g.hy = history_axis(s, tag, 2, spacing::positive);
    g.w = history_axis(s, tag, 3, spacing::positive_if_several);
    g.xd = history_axis(s, tag, 4, spacing::any);
    return g;
}

// Bytes of the machine's physical memory.
std::size_t machine_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
}

// Last sample of a regular axis, in 32-bit arithmetic: o + float(n - 1)*d.
float last_sample(const axis& a) { return a.value(a.n - 1); }

// The padded image axis over recorded traces `tr` with `pad` zero traces and
// `taper` ramp traces on each side; its sample count must be a 32-bit
// integer.
axis padded_axis(const sep::session& s, const axis& tr, int pad, int taper, char c) {
    const long long n = tr.n + 2 * (static_cast<long long>(pad) + taper);
    if (n > int_max) {
        const std::string x(1, c);
        s.seperr(fmt::free_line({"the padded", x, "grid of rec", c == 'x' ? "n1 =" : "n2 =", tr.n,
                                 "+ 2 * (padtraces_" + x, "=", pad, "+ traces_in_taper_" + x, "=",
                                 taper, ") =", n, "traces exceeds", int_max}));
    }
    axis a;
    a.n = static_cast<int>(n);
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

    p.v.xm = history_axis(s, "vel", 1, spacing::positive);
    p.v.ym = history_axis(s, "vel", 2, spacing::positive);
    p.v.z = history_axis(s, "vel", 3, spacing::positive);

    // Read in the order above, checked here: realizations, recording depth
    // and sample sizes.
    for (const char* tag : {"rec", "sou"}) {
        count_history(s, tag, "n5");
        finite_history(s, tag, "o6");
        check_esize(s, tag, 8, "complex");
    }
    check_esize(s, "vel", 4, "real");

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
    p.img.xm = padded_axis(s, p.rec.hx, p.padtracesx, p.tapertrx, 'x');
    p.img.ym = padded_axis(s, p.rec.hy, p.padtracesy, p.tapertry, 'y');
    // A depth slice is indexed, transformed and windowed with 32-bit counts.
    const long long slice = static_cast<long long>(p.img.xm.n) * p.img.ym.n;
    if (slice > int_max) {
        s.seperr(fmt::free_line({"the padded lateral grid of", p.img.xm.n, "x", p.img.ym.n, "=",
                                 slice, "samples exceeds", int_max}));
    }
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
    // Both ends lie on the slowness grid, so the quotients stay near its
    // sample count; rounding may still carry the largest grids past 32 bits.
    const float q = (p.zmax - p.v.z.o) / dz;
    if (!(q < 2.0e9f)) {
        s.seperr(fmt::free_line({"the image depth range zmin =", p.zmin, "to zmax =", p.zmax,
                                 "holds more than 2e9 depth steps of vel d3 =", dz}));
    }
    // 1-based indices as the depth quotients give them; kept 0-based.
    p.nzmax = depth_index(q) - 1;
    p.nz = depth_index((p.zmax - p.zmin) / dz);
    p.nzmin = depth_index((p.zmin - p.v.z.o) / dz) - 1;

    // The model, its line-search copy, the search direction and the gradient
    // (64-bit) and the starting model (32-bit) live through the whole run.
    check_memory(s,
                 {static_cast<std::size_t>(p.img.xm.n), static_cast<std::size_t>(p.img.ym.n),
                  static_cast<std::size_t>(p.nz), 4 * sizeof(double) + sizeof(float)},
                 fmt::free_line({"the model arrays of the image grid", p.img.xm.n, "x",
                                 p.img.ym.n, "x", p.nz, "(rec n1, n2 padded; zmax)"}));
}

void check_memory(const sep::session& s, std::initializer_list<std::size_t> factors,
                  const std::string& what) {
    std::size_t bytes = 1;
    for (const std::size_t f : factors) {
        if (__builtin_mul_overflow(bytes, f, &bytes))
            s.seperr(what + " take more bytes than 64 bits can count");
    }
    const std::size_t have = machine_memory();
    if (bytes > have) {
        s.seperr(what + " take " + std::to_string(bytes) + " bytes, more than the " +
                 std::to_string(have) + " bytes of memory of this machine");
    }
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

void check_knot_axes(const sep::session& s, const ow_parms_areal& p, int nodes) {
    if (!p.knots_set()) return;
    auto check = [&s](const axis& k, const axis& grid, char c) {
        const std::string x(1, c);
        if (k.n < 1) s.seperr(fmt::free_line({"n" + x + "k must be at least 1, got", k.n}));
        if (!std::isfinite(k.d) || !(k.d > 0.0f))
            s.seperr(fmt::free_line({"d" + x + "k must be a positive finite number, got", k.d}));
        if (!std::isfinite(k.o))
            s.seperr(fmt::free_line({"o" + x + "k must be a finite number, got", k.o}));
        // A knot weighs the samples closer than two knot spacings; knots
        // that reach no sample of the image axis would smooth the gradient
        // to zero.
        const float first = k.o, last = k.value(k.n - 1);
        const float g0 = grid.o, g1 = grid.value(grid.n - 1);
        const double reach = 2.0 * static_cast<double>(k.d);
        if (!(first - reach < g1 && last + reach > g0)) {
            s.seperr(fmt::free_line({"the", x, "knots from", first, "to", last, "(n" + x + "k =",
                                     k.n, "d" + x + "k =", k.d, "o" + x + "k =", k.o,
                                     ") lie two spacings or more outside the image", x, "range",
                                     g0, "to", g1, "and would smooth the gradient to zero"}));
        }
    };
    check(p.axk, p.img.xm, 'x');
    check(p.ayk, p.img.ym, 'y');
    check(p.azk, p.img.z, 'z');
    // The adjoint smoothing sums into one copy of the knot grid per thread.
    check_memory(s,
                 {static_cast<std::size_t>(p.axk.n), static_cast<std::size_t>(p.ayk.n),
                  static_cast<std::size_t>(p.azk.n), static_cast<std::size_t>(nodes),
                  sizeof(double)},
                 fmt::free_line({"the per-thread copies of the knot grid", p.axk.n, "x", p.ayk.n,
                                 "x", p.azk.n, "on", nodes, "threads"}));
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
        const int mm = m <= n - m ? m : m - n;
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
