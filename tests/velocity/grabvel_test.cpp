#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "velocity/grabvel.hpp"

namespace {

// Velocity sample (ix, iy, iz), 0-based, tells where it came from.
float tagged(int ix, int iy, int iz) { return 1.0f + ix + 100.0f * iy + 10000.0f * iz; }

struct grab_case {
    mva::ow_parms_areal p;
    std::vector<float> velint;
};

// "vel" of 7 x 4 x 6 samples at spacing 10 from (100, 200, 0); the image
// window of 4 x 3 samples starts at velocity sample (2, 1), depth row 1.
grab_case window_case() {
    grab_case c;
    auto& p = c.p;
    p.v.xm = {7, 10.0f, 100.0f, {}};
    p.v.ym = {4, 10.0f, 200.0f, {}};
    p.v.z = {6, 5.0f, 0.0f, {}};
    p.kxm.n = p.img.xm.n = 4;
    p.kym.n = p.img.ym.n = 3;
    p.img.xm.d = p.img.ym.d = 10.0f;
    p.xmin = p.img.xm.o = 120.0f;
    p.ymin = p.img.ym.o = 210.0f;
    p.nz = p.img.z.n = 3;
    p.nzmin = 1;
    p.nzmax = 3;
    for (int iz = 0; iz < 6; ++iz)
        for (int iy = 0; iy < 4; ++iy)
            for (int ix = 0; ix < 7; ++ix) c.velint.push_back(tagged(ix, iy, iz));
    return c;
}

std::vector<float> grab(const grab_case& c) {
    std::vector<float> vel(static_cast<std::size_t>(c.p.kxm.n * c.p.kym.n * c.p.nz), -1.0f);
    mva::owgrab_velim(c.p, c.velint, vel);
    return vel;
}

TEST(OwgrabVelim, WindowFollowsXFastestLayout) {
    // x and y counts of "vel" differ (7 and 4): a y stride of the y count
    // would shear the window.
    const auto c = window_case();
    const auto vel = grab(c);
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(vel[i + 4 * j + 12 * k], tagged(2 + i, 1 + j, 1 + k)) << i << j << k;
}

TEST(OwgrabVelim, OriginBetweenSamplesTakesTheOneBefore) {
    struct row {
        float xmin;
        int nvx;
    };
    for (const row r : {row{120.0f, 2}, row{126.0f, 2}, row{129.99f, 2}, row{130.0f, 3}}) {
        auto c = window_case();
        c.p.xmin = r.xmin;
        EXPECT_EQ(mva::window_offset_x(c.p), r.nvx) << r.xmin;
        EXPECT_EQ(grab(c)[0], tagged(r.nvx, 1, 1)) << r.xmin;
    }
}

TEST(OwgrabVelim, DepthRowsFollowTheWindowWhateverNzmax) {
    auto c = window_case();
    c.p.nzmax = 4;  // four velocity rows for a window of three
    std::vector<float> buf(4 * 3 * 3 + 8, -7.0f);
    mva::owgrab_velim(c.p, c.velint, std::span<float>(buf).first(36));
    EXPECT_EQ(buf[35], tagged(5, 3, 3));
    for (std::size_t i = 36; i < buf.size(); ++i) EXPECT_EQ(buf[i], -7.0f);

    // nzmax one short of the window (separate truncations of the depth
    // quotients): the third window row still takes the velocity row at its
    // depth, and no row is left empty.
    c.p.nzmax = 2;
    const auto vel = grab(c);
    EXPECT_EQ(vel[12], tagged(2, 1, 2));
    EXPECT_EQ(vel[24], tagged(2, 1, 3));
    EXPECT_EQ(vel[35], tagged(5, 3, 3));
}

TEST(OwgrabVelim, CopiesNanUnchanged) {
    auto c = window_case();
    c.velint[2 + 7 * 1 + 28 * 1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(grab(c)[0]));
}

TEST(OwgrabVelim, RefusesWindowOutsideVolume) {
    auto wide = window_case();
    wide.p.kxm.n = wide.p.img.xm.n = 6;  // needs x samples 3..8 of 7
    auto deep = window_case();
    deep.p.nzmin = 4;
    deep.p.nzmax = 6;  // needs depth rows 5..7 of 6
    auto before = window_case();
    before.p.ymin = 195.0f;  // one y sample before the volume
    for (const auto* c : {&wide, &deep, &before}) {
        std::vector<float> vel(static_cast<std::size_t>(c->p.kxm.n * c->p.kym.n * c->p.nz), 3.0f);
        EXPECT_THROW(mva::owgrab_velim(c->p, c->velint, vel), std::out_of_range);
        EXPECT_EQ(vel[0], 3.0f);  // nothing written
    }
}

// ---------------------------------------------------------------------------
// Edit.

constexpr int NX = 6, NY = 5, NZ = 4;

mva::ow_parms_areal edit_grid() {
    mva::ow_parms_areal p;
    p.img.xm = {NX, 2.0f, 10.0f, {}};
    p.img.ym = {NY, 3.0f, -6.0f, {}};
    p.img.z = {NZ, 1.0f, 0.0f, {}};
    // 1-based window x 3..4, y 2..4.
    p.xv_min = 14.0f;
    p.xv_max = 16.0f;
    p.yv_min = -3.0f;
    p.yv_max = 3.0f;
    return p;
}

std::size_t at(int i, int j, int k) { return static_cast<std::size_t>(i + NX * (j + NY * k)); }

// The edit exactly as defined: 1-based, x outermost, then y, then depth,
// in place, five rules in order.
void reference_edit(const mva::ow_parms_areal& p, const std::vector<float>& pick,
                    std::vector<double>& f) {
    const auto w = mva::edit_window_limits(p);
    auto v = [&](int i, int j, int k) -> double& { return f[at(i - 1, j - 1, k - 1)]; };
    for (int i = 1; i <= NX; ++i)
        for (int j = 1; j <= NY; ++j)
            for (int k = 1; k <= NZ; ++k) {
                if (k < static_cast<int>(pick[(i - 1) + NX * (j - 1)])) v(i, j, k) = 0;
                if (i < w.nx_min) v(i, j, k) = v(w.nx_min + 1, j, k);
                if (i > w.nx_max) v(i, j, k) = v(w.nx_max - 1, j, k);
                if (j < w.ny_min) v(i, j, k) = v(i, w.ny_min + 1, k);
                if (j > w.ny_max) v(i, j, k) = v(i, w.ny_max - 1, k);
            }
}

std::vector<double> numbered_field() {
    std::vector<double> f(NX * NY * NZ);
    for (std::size_t s = 0; s < f.size(); ++s) f[s] = 1.0 + static_cast<double>(s);
    return f;
}

TEST(Oweditvel, WindowLimitsRoundHalfUp) {
    auto p = edit_grid();
    const auto w = mva::edit_window_limits(p);
    EXPECT_EQ(w.nx_min, 3);
    EXPECT_EQ(w.nx_max, 4);
    EXPECT_EQ(w.ny_min, 2);
    EXPECT_EQ(w.ny_max, 4);
    p.xv_min = 13.0f;  // halfway between samples 2 and 3: the higher
    p.xv_max = 12.9f;  // nearer sample 2
    const auto h = mva::edit_window_limits(p);
    EXPECT_EQ(h.nx_min, 3);
    EXPECT_EQ(h.nx_max, 2);
    // The default window, ten samples in from each edge: 11 and n - 10.
    mva::ow_parms_areal d;
    d.img.xm = {40, 25.0f, 625.0f, {}};
    d.img.ym = {30, 12.5f, 0.0f, {}};
    d.xv_min = d.img.xm.o + 10 * d.img.xm.d;
    d.xv_max = d.img.xm.o + (d.img.xm.n - 11) * d.img.xm.d;
    d.yv_min = d.img.ym.o + 10 * d.img.ym.d;
    d.yv_max = d.img.ym.o + (d.img.ym.n - 11) * d.img.ym.d;
    const auto dw = mva::edit_window_limits(d);
    EXPECT_EQ(dw.nx_min, 11);
    EXPECT_EQ(dw.nx_max, 30);
    EXPECT_EQ(dw.ny_min, 11);
    EXPECT_EQ(dw.ny_max, 20);
}

TEST(Oweditvel, RulesApplyInOrderOfTheVisit) {
    const auto p = edit_grid();
    // Picks vary per trace: some zero the first depth, one the first three,
    // one has no pick (9999), the rest none.
    std::vector<float> pick(NX * NY, 0.0f);
    pick[3 + NX * 2] = 4.0f;     // source of the low-x copies of row j = 3
    pick[2 + NX * 2] = 2.5f;     // source of the high-x copies of row j = 3
    pick[2 + NX * 1] = 9999.0f;  // inside the window: whole column zeroed
    pick[2 + NX * 3] = 2.0f;     // inside, next to the high-y edge
    pick[0 + NX * 0] = 3.0f;     // outside: overwritten by copies

    const auto input = numbered_field();
    auto f = input;
    mva::oweditvel(p, pick, f);
    auto ref = input;
    reference_edit(p, pick, ref);
    for (std::size_t s = 0; s < f.size(); ++s) EXPECT_EQ(f[s], ref[s]) << s;

    // 0-based below: window x 2..3, y 1..3.
    // Zeroing survives inside the window only.
    EXPECT_EQ(f[at(2, 1, 3)], 0.0);      // pick 9999
    EXPECT_EQ(f[at(3, 2, 2)], 0.0);      // pick 4: k = 1..3 zeroed
    EXPECT_EQ(f[at(3, 2, 3)], input[at(3, 2, 3)]);
    EXPECT_NE(f[at(0, 0, 0)], 0.0);
    // Low x copies x = 3 (1-based 4) before it is visited: its input value,
    // though that sample lies above its horizon.
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(f[at(i, 2, k)], input[at(3, 2, k)]);
    // High x copies x = 2 (1-based 3) after its edit: zero above its pick.
    for (int i = 4; i < NX; ++i) {
        EXPECT_EQ(f[at(i, 2, 0)], 0.0);
        EXPECT_EQ(f[at(i, 2, 1)], input[at(2, 2, 1)]);
    }
    // High y copies row y = 2 (1-based 3) after its edit.
    EXPECT_EQ(f[at(2, 4, 0)], 0.0);
    EXPECT_EQ(f[at(2, 4, 1)], input[at(2, 2, 1)]);
    // Low y copies row y = 2 before its edit.
    EXPECT_EQ(f[at(2, 0, 0)], input[at(2, 2, 0)]);
    // Corner outside both ranges: the y rule decides (copy of the corner's
    // y-neighbour at row 2, itself a copy along x).
    EXPECT_EQ(f[at(5, 0, 1)], input[at(5, 2, 1)]);
    EXPECT_EQ(f[at(0, 4, 1)], f[at(0, 2, 1)]);
}

TEST(Oweditvel, MatchesReferenceOnRandomFields) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pk(-1.0f, 6.0f);
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    for (int trial = 0; trial < 20; ++trial) {
        auto p = edit_grid();
        p.xv_min = 10.0f + 2.0f * (trial % 4);  // nx_min 1..4
        p.xv_max = 10.0f + 2.0f * (2 + trial % 4);
        p.yv_min = -6.0f + 3.0f * (trial % 3);
        p.yv_max = -6.0f + 3.0f * (2 + trial % 3);
        std::vector<float> pick(NX * NY);
        for (auto& v : pick) v = pk(rng);
        std::vector<double> f(NX * NY * NZ);
        for (auto& v : f) v = val(rng);
        auto ref = f;
        mva::oweditvel(p, pick, f);
        reference_edit(p, pick, ref);
        EXPECT_EQ(f, ref) << "trial " << trial;
    }
}

TEST(Oweditvel, PickTruncation) {
    auto p = edit_grid();
    p.xv_min = p.img.xm.o;  // window = whole grid: only the horizon rule
    p.xv_max = p.img.xm.o + (NX - 1) * p.img.xm.d;
    p.yv_min = p.img.ym.o;
    p.yv_max = p.img.ym.o + (NY - 1) * p.img.ym.d;
    struct row {
        float pick;
        int zeroed;  // depth samples zeroed at the top of the trace
    };
    for (const row r : {row{1.9f, 0}, row{2.0f, 1}, row{3.7f, 2}, row{0.0f, 0}, row{-2.5f, 0},
                        row{9999.0f, NZ}, row{std::numeric_limits<float>::quiet_NaN(), 0}}) {
        const std::vector<float> pick(NX * NY, r.pick);
        auto f = numbered_field();
        mva::oweditvel(p, pick, f);
        for (int k = 0; k < NZ; ++k)
            EXPECT_EQ(f[at(1, 1, k)] == 0.0, k < r.zeroed) << "pick " << r.pick << " k " << k;
    }
}

TEST(Oweditvel, SideWithoutSourceSampleStaysUnedited) {
    const std::vector<float> pick(NX * NY, 0.0f);
    auto p = edit_grid();
    p.xv_min = p.img.xm.o + (NX - 1) * p.img.xm.d;  // nx_min = NX: source NX + 1 missing
    p.xv_max = p.img.xm.o;                          // nx_max = 1: source 0 missing
    p.yv_min = p.img.ym.o + (NY + 3) * p.img.ym.d;  // far past the grid
    p.yv_max = p.img.ym.o - 4 * p.img.ym.d;
    auto f = numbered_field();
    mva::oweditvel(p, pick, f);
    EXPECT_EQ(f, numbered_field());

    // nx_min = NX - 1 still has its source, sample NX.
    p.xv_min = p.img.xm.o + (NX - 2) * p.img.xm.d;
    mva::oweditvel(p, pick, f);
    EXPECT_EQ(f[at(0, 0, 0)], numbered_field()[at(NX - 1, 0, 0)]);
}

TEST(Oweditvel, RestoreEditTouchesOnlySamplesAboveHorizon) {
    const auto p = edit_grid();
    std::vector<float> pick(NX * NY);
    for (std::size_t t = 0; t < pick.size(); ++t) pick[t] = static_cast<float>(t % 5) + 0.5f;
    std::vector<float> vel0(NX * NY * NZ);
    for (std::size_t s = 0; s < vel0.size(); ++s) vel0[s] = -0.25f * static_cast<float>(s);
    auto f = numbered_field();
    mva::oweditvel(p, pick, f, vel0);
    for (int k = 0; k < NZ; ++k)
        for (int j = 0; j < NY; ++j)
            for (int i = 0; i < NX; ++i) {
                const bool above = k + 1 < static_cast<int>(pick[i + NX * j]);
                EXPECT_EQ(f[at(i, j, k)], above ? static_cast<double>(vel0[at(i, j, k)])
                                                : numbered_field()[at(i, j, k)]);
            }
}

TEST(OweditvelSngl, SameEditOn32BitFieldWithWiderPickArray) {
    const auto p = edit_grid();
    const int n1 = NX + 3;  // the caller's own pick shape
    std::vector<float> pick(static_cast<std::size_t>(n1 * NY), 5000.0f);
    std::vector<float> pick_tight(NX * NY);
    for (int j = 0; j < NY; ++j)
        for (int i = 0; i < NX; ++i)
            pick[i + n1 * j] = pick_tight[i + NX * j] = static_cast<float>((3 * i + j) % 5);
    auto f64 = numbered_field();
    std::vector<float> f32(f64.begin(), f64.end());
    mva::oweditvel(p, pick_tight, f64);
    mva::oweditvel_sngl(p, pick, n1, f32);
    for (std::size_t s = 0; s < f32.size(); ++s) EXPECT_EQ(f32[s], static_cast<float>(f64[s]));

    std::vector<float> vel0(f32.size(), 0.5f);
    auto r64 = numbered_field();
    std::vector<float> r32(r64.begin(), r64.end());
    mva::oweditvel(p, pick_tight, r64, vel0);
    mva::oweditvel_sngl(p, pick, n1, r32, vel0);
    for (std::size_t s = 0; s < r32.size(); ++s) EXPECT_EQ(r32[s], static_cast<float>(r64[s]));
}

}  // namespace
