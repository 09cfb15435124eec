/*
 * Drives the steepest-descent loop with objectives given as formulas, so that step lengths, call
 * counts and log lines can be worked out by hand. A problem owns the arrays and text streams and
 * hands them to the loop, which calls back into an analytic_evaluation for objective and gradient
 * and into a lambda for each model frame. The tests then read the updated model, the collected
 * frames, the counters and the number of times a message occurs in the log. Evaluations must run
 * between fgeval_init and fgeval_close, and the fake evaluation checks this on each call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/loop.hpp"

namespace {

// An evaluation module over an analytic objective, counting its calls.
class analytic_evaluation : public mva::evaluation {
public:
    using objective = std::function<double(const std::vector<float>&)>;
    using gradient = std::function<void(const std::vector<float>&, std::span<double>)>;
    analytic_evaluation(objective f, gradient g) : f_(std::move(f)), g_(std::move(g)) {}

    void fgeval_init(std::span<const float> vel0, std::span<const float>, int iter,
                     std::optional<std::span<const float>>) override {
        // A failed ASSERT returns from this function at once, so a nested call leaves the held
        // model and last_iter as they were.
        ASSERT_FALSE(held_) << "second fgeval_init before fgeval_close";
        held_ = true;
        // The model is copied, so later changes to the caller's array do not reach feval or geval
        // until the next fgeval_init.
        model_.assign(vel0.begin(), vel0.end());
        last_iter = iter;
    }
    void fgeval_close() override { held_ = false; }
    double feval(bool rited) override {
        EXPECT_TRUE(held_);
        ++fevals;
        // Calls with rited set are counted in both fevals and rited_fevals, so the second is a
        // subset of the first.
        if (rited) ++rited_fevals;
        return f_(model_);
    }
    void geval(std::span<double> g) override {
        EXPECT_TRUE(held_);
        ++gevals;
        // The gradient is taken at the model of the latest fgeval_init, the same one that feval
        // uses.
        g_(model_, g);
    }

    int fevals = 0, rited_fevals = 0, gevals = 0, last_iter = 0;

private:
    objective f_;
    gradient g_;
    std::vector<float> model_;
    // True from fgeval_init to fgeval_close; feval and geval expect it to be set.
    bool held_ = false;
};

// State of one descent run. x and xn both begin as the starting model, and l and u stay empty
// unless a test with bounds fills them. The taper has four entries, so starting models here have
// four samples.
struct problem {
    explicit problem(std::vector<double> start)
        : x(start), xn(start), dx(start.size()), g(start.size()), taper(4, 1.0f) {}
    std::vector<double> x, xn, dx, g;
    std::vector<float> l, u, taper;
    std::vector<std::vector<float>> frames;
    std::vector<int> n4;
    std::ostringstream out, err;

    mva::loop_result run(mva::evaluation& ev, int max_iters, bool bounds) {
        mva::loop_arrays a{x, xn, dx, g, l, u, taper, std::nullopt};
        // The frame arrives as a span, so its samples are copied here to be compared after the
        // run.
        mva::loop_streams io{out, err, [this](int it, std::span<const float> f) {
                                 n4.push_back(it);
                                 frames.emplace_back(f.begin(), f.end());
                             }};
        return mva::steepest_descent(ev, a, max_iters, bounds, io);
    }
};

int count(const std::string& s, const std::string& what) {
    int n = 0;
    // The search resumes one character after each match, so overlapping matches would be counted
    // too.
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

// f = 1000 * sum (x - target)^2, with its exact gradient.
analytic_evaluation quadratic(std::vector<double> target) {
    // Both lambdas capture target by value because they outlive this function's parameter.
    return analytic_evaluation(
        [target](const std::vector<float>& m) {
            double s = 0;
            for (size_t i = 0; i < m.size(); ++i) s += 1000.0 * (m[i] - target[i]) * (m[i] - target[i]);
            return s;
        },
        [target](const std::vector<float>& m, std::span<double> g) {
            for (size_t i = 0; i < m.size(); ++i) g[i] = 2000.0 * (m[i] - target[i]);
        });
}

TEST(SteepestDescent, QuadraticObjectiveDecreasesAndFramesAreWritten) {
    problem p({0.5, 0.6, 0.7, 0.4});
    auto ev = quadratic({0.45, 0.5, 0.55, 0.5});
    // This is 1000 * (0.0025 + 0.01 + 0.0225 + 0.01) = 45, so the final objective must fall below
    // 9.
    const double f_start = 1000.0 * (0.05 * 0.05 + 0.1 * 0.1 + 0.15 * 0.15 + 0.1 * 0.1);
    const mva::loop_result r = p.run(ev, 3, false);
    // The returned counter is one more than the iterations done: three iterations give 4, and the
    // frames are numbered 2 to 4.
    EXPECT_EQ(r.iters, 4);
    EXPECT_EQ(p.n4, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(ev.gevals, 3);
    EXPECT_EQ(ev.rited_fevals, 3);
    EXPECT_GE(ev.fevals, 3 * 4);  // current model, step, half step, vertex
    // The evaluation is told the iteration number counted from 1, so the last of three iterations
    // passes 3.
    EXPECT_EQ(ev.last_iter, 3);
    double f_end = 0;
    const std::vector<double> t{0.45, 0.5, 0.55, 0.5};
    for (size_t i = 0; i < 4; ++i) f_end += 1000.0 * (p.x[i] - t[i]) * (p.x[i] - t[i]);
    EXPECT_LT(f_end, 0.2 * f_start);
    EXPECT_EQ(count(p.out.str(), "Iteration = "), 3);
    EXPECT_EQ(count(p.out.str(), "03) fn = "), 3);
    EXPECT_NE(p.out.str().find("\nIteration =    1 error="), std::string::npos);
    EXPECT_EQ(p.err.str().find("Bound reached"), std::string::npos);
    // The frame written is the new model rounded to 32 bits.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(p.frames.back()[i], static_cast<float>(p.x[i]));
}

TEST(SteepestDescent, GrowingObjectiveHalvesSeventeenTimes) {
    // Direction (-1, -0.5, -0.5, -0.5): the full step keeps every sample positive.
    problem p({2.0, 1.0, 1.0, 1.0});
    // The objective ignores the model and returns 100, 101, 102 and so on. No trial ever improves
    // on an earlier one, so the halving runs until its own limit stops it.
    int calls = 0;
    analytic_evaluation ev(
        [&calls](const std::vector<float>&) { return 100.0 + calls++; },  // grows with every call
        [](const std::vector<float>&, std::span<double> g) {
            std::fill(g.begin(), g.end(), 0.5);
            g[0] = 1.0;
        });
    p.run(ev, 1, false);
    EXPECT_EQ(count(p.out.str(), "01) fn = "), 17);
    EXPECT_EQ(count(p.out.str(), "02) fn = "), 1);
    // Current model, full step, 17 halvings, half step and vertex.
    EXPECT_EQ(ev.fevals, 1 + 1 + 17 + 2);
}

TEST(SteepestDescent, BoundedDescentStaysStrictlyInsideAndKeepsMoving) {
    // The minimum lies far outside the box: every full step leaves it, and
    // the parabola's vertex lies beyond the bound.  The bound stage halves
    // until the trial is strictly inside, the vertex is refused, and every
    // iteration still moves the model towards the bound.
    problem p({1.0, 1.0, 1.0, 1.0});
    // The box is 0.05 wide on either side of the start, while the minimum at 0 is a whole unit
    // away.
    p.l.assign(4, 0.95f);
    p.u.assign(4, 1.05f);
    auto ev = quadratic({0.0, 0.0, 0.0, 0.0});
    p.run(ev, 4, true);
    // Direction -1 per sample: steps 1, 0.5, ... until 1/32 < 0.05.
    EXPECT_GE(count(p.err.str(), "1) Bound reached - recomputing lam3"), 5);
    // The refused vertex must lead to the plain step being taken, not to an iteration without a
    // step, which the next check rules out.
    EXPECT_GE(count(p.err.str(), "vertex lies on or outside the bounds: taking the step"), 1);
    EXPECT_EQ(count(p.err.str(), "no step taken"), 0);
    // One frame per iteration is required before the loop below, which would otherwise pass on an
    // empty list.
    ASSERT_EQ(p.frames.size(), 4u);
    float previous = 1.0f;
    for (const auto& f : p.frames) {
        for (const float v : f) {
            EXPECT_GT(v, 0.95f);
            EXPECT_LT(v, 1.05f);
        }
        // Start, target and bounds are uniform, so the first sample stands for the whole model; it
        // must fall strictly from frame to frame.
        EXPECT_LT(f[0], previous);
        previous = f[0];
    }
}

TEST(SteepestDescent, TrialsWithoutAFiniteObjectiveKeepTheModel) {
    // The objective is finite only at the starting model.
    problem p({1.0, 2.0, 3.0, 4.0});
    // These values are exact in 32 bits, so the converted starting model compares equal to this
    // vector and gets the finite objective 7.
    const std::vector<float> start{1.0f, 2.0f, 3.0f, 4.0f};
    analytic_evaluation ev(
        [start](const std::vector<float>& m) { return m == start ? 7.0 : std::nan(""); },
        [](const std::vector<float>&, std::span<double> g) { std::fill(g.begin(), g.end(), 0.1); });
    const mva::loop_result r = p.run(ev, 2, false);
    EXPECT_EQ(r.iters, 3);
    // The message is expected once per iteration: the second one starts from the same unchanged
    // model and fails in the same way.
    EXPECT_EQ(count(p.err.str(), "objective not finite at every trial step: the model is left unchanged"), 2);
    for (const auto& f : p.frames) EXPECT_EQ(f, start);
    EXPECT_EQ(count(p.out.str(), "03) fn =       7\n"), 2) << p.out.str();
}

TEST(SteepestDescent, DegenerateCasesStopWithoutUndefinedModels) {
    {
        problem p({1.0, 2.0, 3.0, 4.0});
        analytic_evaluation ev([](const std::vector<float>&) { return 5.0; },
                               [](const std::vector<float>&, std::span<double> g) {
                                   std::fill(g.begin(), g.end(), 0.0);
                               });
        const mva::loop_result r = p.run(ev, 5, false);
        EXPECT_EQ(r.iters, 2);  // zero norm ends the loop after one iteration
        // A zero gradient gives an error of 0, and one evaluation of the current model is all that
        // is spent.
        EXPECT_EQ(r.err, 0.0f);
        EXPECT_EQ(p.x, (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
        EXPECT_EQ(ev.fevals, 1);
    }
    {
        // Starting model on its own bound: no step can stay inside the box.
        problem p({1.0, 1.0, 1.0, 1.0});
        // The target 0.5 lies below the lower bound 1, so descent points out of the box and any
        // positive step leaves it. Both iterations still count, but no halving is logged.
        p.l.assign(4, 1.0f);
        p.u.assign(4, 2.0f);
        auto ev = quadratic({0.5, 0.5, 0.5, 0.5});
        const mva::loop_result r = p.run(ev, 2, true);
        EXPECT_EQ(r.iters, 3);
        EXPECT_EQ(p.x, (std::vector<double>{1.0, 1.0, 1.0, 1.0}));
        EXPECT_EQ(count(p.err.str(), "Bound reached"), 0);
    }
    {
        problem p({1.0, 1.0, 1.0, 1.0});
        auto ev = quadratic({0.5, 0.5, 0.5, 0.5});
        const mva::loop_result r = p.run(ev, 0, false);
        EXPECT_EQ(r.iters, 1);
        // With no iterations allowed, err keeps the value 1 and the evaluation is not called at
        // all.
        EXPECT_EQ(r.err, 1.0f);
        EXPECT_EQ(ev.fevals, 0);
        EXPECT_TRUE(p.frames.empty());
    }
}

TEST(SteepestDescent, TrialModelsWithoutAUsableSlownessAreNeverEvaluated) {
    // Uniform model and gradient: the full step lands on zero slowness, and
    // the objective of any model with a non-positive sample is not a number.
    problem p({1.0, 1.0, 1.0, 1.0});
    // Collects the samples of each evaluated model, so the check after the run covers the trial
    // models and not just the final one.
    std::vector<float> seen;
    analytic_evaluation ev(
        [&seen](const std::vector<float>& m) {
            for (const float v : m) seen.push_back(v);
            double f = 0;
            // One non-positive sample is enough: adding a NaN makes the whole sum NaN.
            for (const float v : m) f += v > 0 ? 1000.0 * (v - 0.8) * (v - 0.8) : std::nan("");
            return f;
        },
        [](const std::vector<float>& m, std::span<double> g) {
            for (size_t i = 0; i < m.size(); ++i) g[i] = 2000.0 * (m[i] - 0.8);
        });
    p.run(ev, 1, false);
    for (const float v : seen) EXPECT_GT(v, 0.0f);
    // The gradient is 2000 * 0.2 = 400 per sample and the direction is scaled to -1, so step 1
    // gives slowness 0 and is refused, while step 0.5 gives 0.5 and is accepted for evaluation.
    EXPECT_EQ(count(p.err.str(), "non-positive slowness - recomputing lam3 0.5"), 1);
    // Along this direction the objective is an exact parabola with its vertex at step 0.2, which
    // is the model value 0.8.
    for (const double v : p.x) EXPECT_NEAR(v, 0.8, 0.05);
}

// Values are cut towards zero and right-aligned in w characters. A number that needs more room
// widens the field instead of losing digits.
TEST(SteepestDescent, IntegerFieldsTruncateAndWidenForLargeValues) {
    struct field_case {
        double v;
        int w;
        const char* want;
    };
    // 12345678 takes eight characters although w is 7, and 1e20 is beyond the range of a 64-bit
    // integer, so its digits cannot come from a conversion to one.
    for (const field_case& c : {field_case{123456.9, 7, " 123456"}, field_case{-2.7, 4, "  -2"},
                                field_case{12345678.0, 7, "12345678"},
                                field_case{98765432109.0, 9, "98765432109"},
                                field_case{1e20, 11, "100000000000000000000"},
                                field_case{std::nan(""), 9, "      NaN"},
                                field_case{-HUGE_VAL, 5, " -Inf"}}) {
        EXPECT_EQ(mva::trunc_field(c.v, c.w), c.want) << c.v;
    }
}

}  // namespace
