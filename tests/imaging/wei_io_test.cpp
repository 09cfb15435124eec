// Windows of the engine's data sets and the transfers through them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imaging/wei.hpp"
#include "support/wavefields.hpp"

namespace {

// 5 x 3 traces, 10 frequencies in blocks of 4 (4, 4, 2), 3 shots, 2
// realizations; 7 depths in blocks of 3 (3, 3, 1); 3 x 2 offsets; padded
// grid 11 x 5.
support::problem_geometry io_geometry() {
    return {.nhx = 5, .nhy = 3, .nw = 10, .nshots = 3, .nreal = 2, .nz = 7, .noffx = 3,
            .noffy = 2, .taper_x = 1, .pad_x = 2, .pad_y = 1, .nwblk = 4, .nzblk = 3};
}

TEST(windows, blocks_and_padded_grid_of_the_fixture) {
    const auto p = support::hand_config(io_geometry());
    EXPECT_EQ(p.kxm.n, 11);
    EXPECT_EQ(p.kym.n, 5);
    EXPECT_EQ(p.wblock.blen, (std::vector<int>{4, 4, 2}));
    EXPECT_EQ(p.zblock.blen, (std::vector<int>{3, 3, 1}));
}

// First element and count of every window against the closed forms of the
// layouts, written with 1-based block, frequency, depth, shot and
// realization numbers.
TEST(windows, first_element_and_count_follow_the_layouts) {
    const auto p = support::hand_config(io_geometry());
    const std::int64_t hx = 5, hy = 3, nw = 10, nshot = 3, ns = 4;
    const std::int64_t NX = 11, NY = 5, nhx = 3, nhy = 2, nz = 7;
    const std::int64_t wblen[] = {4, 4, 2}, zblen[] = {3, 3, 1};

    for (std::int64_t iwb = 1; iwb <= 3; ++iwb) {
        for (std::int64_t idip = 1; idip <= nshot; ++idip) {
            for (std::int64_t ireal = 1; ireal <= 2; ++ireal) {
                const auto w = mva::gathers_window(p, int(iwb - 1), int(idip - 1), int(ireal - 1));
                EXPECT_EQ(w.n_dim_cube, 5);
                EXPECT_EQ(w.esize, 8);
                EXPECT_EQ(w.first_element(),
                          hx * hy * ((iwb - 1) * ns + nw * ((idip - 1) + nshot * (ireal - 1))));
                EXPECT_EQ(w.element_count(), hx * hy * wblen[iwb - 1]);
            }
            const auto v = mva::wavefield_window(p, int(iwb - 1), int(idip - 1));
            EXPECT_EQ(v.n_dim_cube, 4);
            EXPECT_EQ(v.first_element(), hx * hy * ((iwb - 1) * ns + nw * (idip - 1)));
            EXPECT_EQ(v.element_count(), hx * hy * wblen[iwb - 1]);
        }
    }
    for (std::int64_t izb = 1; izb <= 3; ++izb) {
        const int finz = mva::block_first_depth(p.zblock, int(izb - 1));
        EXPECT_EQ(finz, (izb - 1) * 3);
        const auto w = mva::image_window(p, int(izb - 1), finz);
        EXPECT_EQ(w.esize, 4);
        EXPECT_EQ(w.first_element(), NX * nhx * NY * nhy * finz);
        EXPECT_EQ(w.element_count(), NX * nhx * NY * nhy * zblen[izb - 1]);
    }
    for (std::int64_t iz = 1; iz <= nz; ++iz) {
        const auto w = mva::image_window1(p, int(iz - 1));
        EXPECT_EQ(w.first_element(), NX * nhx * NY * nhy * (iz - 1));
        EXPECT_EQ(w.element_count(), NX * nhx * NY * nhy);
    }
    for (std::int64_t iwb = 1; iwb <= 3; ++iwb) {
        for (std::int64_t iwa = 1; iwa <= wblen[iwb - 1]; ++iwa) {
            for (std::int64_t iz = 1; iz <= nz; ++iz) {
                const auto w = mva::wavefield_window1(p, int(iwb - 1), int(iwa - 1), int(iz - 1));
                EXPECT_EQ(w.esize, 8);
                EXPECT_EQ(w.first_element(),
                          NX * NY * ((iz - 1) + nz * ((iwb - 1) * ns + iwa - 1)));
                EXPECT_EQ(w.element_count(), NX * NY);
            }
        }
    }
}

TEST(windows, second_block_first_frequency_is_slot_five) {
    const auto p = support::hand_config(io_geometry());
    const auto w = mva::wavefield_window1(p, 1, 0, 0);  // iwb 2, iwa 1 (1-based)
    EXPECT_EQ(w.f_wind[3], 4);                          // slot 5, 1-based
}

TEST(windows, short_last_blocks_move_only_their_length) {
    const auto p = support::hand_config(io_geometry());
    EXPECT_EQ(mva::gathers_window(p, 2, 0, 0).n_wind[2], 2);
    EXPECT_EQ(mva::gathers_window(p, 2, 0, 0).f_wind[2], 8);
    EXPECT_EQ(mva::image_window(p, 2, 6).n_wind[4], 1);
    EXPECT_EQ(mva::image_window(p, 2, 6).f_wind[4], 6);
}

}  // namespace
