/*
 * Checks how the model inputs are prepared before a run: bound factors and the bounds made from
 * them, the slowness volume and its validity check, and horizon picks from a text file. Inputs are
 * command-line style arguments given to a session, or files written to scratch directories.
 * Failures show up in three ways: check_slowness returns a message, read_horizon_picks throws, and
 * the session-based readers stop the run, which stop_message captures along with the error text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "driver/model_input.hpp"
#include "sep/sep.hpp"
#include "support/capture.hpp"
#include "support/paths.hpp"

namespace {

TEST(BoxBounds, PercentageRule) {
    struct row {
        float p_up, p_lo, up, lo;
    };
    // Values of 1 and above are percentages, smaller ones are factors as they stand. So 5 gives
    // 1.05 and 0.95, and a lower percentage of 150 gives 1 - 1.5 = -0.5, which is not clipped at
    // zero.
    const std::vector<row> cases = {
        {5.0f, 5.0f, 1.05f, 0.95f},
        {1.0f, 0.8f, 1.01f, 0.8f},   // 1 is a percentage; 0.8 a factor
        {0.9f, 100.0f, 0.9f, 0.0f},  // an upper factor below the model is kept
        {2.5f, 150.0f, 1.025f, -0.5f},
    };
    for (const auto& c : cases) {
        const auto f = mva::percentage_rule(c.p_up, c.p_lo);
        EXPECT_EQ(f.up, c.up) << c.p_up;
        EXPECT_EQ(f.lo, c.lo) << c.p_lo;
    }
}

TEST(BoxBounds, ProductsFormedIn64Bit) {
    const std::vector<float> vel0 = {0.5f, 3.0e-4f, 1.0f / 3.0f};
    std::vector<float> l, u;
    const mva::bound_factors f = mva::percentage_rule(5.0f, 5.0f);
    mva::box_bounds(f, vel0, l, u);
    ASSERT_EQ(l.size(), 3u);
    for (std::size_t i = 0; i < vel0.size(); ++i) {
        // The product of two 32-bit floats is exact in 64 bits, so the conversion back is the one
        // rounding and the results can be compared for equality.
        EXPECT_EQ(l[i], static_cast<float>(static_cast<double>(f.lo) * vel0[i]));
        EXPECT_EQ(u[i], static_cast<float>(static_cast<double>(f.up) * vel0[i]));
        EXPECT_LT(l[i], vel0[i]);
        EXPECT_GT(u[i], vel0[i]);
    }
}

// A grid of 3 x 2 x 4 = 24 samples whose axes differ in length, step and mostly in origin, so that
// swapped axes would change the reported position.
mva::ow_parms_areal small_grid() {
    mva::ow_parms_areal p;
    p.img.xm = {3, 10.0f, 100.0f, {}};
    p.img.ym = {2, 20.0f, 0.0f, {}};
    p.img.z = {4, 5.0f, 50.0f, {}};
    return p;
}

TEST(CheckSlowness, ReportsFirstUnusableSample) {
    const auto p = small_grid();
    std::vector<float> vel0(24, 4.0e-4f);
    EXPECT_FALSE(mva::check_slowness(p, vel0));
    struct row {
        float bad;
        std::string text;
    };
    // The text of NaN and infinity is left open, so those rows check just the word before the
    // value.
    for (const row& r : {row{0.0f, "slowness 0"}, row{-0.5f, "slowness -0.5"},
                        row{std::numeric_limits<float>::quiet_NaN(), "slowness "},
                        row{std::numeric_limits<float>::infinity(), "slowness "}}) {
        auto v = vel0;
        // This is index 2 + 3 + 12 = 17, with x running fastest. The message counts indices from
        // 1, and the position is x = 100 + 2*10, y = 0 + 1*20, z = 50 + 2*5.
        v[2 + 3 * 1 + 6 * 2] = r.bad;  // ix=3, iy=2, iz=3
        v[23] = 0.0f;                  // a later one is not reported
        const auto msg = mva::check_slowness(p, v);
        ASSERT_TRUE(msg);
        EXPECT_NE(msg->find(r.text), std::string::npos) << *msg;
        EXPECT_NE(msg->find("ix=3 iy=2 iz=3"), std::string::npos) << *msg;
        EXPECT_NE(msg->find("x=120 y=20 z=60"), std::string::npos) << *msg;
    }
}

class HorizonPicks : public testing::Test {
protected:
    support::scratch_dir dir{"horizon-picks"};
    std::string write(const std::string& text) {
        const auto path = dir.file("picks.txt");
        // The temporary stream is destroyed at the end of this statement, so the text is flushed
        // and the file closed before the path is returned. Each call overwrites the same file.
        std::ofstream(path) << text;
        return path;
    }
};

TEST_F(HorizonPicks, ReadsFirstNumberOfEachNonBlankLine) {
    struct row {
        std::string text;
        std::vector<float> expect;  // 2 x 2 traces
    };
    // Each non-blank line fills one trace in order, and traces left without a pick hold 9999.
    // Reading ends once the four traces are filled, so the text after them cannot cause an error.
    const std::vector<row> cases = {
        {"3\n4.5\n", {3, 4.5f, 9999, 9999}},                   // fewer values than traces
        {"1\n2\n3\n4\n5\nnot read\n", {1, 2, 3, 4}},           // more: the rest is not read
        {"7 8\n9, 10\n11\t12 x\n", {7, 9, 11, 9999}},          // only the first number counts
        {"\n  \n1\n\n\r\n 2\n", {1, 2, 9999, 9999}},           // blank lines skipped
        {"+1.5e1\n2.5D0\n-3\n.5", {15, 2.5f, -3, 0.5f}},        // Fortran forms, no final newline
        {"", {9999, 9999, 9999, 9999}},
    };
    for (const auto& c : cases) {
        const auto picks = mva::read_horizon_picks(write(c.text), 2, 2);
        EXPECT_EQ(picks, c.expect) << c.text;
    }
}

TEST_F(HorizonPicks, StopsNamingFileAndLine) {
    struct row {
        std::string text, where, why = "is not a number";
    };
    for (const row& r : {row{"1\n\n2\nabc\n", "line 4"}, row{"1\n2x\n", "line 2"},
                        row{"nan\n", "line 1", "is not a finite number"},
                        row{"1e60\n", "line 1", "lies outside the range of a 32-bit real"},
                        row{",5\n", "line 1"}}) {
        const auto path = write(r.text);
        try {
            // Nine traces are asked for, more than any of these texts supplies, so reading does
            // not end before it meets the bad line.
            mva::read_horizon_picks(path, 3, 3);
            ADD_FAILURE() << "no error for " << r.text;
        } catch (const std::runtime_error& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(path), std::string::npos) << msg;
            EXPECT_NE(msg.find(r.where), std::string::npos) << msg;
            EXPECT_NE(msg.find(r.why), std::string::npos) << msg;
        }
    }
    // On Linux a directory can often be opened as a stream and fails only when read, so it is
    // tried next to an absent file and must give the same message.
    for (const auto& missing : {dir.file("absent.txt"), dir.path().string()}) {
        try {
            mva::read_horizon_picks(missing, 2, 2);
            ADD_FAILURE() << "no error for " << missing;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(missing + ": cannot open"), std::string::npos)
                << e.what();
        }
    }
}

sep::session make_session(std::vector<std::string> args) {
    return sep::session("mva", std::move(args), sep::session_options{false});
}

// Runs `f`, which must stop the run; returns what it wrote on standard error.
template <class F>
std::string stop_message(F&& f) {
    const auto c = support::capture(std::forward<F>(f));
    // This check does not end the function, so the captured text is returned even if the run was
    // not stopped.
    EXPECT_TRUE(c.fatal) << c.err;
    return c.err;
}

TEST(BoxBounds, ReadsFactorsOnlyWhenBoundsIsOn) {
    {
        auto s = make_session({"p_up=3"});
        // Without bounds=y the result is empty, even though p_up is given.
        EXPECT_FALSE(mva::read_bound_factors(s));
    }
    {
        auto s = make_session({"bounds=y", "p_up=1", "p_lo=0.8"});
        const auto f = mva::read_bound_factors(s);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->up, 1.01f);
        EXPECT_EQ(f->lo, 0.8f);
    }
    // p_up is asked for first: with both factors absent it is the one named. The second row also
    // shows that bounds=1 switches the bounds on.
    for (const auto& args : {std::vector<std::string>{"bounds=y", "p_lo=5"},
                             std::vector<std::string>{"bounds=1"}}) {
        auto s = make_session(args);
        const auto err = stop_message([&] { mva::read_bound_factors(s); });
        EXPECT_NE(err.find("missing parameter value: p_up"), std::string::npos) << err;
    }
    {
        auto s = make_session({"bounds=y", "p_up=5"});
        const auto err = stop_message([&] { mva::read_bound_factors(s); });
        EXPECT_NE(err.find("missing parameter value: p_lo"), std::string::npos) << err;
    }
}

// A 3 x 2 x 2 "vel" written by hand (native floats) with `bytes` of samples.
class SlownessVolume : public testing::Test {
protected:
    support::scratch_dir dir{"model-input-vel"};
    mva::ow_parms_areal p;
    // Built from dir, so it must stay declared after it: members are initialised in order of
    // declaration.
    std::string header = dir.file("vel.H");

    // The header promises 3 * 2 * 2 = 12 samples whatever nsamples is, so a smaller count makes a
    // file that is too short.
    void write_vel(std::size_t nsamples) {
        const auto bin = dir.file("vel.H@");
        std::ofstream(header) << "n1=3 n2=2 n3=2 d1=10 d2=10 d3=5 o1=0 o2=0 o3=0\n"
                              << "esize=4 data_format=\"native_float\" in=\"" << bin << "\"\n";
        std::ofstream out(bin, std::ios::binary);
        for (std::size_t i = 0; i < nsamples; ++i) {
            // Sample i holds 1 + i, so a shifted or reordered read would show up.
            const float v = 1.0f + static_cast<float>(i);
            out.write(reinterpret_cast<const char*>(&v), sizeof v);
        }
        // The grid in p repeats the sizes and steps of the header, since read_slowness_volume
        // receives both.
        p.v.xm = {3, 10.0f, 0.0f, {}};
        p.v.ym = {2, 10.0f, 0.0f, {}};
        p.v.z = {2, 5.0f, 0.0f, {}};
    }
};

TEST_F(SlownessVolume, ReadsWholeVolume) {
    write_vel(12);
    auto s = make_session({"vel=" + header});
    const auto v = mva::read_slowness_volume(s, p);
    ASSERT_EQ(v.size(), 12u);
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], 1.0f + static_cast<float>(i));
}

TEST_F(SlownessVolume, ShortVolumeStopsWithByteCounts) {
    // Ten samples of 4 bytes make 40 of the 48 bytes that the grid needs.
    write_vel(10);
    auto s = make_session({"vel=" + header});
    const auto err = stop_message([&] { mva::read_slowness_volume(s, p); });
    EXPECT_NE(err.find(header), std::string::npos) << err;
    EXPECT_NE(err.find("expected 48 bytes"), std::string::npos) << err;
    EXPECT_NE(err.find("found 40"), std::string::npos) << err;
}

}  // namespace
