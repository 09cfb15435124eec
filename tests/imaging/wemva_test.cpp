// Gradient pass: thread counts and frequency blocks, the depths it touches,
// the stored background slices, frequency zero, the thread banner and the
// progress lines.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "extrapolation/taper.hpp"
#include "imaging/wei.hpp"
#include "sep/sep.hpp"
#include "support/capture.hpp"
#include "support/wavefields.hpp"

namespace {

using support::cfloat;

// 9 x 7 traces with taper and padding in x and y (padded 15 x 11), 6 depths,
// 7 frequencies, 3 x 2 offsets, 2 areal shots.
support::problem_geometry small_problem(const char* extrap) {
    return {.nhx = 9, .nhy = 7, .nw = 7, .f0 = 5, .df = 6, .nshots = 2, .nz = 6, .noffx = 3,
            .noffy = 2, .taper_x = 2, .pad_x = 1, .taper_y = 1, .pad_y = 1, .nwblk = 7,
            .nzblk = 6, .extrap = extrap};
}

std::vector<float> random_image(const mva::ow_parms_areal& p, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> d;
    std::vector<float> image(static_cast<std::size_t>(p.kxm.n) * p.img.shx.n * p.kym.n *
                             p.img.shy.n * p.img.z.n);
    for (auto& v : image) v = d(gen);
    return image;
}

struct pass_result {
    std::vector<float> deltas;
    std::vector<cfloat> bkws, bkwr;  // whole scratch data sets
    std::vector<std::string> log;
};

// One gradient pass of shot `idip` of realization `ireal` with a random
// "Dimage" on a layered slowness; `deltas` starts at `start`.
// With `stored`, the imaging pass of the shot stores the background slices
// first and the gradient pass skips its downward sweep.
pass_result run_pass(const mva::ow_parms_areal& p, const std::string& name, int idip = 0,
                     int ireal = 0, float start = 0, const std::vector<float>& taper_in = {},
                     bool stored = false) {
    support::engine_session es(name, p, support::random_gathers(p, 1),
                               support::random_gathers(p, 2));
    es.write_image("Dimage", random_image(p, 3));
    const std::size_t slice = static_cast<std::size_t>(p.kxm.n) * p.kym.n;
    std::vector<float> taper = taper_in;
    if (taper.empty()) {
        taper.resize(slice);
        mva::owtaper(p, taper);
    }
    const auto vel =
        support::layered_slowness(p, {0, 2, 4}, {1 / 1800.0f, 1 / 2100.0f, 1 / 2500.0f});
    mva::ow_wei_areal engine(p, es.session(), es.log());
    if (stored) {
        engine.owwei_init(idip, ireal);
        engine.owwei(taper, vel, {}, true);
    }
    engine.owwemva_init(idip, ireal);
    pass_result r;
    r.deltas.assign(slice * p.img.z.n, start);
    engine.owwemva(r.deltas, taper, vel, {}, stored);
    EXPECT_EQ(engine.idip(), idip);
    EXPECT_EQ(engine.ireal(), ireal);
    const std::size_t n = slice * p.img.z.n * p.sou.w.n;
    for (auto [tag, to] : {std::pair{"bkws", &r.bkws}, std::pair{"bkwr", &r.bkwr}}) {
        to->resize(n);
        es.session().sseek(tag, 0, SEEK_SET);
        es.session().sreed(tag, std::as_writable_bytes(std::span<cfloat>(*to)));
    }
    r.log = es.log_lines();
    return r;
}

float max_abs(const std::vector<float>& v) {
    float m = 0;
    for (const float x : v) m = std::max(m, std::abs(x));
    return m;
}

TEST(owwemva, thread_counts_and_frequency_blocks_give_the_same_gradient) {
    for (const char* extrap : {"ffd", "pspi"}) {
        SCOPED_TRACE(extrap);
        const auto g = small_problem(extrap);
        const auto ref = run_pass(support::hand_config(g), "ref").deltas;
        ASSERT_GT(max_abs(ref), 0.0f);
        struct layout {
            int nwblk, node;
        };
        // Blocks longer than the team, shorter, of one frequency, and a
        // shorter last block.
        for (const layout l : {layout{7, 3}, layout{3, 2}, layout{1, 4}, layout{4, 8},
                               layout{2, 1}}) {
            SCOPED_TRACE("nwblk " + std::to_string(l.nwblk) + " node " + std::to_string(l.node));
            auto h = g;
            h.nwblk = l.nwblk;
            h.node = l.node;
            const auto got = run_pass(support::hand_config(h), "layout").deltas;
            const float tol = 1e-5f * max_abs(ref);
            for (std::size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(got[i], ref[i], tol) << i;
        }
    }
}

// The background slices the imaging pass stores on the way are those of the
// downward sweep, at every depth and frequency position, so the gradient
// pass that skips the sweep gives the same gradient: several frequency and
// depth blocks, both extrapolators, a shot other than the first.
TEST(owwemva, background_stored_by_the_imaging_pass_gives_the_same_gradient) {
    for (const char* extrap : {"ffd", "pspi"}) {
        SCOPED_TRACE(extrap);
        auto g = small_problem(extrap);
        g.nwblk = 3;
        g.nzblk = 2;
        g.node = 3;
        const auto p = support::hand_config(g);
        const auto swept = run_pass(p, "swept", 1);
        const auto kept = run_pass(p, "kept", 1, 0, 0, {}, true);
        ASSERT_GT(max_abs(swept.deltas), 0.0f);
        const float tol = 1e-6f * max_abs(swept.deltas);
        for (std::size_t i = 0; i < swept.deltas.size(); ++i) {
            ASSERT_NEAR(kept.deltas[i], swept.deltas[i], tol) << i;
        }
        for (const auto& [a, b] : {std::pair{&kept.bkws, &swept.bkws}, std::pair{&kept.bkwr, &swept.bkwr}}) {
            ASSERT_EQ(a->size(), b->size());
            float m = 0, d = 0;
            for (std::size_t i = 0; i < a->size(); ++i) {
                m = std::max(m, std::abs((*b)[i]));
                d = std::max(d, std::abs((*a)[i] - (*b)[i]));
            }
            ASSERT_GT(m, 0.0f);
            EXPECT_LE(d, 1e-6f * m);
        }
    }
}

// The gradient is added into deltas from depth max(nzmin, 1) down; the
// depths above keep what they held.
TEST(owwemva, adds_into_the_gradient_below_the_recording_depth) {
    const auto p = support::hand_config(small_problem("ffd"));
    const std::size_t slice = static_cast<std::size_t>(p.kxm.n) * p.kym.n;
    const auto clean = run_pass(p, "clean").deltas;
    for (const int nzmin : {0, 3}) {
        SCOPED_TRACE("nzmin " + std::to_string(nzmin));
        auto q = p;
        q.nzmin = nzmin;
        const auto got = run_pass(q, "nzmin", 0, 0, 7.0f).deltas;
        const int first = std::max(nzmin, 1);
        for (int iz = 0; iz < p.img.z.n; ++iz) {
            float top = 0;
            for (std::size_t i = 0; i < slice; ++i) {
                const std::size_t k = slice * iz + i;
                top = std::max(top, std::abs(clean[k]));
                ASSERT_NEAR(got[k], iz < first ? 7.0f : 7.0f + clean[k], 1e-5f * max_abs(clean))
                    << "depth " << iz << " sample " << i;
            }
            // The depths above the first one get nothing in any case.
            if (iz == 0) {
                EXPECT_EQ(top, 0.0f);
            } else {
                EXPECT_GT(top, 0.0f) << "depth " << iz;
            }
        }
    }
}

// With an extrapolator that steps nothing and a taper of ones, every depth
// slot of "bkws"/"bkwr" holds the shot's surface gathers of its frequency
// position, placed in the padded grid, read from the current shot and
// realization.  At frequency 0 the Fourier finite-difference step steps
// nothing and the scattering is skipped: the gradient stays zero.
TEST(owwemva, stores_every_depth_slice_at_its_frequency_position) {
    for (const char* extrap : {"none", "ffd"}) {
        SCOPED_TRACE(extrap);
        auto g = small_problem(extrap);
        g.nreal = 2;
        g.nwblk = 3;  // blocks of 3, 3 and 1 frequencies
        g.node = 2;
        const bool zero = std::string(extrap) == "ffd";
        if (zero) {
            g.f0 = 0;
            g.nw = 1;
        }
        const auto p = support::hand_config(g);
        const std::size_t slice = static_cast<std::size_t>(p.kxm.n) * p.kym.n;
        const std::vector<float> ones(slice, 1.0f);
        const auto r = run_pass(p, "stored", 1, 1, 0.0f, ones);
        const auto sou = support::random_gathers(p, 1), rec = support::random_gathers(p, 2);
        const int ninx = g.taper_x + g.pad_x, niny = g.taper_y + g.pad_y;
        for (int iw = 0; iw < p.sou.w.n; ++iw) {
            for (int iz = 0; iz < p.img.z.n; ++iz) {
                for (int iy = 0; iy < p.kym.n; ++iy) {
                    for (int ix = 0; ix < p.kxm.n; ++ix) {
                        const int hx = ix - ninx, hy = iy - niny;
                        const bool inside = hx >= 0 && hx < g.nhx && hy >= 0 && hy < g.nhy;
                        // Trace (hx, hy) of frequency iw, shot 1, realization 1.
                        const std::size_t k =
                            inside ? hx + static_cast<std::size_t>(g.nhx) *
                                              (hy + g.nhy * (iw + g.nw * (1 + g.nshots * 1)))
                                   : 0;
                        const std::size_t at = ix + p.kxm.n * (iy + p.kym.n * (iz + static_cast<std::size_t>(p.img.z.n) * iw));
                        ASSERT_EQ(r.bkws[at], inside ? sou[k] : cfloat{}) << iw << " " << iz;
                        ASSERT_EQ(r.bkwr[at], inside ? rec[k] : cfloat{}) << iw << " " << iz;
                    }
                }
            }
        }
        if (zero) {
            EXPECT_EQ(max_abs(r.deltas), 0.0f);
        }
    }
}

// An all-zero "Dimage" makes every adjoint source zero.
TEST(owwemva, zero_image_gives_a_zero_gradient) {
    for (const bool renorm : {false, true}) {
        auto p = support::hand_config(small_problem("pspi"));
        p.renorm = renorm;
        support::engine_session es("zero", p, support::random_gathers(p, 1),
                                   support::random_gathers(p, 2));
        es.write_image("Dimage", std::vector<float>(random_image(p, 3).size(), 0.0f));
        const std::size_t slice = static_cast<std::size_t>(p.kxm.n) * p.kym.n;
        std::vector<float> taper(slice), deltas(slice * p.img.z.n, 0.0f);
        mva::owtaper(p, taper);
        mva::ow_wei_areal engine(p, es.session(), es.log());
        engine.owwemva_init(0, 0);
        engine.owwemva(deltas, taper, support::constant_slowness(p, 1 / 2000.0f));
        EXPECT_EQ(max_abs(deltas), 0.0f) << "renorm " << renorm;
    }
}

// The banner (three lines) goes to the run log, then two progress lines per
// frequency 1, 51, ... of every block.
TEST(owwemva, banner_and_progress_lines_in_the_run_log) {
    auto g = small_problem("ffd");
    g.nwblk = 3;
    g.node = 2;
    const auto lines = run_pass(support::hand_config(g), "log").log;
    ASSERT_EQ(lines.size(), 3u + 2u * 3u);
    EXPECT_EQ(lines[0], "****************");
    EXPECT_EQ(lines[1], "* NUM.THREADS =  2");
    EXPECT_EQ(lines[2], "****************");
    const std::regex form(R"( FREQUENCY #   1 OUT OF   7 / SYNTH\.FCT\. #   2 FROM NODE:   [12])");
    for (std::size_t i = 3; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], form)) << lines[i];
    }
}

TEST(owwemva, init_takes_the_default_team_for_node_9999) {
    auto p = support::hand_config(small_problem("ffd"));
    p.node = 9999;
    support::engine_session es("team", p, support::random_gathers(p, 1),
                               support::random_gathers(p, 2));
    mva::ow_wei_areal engine(p, es.session(), es.log());
    engine.owwemva_init(1, 1);
    int team = 0;
#pragma omp parallel
    {
#pragma omp single
        team = omp_get_num_threads();
    }
    EXPECT_EQ(engine.nodes(), team);
    EXPECT_EQ(engine.idip(), 1);
    EXPECT_EQ(engine.ireal(), 1);
    const auto lines = es.log_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "* NUM.THREADS =  " + std::to_string(team));
}

// A failure on a thread of the frequency loop (here the run log, on a full
// device, refusing the first progress line) is raised on the calling thread
// after the loop, in both passes; the engine keeps its defaults of one
// thread and shot 0, as no set-up is called.
TEST(owwemva, failure_inside_the_frequency_loop_reaches_the_caller) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const auto p = support::hand_config(small_problem("ffd"));
    support::engine_session es("full", p, support::random_gathers(p, 1),
                               support::random_gathers(p, 2));
    es.write_image("Dimage", random_image(p, 3));
    mva::run_log full("/dev/full");
    mva::ow_wei_areal engine(p, es.session(), full);
    const std::size_t slice = static_cast<std::size_t>(p.kxm.n) * p.kym.n;
    std::vector<float> taper(slice, 1.0f), deltas(slice * p.img.z.n, 0.0f);
    const auto vel = support::constant_slowness(p, 1 / 2000.0f);
    EXPECT_THROW(engine.owwei(taper, vel), std::runtime_error);
    EXPECT_THROW(engine.owwemva(deltas, taper, vel), std::runtime_error);
}

// A store of a background slice that fails (a full disk under "bkws") on the
// threads of the frequency loop stops the pass with the message of the
// transfer, raised on the calling thread.
TEST(owwemva, failed_store_of_a_background_slice_reaches_the_caller) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    auto g = small_problem("ffd");
    g.node = 7;
    const auto p = support::hand_config(g);
    support::engine_session es("fullbkws", p, support::random_gathers(p, 1),
                               support::random_gathers(p, 2));
    es.write_image("Dimage", random_image(p, 3));
    es.send_to_full_device("bkws");
    mva::ow_wei_areal engine(p, es.session(), es.log());
    const std::size_t slice = static_cast<std::size_t>(p.kxm.n) * p.kym.n;
    std::vector<float> taper(slice, 1.0f), deltas(slice * p.img.z.n, 0.0f);
    engine.owwemva_init(0, 0);
    ASSERT_EQ(engine.nodes(), 7);
    std::string message;
    support::capture([&] {
        try {
            engine.owwemva(deltas, taper, support::constant_slowness(p, 1 / 2000.0f));
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
    });
    ASSERT_FALSE(message.empty()) << "the gradient pass went on";
    EXPECT_NE(message.find("cannot write depth 1, frequency "), std::string::npos) << message;
    EXPECT_NE(message.find("data set \"bkws\""), std::string::npos) << message;
    EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
}

// Per-slot slices for two billion threads cannot be had: the run stops with
// the workspace's name and size.
TEST(owwemva, workspace_that_cannot_be_allocated_stops_with_a_message) {
    auto p = support::hand_config(small_problem("ffd"));
    p.node = 2000000000;
    support::engine_session es("nomem", p, support::random_gathers(p, 1),
                               support::random_gathers(p, 2));
    mva::ow_wei_areal engine(p, es.session(), es.log());
    engine.owwemva_init(0, 0);
    const std::size_t slice = static_cast<std::size_t>(p.kxm.n) * p.kym.n;
    std::vector<float> taper(slice, 1.0f), deltas(slice * p.img.z.n, 0.0f);
    const auto c = support::capture(
        [&] { engine.owwemva(deltas, taper, support::constant_slowness(p, 1 / 2000.0f)); });
    EXPECT_TRUE(c.fatal) << "owwemva returned";
    const std::string& err = c.err;
    EXPECT_NE(err.find("owwemva: cannot allocate workspace ws of"), std::string::npos) << err;
    EXPECT_NE(err.find("bytes; reduce node"), std::string::npos) << err;
}

}  // namespace
