// The differential-semblance objective: offset weights, mute above the
// picks, the 64-bit sum and the weighted image in "Dimage".
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "imaging/wei.hpp"
#include "sep/sep.hpp"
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
