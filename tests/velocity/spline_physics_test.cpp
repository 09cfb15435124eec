// Dot-product tests of the B-spline operator pairs: <B m, d> = <m, B' d>.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "support/random.hpp"
#include "velocity/spline.hpp"

namespace {

using mva::axis;
using support::random_vector;

// The 0.0 start value makes the accumulation run in double; an integer 0 would truncate each
// partial sum.
double dot(const std::vector<double>& a, const std::vector<double>& b) {
    return std::inner_product(a.begin(), a.end(), b.begin(), 0.0);
}

// `apply(adj, modl, data)` is one operator pair, output cleared first.
template <class Apply>
void expect_adjoint_pair(std::size_t nm, std::size_t nd, Apply apply, unsigned seed) {
    for (unsigned trial = 0; trial < 3; ++trial) {
        // The seeds depend on test and trial, so seed 11 uses 1100 to 1105 and no vector repeats
        // within the file.
        const auto m = random_vector(nm, 100 * seed + 2 * trial);
        const auto d = random_vector(nd, 100 * seed + 2 * trial + 1);
        std::vector<double> mm = m, dd = d, bm(nd), btd(nm);
        EXPECT_EQ(apply(false, mm, bm), 0);
        EXPECT_EQ(apply(true, btd, dd), 0);
        const double lhs = dot(bm, d), rhs = dot(m, btd);
        // The tolerance scales with the Cauchy-Schwarz bounds |Bm||d| and |m||B'd|, because the
        // products themselves can cancel to nearly zero and make a relative check meaningless.
        const double scale = std::sqrt(dot(bm, bm) * dot(d, d)) + std::sqrt(dot(m, m) * dot(btd, btd));
        // An operator that returned zeros both ways would satisfy the identity trivially; a
        // positive scale rules that out.
        ASSERT_GT(scale, 0.0);
        EXPECT_NEAR(lhs, rhs, 1e-13 * scale) << "trial " << trial;
    }
}

// Knot grids that reach past the data on some axes, counts that differ per axis.
const axis xd{23, 0.5f, 0.0f, {}}, yd{17, 0.8f, -2.0f, {}}, zd{12, 1.0f, 3.0f, {}};
// In x the knots run from -2.5 to 10.8 against samples from 0 to 11, so both edges of the sums are
// exercised.
const axis xk{8, 1.9f, -2.5f, {}}, yk{5, 3.3f, -4.0f, {}}, zk{6, 2.1f, 0.5f, {}};

TEST(SplineDotProduct, OneDimensional) {
    const auto op = mva::base_spln1d_init(xd, xk);
    expect_adjoint_pair(xk.n, xd.n, [&](bool adj, auto& m, auto& d) {
        return mva::base_spln1d_oper(op, adj, false, m, d);
    }, 11);
}

TEST(SplineDotProduct, TwoDimensional) {
    // One thread and four must both give a matching pair, since forward and adjoint write to
    // different grids.
    for (int node : {1, 4}) {
        const auto op = mva::base_spln2d_init(xd, yd, xk, yk, node);
        expect_adjoint_pair(xk.n * yk.n, xd.n * yd.n, [&](bool adj, auto& m, auto& d) {
            return mva::base_spln2d_oper(op, adj, false, m, d);
        }, 12);
    }
}

TEST(SplineDotProduct, ThreeDimensional) {
    for (int node : {1, 4}) {
        const auto op = mva::base_spln3d_init(xd, yd, zd, xk, yk, zk, node);
        expect_adjoint_pair(xk.n * yk.n * zk.n, xd.n * yd.n * zd.n, [&](bool adj, auto& m, auto& d) {
            return mva::base_spln3d_oper(op, adj, false, m, d);
        }, 13);
    }
}

}  // namespace
