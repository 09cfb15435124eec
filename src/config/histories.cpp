/*
 * Turns a finished parameter set into two kinds of output: axis entries sent through the session
 * under a data set's tag, and text lines returned as strings for the caller to print. The layout
 * helpers build each data set's header from one shared routine per axis, and the summary is
 * assembled from shared blocks of labelled lines. The order of calls matters because the frequency
 * axes change units in between: write_histories stores them as they stand and needs Hz, while
 * parameter_summary divides by two pi and needs them already angular. owparam therefore calls
 * config::fill_tables between the two.
 */
#include "config/histories.hpp"

#include <string>
#include <string_view>

#include "sep/format.hpp"
#include "sep/sep.hpp"

namespace mva::config {

namespace {

// Entries "nK", "dK", "oK" of one regular axis.
void axis_entries(sep::session& s, std::string_view tag, int k, const axis& a) {
    // The axis number becomes the suffix of all three keys, so k = 2 writes n2, d2 and o2.
    const std::string i = std::to_string(k);
    s.to_history_int(tag, "n" + i, a.n);
    s.to_history_real(tag, "d" + i, a.d);
    s.to_history_real(tag, "o" + i, a.o);
}

// Image layout: (x, x-offset, y, y-offset, depth), 32-bit reals.
void image_layout(sep::session& s, std::string_view tag, const ow_parms_areal& p) {
    axis_entries(s, tag, 1, p.img.xm);
    axis_entries(s, tag, 2, p.img.shx);
    axis_entries(s, tag, 3, p.img.ym);
    axis_entries(s, tag, 4, p.img.shy);
    axis_entries(s, tag, 5, p.img.z);
    // Bytes per sample: one 32-bit real.
    s.to_history_int(tag, "esize", 4);
}

// Model layout: (x, y, z), 32-bit reals, frames along axis 4.
void model_layout(sep::session& s, std::string_view tag, const ow_parms_areal& p) {
    axis_entries(s, tag, 1, p.img.xm);
    axis_entries(s, tag, 2, p.img.ym);
    axis_entries(s, tag, 3, p.img.z);
    // Axes 4 and 5 get length 1, so the header describes a single x-y-z volume. Their spacing and
    // origin go out as integers here, whereas scratch_layout writes d5 and o5 as reals.
    for (const char* k : {"4", "5"}) {
        s.to_history_int(tag, std::string("n") + k, 1);
        s.to_history_int(tag, std::string("d") + k, 1);
        s.to_history_int(tag, std::string("o") + k, 0);
    }
    s.to_history_int(tag, "esize", 4);
}

// Scratch layout: (x, y, depth, frequency in Hz), complex samples, whole
// slices of the padded lateral grid.
void scratch_layout(sep::session& s, std::string_view tag, const ow_parms_areal& p) {
    axis_entries(s, tag, 1, p.img.xm);
    axis_entries(s, tag, 2, p.img.ym);
    axis_entries(s, tag, 3, p.img.z);
    // The frequency axis comes from the source geometry, not from the receiver data.
    axis_entries(s, tag, 4, p.sou.w);
    s.to_history_int(tag, "n5", 1);
    s.to_history_real(tag, "d5", 1.0f);
    s.to_history_real(tag, "o5", 0.0f);
    // A complex sample is two 32-bit reals, hence 8 bytes.
    s.to_history_int(tag, "esize", 8);
}

// A summary line: a label ending in "= " and one value.
template <class T>
std::string labelled(std::string_view label, T value) {
    return fmt::free_line({label, value});
}

// Appends the title and an underline of equal length: "SHOTS" is followed by five equals signs.
void section_title(std::vector<std::string>& out, std::string_view title) {
    out.emplace_back(title);
    out.emplace_back(title.size(), '=');
}

// The twelve lines of an areal data set's geometry, frequencies back in Hz.
void gather_lines(std::vector<std::string>& out, const dat_grid& g, float twopi) {
    out.push_back(labelled(" # xlines  = ", g.hx.n));
    out.push_back(labelled("xline intv = ", g.hx.d));
    out.push_back(labelled("xline orig = ", g.hx.o));
    out.push_back(labelled(" # ilines  = ", g.hy.n));
    out.push_back(labelled("iline intv = ", g.hy.d));
    out.push_back(labelled("iline orig = ", g.hy.o));
    out.push_back(labelled("number of freq  = ", g.w.n));
    // Spacing and origin are stored in radians per second by now, so a spacing of 1.5708 prints as
    // about 0.25 Hz. Called before the conversion, this would print values about 6.28 times too
    // small.
    out.push_back(labelled("freq spacing    = ", g.w.d / twopi));
    out.push_back(labelled("minimum freq    = ", g.w.o / twopi));
    out.push_back(labelled("number of shots = ", g.xd.n));
    out.push_back(labelled("shot spacing    = ", g.xd.d));
    out.push_back(labelled("min.shot-x      = ", g.xd.o));
}

// The nine lines of a grid's lateral and depth axes.
void grid_lines(std::vector<std::string>& out, const axis& xm, const axis& ym, const axis& z) {
    out.push_back(labelled(" # xlines   = ", xm.n));
    out.push_back(labelled(" xline intv = ", xm.d));
    out.push_back(labelled(" xline orig = ", xm.o));
    out.push_back(labelled(" # ilines   = ", ym.n));
    out.push_back(labelled(" iline intv = ", ym.d));
    out.push_back(labelled(" iline orig = ", ym.o));
    out.push_back(labelled("no.depth samples= ", z.n));
    out.push_back(labelled("depth interval  = ", z.d));
    out.push_back(labelled("minimum depth   = ", z.o));
}

}  // namespace

// If peek_int yields no max_iters, value_or(1) treats the run as iterating and "grad" is
// described; a value of 0 or below skips it. The image axes, offsets included, must be final
// before this call, since they are copied into the entries as they stand.
void write_histories(sep::session& s, const ow_parms_areal& p) {
    // A run without iterations writes no gradient: "grad" is not created.
    if (s.peek_int("max_iters", 10).value_or(1) > 0) model_layout(s, "grad", p);
    model_layout(s, "Velout", p);
    image_layout(s, "Dimage", p);
    image_layout(s, "bkgimg", p);
    scratch_layout(s, "bkws", p);
    scratch_layout(s, "bkwr", p);
}

// The indices are held 0-based and raised by one for printing: nz = 100, nzmin = 0 and nzmax = 99
// print as 100, 100, 1. Note that the maximum comes before the minimum.
std::vector<std::string> depth_banner(const ow_parms_areal& p) {
    const std::string stars(25, '*');
    return {stars, fmt::free_line({"* ", p.nz, p.nzmax + 1, p.nzmin + 1, " *"}), stars};
}

// Builds the summary in a fixed order: 17 lines of parameters, 4 of heading, 15 each for shots and
// source, 12 for velocity, 18 for the image, 9 for wavenumbers and the closing row, 91 in total.
// Adding or dropping a line changes the count promised in the header.
std::vector<std::string> parameter_summary(const ow_parms_areal& p) {
    const float twopi = p.pi + p.pi;
    std::vector<std::string> out;
    out.emplace_back("   PARM   ");
    out.emplace_back("==========");
    out.emplace_back("PARAMETERS");
    out.emplace_back("==========");
    out.emplace_back();
    // nrefvel is read only for a pspi extrapolator.
    out.push_back(labelled("no.ref.velocities   = ", p.nref));
    out.push_back(labelled("min.x-coord         = ", p.xmin));
    out.push_back(labelled("max.x-coord         = ", p.xmax));
    out.push_back(labelled("min.y-coord         = ", p.ymin));
    out.push_back(labelled("max.y-coord         = ", p.ymax));
    out.push_back(labelled("min.depth           = ", p.zmin));
    out.push_back(labelled("max.depth           = ", p.zmax));
    out.push_back(labelled("traces in taper x   = ", p.tapertrx));
    out.push_back(labelled("padded traces   x   = ", p.padtracesx));
    out.push_back(labelled("traces in taper y   = ", p.tapertry));
    out.push_back(labelled("padded traces   y   = ", p.padtracesy));
    out.emplace_back();

    out.emplace_back("============");
    out.emplace_back("HEADER WORDS");
    out.emplace_back("============");
    out.emplace_back();

    section_title(out, "SHOTS");
    gather_lines(out, p.rec, twopi);
    out.emplace_back();
    section_title(out, "SOURCE FUNCTION");
    gather_lines(out, p.sou, twopi);
    out.emplace_back();

    section_title(out, "VELOCITY MODEL");
    // These are the axes of the velocity data set itself; the image grid below has its own, padded
    // laterally.
    grid_lines(out, p.v.xm, p.v.ym, p.v.z);
    out.emplace_back();

    section_title(out, "IMAGE SPACE");
    grid_lines(out, p.img.xm, p.img.ym, p.img.z);
    out.push_back(labelled("no.of x-offsets    = ", p.img.shx.n));
    out.push_back(labelled("x-offset spacing   = ", p.img.shx.d));
    out.push_back(labelled("x-offset origin     = ", p.img.shx.o));
    out.push_back(labelled("no.of y-offsets    = ", p.img.shy.n));
    out.push_back(labelled("y-offset spacing   = ", p.img.shy.d));
    out.push_back(labelled("y-offset origin     = ", p.img.shy.o));
    out.emplace_back();

    section_title(out, "WAVENUMBER");
    // Wavenumber spacing and origin are printed as stored, without the division by two pi applied
    // to frequencies.
    out.push_back(labelled("no.wavenumbers x = ", p.kxm.n));
    out.push_back(labelled("waveno.spacing x = ", p.kxm.d));
    out.push_back(labelled("waveno.origin  x = ", p.kxm.o));
    out.push_back(labelled("no.wavenumbers y = ", p.kym.n));
    out.push_back(labelled("waveno.spacing y = ", p.kym.d));
    out.push_back(labelled("waveno.origin  y = ", p.kym.o));
    out.emplace_back();

    out.emplace_back(53, '*');
    return out;
}

}  // namespace mva::config
