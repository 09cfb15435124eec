/*
 * Runs mva::solver_tiny on systems small enough to work out by hand and checks the fitted model,
 * the returned residual, the progress text on stderr, the order of calls and the refused
 * arguments. The solver gets two callbacks: an operator that maps model to data or back, and a
 * step function that takes the gradient g with its data-space image gg and updates model and
 * residual together. Both updates must use the same step length, or the carried residual no longer
 * equals F m - d. Where the solver is expected to run, stderr is captured around the call and read
 * back before the results are checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "velocity/solver_tiny.hpp"

namespace {

// F as a dense matrix (rows = data, columns = model), under the operator contract.
mva::tiny_operator matrix_op(std::vector<std::vector<float>> a, std::vector<std::string>* calls = nullptr) {
    // The closure owns the matrix but holds `calls` as a plain pointer, so the log vector must
    // outlive the operator.
    return [a = std::move(a), calls](bool adj, bool add, std::span<float> m, std::span<float> d) {
        // An adjoint entry also records d[0], the first value of the residual being mapped back,
        // as in "adj=-1.000000"; d must therefore not be empty when logging is on.
        if (calls) calls->push_back(std::string(adj ? "adj" : "fwd") + (add ? "+" : "=") +
                                    (adj ? std::to_string(d[0]) : ""));
        auto& out = adj ? m : d;
        // The loops below only accumulate, so without this clearing a call with add false would
        // keep the old contents.
        if (!add) std::fill(out.begin(), out.end(), 0.0f);
        for (std::size_t i = 0; i < a.size(); ++i)
            for (std::size_t j = 0; j < a[i].size(); ++j) {
                // The adjoint uses the same a[i][j] with input and output swapped, which makes it
                // the exact transpose of the forward branch.
                if (adj) m[j] += a[i][j] * d[i];
                else d[i] += a[i][j] * m[j];
            }
        return 0;
    };
}

// Unit step against the gradient. Subtracting g from m changes F m by -F g, so subtracting gg = F
// g from rr keeps the residual in step with the model.
int full_step(bool, std::span<float> m, std::span<const float> g, std::span<float> rr,
              std::span<const float> gg) {
    for (std::size_t i = 0; i < m.size(); ++i) m[i] -= g[i];
    for (std::size_t i = 0; i < rr.size(); ++i) rr[i] -= gg[i];
    return 0;
}

// Picks the alpha that minimises |rr + alpha gg|^2, which is -(rr.gg)/(gg.gg). With rr = (2, 0)
// and gg = (1, 1) the sums are 2 and 2, alpha is -1 and the new residual (1, -1) is orthogonal to
// gg.
int exact_line_search(bool, std::span<float> m, std::span<const float> g, std::span<float> rr,
                      std::span<const float> gg) {
    double rg = 0, gg2 = 0;
    for (std::size_t i = 0; i < rr.size(); ++i) { rg += rr[i] * gg[i]; gg2 += gg[i] * gg[i]; }
    // A gradient with no image in data space cannot lower the residual, and dividing by zero would
    // turn the model into NaN.
    if (gg2 == 0) return 0;
    const auto alpha = static_cast<float>(-rg / gg2);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] += alpha * g[i];
    for (std::size_t i = 0; i < rr.size(); ++i) rr[i] += alpha * gg[i];
    return 0;
}

// The first three rows have determinant 5, so the columns are independent and consistent data have
// exactly one solution.
const std::vector<std::vector<float>> A = {{2, 1, 0}, {0, 1, -1}, {1, 0, 3}, {1, 1, 1}};

TEST(SolverTiny, NoIterationLeavesStartAndInitialResidual) {
    const std::vector<float> d = {1, -2, 3, 0.5f};
    const std::vector<float> m0 = {0.5f, -1, 2, 99};  // longer than m: leading values used
    // Zero and negative counts must behave alike: no step and no progress text, but model and
    // residual are still written over the 7.0 fill.
    for (int niter : {0, -3}) {
        SCOPED_TRACE(niter);
        std::vector<float> m(3, 7.0f), resd(4, 7.0f);
        testing::internal::CaptureStderr();
        mva::solver_tiny(m, d, matrix_op(A), full_step, niter, std::nullopt, std::span<float>(resd));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(m, std::vector<float>(3, 0.0f));
        EXPECT_EQ(resd, (std::vector<float>{-1, 2, -3, -0.5f}));

        // A residual span shorter than the data is accepted and receives the leading values.
        std::vector<float> short_resd(2, 7.0f);
        testing::internal::CaptureStderr();
        mva::solver_tiny(m, d, matrix_op(A), full_step, niter, std::span<const float>(m0),
                         std::span<float>(short_resd));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(m, (std::vector<float>{0.5f, -1, 2}));
        // F m0 = (0, -3, 6.5, 1.5); minus d, leading two values.
        EXPECT_EQ(short_resd, (std::vector<float>{-1, -1}));
    }
}

TEST(SolverTiny, ThreeProgressLinesPerIterationAndCallOrder) {
    const std::vector<float> d = {1, -2, 3, 0.5f};
    std::vector<float> m(3);
    std::vector<std::string> calls;
    int steps = 0;
    auto counting = [&](bool forget, std::span<float> mm, std::span<const float> g,
                        std::span<float> rr, std::span<const float> gg) {
        EXPECT_FALSE(forget);
        calls.push_back("step");
        ++steps;
        return full_step(forget, mm, g, rr, gg);
    };
    testing::internal::CaptureStderr();
    mva::solver_tiny(m, d, matrix_op(A, &calls), counting, 2);
    const std::string one = "passei 00\npassei 01\npassei 02\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), one + one);
    EXPECT_EQ(steps, 2);
    // Without m0 the first call is the gradient of the residual -d.
    ASSERT_EQ(calls.size(), 6u);
    // The logged d[0] is -1, the negated first datum, which shows that the first gradient is taken
    // from -d.
    EXPECT_EQ(calls[0], "adj=" + std::to_string(-1.0f));
    EXPECT_EQ(calls[1], "fwd=");
    EXPECT_EQ(calls[2], "step");
    // Just the prefix is compared here, since the residual after the first step is not worked out
    // in this test.
    EXPECT_EQ(calls[3].substr(0, 4), "adj=");
    EXPECT_EQ(calls[4], "fwd=");
    EXPECT_EQ(calls[5], "step");
}

TEST(SolverTiny, IdentityWithFullStepFitsInOneIteration) {
    const std::vector<float> d = {1.5f, -2, 0.25f, 4};
    std::vector<float> m(4), resd(4, 9.0f);
    auto identity = [](bool adj, bool add, std::span<float> mm, std::span<float> dd) {
        auto& out = adj ? mm : dd;
        const auto& in = adj ? dd : mm;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = (add ? out[i] : 0.0f) + in[i];
        return 0;
    };
    testing::internal::CaptureStderr();
    mva::solver_tiny(m, d, identity, full_step, 1, std::nullopt, std::span<float>(resd));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(m, d);
    EXPECT_EQ(resd, std::vector<float>(4, 0.0f));
}

TEST(SolverTiny, ExactLineSearchReachesTheLeastSquaresFit) {
    // Consistent data d = A m_true from a starting model: the residual carried
    // by the driver must stay F m - d and go to zero.
    std::vector<float> mtrue = {1, -2, 0.5f}, d(4);
    const std::vector<float> m0 = {0, 0, 1};
    // Fills d with A mtrue = (0, -2.5, 2.5, -0.5) before the solver reads it.
    matrix_op(A)(false, false, mtrue, d);
    std::vector<float> m(3), resd(4);
    testing::internal::CaptureStderr();
    mva::solver_tiny(m, d, matrix_op(A), exact_line_search, 500, std::span<const float>(m0),
                     std::span<float>(resd));
    testing::internal::GetCapturedStderr();
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(m[j], mtrue[j], 1e-4f);
    std::vector<float> fm(4);
    matrix_op(A)(false, false, m, fm);
    // Recomputing F m - d from the final model exposes drift in the residual that was updated step
    // by step.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(resd[i], fm[i] - d[i], 1e-5f);
}

// Two starting values cannot fill three model entries, and five residual entries exceed the four
// data; either mismatch must throw.
TEST(SolverTiny, RefusesShortStartAndLongResidual) {
    const std::vector<float> d(4, 1.0f), m0(2, 0.0f);
    std::vector<float> m(3), resd(5);
    EXPECT_THROW(mva::solver_tiny(m, d, matrix_op(A), full_step, 1, std::span<const float>(m0)),
                 std::invalid_argument);
    EXPECT_THROW(mva::solver_tiny(m, d, matrix_op(A), full_step, 1, std::nullopt,
                                  std::span<float>(resd)),
                 std::invalid_argument);
}

}  // namespace
