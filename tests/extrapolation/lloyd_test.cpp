/*
 * Checks the quantiser that sorts the slownesses of a depth slice into a few regions, each with a
 * reference centre and an upper bound. The first tests mostly run whole depth tables through
 * lloyd_vel1; later ones call single stages on a hand-filled lloyd_state and parallel arrays for
 * samples, region numbers, centres, bounds, distortions and counts. Those arrays keep their length
 * while st.ndiv says how many leading regions count, so it must be set before a stage is called
 * directly. The last test ties the command-line settings of lloyd_mod to the table route.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <random>
#include <vector>

#include "extrapolation/lloyd.hpp"
#include "sep/sep.hpp"

namespace {

using mva::lloyd_last_bound;
using mva::vref_unused;

// A model of nx x ny x nz samples quantised into nref references.
mva::ow_parms_areal config(int nx, int ny, int nz, int nref) {
    // Only the sizes and nref are set; the iteration and editing settings keep their defaults
    // unless a test overrides them.
    mva::ow_parms_areal p;
    p.img.xm.n = nx;
    p.img.ym.n = ny;
    p.img.z.n = nz;
    p.nref = nref;
    return p;
}

// Column `col` (0: centres, 1: bounds) of depth iz of the table.
std::vector<float> column(const std::vector<float>& tab, int nref, int iz, int col) {
    // A depth's slab holds nref centres followed by nref bounds, so with nref = 4 column 1 is
    // entries 4 to 7.
    const auto c = mva::vref_slab(tab, nref, iz).subspan(static_cast<size_t>(col) * nref, nref);
    return {c.begin(), c.end()};
}

// The table starts out filled with 123, a value no test expects, so an entry that lloyd_vel1
// leaves unwritten fails the comparison.
std::vector<float> table_of(const mva::ow_parms_areal& p, const std::vector<float>& slow) {
    std::vector<float> tab(static_cast<size_t>(p.nref) * 2 * p.img.z.n, 123.0f);
    mva::lloyd_vel1(p, slow, tab);
    return tab;
}

// 21 samples evenly from 0.2 to 0.6.
std::vector<float> ramp_02_06() {
    std::vector<float> s(21);
    for (int i = 0; i <= 20; ++i) s[i] = 0.2f + 0.02f * static_cast<float>(i);
    // The ends are set again as literals because 0.2f + 0.02f * 20 may round to a neighbour of
    // 0.6f, and starting centres derive from the exact smallest and largest sample.
    s.front() = 0.2f;
    s.back() = 0.6f;
    return s;
}

void expect_near_all(const std::vector<float>& got, const std::vector<float>& want,
                     float tol = 1e-6f) {
    // A failed ASSERT leaves only this helper; the calling test carries on with its next
    // statement.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "entry " << i;
}

TEST(LloydVel1, ConstantSlice) {
    const float c = 0.4f;
    const std::vector<float> slow(4 * 3, c);
    struct row {
        int niter;
        std::vector<float> centres, bounds;
    };
    // With one or two iterations the four equal centres survive. Their midpoints are also c, a
    // sample on a bound belongs to the region above, so all 12 samples fall in the last region and
    // the empty ones copy its centre.
    const std::vector<row> rows = {
        {1, {c, c, c, c}, {c, c, c, lloyd_last_bound}},
        {2, {c, c, c, c}, {c, c, c, lloyd_last_bound}},
        // Editing in the first iteration removes the three empty regions.
        {-1, {c, vref_unused, vref_unused, vref_unused},
         {lloyd_last_bound, vref_unused, vref_unused, vref_unused}},
        {30, {c, vref_unused, vref_unused, vref_unused},
         {lloyd_last_bound, vref_unused, vref_unused, vref_unused}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "niter_lloyd " << r.niter);
        auto p = config(4, 3, 1, 4);
        p.niter_over = r.niter;
        const auto tab = table_of(p, slow);
        expect_near_all(column(tab, 4, 0, 0), r.centres);
        expect_near_all(column(tab, 4, 0, 1), r.bounds);
    }
}

// Without a fixed first centre the range 0.2 to 0.6 is cut into four cells of width 0.1, and each
// centre is the middle of its cell.
TEST(MeanInit, StartingCentres) {
    const auto s = ramp_02_06();
    mva::lloyd_state st;
    std::vector<float> near(4);
    mva::mean_init(st, static_cast<int>(s.size()), s, 4, near);
    expect_near_all(near, {0.25f, 0.35f, 0.45f, 0.55f});

    // vel_own = 10: a fixed first centre, and the others from the smallest
    // sample above it, the last half a spacing above the largest sample.
    st.tune.slow_own = 1.0f / 10.0f;
    mva::mean_init(st, static_cast<int>(s.size()), s, 4, near);
    // The range 0.4 is shared by the three remaining centres, so d is 0.1333 and they fall at 0.4,
    // 0.5333 and 0.6667.
    const float d = 0.4f / 3.0f;
    expect_near_all(near, {0.1f, 0.2f + 1.5f * d, 0.2f + 2.5f * d, 0.2f + 3.5f * d});
    EXPECT_NEAR(near[3], 0.6667f, 1e-4f);
}

TEST(LloydVel1, NoIterationsKeepStartingCentres) {
    auto p = config(21, 1, 1, 4);
    p.niter_over = 0;
    const auto tab = table_of(p, ramp_02_06());
    // Bounds are still filled in when nothing iterates: each is the midpoint of two neighbouring
    // centres, such as (0.25 + 0.35) / 2 = 0.3.
    expect_near_all(column(tab, 4, 0, 0), {0.25f, 0.35f, 0.45f, 0.55f});
    expect_near_all(column(tab, 4, 0, 1), {0.3f, 0.4f, 0.5f, lloyd_last_bound});
}

TEST(LloydVel1, DepthWithFewerRegionsAndSameTableOnAnyThreadCount) {
    // Depth 0 is constant (one region left), depth 1 a ramp, depths 2.. random.
    const int nx = 21, ny = 2, nz = 7, nref = 4;
    auto p = config(nx, ny, nz, nref);
    std::vector<float> slow(static_cast<size_t>(nx) * ny * nz);
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> u(0.15f, 0.7f);
    const auto ramp = ramp_02_06();
    for (int iz = 0; iz < nz; ++iz) {
        for (int i = 0; i < nx * ny; ++i) {
            float& s = slow[static_cast<size_t>(iz) * nx * ny + i];
            s = iz == 0 ? 0.5f : iz == 1 ? ramp[i % nx] : u(gen);
        }
    }
    // The thread setting outlives this test, so it is saved here and put back before the checks
    // that could end the test early.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    const auto serial = table_of(p, slow);
    omp_set_num_threads(4);
    const auto parallel = table_of(p, slow);
    omp_set_num_threads(saved);
    // Exact equality, with no tolerance: the thread count may not change even the last bit of a
    // centre or bound.
    EXPECT_EQ(serial, parallel);

    EXPECT_EQ(column(serial, nref, 0, 0),
              (std::vector<float>{0.5f, vref_unused, vref_unused, vref_unused}));
    EXPECT_EQ(column(serial, nref, 0, 1),
              (std::vector<float>{lloyd_last_bound, vref_unused, vref_unused, vref_unused}));
    for (int iz = 1; iz < nz; ++iz) {
        SCOPED_TRACE(testing::Message() << "depth " << iz);
        const auto c = column(serial, nref, iz, 0);
        const auto b = column(serial, nref, iz, 1);
        // Counts the leading used rows. The loop after it then requires every later row to be
        // unused in both columns, so no gap can occur between used regions.
        int used = 0;
        while (used < nref && c[used] != vref_unused) ++used;
        ASSERT_GE(used, 1);
        for (int k = used; k < nref; ++k) {
            EXPECT_EQ(c[k], vref_unused);
            EXPECT_EQ(b[k], vref_unused);
        }
        EXPECT_EQ(b[used - 1], lloyd_last_bound);
        for (int k = 1; k < used; ++k) {
            // Equal neighbours are allowed; the order need only be non-decreasing.
            EXPECT_LE(c[k - 1], c[k]);
            EXPECT_LE(b[k - 1], b[k]);
        }
    }
}

TEST(LloydGo, TwoClustersConvergeToTheirMeans) {
    std::vector<float> s;
    for (int i = 0; i < 30; ++i) s.push_back(0.25f + 0.001f * static_cast<float>(i % 3));
    for (int i = 0; i < 30; ++i) s.push_back(0.5f + 0.001f * static_cast<float>(i % 3));
    mva::lloyd_state st;
    std::vector<float> near(2), bound(2);
    // The return value is the number of regions left. Each cluster holds three values ten times
    // each, giving means 0.251 and 0.501 and the bound (0.251 + 0.501) / 2 = 0.376.
    EXPECT_EQ(mva::lloyd_go(st, s, near, 2, bound), 2);
    expect_near_all(near, {0.251f, 0.501f});
    expect_near_all(bound, {0.376f, lloyd_last_bound});
    EXPECT_FLOAT_EQ(st.minme, 0.25f);
    EXPECT_FLOAT_EQ(st.maxme, 0.502f);
    EXPECT_FLOAT_EQ(st.tune.min_r_pct, 0.01f);  // the tuning is not rescaled in place
}

TEST(LloydGo, TooLargeMinimumShareKeepsOneRegion) {
    // 60 % of the samples per region cannot be met by any of four regions:
    // one editing pass deletes all but one, which then holds every sample.
    mva::lloyd_state st;
    // The share is a fraction, not a percentage: 0.6 of 21 samples is 12.6, while each starting
    // region holds only about five.
    st.tune.min_r_pct = 0.6f;
    const auto s = ramp_02_06();
    std::vector<float> near(4), bound(4);
    ASSERT_EQ(mva::lloyd_go(st, s, near, 4, bound), 1);
    EXPECT_NEAR(near[0], 0.4f, 1e-6f);
    EXPECT_EQ(bound[0], lloyd_last_bound);
}

// Region k takes bound[k-1] <= s < bound[k], so 0.3 goes to region 1 and 0.2999999 to region 0.
// The extrapolation step owpspi differs: there a slowness on a bound goes to the region below.
TEST(PartitionSpace, SampleOnABoundGoesToTheRegionAbove) {
    mva::lloyd_state st;
    st.ndiv = 3;
    const std::vector<float> bound = {0.3f, 0.5f, lloyd_last_bound};
    const std::vector<float> s = {0.1f, 0.3f, 0.4f, 0.5f, 0.9f, 0.2999999f};
    std::vector<int> block(s.size());
    mva::partition_space(st, s, bound, block);
    EXPECT_EQ(block, (std::vector<int>{0, 1, 1, 2, 2, 0}));
}

TEST(ComputeCenter, EmptyRegionsTakeNeighbouringCentres) {
    mva::lloyd_state st;
    struct row {
        const char* what;
        int ndiv;
        std::vector<float> s;
        std::vector<int> block;
        std::vector<float> near;
    };
    // Empty end regions copy the nearest filled centre. Empty middle ones are filled upwards, each
    // halfway between the centre just below and the next non-empty one above: from 0.2 and 0.6
    // come 0.4, then 0.5, then 0.55.
    const std::vector<row> rows = {
        {"empty end regions", 4, {0.3f, 0.4f, 0.5f, 0.7f}, {1, 1, 2, 2}, {0.35f, 0.35f, 0.6f, 0.6f}},
        {"run of empty middle regions", 5, {0.2f, 0.6f}, {0, 4},
         {0.2f, 0.4f, 0.5f, 0.55f, 0.6f}},
        {"empty middle with empty top", 4, {0.2f, 0.4f}, {0, 1}, {0.2f, 0.4f, 0.4f, 0.4f}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        st.ndiv = r.ndiv;
        // The -5 start value makes a centre that was never written stand out.
        std::vector<float> near(static_cast<size_t>(r.ndiv), -5.0f);
        std::vector<int> count(static_cast<size_t>(r.ndiv), -5);
        mva::compute_center(st, r.s, r.block, near, count);
        expect_near_all(near, r.near);
    }
}

TEST(ComputeDistort, MeanSquaredDeviationPerRegion) {
    const std::vector<float> s = {1.0f, 3.0f, 5.0f, 10.0f};
    const std::vector<int> block = {0, 0, 1, 1};
    const std::vector<float> near = {2.0f, 5.0f, 7.0f};
    // Region 1 has squared deviations 0 and 25. Dividing by the given count 1 yields 25, where
    // counting its entries in block would yield 12.5. The zero count of region 2 must give 0, not
    // a division by zero. The total is divided by the number of samples instead.
    const std::vector<int> count = {2, 1, 0};  // region 1's count deliberately 1
    std::vector<float> d(3, -1.0f);
    const float total = mva::compute_distort(s, block, near, d, count);
    EXPECT_FLOAT_EQ(total, (1.0f + 1.0f + 0.0f + 25.0f) / 4.0f);
    expect_near_all(d, {1.0f, 25.0f, 0.0f});
}

// Arrays of a hand-built quantiser state with four regions.
struct four_regions {
    mva::lloyd_state st;
    std::vector<float> s = {0.15f, 0.2f, 0.25f, 0.35f, 0.4f, 0.55f, 0.65f, 0.7f, 0.75f, 0.85f};
    std::vector<int> block = std::vector<int>(10);
    std::vector<float> near = {0.2f, 0.45f, 0.7f, 0.9f};
    // These are not midpoints of the centres (0.2 and 0.45 would give 0.325), so a recomputed
    // bound can be told from one that was kept.
    std::vector<float> bound = {0.3f, 0.6f, 0.8f, lloyd_last_bound};
    std::vector<float> distort = {0.1f, 0.2f, 0.1f, 0.1f};
    std::vector<int> count = {3, 3, 3, 1};
    four_regions() {
        st.ndiv = 4;
        // The outermost regions have no finite bound on one side, so a split there takes its
        // interval's end from these two values, which must match the samples.
        st.minme = 0.15f;
        st.maxme = 0.85f;
    }
};

TEST(AddRegion, SplitPlacesCentresAtTheThirds) {
    // Region 1 spans [0.3, 0.6]: its new centres are 0.4 and 0.5, seen in the
    // bounds recomputed from them.
    four_regions f;
    // A region is deleted first to free a row for the split. The last two arguments of add_region
    // are the deleted region and the one to split.
    mva::delete_region(f.st, f.near, f.bound, 3);
    mva::add_region(f.st, f.s, f.block, f.near, f.bound, f.distort, f.count, 3, 1);
    EXPECT_EQ(f.st.ndiv, 4);
    expect_near_all(f.bound, {(0.2f + 0.4f) / 2, (0.4f + 0.5f) / 2, (0.5f + 0.7f) / 2,
                              lloyd_last_bound});

    // The first region's interval starts at the smallest sample, the last
    // one's ends at the largest.
    four_regions g;
    mva::delete_region(g.st, g.near, g.bound, 2);
    mva::add_region(g.st, g.s, g.block, g.near, g.bound, g.distort, g.count, 2, 0);
    // The interval is [0.15, 0.3], with thirds at 0.2 and 0.25.
    const float a = 0.15f * 0.6666667f + 0.3f * 0.33333334f;
    const float b = 0.15f * 0.33333334f + 0.3f * 0.6666667f;
    expect_near_all(g.bound, {(a + b) / 2, (b + 0.45f) / 2, (0.45f + 0.9f) / 2,
                              lloyd_last_bound});

    four_regions h;
    mva::delete_region(h.st, h.near, h.bound, 0);  // bounds now 0.6, 0.8, 1e6
    // The region to split is given by its number before the deletion: old region 3 now sits at
    // index 2. Its interval is [0.8, 0.85], so the new centres are about 0.8167 and 0.8333.
    mva::add_region(h.st, h.s, h.block, h.near, h.bound, h.distort, h.count, 0, 3);
    const float c = 0.8f * 0.6666667f + 0.85f * 0.33333334f;
    const float d = 0.8f * 0.33333334f + 0.85f * 0.6666667f;
    expect_near_all(h.bound, {(0.45f + 0.7f) / 2, (0.7f + c) / 2, (c + d) / 2,
                              lloyd_last_bound});
}

TEST(ReplaceRegion, SplitsTheMostDistortedEligibleRegionOrDropsOne) {
    // Region 3 is small; region 1 has the largest distortion and is split.
    four_regions f;
    f.st.min_r_count = 2.0f;
    mva::replace_region(f.st, f.s, f.block, f.near, f.bound, f.distort, f.count, 3);
    EXPECT_EQ(f.st.ndiv, 4);
    // The split turns centre 0.45 into 0.4 and 0.5, whose midpoint is 0.45; before the call this
    // bound was 0.6.
    EXPECT_NEAR(f.bound[1], 0.45f, 1e-6f);

    // Every distortion below a quarter of min_s_pct times the smallest
    // centre: no split, one region fewer, the others keep their centres.
    four_regions g;
    g.st.min_r_count = 2.0f;
    g.distort = {1e-6f, 1e-6f, 1e-6f, 1e-6f};
    mva::replace_region(g.st, g.s, g.block, g.near, g.bound, g.distort, g.count, 1);
    EXPECT_EQ(g.st.ndiv, 3);
    expect_near_all({g.near.begin(), g.near.begin() + 3}, {0.2f, 0.7f, 0.9f});
    // Deleting region 1 drops its own upper bound 0.6 and keeps 0.3, so the region above now
    // starts at 0.3. Without a split the bounds are not recomputed; a midpoint would have been
    // 0.45.
    expect_near_all({g.bound.begin(), g.bound.begin() + 3}, {0.3f, 0.8f, lloyd_last_bound});
}

TEST(RidClose, ReplacesTheLowerCentreOfTheClosestPairUnlessMoreDistorted) {
    struct row {
        const char* what;
        std::vector<float> distort;
        std::vector<float> near_after;
    };
    // The first two centres differ by 5 %, under the 9 % limit. With equal distortions 0.2 goes,
    // and with a more distorted lower member 0.21 goes. The distortions are too small to justify a
    // split, so the count falls to two.
    const std::vector<row> rows = {
        {"equal distortions", {1e-8f, 1e-8f, 1e-8f}, {0.21f, 0.5f}},
        {"lower member more distorted", {2e-8f, 1e-8f, 1e-8f}, {0.2f, 0.5f}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        mva::lloyd_state st;
        st.ndiv = 3;
        st.tune.min_s_pct = 0.09f;
        const std::vector<float> s = {0.2f, 0.21f, 0.5f};
        std::vector<int> block = {0, 1, 2};
        std::vector<float> near = {0.2f, 0.21f, 0.5f};  // 5 % apart, then far
        std::vector<float> bound = {0.205f, 0.355f, lloyd_last_bound};
        std::vector<float> distort = r.distort;
        std::vector<int> count = {1, 1, 1};
        mva::rid_close(st, s, block, near, bound, distort, count);
        EXPECT_EQ(st.ndiv, 2);
        expect_near_all({near.begin(), near.begin() + 2}, r.near_after);
    }
}

TEST(RidSmall, SingleRegionIsKept) {
    mva::lloyd_state st;
    st.ndiv = 1;
    st.min_r_count = 3.0f;  // the region holds all three samples
    const std::vector<float> s = {0.2f, 0.3f, 0.4f};
    std::vector<int> block = {0, 0, 0};
    std::vector<float> near = {0.3f}, bound = {lloyd_last_bound}, distort = {0.01f};
    std::vector<int> count = {3};
    // The call goes through change_regions. Whatever the size limit says, the last region has to
    // stay, since every sample needs a reference.
    mva::change_regions(st, s, block, near, bound, distort, count);
    EXPECT_EQ(st.ndiv, 1);
    EXPECT_FLOAT_EQ(near[0], 0.3f);
}

TEST(MedianInit, QuantileStartingCentres) {
    std::vector<float> s(9);
    // 4 and 9 share no factor, so each value from 1 to 9 appears once, in the order 1, 5, 9, 4, 8,
    // 3, 7, 2, 6.
    for (int i = 0; i < 9; ++i) s[i] = static_cast<float>((i * 4) % 9 + 1);  // 1..9 shuffled
    std::vector<float> near(2);
    mva::median_init(s, 2, near);  // ranks 3 and 6
    // Two centres cut nine sorted samples into thirds, and the centres are samples themselves, so
    // exact comparison works.
    EXPECT_EQ(near, (std::vector<float>{3.0f, 6.0f}));
}

TEST(LloydMod, InitReadsTuningWithConversions) {
    sep::session s("mva", {"min_region_pct=5", "vel_own=2", "niter_lloyd=7", "perc_start=y"});
    mva::lloyd_mod m;
    m.init_lloyd(s);
    EXPECT_FLOAT_EQ(m.tuning().min_r_pct, 0.05f);
    // No argument sets this one, so the value checked is the default.
    EXPECT_FLOAT_EQ(m.tuning().min_s_pct, 0.09f);
    EXPECT_FLOAT_EQ(m.tuning().slow_own, 0.5f);
    EXPECT_EQ(m.tuning().niter_over, 7);
    EXPECT_TRUE(m.tuning().perc_start);

    // Same tuning, same answer as the per-depth face.
    auto p = config(21, 1, 1, 3);
    // The parameters take values already converted: a share instead of a percentage, and a
    // slowness of 0.5 for the velocity 2.
    p.min_r_pct = 0.05f;
    p.slow_own = 0.5f;
    p.niter_over = 7;
    p.perc_start = true;
    const auto ramp = ramp_02_06();
    const auto tab = table_of(p, ramp);
    std::vector<float> near(3), bound(3);
    const int n = m.lloyd_go(ramp, near, 3, bound);
    // The first three table entries are the centres, so counting those in use gives the region
    // count that lloyd_go should return. Rows from n on are not compared.
    const auto used = std::count_if(tab.begin(), tab.begin() + 3,
                                    [](float c) { return c != vref_unused; });
    ASSERT_EQ(n, used);
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(near[k], tab[k]);
        EXPECT_EQ(bound[k], tab[3 + k]);
    }
}

}  // namespace
