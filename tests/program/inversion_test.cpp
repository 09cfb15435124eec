// A whole inversion by the real binary on a small point-diffractor problem:
// the loop runs, writes its lines and frames, and lowers the objective.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/datasets.hpp"
#include "support/header_reader.hpp"
#include "support/paths.hpp"
#include "support/reflector_example.hpp"
#include "support/run.hpp"
#include "support/wavefields.hpp"

namespace {

constexpr float true_slowness = 1.0f / 2000;

// 24 x 24 traces at 10 m with a taper of 4 (padded 32 x 32), 21 depths at
// 10 m, 8 frequencies, 5 plane waves and 5 x-offsets; the diffractor at the
// centre, 140 m deep.
support::problem_geometry geometry() {
    return {.nhx = 24, .nhy = 24, .nw = 8, .f0 = 8, .df = 5, .nshots = 5, .nz = 21, .dz = 10,
            .noffx = 5, .taper_x = 4, .taper_y = 4, .node = 4, .dso = true, .expdso = 1};
}

// The xdr_float samples of a data set, read without the data-set layer.
std::vector<float> read_floats(const std::filesystem::path& header) {
    return support::read_floats(support::header_reader(header).binary(), true);
}

int count_lines(const std::string& text, const std::string& start) {
    int n = 0;
    for (const auto& l : support::lines_of(text)) n += l.rfind(start, 0) == 0 ? 1 : 0;
    return n;
}

// The diffractor problem in a scratch directory, a starting slowness 5 %
// too high, and one iteration of the inversion with the given extra words.
struct inversion_run {
    static constexpr float start = 1.05f * true_slowness;

    explicit inversion_run(const std::string& name, const std::vector<std::string>& extra = {})
        : dir(name), p(support::hand_config(geometry())) {
        // Scaled so that the objective shows in the integer fields of the lines.
        support::point_diffractor d{.x0 = 120, .y0 = 120, .z0 = 140, .slowness = true_slowness,
                                    .amplitude = 3000,
                                    .px = {-2e-4f, -1e-4f, 0.0f, 1e-4f, 2e-4f}};
        support::write_gathers(dir.path(), "sou", p, support::plane_wave_source(p, d));
        support::write_gathers(dir.path(), "rec", p, support::scattered_receiver(p, d));
        support::write_slowness(dir.path(), p, support::constant_slowness(p, start));

        std::vector<std::string> args = support::input_args(dir.path());
        for (auto& a : support::work_set_args(dir.path())) args.push_back(a);
        for (const std::string& a : std::vector<std::string>{
                 "Velout=Velout.H", "grad=grad.H", "inversion=y", "dso=y", "nhx=5", "max_iters=1",
                 "traces_in_taper_x=4", "traces_in_taper_y=4", "padtraces_x=0", "padtraces_y=0",
                 "node=4", "datapath=" + dir.path().string() + "/"}) {
            args.push_back(a);
        }
        for (const auto& a : extra) args.push_back(a);
        r = support::run_mva(dir.path(), args);
    }

    // The objective before and after the iteration, from the lines.
    std::pair<long, long> objectives() const {
        long before = -1, after = -1;
        for (const auto& l : support::lines_of(r.out)) {
            if (l.rfind("02) fn = ", 0) == 0) before = std::stol(l.substr(9));
            if (l.rfind("03) fn = ", 0) == 0) after = std::stol(l.substr(9));
        }
        return {before, after};
    }

    support::scratch_dir dir;
    mva::ow_parms_areal p;
    support::run_result r;
};

TEST(MvaInversion, OneIterationLowersTheObjectiveAndWritesItsFrames) {
    const inversion_run run("inversion");
    const support::run_result& r = run.r;
    const mva::ow_parms_areal& p = run.p;
    const support::scratch_dir& dir = run.dir;
    const float start = inversion_run::start;
    ASSERT_EQ(r.status, 0) << r.err << r.out;

    // Lines of the loop and of the evaluations.
    EXPECT_EQ(count_lines(r.out, "Iteration =    1 error="), 1) << r.out;
    EXPECT_EQ(count_lines(r.out, "02) fn = "), 1);
    EXPECT_EQ(count_lines(r.out, "03) fn = "), 1);
    EXPECT_EQ(count_lines(r.err, "    COMPUTED THE GRADIENT IN "), 1) << r.err;
    EXPECT_EQ(count_lines(r.err, "        SMOOTHED GRADIENT IN       0.00"), 1);
    EXPECT_EQ(count_lines(r.err, "main => "), 2);
    EXPECT_NE(r.err.find("Convergence may not have occurred"), std::string::npos);
    const std::string log = support::read_text(dir.path() / "listagem");
    EXPECT_GE(count_lines(log, "Shot =    1 OUT OF    5 IN "), 4);  // at least four objectives
    EXPECT_EQ(count_lines(log, "EXTRAPOLATED WAVEFIELDS =    5 OUT OF    5 IN "), 1);

    // Two model frames and one gradient frame.
    const size_t nmodel = static_cast<size_t>(p.img.xm.n) * p.img.ym.n * p.img.z.n;
    EXPECT_EQ(support::header_value(dir.path() / "Velout.H", "n4"), "2");
    EXPECT_EQ(support::header_value(dir.path() / "grad.H", "n4"), "1");
    const std::vector<float> frames = read_floats(dir.path() / "Velout.H");
    ASSERT_EQ(frames.size(), 2 * nmodel);
    const std::vector<float> grad = read_floats(dir.path() / "grad.H");
    ASSERT_EQ(grad.size(), nmodel);

    // The first frame is the starting model, and the iteration lowered the
    // objective.
    for (size_t i = 0; i < nmodel; ++i) ASSERT_EQ(frames[i], start);
    const auto [before, after] = run.objectives();
    EXPECT_GT(before, 0) << r.out;
    EXPECT_LT(after, before);
    size_t changed = 0;
    for (size_t i = nmodel; i < 2 * nmodel; ++i) changed += frames[i] != start ? 1 : 0;
    EXPECT_GT(changed, nmodel / 4);
}

TEST(MvaInversion, PhaseShiftWithLloydReferencesAndSmoothing) {
    // References quantised from the model at every evaluation, and the
    // gradient smoothed on a 4 x 4 x 4 knot grid.
    const inversion_run run("inversion-pspi",
                            {"extrapolator=pspi", "lloyd=y", "nrefvel=2", "nxk=4", "dxk=100",
                             "oxk=-40", "nyk=4", "dyk=100", "oyk=-40", "nzk=4", "dzk=70", "ozk=0"});
    ASSERT_EQ(run.r.status, 0) << run.r.err << run.r.out;
    const auto [before, after] = run.objectives();
    EXPECT_GT(before, 0) << run.r.out;
    EXPECT_LT(after, before);
    // The smoothing changes the gradient's range: the two "main =>" lines differ.
    std::vector<std::string> ranges;
    for (const auto& l : support::lines_of(run.r.err))
        if (l.rfind("main => ", 0) == 0) ranges.push_back(l);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_NE(ranges[0], ranges[1]);
}

TEST(MvaInversion, FlatReflectorSlownessApproachesTheTruth) {
    // Differential semblance, x-offsets, knot smoothing and bounds, as a user
    // should run it; the starting slowness 5 % too high.  Five iterations.
    const support::reflector_example ex;
    const support::scratch_dir dir("reflector");
    ex.write(dir.path());
    // About 12 s on a quiet machine; generous room for a loaded one.
    const support::run_result r =
        support::run_mva(dir.path(), ex.args(dir.path(), 5), {.timeout = std::chrono::seconds(900)});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const auto frames = support::model_frames(dir.path() / "Velout.H", ex.p);
    ASSERT_EQ(frames.size(), 6u) << r.out;
    std::vector<double> error;
    for (const auto& f : frames) error.push_back(ex.error(f));
    std::ostringstream history;
    for (const double e : error) history << ' ' << 100 * e << '%';
    SCOPED_TRACE("mean slowness error by frame:" + history.str());
    EXPECT_NEAR(error[0], 0.05, 1e-6);
    EXPECT_LT(error[1], error[0]);         // the first iteration moves towards the truth
    EXPECT_LE(error.back(), 0.5 * error[0]);
    // Inside the box at every frame.
    for (const auto& f : frames)
        for (const float v : f) {
            ASSERT_GT(v, 0.9f * 1.05f * support::reflector_example::true_slowness);
            ASSERT_LT(v, 1.1f * 1.05f * support::reflector_example::true_slowness);
        }
}

}  // namespace
