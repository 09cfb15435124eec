/*
 * Checks the B-spline kernel and the one-, two- and three-dimensional operators built on it
 * against slow direct sums and hand-worked values. Forward calls turn knot coefficients into data
 * samples, adjoint calls go the other way, and the add flag decides whether the output is cleared
 * first. Most comparisons pass the same random input through dense(), the reference, and fast(),
 * which builds the operator and applies it, and then compare the arrays within a tolerance scaled
 * to the reference. The remaining tests cover clearing, oversized and empty arrays, NaN input,
 * thread counts and refused arguments.
 */
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "velocity/spline.hpp"
#include "support/random.hpp"

namespace {

using mva::axis;

using support::random_vector;

// Product of the axis counts, so one empty axis makes the whole grid empty. Counts must not be
// negative, as the cast would wrap them to huge sizes.
std::size_t grid_size(const std::vector<axis>& axes) {
    std::size_t n = 1;
    for (const auto& a : axes) n *= static_cast<std::size_t>(a.n);
    return n;
}

// Direct evaluation of the spline sums: every data sample meets every knot,
// the term formed as ((sx*v)*sy)*sz with the kernel values widened to 64 bits.
// Adds B modl into data (adj false) or B' data into modl (adj true).
void dense(const std::vector<axis>& dax, const std::vector<axis>& kax, bool adj,
           std::vector<double>& modl, std::vector<double>& data) {
    // Cost is the product of both grid sizes, so the grids passed here have to stay small.
    const std::size_t nd = grid_size(dax), nk = grid_size(kax);
    const std::size_t dims = dax.size();
    std::vector<int> id(dims), ik(dims);
    for (std::size_t i = 0; i < nd; ++i) {
        // Splits the flat index into one index per axis, first axis fastest. With counts 11 and 9,
        // i = 25 gives 25 % 11 = 3 and then 25 / 11 = 2. The division must come before ++a,
        // because it uses the count of the axis just handled.
        for (std::size_t a = 0, r = i; a < dims; r /= dax[a].n, ++a) id[a] = static_cast<int>(r % dax[a].n);
        for (std::size_t k = 0; k < nk; ++k) {
            for (std::size_t a = 0, r = k; a < dims; r /= kax[a].n, ++a)
                ik[a] = static_cast<int>(r % kax[a].n);
            double term = adj ? data[i] : modl[k];
            for (std::size_t a = 0; a < dims; ++a) {
                // The distance is formed in float from the two axis positions, so rounding of the
                // positions is part of the reference result.
                const float s = mva::spline(dax[a].value(id[a]) - kax[a].value(ik[a]), kax[a].d);
                term = a == 0 ? static_cast<double>(s) * term : term * static_cast<double>(s);
            }
            (adj ? modl[k] : data[i]) += term;
        }
    }
}

// Applies the fast operator of the dimensionality given by the axis count.
void fast(const std::vector<axis>& d, const std::vector<axis>& k, int node, bool adj, bool add,
          std::vector<double>& modl, std::vector<double>& data) {
    int status = -1;
    // The one-dimensional init takes no thread count, so node has no effect in this branch.
    if (d.size() == 1) {
        status = mva::base_spln1d_oper(mva::base_spln1d_init(d[0], k[0]), adj, add, modl, data);
    } else if (d.size() == 2) {
        status = mva::base_spln2d_oper(mva::base_spln2d_init(d[0], d[1], k[0], k[1], node), adj,
                                       add, modl, data);
    } else {
        status = mva::base_spln3d_oper(
            mva::base_spln3d_init(d[0], d[1], d[2], k[0], k[1], k[2], node), adj, add, modl, data);
    }
    EXPECT_EQ(status, 0);
}

// Returns 0 for an empty vector. A NaN entry is passed over, because comparing it with m is false
// and std::max then keeps m.
double max_abs(const std::vector<double>& v) {
    double m = 0;
    for (double x : v) m = std::max(m, std::abs(x));
    return m;
}

// One tolerance serves the whole array: rel times one plus the largest reference magnitude. With
// rel = 1e-13 and a largest value of 9 that is 1e-12, and the added one keeps it above zero when
// the reference is all zeros.
void expect_close(const std::vector<double>& got, const std::vector<double>& want, double rel) {
    ASSERT_EQ(got.size(), want.size());
    const double tol = rel * (1.0 + max_abs(want));
    // ASSERT_NEAR stops at the first mismatch but leaves just this helper; the calling test
    // carries on.
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], tol) << "at " << i;
}

TEST(Spline, KernelPiecesAndBoundaries) {
    const float dx = 2.5f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct row { float x; float want; };
    // With r = |x| / dx the expected values follow 2/3 - r^2 + r^3/2 up to r = 1 and (2 - r)^3 / 6
    // from there to r = 2. At r = 0.5 that is 0.6666667 - 0.25 + 0.0625 = 0.4791667, at r = 1.5 it
    // is 0.125 / 6. Infinite and NaN arguments count as outside the support.
    const std::vector<row> cases = {
        {0.0f, 0.6666667f},
        {-dx, 0.5f + 0.6666667f - 1.0f},  // left piece -dx <= x < 0
        {dx, 1.0f / 6.0f},                // right piece dx <= x <= 2dx
        {0.5f * dx, 0.6666667f - 0.25f + 0.0625f},
        {-0.5f * dx, 0.6666667f - 0.25f + 0.0625f},
        {1.5f * dx, 0.125f / 6.0f},
        {-1.5f * dx, 0.125f / 6.0f},
        {2.0f * dx, 0.0f},
        {-2.0f * dx, 0.0f},
        {2.0001f * dx, 0.0f},
        {-2.0001f * dx, 0.0f},
        {100.0f, 0.0f},
        {inf, 0.0f},
        {-inf, 0.0f},
        {nan, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "x=" << c.x);
        EXPECT_NEAR(mva::spline(c.x, dx), c.want, 1e-7f);
    }
    // Exact equality here pins which piece owns a boundary: at -dx the two pieces differ by less
    // than the 1e-7 allowed above, so the loop cannot tell them apart.
    EXPECT_EQ(mva::spline(0.0f, dx), 0.6666667f);
    EXPECT_EQ(mva::spline(-dx, dx), 0.5f + 0.6666667f - 1.0f);
    EXPECT_EQ(mva::spline(2.0f * dx, dx), 0.0f);
    // Just inside the support the value is small but not zero.
    EXPECT_GT(mva::spline(1.99f * dx, dx), 0.0f);
    // At r = 1.99 the kernel is 0.01^3 / 6, about 1.7e-7.
    EXPECT_GT(mva::spline(-1.99f * dx, dx), 0.0f);
}

// Four neighbouring knots are needed for the kernels to add up to one. Here that holds from the
// second knot at -0.5 to the second-to-last at 7, both ends included, because a missing knot
// exactly two spacings away would contribute zero.
TEST(Spline, PartitionOfUnityBetweenSecondAndSecondToLastKnot) {
    const axis xk{8, 1.5f, -2.0f, {}};  // knots at -2 ... 8.5
    const axis xd{61, 0.25f, -3.0f, {}};  // samples -3 ... 12, past both ends
    std::vector<double> ones(xk.n, 1.0), sum(xd.n, 0.0);
    mva::base_spln1d_oper(mva::base_spln1d_init(xd, xk), false, false, ones, sum);
    for (int i = 0; i < xd.n; ++i) {
        const float x = xd.value(i);
        SCOPED_TRACE(testing::Message() << "x=" << x);
        // The smallest shortfall outside the range is at x = -0.75 and x = 7.25: the absent knot
        // would be 2.75 / 1.5 = 1.833 spacings away and worth about 7.7e-4, well above the 1e-4
        // margin.
        if (x >= xk.value(1) && x <= xk.value(xk.n - 2))
            EXPECT_NEAR(sum[i], 1.0, 1e-6);
        else
            EXPECT_LT(sum[i], 1.0 - 1e-4);
    }
    // The product basis in three dimensions, at a sample inside all three ranges.
    const axis yk{6, 2.0f, 0.0f, {}}, zk{5, 1.0f, 3.0f, {}};
    // The y samples 3.3 to 5.3 lie within 2 to 8 and the z samples 4.6 and 5.1 within 4 to 6, so
    // the sum is one along those axes as well.
    const axis yd{3, 1.0f, 3.3f, {}}, zd{2, 0.5f, 4.6f, {}};
    std::vector<double> ones3(xk.n * yk.n * zk.n, 1.0), sum3(xd.n * yd.n * zd.n);
    mva::base_spln3d_oper(mva::base_spln3d_init(xd, yd, zd, xk, yk, zk, 2), false, false, ones3,
                          sum3);
    const int ix = 30;  // x = 4.5
    for (int iz = 0; iz < zd.n; ++iz)
        for (int iy = 0; iy < yd.n; ++iy)
            EXPECT_NEAR(sum3[ix + xd.n * (iy + yd.n * iz)], 1.0, 1e-6);
}

// Data and knot grids: counts differ per axis, knots reach past the data,
// data reach past the knots, origins off the knots.
struct geometry {
    const char* name;
    // Both lists hold three axes in x, y, z order; the tests cut them to the first one, two or
    // three.
    std::vector<axis> data, knots;
};

// In the last geometry distances hit the kernel's piece boundaries exactly: in x, the sample at 4
// is one spacing from the knot at 2 and two spacings from the knot at 0.
std::vector<geometry> geometries() {
    return {
        {"knots past data",
         {{11, 0.5f, 0.0f, {}}, {9, 0.7f, 1.0f, {}}, {7, 1.0f, -1.0f, {}}},
         {{5, 1.6f, -1.7f, {}}, {4, 2.5f, -1.5f, {}}, {6, 1.4f, -3.1f, {}}}},
        {"data past knots",
         {{13, 1.0f, -4.0f, {}}, {6, 0.9f, 0.2f, {}}, {8, 0.6f, -3.0f, {}}},
         {{3, 1.1f, 0.3f, {}}, {5, 0.5f, 1.0f, {}}, {2, 0.8f, -0.4f, {}}}},
        {"knots on samples",
         {{9, 1.0f, 0.0f, {}}, {10, 1.0f, 0.0f, {}}, {5, 2.0f, 0.0f, {}}},
         {{4, 2.0f, 0.0f, {}}, {3, 3.0f, 1.0f, {}}, {3, 2.0f, 2.0f, {}}}},
    };
}

TEST(Spline, FastOperatorsAgreeWithDenseSums) {
    for (const auto& g : geometries()) {
        for (std::size_t dims = 1; dims <= 3; ++dims) {
            const std::vector<axis> d(g.data.begin(), g.data.begin() + dims);
            const std::vector<axis> k(g.knots.begin(), g.knots.begin() + dims);
            SCOPED_TRACE(testing::Message() << g.name << ", " << dims << "-D");
            // The random inputs come from fixed seeds and are drawn outside the node loop, so both
            // thread counts see the same vectors and their results can be compared.
            const auto m = random_vector(grid_size(k), 1), dd = random_vector(grid_size(d), 2);
            std::vector<double> serial_fwd, serial_adj;
            for (int node : {1, 8}) {
                SCOPED_TRACE(testing::Message() << "node=" << node);
                // Forward.
                std::vector<double> mm = m, want(dd.size(), 0.0), got(dd.size(), 7.0);
                // dense() adds to its output, so `want` starts at zero, while `got` starts at 7.0
                // to show that add false really clears.
                dense(d, k, false, mm, want);
                fast(d, k, node, false, false, mm, got);
                expect_close(got, want, 1e-13);
                EXPECT_EQ(mm, m);
                // Adjoint.
                std::vector<double> data = dd, wantm(m.size(), 0.0), gotm(m.size(), 7.0);
                dense(d, k, true, wantm, data);
                fast(d, k, node, true, false, gotm, data);
                expect_close(gotm, wantm, 1e-13);
                EXPECT_EQ(data, dd);
                // Every data row is summed by one thread: the forward result does
                // not depend on the thread count; the adjoint only in rounding.
                if (node == 1) {
                    // The single-thread pass comes first in the loop and leaves the reference that
                    // the pass with node 8 compares against.
                    serial_fwd = got;
                    serial_adj = gotm;
                } else {
                    EXPECT_EQ(got, serial_fwd);
                    expect_close(gotm, serial_adj, 1e-14);
                }
            }
        }
    }
}

// No absolute values are expected here. Agreement with dense(), which hands the same knot spacing
// to the kernel, is the whole requirement, even for a negative spacing or a lone knot.
TEST(Spline, DegenerateAndFarOffsetKnotAxesAgreeWithDenseSums) {
    struct row { const char* name; axis d, k; };
    // Near 1e5 neighbouring floats are 0.0078125 apart, so a sample spacing of 0.01 and a knot
    // spacing of 0.03 are just a few such steps. Knots picked by ideal index arithmetic could then
    // differ from those the rounded distances select.
    const std::vector<row> cases = {
        // Samples far from the origin: knot positions rounded to few bits.
        {"far offset", {40, 0.01f, 1.0e5f, {}}, {12, 0.03f, 1.0e5f - 0.05f, {}}},
        {"negative spacing", {10, 0.5f, 0.0f, {}}, {6, -1.0f, 4.0f, {}}},
        {"single knot", {10, 0.5f, 0.0f, {}}, {1, 1.0f, 2.0f, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = random_vector(c.k.n, 3), dd = random_vector(c.d.n, 4);
        std::vector<double> mm = m, want(c.d.n, 0.0), got(c.d.n, 0.0);
        dense({c.d}, {c.k}, false, mm, want);
        fast({c.d}, {c.k}, 1, false, false, mm, got);
        expect_close(got, want, 1e-13);
        std::vector<double> data = dd, wantm(c.k.n, 0.0), gotm(c.k.n, 0.0);
        dense({c.d}, {c.k}, true, wantm, data);
        fast({c.d}, {c.k}, 1, true, false, gotm, data);
        expect_close(gotm, wantm, 1e-13);
    }
}

TEST(Spline, AddTrueAccumulatesAndAddFalseClears) {
    const geometry g = geometries()[0];
    for (std::size_t dims = 1; dims <= 3; ++dims) {
        SCOPED_TRACE(testing::Message() << dims << "-D");
        const std::vector<axis> d(g.data.begin(), g.data.begin() + dims);
        const std::vector<axis> k(g.knots.begin(), g.knots.begin() + dims);
        auto m = random_vector(grid_size(k), 5), dd = random_vector(grid_size(d), 6);
        // Nonzero starting outputs, kept apart from the arrays being updated so that the expected
        // sums can be formed afterwards.
        const auto y0 = random_vector(dd.size(), 7), m0 = random_vector(m.size(), 8);

        std::vector<double> bm(dd.size(), 0.0), btd(m.size(), 0.0);
        fast(d, k, 4, false, false, m, bm);
        fast(d, k, 4, true, false, btd, dd);

        std::vector<double> y = y0;
        fast(d, k, 4, false, true, m, y);
        for (std::size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], y0[i] + bm[i], 1e-13);
        std::vector<double> x = m0;
        fast(d, k, 4, true, true, x, dd);
        for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(x[i], m0[i] + btd[i], 1e-12);

        fast(d, k, 4, false, false, m, y);
        // y still holds the accumulated result when this call starts, so exact equality with bm
        // shows that nothing of the old contents survives.
        EXPECT_EQ(y, bm);
    }
}

TEST(Spline, LargeOutputIsClearedWhole) {
    // Large enough for the clearing to be shared among threads; most data rows
    // lie beyond the knots' reach and must come out as zeros.
    const std::vector<axis> d = {{50, 1.0f, 0.0f, {}}, {40, 1.0f, 0.0f, {}}, {40, 1.0f, 0.0f, {}}};
    // The knots reach samples 0 to 8 in x, 0 to 10 in y and 2 to 10 in z, so at most 9 * 11 * 9 =
    // 891 of the 80000 samples are nonzero.
    const std::vector<axis> k = {{3, 2.0f, 1.0f, {}}, {2, 3.0f, 2.0f, {}}, {2, 2.0f, 5.0f, {}}};
    auto m = random_vector(grid_size(k), 11);
    // The 100 extra entries lie past the data grid and must be cleared too.
    std::vector<double> want(grid_size(d), 0.0), got(grid_size(d) + 100, 7.0);
    dense(d, k, false, m, want);
    // The reference covers the grid alone; padding it with zeros states what the extra entries
    // must become.
    want.resize(got.size(), 0.0);
    fast(d, k, 4, false, false, m, got);
    expect_close(got, want, 1e-13);
}

TEST(Spline, TwoDimensionalOperatorOnLongerFlatArrays) {
    const axis xd{7, 1.0f, 0.0f, {}}, yd{5, 1.0f, 0.0f, {}};
    const axis xk{4, 2.0f, 0.0f, {}}, yk{3, 2.0f, 0.0f, {}};
    const auto op = mva::base_spln2d_init(xd, yd, xk, yk, 3);
    // The sizes are 4 * 3 knots and 7 * 5 samples, and the six extra entries lie beyond both
    // grids.
    const std::size_t nm = 12, nd = 35, extra = 6;
    const auto m = random_vector(nm, 9), dd = random_vector(nd, 10);
    std::vector<double> bm(nd), btd(nm);
    {
        // The operator takes its input through a mutable argument, so the const vectors are copied
        // first.
        std::vector<double> mm = m, dd2 = dd;
        mva::base_spln2d_oper(op, false, false, mm, bm);
        mva::base_spln2d_oper(op, true, false, btd, dd2);
    }
    for (bool adj : {false, true}) {
        SCOPED_TRACE(adj ? "adjoint" : "forward");
        // The value 5.0 marks the tails, so a stray write there shows up.
        std::vector<double> modl(nm + extra, 5.0), data(nd + extra, 5.0);
        std::copy(m.begin(), m.end(), modl.begin());
        std::copy(dd.begin(), dd.end(), data.begin());
        // This is a copy, not a reference, so it still holds the input as it was before the call.
        const auto in = adj ? data : modl;
        // add true: the tail of the output is untouched, the input not at all.
        mva::base_spln2d_oper(op, adj, true, modl, data);
        auto& out = adj ? modl : data;
        const auto& ref = adj ? btd : bm;
        const auto& before = adj ? m : dd;
        for (std::size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(out[i], before[i] + ref[i], 1e-13);
        for (std::size_t i = ref.size(); i < out.size(); ++i) EXPECT_EQ(out[i], 5.0);
        EXPECT_EQ(adj ? data : modl, in);
        // add false: the whole output array is cleared first.
        mva::base_spln2d_oper(op, adj, false, modl, data);
        for (std::size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(out[i], ref[i], 1e-13);
        for (std::size_t i = ref.size(); i < out.size(); ++i) EXPECT_EQ(out[i], 0.0);
    }
}

TEST(Spline, NonFiniteValueSpreadsOnlyWithinTheKernelReach) {
    // Terms outside the support are skipped, not multiplied by zero, so a NaN
    // sample reaches only the knots within two knot spacings of it.
    const axis xd{21, 0.5f, 0.0f, {}}, xk{11, 1.0f, 0.0f, {}};
    std::vector<double> data(xd.n, 1.0), modl(xk.n);
    data[10] = std::numeric_limits<double>::quiet_NaN();  // x = 5
    mva::base_spln1d_oper(mva::base_spln1d_init(xd, xk), true, false, modl, data);
    // Knots 4, 5 and 6 are within one spacing of x = 5. Knots 3 and 7 sit exactly two spacings
    // away, where the kernel is zero, and must stay finite.
    for (int k = 0; k < xk.n; ++k) EXPECT_EQ(std::isnan(modl[k]), k >= 4 && k <= 6) << "knot " << k;
}

TEST(Spline, EmptyGridsLeaveTheClearedOutput) {
    const axis full{5, 1.0f, 0.0f, {}}, empty{0, 1.0f, 0.0f, {}};
    // No knots in z: the forward output is the cleared data, or the data as given.
    const auto op = mva::base_spln3d_init(full, full, full, full, full, empty, 2);
    // With no knots in z the model has no entries, while the data grid still has 5 * 5 * 5 = 125.
    std::vector<double> modl, data(125, 3.0);
    // The accumulating call has to come first: after the clearing call the 3.0 fill would be gone
    // and its preservation could not be seen.
    mva::base_spln3d_oper(op, false, true, modl, data);
    EXPECT_TRUE(std::ranges::all_of(data, [](double v) { return v == 3.0; }));
    mva::base_spln3d_oper(op, false, false, modl, data);
    EXPECT_TRUE(std::ranges::all_of(data, [](double v) { return v == 0.0; }));
    // No data samples in y: the adjoint output is the cleared knot grid.
    const auto op2 = mva::base_spln2d_init(full, empty, full, full, 2);
    std::vector<double> m2(25, 3.0), d2;
    mva::base_spln2d_oper(op2, true, false, m2, d2);
    EXPECT_TRUE(std::ranges::all_of(m2, [](double v) { return v == 0.0; }));
}

TEST(Spline, ThreadCountAndRefusedArguments) {
    // A request of 9999 comes back as OpenMP's maximum, and 3 comes back unchanged; the first
    // check relies on that maximum being below 9999. Zero and negative counts throw.
    EXPECT_EQ(mva::spline_nodes(9999), omp_get_max_threads());
    EXPECT_EQ(mva::spline_nodes(3), 3);
    EXPECT_THROW(mva::spline_nodes(0), std::invalid_argument);
    const axis a{4, 1.0f, 0.0f, {}}, bad{-1, 1.0f, 0.0f, {}};
    EXPECT_THROW(mva::base_spln2d_init(a, a, a, a, -2), std::invalid_argument);
    EXPECT_THROW(mva::base_spln1d_init(bad, a), std::invalid_argument);
    // Operands shorter than their grids are refused, not overrun.
    const auto op = mva::base_spln3d_init(a, a, a, a, a, a, 1);
    // The grid needs 4 * 4 * 4 = 64 values on either side, so the data vector is one short.
    std::vector<double> m(64), d(63);
    EXPECT_THROW(mva::base_spln3d_oper(op, false, false, m, d), std::invalid_argument);
    // Here the model span is the short one, three values for four knots; the 63 data values are
    // more than the four needed, so the throw can come from the model alone.
    EXPECT_THROW(mva::base_spln1d_oper(mva::base_spln1d_init(a, a), true, false,
                                       std::span<double>(m).first(3), d),
                 std::invalid_argument);
    EXPECT_EQ(mva::base_spln3d_clos(op), 0);
}

}  // namespace
