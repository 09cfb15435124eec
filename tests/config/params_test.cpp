// The run configuration on a session: defaults, derived grids and axes,
// knot axes, blocks, the refusals of unusable parameters, and the order in
// which parameters are read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "config/geometry.hpp"
#include "config/histories.hpp"
#include "config/params.hpp"
#include "sep/sep.hpp"
#include "support/datasets.hpp"
#include "support/paths.hpp"
#include "support/run.hpp"

namespace {

using support::areal_geometry;
using support::axis_spec;

// The sum of two 32-bit values of pi, so expected frequencies and wavenumbers are formed in the
// same precision as the results they are compared with.
constexpr float twopi = 3.1415927f + 3.1415927f;

// Inputs of one geometry in a scratch directory, and owparam on a session
// built from them and extra command-line words.
class config_run {
public:
    // The input files exist as soon as the object does. A test that needs another slowness grid
    // calls support::write_vel on dir() after construction and before run(), as PaddedLateralGrid
    // does. The scratch directory is a member, so headers written by a run can still be read from
    // the same object afterwards.
    explicit config_run(const areal_geometry& g = {}, int nz = 12, float dz = 10.0f)
        : dir_("params") {
        support::write_inputs(dir_.path(), g, nz, dz);
    }
    const std::filesystem::path& dir() const { return dir_.path(); }

    // The command line: the three inputs, the work data sets in the scratch
    // directory, then `extra`.
    std::vector<std::string> args(const std::vector<std::string>& extra) const {
        std::vector<std::string> a = support::input_args(dir());
        a.push_back("datapath=" + dir().string() + "/");
        // The work data sets are named explicitly, so a test knows where to find them: bkws
        // becomes bkws.H in the scratch directory, the path the header checks open.
        for (const char* tag : {"bkws", "bkwr"}) {
            a.push_back(std::string(tag) + "=" + (dir() / (std::string(tag) + ".H")).string());
        }
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    // Runs owparam; `err` and `out` receive standard error and (with
    // `echo`) standard output.  A failed check rethrows after capture.
    mva::ow_parms_areal run(const std::vector<std::string>& extra, bool echo = false,
                            int rank = 0) {
        // The session is built before capture starts and outside the try block. Text it writes
        // while being constructed does not reach `err` or `out`, and an exception from its
        // constructor leaves no capture open.
        sep::session s("mva", args(extra), sep::session_options{.write_stdout = echo});
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        try {
            mva::ow_parms_areal p = mva::owparam(s, rank);
            // Called before the captures are collected, so anything written while the program ends
            // is part of `err` and `out` too. A refused configuration skips this call.
            s.sep_end_prog();
            err = testing::internal::GetCapturedStderr();
            out = testing::internal::GetCapturedStdout();
            return p;
        } catch (...) {
            // The captures must be closed on this path as well: GoogleTest allows one capturer per
            // stream, so a capture left open would abort the next run. It also fills `err`, which
            // RefusesUnusableParameters reads after the exception has passed.
            err = testing::internal::GetCapturedStderr();
            out = testing::internal::GetCapturedStdout();
            throw;
        }
    }

    // Text of the latest run; a second run() on the same object replaces it.
    std::string err, out;

private:
    support::scratch_dir dir_;
};

// Names of the "From par:" echo lines, in order.
std::vector<std::string> echoed_names(const std::string& out) {
    std::vector<std::string> names;
    for (const auto& l : support::lines_of(out)) {
        const auto at = l.find("From par: ");
        if (at == std::string::npos) continue;
        // 10 is the length of "From par: ", so the rest starts at the parameter name. The name
        // ends at the first '=': "From par: nhx=3" gives "nhx". Without an '=' the whole rest of
        // the line is kept.
        const auto name = l.substr(at + 10);
        names.push_back(name.substr(0, name.find('=')));
    }
    return names;
}

TEST(Owparam, DefaultsOfACommandLineNamingOnlyTheDataSets) {
    config_run c;
    const auto p = c.run({});
    EXPECT_EQ(p.extrap, "ffd");
    EXPECT_TRUE(p.is_ffd());
    EXPECT_EQ(p.dipop, 45);
    EXPECT_FLOAT_EQ(p.trick, 0.14f);
    EXPECT_EQ(p.img.shx.n, 1);
    EXPECT_EQ(p.img.shx.o, 0.0f);
    EXPECT_EQ(p.img.shy.n, 1);
    EXPECT_EQ(p.img.shy.o, 0.0f);
    // A single zero offset still takes the image spacing as its step.
    EXPECT_EQ(p.img.shx.d, p.img.xm.d);
    EXPECT_EQ(p.tapertrx + p.padtracesx + p.tapertry + p.padtracesy, 0);
    EXPECT_FALSE(p.knots_set());
    EXPECT_EQ(p.axk.n, 0);
    EXPECT_EQ(p.azk.n, 0);
    // `ns` is the block length asked for, not the number of blocks. The default for frequencies
    // equals `node`, here 9999; AcceptsTheBoundaryValues sees 3 with node=3.
    EXPECT_EQ(p.wblock.ns, 9999);
    EXPECT_EQ(p.nz, 12);
    // The default depth block is a third of the image depths in integer division: 12 / 3 = 4.
    EXPECT_EQ(p.zblock.ns, 4);
    EXPECT_EQ(p.expdso, 0.0f);
    EXPECT_EQ(p.nref, 1);
    EXPECT_EQ(p.node, 9999);
    EXPECT_FALSE(p.inversion);
    // No line for imgcon: the iteration-count line comes first.
    const auto lines = support::lines_of(c.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("****** NITER  = ", 0), 0u) << lines.front();
    // Axis entries even outside an inversion: every data set the run writes
    // can be opened by other tools.
    EXPECT_EQ(support::header_value(c.dir() / "bkws.H", "n1"), std::to_string(p.img.xm.n));
}

TEST(Owparam, OtherProcessesWriteNoLinesButTheSameHistories) {
    // imgcon=odd is not a recognised value, so the first process has an extra line to write that
    // the other must suppress. nhx=3 supplies the nonzero offset without which dso=y is refused.
    const std::vector<std::string> extra = {"inversion=y", "dso=y", "nhx=3", "imgcon=odd"};
    // Two objects give two scratch directories, so the second run cannot overwrite the bkws.H that
    // the final check compares with its own.
    config_run first, other;
    const auto p0 = first.run(extra, false, 0);
    const auto p1 = other.run(extra, false, 1);
    EXPECT_FALSE(first.err.empty());
    EXPECT_EQ(other.err, "");
    EXPECT_TRUE(p0.primary());
    EXPECT_FALSE(p1.primary());
    EXPECT_EQ(support::header_values(other.dir() / "bkws.H", "n1"),
              support::header_values(first.dir() / "bkws.H", "n1"));
}

TEST(Owparam, EchoOrderFollowsTheConfigurationSequence) {
    struct row {
        std::vector<std::string> extra;
        std::vector<std::string> names;
    };
    const std::vector<std::string> knots = {"oxk", "dxk", "nxk", "oyk", "dyk", "nyk",
                                            "ozk", "dzk", "nzk"};
    const std::vector<std::string> vomb = {"smooth",    "vomb_na",   "vomb_niter", "vomb_eps1",
                                           "vomb_eps2", "dip_niter", "dip_eps"};
    auto cat = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& v : parts) all.insert(all.end(), v.begin(), v.end());
        return all;
    };
    // The echoed group is `vomb` with vomb_epsh inserted at index 2, between vomb_na and
    // vomb_niter. Rows with smooth=n list "smooth" alone, because the rest of the group is then
    // not read.
    std::vector<std::string> smooth = vomb;
    smooth.insert(smooth.begin() + 2, "vomb_epsh");
    const std::vector<std::string> tail13 = {
        "nxfilt", "wbott", "traces_in_taper_x", "padtraces_x", "traces_in_taper_y",
        "padtraces_y", "maxang", "damp", "zweight", "zmax"};
    // wbott also stands in `tail13`. It is read twice and echoed twice, so the expected sequence
    // must keep both entries.
    const std::vector<std::string> offsets = {"wbott", "nhx", "jhx", "dhx", "ohx",
                                              "nhy",   "jhy", "dhy", "ohy"};
    // Each row pairs command-line words with the full expected sequence. Reading the rows against
    // the first shows which switch opens which group: dipflt=y adds frame, cgsolv=regular adds
    // lapl, and an ffd extrapolator adds dipop and trick after zwgt. A parameter added to or moved
    // within the configuration has to be entered here in the rows whose settings read it.
    const std::vector<row> cases = {
        // Everything at its default.
        {{},
         cat({{"dipflt", "epscg", "nitercg", "cgsolv"}, knots, smooth,
              {"sufx", "dot", "adj", "inversion", "dso", "l1norm", "windx", "windh", "windz",
               "extrapolator", "zwgt", "dipop", "trick", "born2", "renorm", "migration", "areal",
               "timeshift", "imgcon", "imgnorm", "impulse", "ymin", "ymax", "node", "niter"},
              tail13, offsets, {"nwblk", "nzblk"}})},
        // Every conditional group on.
        {{"dipflt=y", "cgsolv=regular", "smooth=n", "inversion=y", "dso=y", "envelope=y",
          "moddso=y", "extrapolator=pspi", "lloyd=y", "nrefvel=2", "nhx=3"},
         cat({{"dipflt", "frame", "epscg", "nitercg", "cgsolv", "lapl"}, knots, {"smooth"},
              {"sufx", "dot", "adj", "inversion", "dso", "l1norm", "windx", "windh", "windz",
               "extrapolator", "zwgt", "maxvchg", "moddso", "expdso", "envelope", "tc1", "tc2",
               "freq", "born2", "renorm", "beta", "migration", "areal", "timeshift", "imgcon",
               "imgnorm", "impulse", "ymin", "ymax", "node", "niter"},
              tail13,
              {"nrefvel", "lloyd", "min_region_pct", "min_slow_dev", "perc_start", "vel_own",
               "niter_lloyd", "xv_min", "xv_max", "yv_min", "yv_max"},
              offsets, {"nwblk", "nzblk"}})},
        // Inversion without dso: the perturbed-image switches; pspi without
        // Lloyd reads vsal; a name that goes on after "ffd" reads the ffd group.
        {{"inversion=y", "resmig_lin=y", "extrapolator=pspi", "vsal=4500"},
         cat({{"dipflt", "epscg", "nitercg", "cgsolv"}, knots, smooth,
              {"sufx", "dot", "adj", "inversion", "dso", "l1norm", "windx", "windh", "windz",
               "extrapolator", "zwgt", "born2", "renorm", "migration", "areal", "timeshift",
               "imgcon", "imgnorm", "resmig", "rho", "resmig_lin", "impulse", "ymin", "ymax",
               "node", "niter"},
              tail13, {"nrefvel", "lloyd", "vsal", "xv_min", "xv_max", "yv_min", "yv_max"},
              offsets, {"nwblk", "nzblk"}})},
        {{"extrapolator=ffd45", "inversion=y", "resmig=y"},
         cat({{"dipflt", "epscg", "nitercg", "cgsolv"}, knots, smooth,
              {"sufx", "dot", "adj", "inversion", "dso", "l1norm", "windx", "windh", "windz",
               "extrapolator", "zwgt", "dipop", "trick", "born2", "renorm", "migration", "areal", "timeshift",
               "imgcon", "imgnorm", "resmig", "rho", "impulse", "ymin", "ymax", "node", "niter"},
              tail13, {"xv_min", "xv_max", "yv_min", "yv_max"}, offsets, {"nwblk", "nzblk"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.extra));
        config_run r;
        r.run(c.extra, true);
        // The vectors are compared whole, so a missing, additional, repeated or misplaced name
        // fails the row.
        EXPECT_EQ(echoed_names(r.out), c.names);
    }
}

TEST(Owparam, PaddedLateralGrid) {
    // 100 x traces at 25 from 1000, taper 5 and padding 10 on each side.
    areal_geometry g;
    g.hx = {100, 25.0f, 1000.0f};
    config_run c(g);
    // The slowness grid must cover the padded grid: rewrite it wider.
    support::write_vel(c.dir(), {130, 25.0f, 625.0f}, g.hy, {12, 10.0f, 0.0f});
    // Padding and taper both widen the grid on either side: 100 + 2 * (5 + 10) = 130 samples. The
    // origin moves back 15 steps, 1000 - 15 * 25 = 625, and the last sample lies at 625 + 129 * 25
    // = 3850.
    const auto p = c.run({"traces_in_taper_x=5", "padtraces_x=10"});
    EXPECT_EQ(p.img.xm.n, 130);
    EXPECT_EQ(p.kxm.n, 130);
    EXPECT_EQ(p.nx, 130);
    EXPECT_EQ(p.xmin, 625.0f);
    EXPECT_EQ(p.xmax, 3850.0f);
    // The first recorded trace is sample 16 (1-based) of the padded grid.
    EXPECT_EQ(p.img.xm.value(15), g.hx.o);
    EXPECT_EQ(p.img.ym.n, 1);
    EXPECT_EQ(p.ny, 1);
}

TEST(Owparam, PaddingDefaultsToTheTaperLength) {
    areal_geometry g;
    g.hx = {4, 25.0f, 1000.0f};
    g.hy = {3, 25.0f, 1000.0f};
    config_run c(g);
    support::write_vel(c.dir(), {20, 25.0f, 800.0f}, {20, 25.0f, 800.0f}, {12, 10.0f, 0.0f});
    // padtraces_x is left out and takes the taper length 3, giving 4 + 2 * (3 + 3) = 16 samples.
    // padtraces_y=0 is given and must be kept as zero, not replaced by the taper: 3 + 2 * 2 = 7
    // samples from 1000 - 2 * 25 = 950.
    const auto p = c.run({"traces_in_taper_x=3", "traces_in_taper_y=2", "padtraces_y=0"});
    EXPECT_EQ(p.padtracesx, 3);
    EXPECT_EQ(p.img.xm.n, 4 + 2 * 6);
    EXPECT_EQ(p.padtracesy, 0);
    EXPECT_EQ(p.img.ym.n, 3 + 2 * 2);
    EXPECT_EQ(p.img.ym.o, 950.0f);
}

TEST(WavenumberAxis, FftStorageOrder) {
    struct row {
        int n;
        std::vector<int> m;  // in units of 2 pi kxm.d
    };
    // Nonnegative multiples come first, then the negative ones in rising order. For even n the
    // middle multiple is stored as positive: n = 8 has +4 and no -4. Odd n has no such sample, so
    // n = 5 goes from 2 straight to -2.
    const std::vector<row> cases = {{8, {0, 1, 2, 3, 4, -3, -2, -1}}, {5, {0, 1, 2, -2, -1}},
                                    {7, {0, 1, 2, 3, -3, -2, -1}},
                                    {1, {0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const float dx = 25.0f;
        const mva::axis k = mva::config::wavenumber_axis(c.n, dx, 3.1415927f);
        EXPECT_EQ(k.n, c.n);
        EXPECT_FLOAT_EQ(k.d, 1.0f / (c.n * dx));
        // `d` and `o` carry no factor 2 pi, unlike the values in `all`, and `o` is not the first
        // of those values, which is 0. For n = 8 and dx = 25, d = 1/200 = 0.005 and o = 0.02 -
        // 0.005 = 0.015.
        EXPECT_FLOAT_EQ(k.o, 1.0f / (2.0f * dx) - k.d);
        ASSERT_TRUE(k.all.has_value());
        ASSERT_EQ(k.all->size(), static_cast<size_t>(c.n));
        for (int i = 0; i < c.n; ++i) {
            // The tolerance is absolute and scaled by 2 pi / dx, since a relative one would be
            // useless at the zero wavenumber.
            EXPECT_NEAR((*k.all)[i], twopi * c.m[i] * k.d, 1e-6f * twopi / dx) << i;
        }
    }
}

TEST(Owparam, DepthIndices) {
    struct row {
        float vz_o;            // first slowness depth
        float zrec;            // recording depth
        std::string zmax;      // empty: default
        int nz, nzmin, nzmax;  // nzmin and nzmax 1-based
    };
    // Slowness grid: 12 depths at 10.
    const std::vector<row> cases = {
        {0.0f, 0.0f, "", 12, 1, 12},
        {0.0f, 25.0f, "zmax=105", 9, 3, 11},  // 2.5 steps below the first slowness depth
        {100.0f, 100.0f, "zmax=150", 6, 1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zrec);
        areal_geometry g;
        g.zrec = c.zrec;
        config_run r(g);
        support::write_vel(r.dir(), g.hx, g.hy, {12, 10.0f, c.vz_o});
        const auto p = r.run(c.zmax.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{c.zmax});
        EXPECT_EQ(p.nz, c.nz);
        // The stored indices are 0-based; adding 1 brings them to the numbering of the table and
        // the banner.
        EXPECT_EQ(p.nzmin + 1, c.nzmin);
        EXPECT_EQ(p.nzmax + 1, c.nzmax);
        EXPECT_EQ(p.img.z.n, c.nz);
        // The image axis starts at the recording depth itself, even between two slowness samples:
        // 25 in the second row, not 20.
        EXPECT_EQ(p.img.z.o, c.zrec);
        EXPECT_EQ(p.img.z.d, 10.0f);
        ASSERT_TRUE(p.img.z.all.has_value());
        ASSERT_EQ(p.img.z.all->size(), static_cast<size_t>(c.nz));
        EXPECT_EQ(p.img.z.all->back(), c.zrec + (c.nz - 1) * 10.0f);
        // The depth banner prints them 1-based.
        const auto banner = mva::config::depth_banner(p);
        // The order is count, last index, first index; the second row prints 9 11 3.
        EXPECT_EQ(banner[1], "*  " + std::to_string(c.nz) + " " + std::to_string(c.nzmax) + " " +
                                 std::to_string(c.nzmin) + "  *");
    }
}

TEST(Owparam, AngularFrequenciesAndBlocks) {
    areal_geometry g;
    g.w = {10, 0.5f, 5.0f};
    config_run c(g, 10);
    // Ten frequencies in blocks of 4 leave a short last block of 2. `indx` holds 0-based starts,
    // and the second block begins at 5 + 4 * 0.5 = 7 Hz, held as an angular frequency.
    const auto p = c.run({"nwblk=4"});
    ASSERT_TRUE(p.rec.w.all.has_value());
    EXPECT_FLOAT_EQ((*p.rec.w.all)[0], twopi * 5.0f);
    EXPECT_FLOAT_EQ((*p.rec.w.all)[1], twopi * 5.5f);
    EXPECT_FLOAT_EQ(p.sou.w.d, twopi * 0.5f);
    EXPECT_EQ(p.wblock.blen, (std::vector<int>{4, 4, 2}));
    EXPECT_EQ(p.wblock.indx, (std::vector<int>{0, 4, 8}));
    EXPECT_FLOAT_EQ(p.wblock.os[1], twopi * 5.0f + 4 * twopi * 0.5f);
    // Ten depths: the default depth block is 3 samples.
    EXPECT_EQ(p.zblock.blen, (std::vector<int>{3, 3, 3, 1}));
    // The summary gives the frequencies back in Hz.
    const auto lines = support::lines_of(c.err);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "freq spacing    =  0.5"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "minimum freq    =  5"), lines.end());
}

TEST(Owparam, KnotAxes) {
    areal_geometry g;
    g.hy = {1, 25.0f, 0.0f};  // a two-dimensional run
    struct row {
        std::vector<std::string> extra;
        bool set;
        mva::axis x, y, z;  // expected n, d, o
    };
    const mva::axis xm{4, 25.0f, 0.0f, {}}, ym{1, 25.0f, 0.0f, {}}, z{12, 10.0f, 0.0f, {}};
    // nyk alone does not switch the knots on when there is one y sample. Once another count does,
    // axes without a count copy the image grid. An axis given only its count gets spacing 1 and
    // origin 0, not the image values, as the last row shows.
    const std::vector<row> cases = {
        {{"nyk=5"}, false, {}, {}, {}},
        // nxk given alone: y and z follow the image grid, not 99999 knots.
        {{"nxk=3", "dxk=50", "oxk=-10"}, true, {3, 50.0f, -10.0f, {}}, ym, z},
        {{"nzk=4", "dzk=40"}, true, xm, ym, {4, 40.0f, 0.0f, {}}},
        {{"nxk=2", "nyk=2", "nzk=2"}, true, {2, 1.0f, 0.0f, {}}, {2, 1.0f, 0.0f, {}},
         {2, 1.0f, 0.0f, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.extra));
        config_run r(g);
        const auto p = r.run(c.extra);
        EXPECT_EQ(p.knots_set(), c.set);
        const std::pair<const mva::axis*, const mva::axis*> pairs[] = {
            {&p.axk, &c.x}, {&p.ayk, &c.y}, {&p.azk, &c.z}};
        for (const auto& [got, want] : pairs) {
            EXPECT_EQ(got->n, want->n);
            EXPECT_EQ(got->d, want->d);
            EXPECT_EQ(got->o, want->o);
            // Knot axes stay regular, without a list of values, even where z is taken from the
            // image depth axis, which does carry one.
            EXPECT_FALSE(got->all.has_value());
        }
    }
}

TEST(Owparam, OffsetsAndLloydValues) {
    // Wide enough for offsets of up to 2 traces in x and 4 in y.
    areal_geometry g;
    g.hx.n = 8;
    g.hy.n = 9;
    config_run c(g);
    // Offsets are centred by integer division: nhx=4 starts 4 / 2 = 2 steps before zero, at -50,
    // and ends at 25. jhy=2 doubles the y step to 50, so nhy=5 starts at -100. The percentage is
    // stored as a fraction and vel_own as its reciprocal, a slowness.
    const auto p = c.run({"nhx=4", "nhy=5", "jhy=2", "extrapolator=pspi", "lloyd=y",
                          "nrefvel=4", "min_region_pct=5", "vel_own=2000"});
    EXPECT_EQ(p.img.shx.o, -2 * 25.0f);
    EXPECT_EQ(p.img.shy.d, 50.0f);
    EXPECT_EQ(p.img.shy.o, -2 * 50.0f);
    EXPECT_EQ(p.nsecdimy, 5);
    EXPECT_EQ(p.osecdimx, p.img.shx.o);
    EXPECT_FLOAT_EQ(p.min_r_pct, 0.05f);
    EXPECT_FLOAT_EQ(p.min_s_pct, 0.09f);
    EXPECT_FLOAT_EQ(p.slow_own, 1.0f / 2000.0f);
    EXPECT_EQ(p.niter_over, -1);

    config_run d;
    // Without vel_own the slowness is the marker -1, not a reciprocal.
    EXPECT_EQ(d.run({"extrapolator=pspi", "lloyd=y"}).slow_own, -1.0f);
}

TEST(Owparam, UnexpectedImagingConditionIsEchoedOnStandardError) {
    for (const std::string v : {"imgmult", "imgxyz"}) {
        config_run c;
        c.run({"imgcon=" + v});
        const auto lines = support::lines_of(c.err);
        ASSERT_FALSE(lines.empty());
        // imgmult is a known value and adds no line, so the iteration count comes first; an
        // unknown value is echoed ahead of it without stopping the run.
        if (v == "imgmult") {
            EXPECT_EQ(lines.front().rfind("****** NITER", 0), 0u);
        } else {
            EXPECT_EQ(lines.front(), v);
            EXPECT_EQ(lines[1], "****** NITER  =  5");
        }
    }
}

TEST(Owparam, RefusesUnusableParameters) {
    struct row {
        std::vector<std::string> extra;
        std::string message;
        // Number of slowness depths. Only the row for the default depth block changes it: 2 / 3 is
        // 0 in integer division.
        int nz = 12;
    };
    // Each row has to get past the other checks to reach its own. The nrefvel=0 row therefore
    // supplies vsal, whose absence is the subject of a later row. The limit 33.333332 is 100 / 3
    // as printed from a 32-bit value.
    const std::vector<row> cases = {
        {{"nwblk=0"}, "nwblk must be at least 1, got 0"},
        {{"nzblk=0"}, "nzblk must be at least 1, got 0"},
        {{}, "nzblk must be at least 1, got 0 (the default, a third of the 2 image depths); "
             "give nzblk", 2},
        {{"zmax=-10"}, "zmax must not be smaller than zmin, the recording depth: zmax = -10 "
                       "zmin = 0"},
        {{"node=0"}, "node must be positive or 9999, got 0"},
        {{"node=-4"}, "node must be positive or 9999, got -4"},
        {{"extrapolator=pspi", "nrefvel=0", "vsal=4500"}, "nrefvel must be at least 1, got 0"},
        {{"dipop=50"}, "dipop must be one of 15, 45, 65, 79, 80, 87, 89, 90, got 50"},
        {{"extrapolator=pspi", "lloyd=y", "nrefvel=3", "min_region_pct=40"},
         "min_region_pct must not exceed 100 / nrefvel = 33.333332 got 40"},
        {{"dso=y"}, "dso needs a nonzero subsurface offset: nhx = 1 ohx = 0 dhx = 25 nhy = 1 "
                    "ohy = 0 dhy = 25"},
        {{"traces_in_taper_x=-1"}, "traces_in_taper_x must not be negative, got -1"},
        {{"nhy=0"}, "nhy must be at least 1, got 0"},
        {{"extrapolator=pspi"}, "missing parameter value: vsal"},
        {{"inversion=y"}, "How to compute the perturbed image?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.extra));
        config_run r(areal_geometry{}, c.nz);
        EXPECT_THROW(r.run(c.extra), sep::fatal_error);
        // The message ends standard error, and it is the only one.
        const auto lines = support::lines_of(r.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "mva: " + c.message);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.rfind("mva: ", 0) == 0; }),
                  1);
    }
}

TEST(Owparam, AcceptsTheBoundaryValues) {
    // dso with offsets only on one side of zero, min_region_pct exactly
    // 100/nrefvel, three image depths for the default depth block.
    config_run c(areal_geometry{}, 3);
    const auto p = c.run({"dso=y", "nhx=2", "ohx=0", "extrapolator=pspi", "lloyd=y",
                          "nrefvel=4", "min_region_pct=25", "node=3"});
    // dso=y raises the exponent from its default 0 to 1.
    EXPECT_EQ(p.expdso, 1.0f);
    // 3 / 3 = 1, so three depths are the fewest for which the default block is accepted.
    EXPECT_EQ(p.zblock.ns, 1);
    EXPECT_EQ(p.wblock.ns, 3);
}

TEST(ParameterSummary, NinetyOneLinesLabelForLabel) {
    mva::ow_parms_areal p;
    // The summary is built from a default object without a session. A nonzero x-offset axis lets
    // its lines be told apart from neighbours that print defaults.
    p.img.shx = {3, 25.0f, -25.0f, {}};
    const auto lines = mva::config::parameter_summary(p);
    ASSERT_EQ(lines.size(), 91u);
    EXPECT_EQ(lines[0], "   PARM   ");
    EXPECT_EQ(lines[5], "no.ref.velocities   =  1");
    EXPECT_EQ(lines[16], "");
    EXPECT_EQ(lines[18], "HEADER WORDS");
    EXPECT_EQ(lines[21], "SHOTS");
    EXPECT_EQ(lines[22], "=====");
    EXPECT_EQ(lines[36], "SOURCE FUNCTION");
    EXPECT_EQ(lines[37], "===============");
    EXPECT_EQ(lines[51], "VELOCITY MODEL");
    EXPECT_EQ(lines[53], " # xlines   =  0");
    EXPECT_EQ(lines[63], "IMAGE SPACE");
    EXPECT_EQ(lines[74], "no.of x-offsets    =  3");
    EXPECT_EQ(lines[76], "x-offset origin     =  -25");
    EXPECT_EQ(lines[81], "WAVENUMBER");
    EXPECT_EQ(lines[82], "==========");
    EXPECT_EQ(lines[89], "");
    EXPECT_EQ(lines[90], std::string(53, '*'));
    for (int i : {4, 16, 20, 35, 50, 62, 80, 89}) EXPECT_EQ(lines[i], "") << i;
}

}  // namespace
