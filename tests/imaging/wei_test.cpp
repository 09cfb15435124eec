// Areal-shot imaging: block layouts, threads, placement in the padded grid,
// progress lines, the thread banner and workspace failures.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "extrapolation/taper.hpp"
#include "imaging/wei.hpp"
#include "sep/sep.hpp"
#include "support/bits.hpp"
#include "support/capture.hpp"
#include "support/wavefields.hpp"

namespace {

using support::cfloat;

// 10 x 8 traces with a taper of 2 and a padding of 1 in x, 7 frequencies,
// 8 depths in a gently layered medium, 3 x 2 offsets.
support::problem_geometry small_problem() {
    return {.nhx = 10, .nhy = 8, .nw = 7, .f0 = 5, .df = 6, .nz = 8, .noffx = 3, .noffy = 2,
            .taper_x = 2, .pad_x = 1, .taper_y = 1, .nwblk = 7, .nzblk = 8};
}

struct imaged {
    std::vector<float> image;
    std::vector<std::string> log;
};

// Images shot `idip` of every realization with the layout of `g`; with
// `table`, hands the phase-shift step a one-reference table holding each
// depth's slowness.
// With `replace`, "bkgimg" starts full of NaN and the first realization's
// image replaces it.
imaged image_with(const support::problem_geometry& g, const std::string& name, int idip = 0,
                  bool table = false, bool replace = false) {
    const auto p = support::hand_config(g);
    const auto sou = support::random_gathers(p, 1), rec = support::random_gathers(p, 2);
    support::engine_session es(name, p, sou, rec);
    std::vector<float> taper(static_cast<std::size_t>(p.kxm.n) * p.kym.n);
    mva::owtaper(p, taper);
    const auto vel = support::layered_slowness(p, {0, 3, 6}, {1 / 1800.0f, 1 / 2100.0f, 1 / 2500.0f});
    std::vector<float> sref;
    if (table) {
        for (int iz = 0; iz < p.img.z.n; ++iz) {
            sref.push_back(vel[taper.size() * iz]);  // reference slowness
            sref.push_back(1.0e6f);                  // upper bound of its region
        }
    }
    if (replace) {
        es.write_image("bkgimg", std::vector<float>(es.read_image("bkgimg").size(),
                                                    std::numeric_limits<float>::quiet_NaN()));
    }
    mva::ow_wei_areal engine(p, es.session(), es.log());
    for (int ireal = 0; ireal < p.nreal; ++ireal) {
        engine.owwei_init(idip, ireal);
        engine.owwei(taper, vel, sref, false, replace && ireal == 0);
    }
    return {es.read_image("bkgimg"), es.log_lines()};
}

float max_abs(const std::vector<float>& v) {
    float m = 0;
    for (float x : v) m = std::max(m, std::abs(x));
    return m;
}

void expect_same_image(const std::vector<float>& a, const std::vector<float>& b,
                       float rel = 2e-5f) {
    ASSERT_EQ(a.size(), b.size());
    const float tol = rel * max_abs(a);
    ASSERT_GT(max_abs(a), 0.0f);
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], tol) << "sample " << i;
}

TEST(owwei, block_layouts_and_thread_counts_give_the_same_image) {
    for (const char* extrap : {"ffd", "pspi"}) {
        SCOPED_TRACE(extrap);
        auto g = small_problem();
        g.extrap = extrap;
        const auto ref = image_with(g, "ref");

        // The recording depth is never imaged.
        const auto p = support::hand_config(g);
        const std::size_t plane =
            static_cast<std::size_t>(p.kxm.n) * p.img.shx.n * p.kym.n * p.img.shy.n;
        EXPECT_TRUE(std::all_of(ref.image.begin(), ref.image.begin() + plane,
                                [](float v) { return v == 0.0f; }));

        struct layout {
            int nzblk, nwblk, node;
        };
        for (const layout l : {layout{4, 7, 1}, layout{3, 7, 1}, layout{8, 3, 1},
                               layout{3, 2, 3}, layout{8, 7, 3}, layout{3, 7, 8},
                               layout{1, 1, 8}}) {
            SCOPED_TRACE("nzblk " + std::to_string(l.nzblk) + " nwblk " +
                         std::to_string(l.nwblk) + " node " + std::to_string(l.node));
            auto h = g;
            h.nzblk = l.nzblk;
            h.nwblk = l.nwblk;
            h.node = l.node;
            expect_same_image(ref.image, image_with(h, "layout").image);
        }
    }
}

// More threads than frequencies: threads left without a task wait, and an
// image block that served one depth block keeps nothing of it in the next.
// With at most two frequencies per block every order in which they reach a
// plane gives the same bits (two images add alike in either order), so 8
// threads give the image of 1 exactly.
TEST(owwei, more_threads_than_frequencies_give_the_image_of_one_thread) {
    for (const int nwblk : {1, 2}) {
        SCOPED_TRACE("nwblk " + std::to_string(nwblk));
        auto g = small_problem();
        g.nzblk = 3;
        g.nwblk = nwblk;
        const auto one = image_with(g, "one").image;
        ASSERT_GT(max_abs(one), 0.0f);
        g.node = 8;
        EXPECT_EQ(support::bits(image_with(g, "eight").image), support::bits(one));
    }
}

// The first image of an evaluation replaces what "bkgimg" holds: every plane
// is written (the recording depth as zeros), none is read, and the result
// has the bits of imaging into a cleared "bkgimg" (several frequency and
// depth blocks, two realizations, the second adding to the first).
TEST(owwei, replacing_the_image_gives_the_bits_of_adding_to_zeros) {
    auto g = small_problem();
    g.nwblk = 3;
    g.nzblk = 3;
    g.nreal = 2;
    g.node = 1;
    const auto added = image_with(g, "added").image;
    const auto replaced = image_with(g, "replaced", 0, false, true).image;
    ASSERT_GT(max_abs(added), 0.0f);
    EXPECT_EQ(support::bits(replaced), support::bits(added));
}

// In a layered medium both steps are the exact phase shift of each layer:
// the Fourier finite-difference image, the phase-shift image with each
// depth's table slab, and the one without a table agree.
TEST(owwei, both_extrapolators_agree_in_a_layered_medium) {
    auto g = small_problem();
    const auto ffd = image_with(g, "ffd-layers").image;
    g.extrap = "pspi";
    expect_same_image(ffd, image_with(g, "pspi-table", 0, true).image, 1e-4f);
    expect_same_image(ffd, image_with(g, "pspi-layers").image, 1e-4f);
}

TEST(owwei, shots_and_realizations_read_their_own_gathers) {
    auto g = small_problem();
    g.nshots = 2;
    g.nreal = 2;
    const auto shot0 = image_with(g, "shot0", 0).image;
    const auto shot1 = image_with(g, "shot1", 1).image;
    float diff = 0;
    for (std::size_t i = 0; i < shot0.size(); ++i) diff = std::max(diff, std::abs(shot0[i] - shot1[i]));
    EXPECT_GT(diff, 0.1f * max_abs(shot0));
}

// With an extrapolator that steps nothing and a taper of ones, every depth
// but the first holds w^2 Re(conj(sou) rec) of the surface gathers, summed
// over frequencies, at the traces' places in the padded grid: trace 0 at
// x index taper + padding.
TEST(owwei, unstepped_fields_image_the_gathers_in_place) {
    auto g = small_problem();
    g.extrap = "none";
    g.noffx = 1;
    g.noffy = 1;
    g.nwblk = 3;
    g.nzblk = 3;
    g.f0 = 0;  // the first frequency is zero and adds nothing
    const auto p = support::hand_config(g);
    const auto sou = support::random_gathers(p, 1), rec = support::random_gathers(p, 2);
    support::engine_session es("unstepped", p, sou, rec);
    const std::size_t slice = static_cast<std::size_t>(p.kxm.n) * p.kym.n;
    const std::vector<float> ones(slice, 1.0f);
    const std::vector<float> vel(slice * p.img.z.n, 1 / 2000.0f);
    mva::ow_wei_areal engine(p, es.session(), es.log());
    engine.owwei_init(0, 0);
    engine.owwei(ones, vel);
    const auto image = es.read_image("bkgimg");

    const int ninx = g.taper_x + g.pad_x, niny = g.taper_y + g.pad_y;
    std::vector<float> want(slice, 0.0f);
    for (int iw = 0; iw < p.sou.w.n; ++iw) {
        const float ww = p.wblock.os[iw / g.nwblk] + static_cast<float>(iw % g.nwblk) * p.wblock.ds;
        for (int iy = 0; iy < g.nhy; ++iy) {
            for (int ix = 0; ix < g.nhx; ++ix) {
                const std::size_t k = ix + static_cast<std::size_t>(g.nhx) * (iy + g.nhy * iw);
                want[(ninx + ix) + p.kxm.n * (niny + iy)] +=
                    (sou[k].real() * rec[k].real() + sou[k].imag() * rec[k].imag()) * (ww * ww);
            }
        }
    }
    for (int iz = 0; iz < p.img.z.n; ++iz) {
        for (std::size_t i = 0; i < slice; ++i) {
            ASSERT_NEAR(image[slice * iz + i], iz == 0 ? 0.0f : want[i], 1e-3f * max_abs(want))
                << "depth " << iz << " sample " << i;
        }
    }
}

TEST(owwei, progress_line_fields) {
    support::problem_geometry g;
    g.nw = 40;
    g.nshots = 5;
    const auto p = support::hand_config(g);
    const std::string line = mva::progress_line(p, 0, 1);
    EXPECT_EQ(line, " FREQUENCY #   1 OUT OF  40 / SYNTH.FCT. #   5 FROM NODE:   2");
    EXPECT_EQ(line.size(), 61u);
    EXPECT_EQ(mva::progress_line(p, 999, 0).substr(13, 3), "***");
}

// The first frequency of every frequency block writes one line per depth
// block (frequencies 1, 51, ... of a block).
TEST(owwei, progress_lines_in_the_run_log) {
    auto g = small_problem();
    g.nwblk = 3;  // blocks of 3, 3, 1 frequencies
    g.nzblk = 3;  // 3 depth blocks
    g.node = 2;
    const auto lines = image_with(g, "log").log;
    ASSERT_EQ(lines.size(), 9u);
    const std::regex form(R"( FREQUENCY #   1 OUT OF   7 / SYNTH\.FCT\. #   1 FROM NODE:   [12])");
    for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, form)) << l;
}

// The banner's middle line is the text "* NUM.THREADS = ", closing blank
// included, and the count, one blank apart as in every free-format line.
TEST(owwei, banner_shows_the_thread_count) {
    support::problem_geometry g;
    g.node = 4;
    const auto p = support::hand_config(g);
    const auto gathers = support::random_gathers(p, 3);
    support::engine_session es("banner", p, gathers, gathers);
    mva::ow_wei_areal engine(p, es.session(), es.log());
    testing::internal::CaptureStderr();
    engine.owwei_init(0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "****************\n* NUM.THREADS =  4\n****************\n");
    EXPECT_EQ(engine.nodes(), 4);

    auto q = p;
    q.node = 9999;
    mva::ow_wei_areal team(q, es.session(), es.log());
    testing::internal::CaptureStderr();
    team.owwei_init(2, 1);
    const std::string banner = testing::internal::GetCapturedStderr();
    int default_team = 0;
#pragma omp parallel
    {
#pragma omp single
        default_team = omp_get_num_threads();
    }
    EXPECT_EQ(team.nodes(), default_team);
    EXPECT_NE(banner.find("* NUM.THREADS =  " + std::to_string(default_team) + "\n"), std::string::npos);
    EXPECT_EQ(team.idip(), 2);
    EXPECT_EQ(team.ireal(), 1);
}

// A partial-image workspace too large to hold stops the run with its size
// and the parameters that bound it.
TEST(owwei, workspace_that_cannot_be_allocated_stops_with_a_message) {
    support::problem_geometry g;
    g.noffx = 200001;
    g.noffy = 200001;
    g.nzblk = 3;  // two blocks of 3 depths: 2e14 bytes of partial images
    const auto p = support::hand_config(g);
    const auto gathers = support::random_gathers(p, 4);
    support::engine_session es("nomem", p, gathers, gathers, {}, false);
    mva::ow_wei_areal engine(p, es.session(), es.log());
    engine.owwei_init(0, 0);
    const std::vector<float> taper(static_cast<std::size_t>(p.kxm.n) * p.kym.n, 1.0f);
    const std::vector<float> vel(taper.size() * p.img.z.n, 1 / 2000.0f);
    const auto c = support::capture([&] { engine.owwei(taper, vel); });
    EXPECT_TRUE(c.fatal) << "owwei returned";
    const std::string& err = c.err;
    EXPECT_NE(err.find("ggg"), std::string::npos) << err;
    EXPECT_NE(err.find("bytes"), std::string::npos) << err;
    EXPECT_NE(err.find("reduce nzblk, nwblk or node"), std::string::npos) << err;
}

}  // namespace
