// The differential-semblance objective: offset weights, mute above the
// picks, the 64-bit sum and the weighted image in "Dimage".
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "imaging/wei.hpp"
#include "sep/sep.hpp"
#include "support/capture.hpp"
#include "support/bits.hpp"
#include "support/wavefields.hpp"

namespace {

// 4 x 1 traces; 8 depths from 10 at step 0.5 in two blocks of 4 (the second
// starting at depth 12).
support::problem_geometry dso_problem(int noffx, bool dso, float expdso) {
    return {.nhx = 4, .nhy = 1, .nw = 1, .nz = 8, .dz = 0.5f, .zmin = 10, .noffx = noffx,
            .nzblk = 4, .dso = dso, .expdso = expdso};
}

struct dso_run {
    mva::ow_parms_areal p;
    support::engine_session es;
    mva::ow_wei_areal engine;
    dso_run(const support::problem_geometry& g, const std::string& name)
        : p(support::hand_config(g)),
          es(name, p, gathers(p), gathers(p)),
          engine(p, es.session(), es.log()) {}
    static std::vector<support::cfloat> gathers(const mva::ow_parms_areal& p) {
        return std::vector<support::cfloat>(
            static_cast<std::size_t>(p.rec.hx.n) * p.rec.hy.n * p.sou.w.n, {1.0f, 0.0f});
    }
    std::size_t image_size() const {
        return static_cast<std::size_t>(p.kxm.n) * p.img.shx.n * p.kym.n * p.img.shy.n * p.img.z.n;
    }
};

TEST(owdso, offset_weights_follow_the_offset_length) {
    struct weights_case {
        float expdso;
        std::vector<float> w;
    };
    for (const auto& c : {weights_case{1.0f, {1, 0.25f, 0, 0.25f, 1}},
                          weights_case{0.5f, {1, 0.5f, 0, 0.5f, 1}}}) {
        SCOPED_TRACE(c.expdso);
        dso_run r(dso_problem(5, true, c.expdso), "weights");
        const std::vector<float> ones(r.image_size(), 1.0f);
        r.es.write_image("bkgimg", ones);
        double fun = 0;
        r.engine.owdso(fun, true);
        const auto dimage = r.es.read_image("Dimage");
        const int nx = r.p.kxm.n;
        double want = 0;
        for (std::size_t i = 0; i < dimage.size(); ++i) {
            const float w = c.w[(i / nx) % 5];
            EXPECT_FLOAT_EQ(dimage[i], w) << i;
            want += static_cast<double>(w) * w;
        }
        EXPECT_DOUBLE_EQ(fun, want);
        EXPECT_EQ(r.es.read_image("bkgimg"), ones);  // only read
    }
}

// dso off with the single zero offset: every weight is 1, the objective is
// the image energy summed in 64-bit, added to what `fun` held; with rited
// false "Dimage" is left alone.
TEST(owdso, plain_energy_added_to_fun) {
    dso_run r(dso_problem(1, false, 0), "plain");
    std::mt19937 gen(5);
    std::normal_distribution<float> d;
    std::vector<float> image(r.image_size());
    for (auto& v : image) v = d(gen);
    r.es.write_image("bkgimg", image);
    const std::vector<float> marker(r.image_size(), 7.0f);
    r.es.write_image("Dimage", marker);

    double fun = 5.0;
    r.engine.owdso(fun, false);
    double want = 5.0;
    for (float v : image) want += static_cast<double>(v * v);
    EXPECT_NEAR(fun, want, 1e-12 * want);
    EXPECT_EQ(r.es.read_image("Dimage"), marker);

    double again = 0;
    r.engine.owdso(again, true);
    EXPECT_EQ(r.es.read_image("Dimage"), image);
}

// Picks truncate toward zero and mute strictly shallower samples.  Depths:
// 10, 10.5, 11, 11.5 | 12, 12.5, 13, 13.5.
TEST(owdso, mute_above_truncated_picks) {
    dso_run r(dso_problem(1, false, 0), "mute");
    r.es.write_image("bkgimg", std::vector<float>(r.image_size(), 1.0f));
    // 12.7 keeps 12 and below it; -3.7 mutes nothing; the fill value 9999
    // mutes every depth; 11 keeps depth 11 itself.
    const std::vector<float> picks = {12.7f, -3.7f, 9999.0f, 11.0f};
    const std::vector<std::vector<float>> want = {{0, 0, 0, 0, 1, 1, 1, 1},
                                                  {1, 1, 1, 1, 1, 1, 1, 1},
                                                  {0, 0, 0, 0, 0, 0, 0, 0},
                                                  {0, 0, 1, 1, 1, 1, 1, 1}};
    double fun = 0;
    r.engine.owdso(fun, true, picks);
    const auto dimage = r.es.read_image("Dimage");
    double kept = 0;
    for (int iz = 0; iz < 8; ++iz) {
        for (int ix = 0; ix < 4; ++ix) {
            EXPECT_EQ(dimage[ix + 4 * iz], want[ix][iz]) << "trace " << ix << " depth " << iz;
            kept += want[ix][iz];
        }
    }
    EXPECT_EQ(fun, kept);

    // Without picks nothing is muted.
    double all = 0;
    r.engine.owdso(all, false);
    EXPECT_EQ(all, 32.0);
}

// 6 x 3 traces, 5 x 3 offsets, 11 depths from 10 at step 0.5 in blocks of
// 4, 4 and 3, weighted by |h|^2 and muted above random picks: the objective
// and "Dimage" are the same bits on 1, 3 and 8 threads, and agree with one
// running sum over the whole image in storage order.
TEST(owdso, same_objective_and_weighted_image_on_every_thread_count) {
    const support::problem_geometry g{.nhx = 6, .nhy = 3, .nw = 1, .nz = 11, .dz = 0.5f,
                                      .zmin = 10, .noffx = 5, .noffy = 3, .nzblk = 4,
                                      .dso = true, .expdso = 1};
    std::mt19937 gen(17);
    std::normal_distribution<float> d;
    std::uniform_real_distribution<float> depth(9.0f, 16.0f);
    std::vector<float> image, picks;
    std::vector<float> want_dimage;
    double want = 0;
    {
        const auto p = support::hand_config(g);
        image.resize(static_cast<std::size_t>(p.kxm.n) * p.img.shx.n * p.kym.n * p.img.shy.n *
                     p.img.z.n);
        for (auto& v : image) v = d(gen);
        picks.resize(static_cast<std::size_t>(p.img.xm.n) * p.img.ym.n);
        for (auto& z : picks) z = depth(gen);
        const auto weight = mva::offset_weights(p);
        const std::size_t nx = p.img.xm.n, nhx = p.img.shx.n, ny = p.img.ym.n;
        const std::size_t plane = nx * nhx * ny * p.img.shy.n;
        want_dimage.resize(image.size());
        for (std::size_t i = 0; i < image.size(); ++i) {
            const std::size_t ix = i % nx, ihx = i / nx % nhx, iy = i / (nx * nhx) % ny;
            const std::size_t ihy = i % plane / (nx * nhx * ny), iz = i / plane;
            const bool muted = std::trunc(picks[ix + nx * iy]) > 10.0f + 0.5f * iz;
            const float v = muted ? 0.0f : image[i] * weight[ihx + nhx * ihy];
            want_dimage[i] = v;
            want += static_cast<double>(v * v);
        }
    }
    ASSERT_GT(want, 0.0);

    std::vector<double> fun;
    for (const int node : {1, 3, 8}) {
        SCOPED_TRACE(node);
        auto h = g;
        h.node = node;
        dso_run r(h, "threads");
        r.es.write_image("bkgimg", image);
        support::capture([&] { r.engine.owwei_init(0, 0); });  // sets the thread count
        ASSERT_EQ(r.engine.nodes(), node);
        double f = 0;
        r.engine.owdso(f, true, picks);
        EXPECT_NEAR(f, want, 1e-12 * want);
        fun.push_back(f);
        EXPECT_EQ(support::bits(r.es.read_image("Dimage")), support::bits(want_dimage));
    }
    EXPECT_EQ(support::bits(fun[1]), support::bits(fun[0]));
    EXPECT_EQ(support::bits(fun[2]), support::bits(fun[0]));
}

// A transfer that fails on one of the threads (a "bkgimg" shorter than the
// image, a full disk under "Dimage") stops the objective with the message of
// that transfer, raised on the calling thread.
TEST(owdso, failed_transfer_on_a_thread_reaches_the_caller) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    struct failure_case {
        const char* name;
        void (*damage)(dso_run&);
        std::vector<std::string> words;
    };
    const failure_case cases[] = {
        {"short bkgimg",
         [](dso_run& r) {
             const std::string bin = r.es.session().data_file("bkgimg");
             std::filesystem::resize_file(bin, std::filesystem::file_size(bin) - 4);
         },
         {"cannot read depth 8 of data set \"bkgimg\""}},
        {"full device under Dimage",
         [](dso_run& r) { r.es.send_to_full_device("Dimage"); },
         {"cannot write depth ", "of data set \"Dimage\"", "No space left on device"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = dso_problem(1, false, 0);
        g.node = 3;
        dso_run r(g, "fails");
        r.es.write_image("bkgimg", std::vector<float>(r.image_size(), 1.0f));
        support::capture([&] { r.engine.owwei_init(0, 0); });
        c.damage(r);
        std::string message;
        support::capture([&] {  // the data-set layer's own lines
            try {
                double fun = 0;
                r.engine.owdso(fun, true);
            } catch (const std::runtime_error& e) {
                message = e.what();
            }
        });
        ASSERT_FALSE(message.empty()) << "the objective went on";
        for (const auto& w : c.words) EXPECT_TRUE(support::has(message, w)) << message;
    }
}

TEST(owdso, dso_without_a_nonzero_offset_stops) {
    dso_run r(dso_problem(1, true, 1), "nooffset");
    double fun = 0;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_THROW(r.engine.owdso(fun, true), sep::fatal_error);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("nonzero"), std::string::npos);
}

}  // namespace
