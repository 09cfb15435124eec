// Real runs of `mva` up to the starting model: "Velout" holds the image-grid
// window of "vel" as its one frame, and the model input's failures stop the
// run with status 23 and a message.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/datasets.hpp"
#include "support/header_reader.hpp"
#include "support/paths.hpp"
#include "support/run.hpp"

namespace {

namespace fs = std::filesystem;
using support::areal_geometry;
using support::axis_spec;

// Velocity sample (ix, iy, iz) of "vel", 0-based: every sample different.
float slowness(int ix, int iy, int iz) { return 1.0e-4f * (1.0f + ix + 10.0f * iy + 100.0f * iz); }

// "vel" larger than the image grid on every side but the low y: with one
// tapered (and one padded) trace in x the padded grid runs from x = 25, one
// velocity sample in; y starts one sample in; the recording depth 10 is
// velocity row 3 (1-based) and zmax = 25 the last row.
struct model_case {
    support::scratch_dir dir{"model-input"};
    fs::path d = dir.path();
    areal_geometry g;
    model_case() {
        g.hx = {4, 25.0f, 75.0f};
        g.hy = {3, 25.0f, 25.0f};
        g.zrec = 10.0f;
        support::write_areal(d, "rec", g);
        support::write_areal(d, "sou", g);
        support::write_vel(d, {10, 25.0f, 0.0f}, {5, 25.0f, 0.0f}, {6, 5.0f, 0.0f}, slowness);
    }
    std::vector<std::string> args(std::vector<std::string> more) const {
        auto a = support::input_args(d);
        a.push_back("datapath=" + d.string() + "/");
        a.push_back("traces_in_taper_x=1");
        a.push_back("zmax=25");
        a.push_back("max_iters=0");
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
};

constexpr int wx = 8, wy = 3, wz = 4;  // the window: padded x, y, depth
constexpr int nvx = 1, nvy = 1, nzmin = 2;  // its first velocity sample, 0-based

// The binary file of a header, as a plain reading of the header names it.
fs::path binary_of(const fs::path& header) { return support::header_reader(header).binary(); }

void expect_window_frame(const fs::path& header) {
    const auto frame = support::read_floats(binary_of(header), true);
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(wx * wy * wz));
    for (int k = 0; k < wz; ++k)
        for (int j = 0; j < wy; ++j)
            for (int i = 0; i < wx; ++i)
                EXPECT_EQ(frame[i + wx * (j + wy * k)], slowness(nvx + i, nvy + j, nzmin + k))
                    << i << "," << j << "," << k;
}

TEST(MvaModelInput, VeloutHoldsTheWindowOfVelAsOneFrame) {
    model_case c;
    const fs::path velout = c.d / "Velout.H";
    const auto r = support::run_mva(c.d, c.args({"Velout=" + velout.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    expect_window_frame(velout);
    EXPECT_EQ(support::header_value(velout, "n4"), "1");
    EXPECT_EQ(support::header_value(velout, "n1"), "8");  // axes outside an inversion too
    EXPECT_NE(r.out.find("\t\tFrom par: bounds=no"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("p_up"), std::string::npos);   // read only with bounds
    EXPECT_EQ(r.out.find("horv0"), std::string::npos);  // read only when given
}

TEST(MvaModelInput, InversionNamingVeloutWritesItsAxes) {
    model_case c;
    const fs::path velout = c.d / "Velout.H";
    const auto r = support::run_mva(
        c.d, c.args({"Velout=" + velout.string(), "inversion=y", "resmig=y", "bounds=y", "p_up=5",
                     "p_lo=0.8"}));
    ASSERT_EQ(r.status, 0) << r.err;
    expect_window_frame(velout);
    const std::vector<std::pair<std::string, float>> axes = {
        {"n1", 8.0f}, {"d1", 25.0f}, {"o1", 25.0f}, {"n2", 3.0f}, {"d2", 25.0f},
        {"o2", 25.0f}, {"n3", 4.0f}, {"d3", 5.0f}, {"o3", 10.0f}, {"esize", 4.0f}};
    for (const auto& [key, value] : axes) {
        const auto got = support::header_value(velout, key);
        ASSERT_TRUE(got) << key;
        EXPECT_EQ(std::stof(*got), value) << key;
    }
    // The frame count, last of the "n4" entries, is 1.
    const auto n4 = support::header_values(velout, "n4");
    ASSERT_FALSE(n4.empty());
    EXPECT_EQ(n4.back(), "1");
}

TEST(MvaModelInput, FailuresStopTheRunWithAMessage) {
    struct row {
        std::string name;
        std::vector<std::string> args;
        std::string message;
    };
    model_case c;
    std::ofstream(c.d / "bad_picks.txt") << "3\n4\nfive\n";
    const std::vector<row> cases = {
        {"bounds without p_up", {"bounds=y", "p_lo=5"}, "missing parameter value: p_up"},
        {"missing pick file",
         {"horv0=" + (c.d / "absent.txt").string()},
         (c.d / "absent.txt").string() + ": cannot open"},
        {"pick not a number",
         {"horv0=" + (c.d / "bad_picks.txt").string()},
         (c.d / "bad_picks.txt").string() + " line 3"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        const auto r = support::run_mva(c.d, c.args(t.args));
        EXPECT_EQ(r.status, 23) << r.err;
        EXPECT_NE(r.err.find(t.message), std::string::npos) << r.err;
    }
}

TEST(MvaModelInput, NonPositiveSlownessAndShortVelStop) {
    {
        model_case c;
        support::write_vel(c.d, {10, 25.0f, 0.0f}, {5, 25.0f, 0.0f}, {6, 5.0f, 0.0f},
                           [](int ix, int iy, int iz) {
                               return ix == 3 && iy == 2 && iz == 4 ? 0.0f : slowness(ix, iy, iz);
                           });
        const auto r = support::run_mva(c.d, c.args({}));
        EXPECT_EQ(r.status, 23) << r.err;
        // Velocity sample (3, 2, 4) is window sample (3, 2, 3), 1-based.
        EXPECT_NE(r.err.find("slowness 0 at image sample ix=3 iy=2 iz=3"), std::string::npos)
            << r.err;
    }
    {
        model_case c;
        const fs::path bin = binary_of(c.d / "vel.H");
        fs::resize_file(bin, fs::file_size(bin) - 8);
        const auto r = support::run_mva(c.d, c.args({}));
        EXPECT_EQ(r.status, 23) << r.err;
        EXPECT_NE(r.err.find("expected 1200 bytes"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("found 1192"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find((c.d / "vel.H").string()), std::string::npos) << r.err;
    }
}

}  // namespace
