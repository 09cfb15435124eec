// Windows of the engine's data sets and the transfers through them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "imaging/wei.hpp"
#include "sep/sep.hpp"
#include "support/capture.hpp"
#include "support/wavefields.hpp"

namespace {

// 5 x 3 traces, 10 frequencies in blocks of 4 (4, 4, 2), 3 shots, 2
// realizations; 7 depths in blocks of 3 (3, 3, 1); 3 x 2 offsets; padded
// grid 11 x 5.
support::problem_geometry io_geometry() {
    // The numbers are uneven on purpose for the tests: 10 = 4 + 4 + 2 and 7 = 3 + 3 + 1 leave a
    // short last block on both blocked axes, and no two trace, offset or padded axis lengths of
    // one layout agree in a way that would hide swapped x and y.
    return {.nhx = 5, .nhy = 3, .nw = 10, .nshots = 3, .nreal = 2, .nz = 7, .noffx = 3,
            .noffy = 2, .taper_x = 1, .pad_x = 2, .pad_y = 1, .nwblk = 4, .nzblk = 3};
}

TEST(windows, blocks_and_padded_grid_of_the_fixture) {
    const auto p = support::hand_config(io_geometry());
    // The padded lengths agree with adding taper and padding on both sides: 5 + 2 * (1 + 2) = 11
    // in x, and 3 + 2 * (0 + 1) = 5 in y, where no taper is set.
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
    // These constants restate io_geometry() and have to change with it. ns is the nominal block
    // length 4, which stays the stride between blocks even where the last one holds 2 frequencies.
    const std::int64_t hx = 5, hy = 3, nw = 10, nshot = 3, ns = 4;
    const std::int64_t NX = 11, NY = 5, nhx = 3, nhy = 2, nz = 7;
    const std::int64_t wblen[] = {4, 4, 2}, zblen[] = {3, 3, 1};

    for (std::int64_t iwb = 1; iwb <= 3; ++iwb) {
        for (std::int64_t idip = 1; idip <= nshot; ++idip) {
            for (std::int64_t ireal = 1; ireal <= 2; ++ireal) {
                const auto w = mva::gathers_window(p, int(iwb - 1), int(idip - 1), int(ireal - 1));
                EXPECT_EQ(w.n_dim_cube, 5);
                EXPECT_EQ(w.esize, 8);
                // The axes run x, y, frequency, shot, realization, fastest first. For block 3,
                // shot 3, realization 2 this gives 15 * (8 + 10 * (2 + 3)) = 870 samples, or byte
                // 6960 at 8 bytes each.
                EXPECT_EQ(w.first_element(),
                          hx * hy * ((iwb - 1) * ns + nw * ((idip - 1) + nshot * (ireal - 1))));
                EXPECT_EQ(w.element_count(), hx * hy * wblen[iwb - 1]);
            }
            const auto v = mva::wavefield_window(p, int(iwb - 1), int(idip - 1));
            EXPECT_EQ(v.n_dim_cube, 4);
            // Same layout without the realization axis, so the offset equals that of the gathers
            // window for the first realization.
            EXPECT_EQ(v.first_element(), hx * hy * ((iwb - 1) * ns + nw * (idip - 1)));
            EXPECT_EQ(v.element_count(), hx * hy * wblen[iwb - 1]);
        }
    }
    for (std::int64_t izb = 1; izb <= 3; ++izb) {
        // The first depth is passed to image_window beside the block number, so the two have to
        // agree; here block 3 starts at depth 6.
        const int finz = mva::block_first_depth(p.zblock, int(izb - 1));
        EXPECT_EQ(finz, (izb - 1) * 3);
        const auto w = mva::image_window(p, int(izb - 1), finz);
        EXPECT_EQ(w.esize, 4);
        // One depth of the image holds 11 * 3 * 5 * 2 = 330 floats, so the last block starts at
        // element 330 * 6 = 1980 and counts 330.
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
                // Depth runs faster than frequency here. Block 2, first frequency, depth 7 starts
                // at 55 * (6 + 7 * 4) = 1870, with 11 * 5 = 55 samples in a slice.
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
    // Axis 3 is frequency, after x, y and depth. The slot is the block number times the nominal
    // length plus the place in the block: 1 * 4 + 0 = 4.
    EXPECT_EQ(w.f_wind[3], 4);                          // slot 5, 1-based
}

TEST(windows, short_last_blocks_move_only_their_length) {
    const auto p = support::hand_config(io_geometry());
    // Index 2 is the frequency axis of the gathers. Asking for the full 4 from slot 8 would run
    // past the 10 stored frequencies.
    EXPECT_EQ(mva::gathers_window(p, 2, 0, 0).n_wind[2], 2);
    EXPECT_EQ(mva::gathers_window(p, 2, 0, 0).f_wind[2], 8);
    // Index 4 is depth, behind x, x-offset, y and y-offset; one depth remains from 6 on.
    EXPECT_EQ(mva::image_window(p, 2, 6).n_wind[4], 1);
    EXPECT_EQ(mva::image_window(p, 2, 6).f_wind[4], 6);
}

// ---------------------------------------------------------------------------
// Transfers through the data-set layer.

using support::cfloat;

// Gathers whose every sample tells where it lies: (ix, iy, iw) in the real
// part, (shot, realization) in the imaginary part.
std::vector<cfloat> labelled_gathers(const mva::ow_parms_areal& p) {
    // The loop nesting fixes the storage order, x innermost and realization outermost, and has to
    // match the index in with_sample. With ix < 5 and iy < 3 the labels stay distinct: trace (3,
    // 2) at iw = 9 gives 923, which a float holds exactly.
    std::vector<cfloat> g;
    for (int ir = 0; ir < p.nreal; ++ir)
        for (int is = 0; is < p.rec.xd.n; ++is)
            for (int iw = 0; iw < p.sou.w.n; ++iw)
                for (int iy = 0; iy < p.rec.hy.n; ++iy)
                    for (int ix = 0; ix < p.rec.hx.n; ++ix)
                        g.emplace_back(static_cast<float>(ix + 10 * iy + 100 * iw),
                                       static_cast<float>(is + 10 * ir));
    return g;
}

// The labelled gathers with one sample (ix, iy, iw, is, ir) replaced.
std::vector<cfloat> with_sample(const mva::ow_parms_areal& p, std::array<int, 5> at, cfloat v) {
    auto g = labelled_gathers(p);
    const auto [ix, iy, iw, is, ir] = at;
    // Nested form of the same order, without a bounds check, so the indices must lie inside the
    // axes. {4, 2, 9, 2, 1} gives 4 + 5 * (2 + 3 * (9 + 10 * (2 + 3 * 1))) = 899, the last of the
    // 900 samples.
    g[ix + p.rec.hx.n * (iy + p.rec.hy.n * (iw + p.sou.w.n * (is + p.rec.xd.n * ir)))] = v;
    return g;
}

// Member order matters: p is built first, es is made from it, and engine takes its session and log
// from es. Members are initialised in declaration order, whatever the constructors list, so moving
// engine above es would use a session that does not exist yet.
struct io_run {
    mva::ow_parms_areal p = support::hand_config(io_geometry());
    support::engine_session es;
    mva::ow_wei_areal engine{p, es.session(), es.log()};
    explicit io_run(const std::string& name)
        : es(name, p, labelled_gathers(p), labelled_gathers(p)) {}
    io_run(const std::string& name, const std::vector<cfloat>& rec)
        : es(name, p, labelled_gathers(p), rec) {}
    // Floats in one depth of the extended image, 330 for this fixture. The cast on the first
    // factor makes the whole product run in std::size_t.
    std::size_t plane() const {
        return static_cast<std::size_t>(p.kxm.n) * p.img.shx.n * p.kym.n * p.img.shy.n;
    }
    std::size_t slice() const { return static_cast<std::size_t>(p.kxm.n) * p.kym.n; }
};

TEST(engine_io, gathers_of_the_current_shot_and_realization) {
    io_run r("gathers");
    // gathers_io gets no shot or realization argument; it uses the pair set here. The labels it
    // reads must therefore have the imaginary part 2 + 10 * 1 = 12.
    r.engine.owwei_init(2, 1);
    const std::size_t traces = 5 * 3;
    // The last block holds 2 frequencies: the planes behind them keep their values.
    std::vector<cfloat> gg(traces * 4, cfloat(-1.0f, -1.0f));
    r.engine.gathers_io(2, gg, "rec", "reed");
    for (std::size_t i = 0; i < gg.size(); ++i) {
        const int iw = static_cast<int>(i / traces);
        const int k = static_cast<int>(i % traces);
        // Block 2 starts at frequency 8, so plane iw carries the label 100 * (8 + iw). Sample 0
        // should read (800, 12), and from plane 2 on the fill value has to survive.
        const cfloat want = iw < 2 ? cfloat(static_cast<float>(k % 5 + 10 * (k / 5) + 100 * (8 + iw)), 12.0f)
                                   : cfloat(-1.0f, -1.0f);
        EXPECT_EQ(gg[i], want) << i;
    }
    // wavefield_io addresses realization 0 whatever ireal is.
    std::vector<cfloat> first(traces * 4);
    r.engine.wavefield_io(0, 5, first, "sou", "reed");
    // Imaginary part 2 means shot 2, still taken from owwei_init, with realization 0. Realization
    // 1 would give 12, and the 5 passed above lies outside the two that exist.
    EXPECT_EQ(first[0], cfloat(0.0f, 2.0f));
}

TEST(engine_io, other_operation_texts_write_clear_or_do_nothing) {
    io_run r("optexts");
    r.engine.owwei_init(0, 0);
    // gathers_io: "REED" is not "reed", so it writes.
    std::vector<cfloat> gg(5 * 3 * 4, cfloat(3.0f, 4.0f)), back(gg.size());
    // The written values differ from the labels and back starts at zero, so the comparison below
    // can hold only if the first call stored gg and the second fetched it.
    r.engine.gathers_io(0, gg, "sou", "REED");
    r.engine.gathers_io(0, back, "sou", "reed");
    EXPECT_EQ(back, gg);

    // image_io1: neither text moves anything.
    std::vector<float> slice(r.plane(), 9.0f);
    r.engine.image_io1("bkgimg", "REED", 0, slice);
    EXPECT_EQ(slice, std::vector<float>(r.plane(), 9.0f));
    r.engine.image_io1("bkgimg", "rite", 6, slice);  // last depth
    // Depth 0 is used for the misspelt text and depth 6 for the real write, so image[0] would turn
    // to 9 if "Rite" were taken as a write.
    r.engine.image_io1("bkgimg", "Rite", 0, slice);
    auto image = r.es.read_image("bkgimg");
    EXPECT_EQ(image[0], 0.0f);
    EXPECT_EQ(image[r.plane() * 6], 9.0f);
    std::vector<float> got(r.plane());
    r.engine.image_io1("bkgimg", "reed", 6, got);
    EXPECT_EQ(got, slice);

    // image_io with four blanks right after a rewind: the zero image of the
    // full size and nothing else.
    r.es.session().sseek("bkgimg", 0, SEEK_SET);
    // slice still holds 9, yet zeros are expected in the file: with this text the buffer does not
    // supply the data.
    r.engine.image_io("bkgimg", "    ", 0, 0, slice);
    image = r.es.read_image("bkgimg");
    EXPECT_EQ(image, std::vector<float>(r.plane() * 7, 0.0f));
    EXPECT_EQ(std::filesystem::file_size(r.es.session().data_file("bkgimg")),
              r.plane() * 7 * sizeof(float));
}

TEST(engine_io, image_blocks_read_adds_and_short_last_block) {
    io_run r("imageblocks");
    std::vector<float> stored(r.plane() * 7);
    // The pattern shifts by 330 % 97 = 39 from one depth to the next, and no two of the 7 depths
    // start alike, so a read from the wrong depth shows. Depth 6 starts with 1980 % 97 = 40.
    for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<float>(i % 97);
    r.es.write_image("bkgimg", stored);

    // Block 2 (one depth, the last): "reed" adds the stored plane into
    // plane 0 and leaves the planes behind it alone.
    std::vector<float> block(r.plane() * 3, 1.0f);
    // Because "reed" accumulates, a caller who wants just the stored values has to pass a zeroed
    // buffer. Here the first sample becomes 1 + 40 = 41.
    r.engine.image_io("bkgimg", "reed", 2, 6, block);
    for (std::size_t i = 0; i < block.size(); ++i) {
        EXPECT_EQ(block[i], i < r.plane() ? 1.0f + stored[r.plane() * 6 + i] : 1.0f) << i;
    }
    // "rite" stores only that plane.
    r.engine.image_io("bkgimg", "rite", 2, 6, block);
    // Writing all three planes of the buffer from depth 6 would stretch the file to 9 depths; the
    // two size checks below exclude that.
    auto image = r.es.read_image("bkgimg");
    EXPECT_EQ(image.size(), stored.size());
    EXPECT_EQ(std::filesystem::file_size(r.es.session().data_file("bkgimg")),
              stored.size() * sizeof(float));
    for (std::size_t i = 0; i < r.plane(); ++i) EXPECT_EQ(image[r.plane() * 6 + i], block[i]);

    // Read-add-write of an all-zero image leaves the stored block as it was;
    // reading a stored block of zeros leaves the image as it was.
    r.es.write_image("bkgimg", stored);
    std::vector<float> zeros(r.plane() * 3, 0.0f);
    // The order is read, then write: the zeros first become the stored depths 3 to 5, and these go
    // back to the same place. Writing first would wipe the block.
    r.engine.image_io("bkgimg", "reed", 1, 3, zeros);
    r.engine.image_io("bkgimg", "rite", 1, 3, zeros);
    EXPECT_EQ(r.es.read_image("bkgimg"), stored);
    r.es.write_image("bkgimg", std::vector<float>(stored.size(), 0.0f));
    std::vector<float> kept(stored.begin(), stored.begin() + r.plane() * 3);
    r.engine.image_io("bkgimg", "reed", 1, 3, kept);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), stored.begin()));
}

TEST(engine_io, wavefield_slices_land_in_their_slots) {
    io_run r("slices");
    const std::size_t n = r.slice();
    std::vector<cfloat> s(n, cfloat(1.0f, 2.0f)), w(n, cfloat(3.0f, 4.0f));
    r.engine.wavefield_io1(1, 0, 6, s, "bkws", "rite");  // block 2, first frequency, last depth
    // Same block, frequency and depth as the call above but another data set and other values, so
    // a mix-up of "bkws" and "bkwr" cannot pass.
    r.engine.wavefield_io1(1, 0, 6, w, "bkwr", "rite");
    std::vector<cfloat> back(n);
    r.engine.wavefield_io1(1, 0, 6, back, "bkws", "reed");
    EXPECT_EQ(back, s);
    // back still holds s from the previous read. Getting exactly w shows that this transfer
    // replaces the buffer, while image_io adds to it.
    r.engine.wavefield_io1(1, 0, 6, back, "bkwr", "reed");
    EXPECT_EQ(back, w);

    // Raw position in "bkws": slot 4 (0-based) of the frequency axis.
    std::vector<cfloat> all(n * 7 * 10);
    r.es.session().sseek("bkws", 0, SEEK_SET);
    r.es.session().sreed("bkws", std::as_writable_bytes(std::span<cfloat>(all)));
    // Frequency slot 1 * 4 + 0 = 4 and depth 6 put the slice at 55 * (6 + 7 * 4) = 1870. Checking
    // its first and last sample, 1870 and 1924, pins both ends.
    const std::size_t at = n * (6 + 7 * 4);
    EXPECT_EQ(all[at], s[0]);
    EXPECT_EQ(all[at + n - 1], s[0]);
}

// A transfer that is refused or moves less than its window stops the run
// with a message naming the data set, the window's place and the reason,
// and so does a sample of "rec" that is not finite; nothing goes on with
// what the buffer held.
TEST(engine_io, failed_transfers_and_non_finite_gathers_stop_the_run) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One way to make a transfer fail: transfer runs on a new io_run and a buffer, and every entry
    // of words has to occur in the message. The messages count from 1, the calls from 0.
    struct row {
        std::string name;
        std::vector<cfloat> rec;  // empty: the labelled gathers
        std::function<void(io_run&, std::vector<cfloat>&)> transfer;
        std::vector<std::string> words;
    };
    const mva::ow_parms_areal p = support::hand_config(io_geometry());
    const std::vector<row> cases = {
        {"window beyond the shots", {},
         [](io_run& r, std::vector<cfloat>& gg) {
             // The message expected below names a frequency range, so it comes from the transfer,
             // not from this call. In it iax=4 is the shot axis, counted from 1.
             r.engine.owwei_init(3, 0);  // shots 0..2 exist
             r.engine.gathers_io(0, gg, "rec", "reed");
         },
         {"cannot read frequency 1 to 4, areal shot 4, realization 1 of data set \"rec\"",
          "does not fit the data set: Invalid window parameters (rec) iax=4"}},
        {"rec shorter than its window", {},
         [](io_run& r, std::vector<cfloat>& gg) {
             const std::string bin = r.es.session().data_file("rec");
             // Cutting 8 bytes removes one complex sample, 7200 - 8 = 7192. Just the window of the
             // last block, shot and realization reaches that end: it starts at 870 * 8 = 6960 and
             // needs 30 * 8 = 240 bytes.
             std::filesystem::resize_file(bin, std::filesystem::file_size(bin) - 8);
             r.engine.owwei_init(2, 1);
             r.engine.gathers_io(2, gg, "rec", "reed");
         },
         {"cannot read frequency 9 to 10, areal shot 3, realization 2 of data set \"rec\"",
          "bytes 6960 to 7199 of its data",
          "holds 7192 bytes of data; the window reaches byte 7200"}},
        {"full device under bkws", {},
         [](io_run& r, std::vector<cfloat>& gg) {
             r.es.send_to_full_device("bkws");
             // Depth index 6 is reported as depth 7, and block 1 with place 0 as frequency 4 + 0 +
             // 1 = 5.
             r.engine.wavefield_io1(1, 0, 6, gg, "bkws", "rite");
         },
         {"cannot write depth 7, frequency 5 of data set \"bkws\"",
          "No space left on device"}},
        {"NaN in rec", with_sample(p, {2, 1, 5, 1, 0}, {1.0f, nan}),
         [](io_run& r, std::vector<cfloat>& gg) {
             r.engine.owwei_init(1, 0);
             // Block 1 covers frequency indices 4 to 7, so the bad sample at index 5 lies inside
             // it and is reported as frequency 6.
             r.engine.gathers_io(1, gg, "rec", "reed");
         },
         {"data set \"rec\"", "holds a sample that is not finite (1, nan) at trace x 3, "
                                "trace y 2, frequency 6, areal shot 2, realization 1"}},
        {"NaN in rec, read one frequency at a time", with_sample(p, {2, 1, 5, 1, 0}, {1.0f, nan}),
         [](io_run& r, std::vector<cfloat>& gg) {
             r.engine.owwei_init(1, 0);
             r.engine.gathers_reed1(1, 0, gg, "rec");  // frequency 5: finite
             // Place 1 in block 1 is index 4 + 1 = 5, the spoiled frequency. The position in the
             // message must count from the start of the axis, not from the single plane read.
             r.engine.gathers_reed1(1, 1, gg, "rec");
         },
         {"data set \"rec\"", "holds a sample that is not finite (1, nan) at trace x 3, "
                                "trace y 2, frequency 6, areal shot 2, realization 1"}},
        {"Inf in rec, last realization", with_sample(p, {4, 2, 9, 2, 1}, {-inf, 0.0f}),
         [](io_run& r, std::vector<cfloat>& gg) {
             r.engine.owwei_init(2, 1);
             r.engine.gathers_io(2, gg, "rec", "reed");
         },
         {"(-inf, 0) at trace x 5, trace y 3, frequency 10, areal shot 3, realization 2"}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        // The device file is not present on every system, so the row is skipped without it. The
        // choice hangs on the word "full" in the row's name: renaming that row, or using the word
        // in another, changes what is skipped.
        if (t.name.find("full") != std::string::npos && !std::filesystem::exists("/dev/full")) {
            continue;
        }
        // A new run for each row, because rows shorten or redirect their data sets and would spoil
        // the next one. An empty rec stands for the labelled gathers.
        io_run r("failed", t.rec.empty() ? labelled_gathers(p) : t.rec);
        // The buffer serves both kinds of transfer: a gather block needs 5 * 3 * 4 = 60 samples
        // and a wavefield slice 55, so it gets the larger.
        std::vector<cfloat> gg(std::max<std::size_t>(5 * 3 * 4, r.slice()), cfloat(-2.0f, 0.0f));
        std::string message;
        const auto c = support::capture([&] {
            try {
                t.transfer(r, gg);
            } catch (const std::runtime_error& e) {
                message = e.what();
            }
        });
        // message stays empty if nothing was thrown. The assertion then leaves the whole test, so
        // later rows do not run.
        ASSERT_FALSE(message.empty()) << "the transfer went on";
        for (const auto& w : t.words) EXPECT_TRUE(support::has(message, w)) << message;
    }
}

}  // namespace

namespace {

// The configuration the engine tests build by hand is the one the program
// reads from the same data sets and parameters.
TEST(hand_config, matches_the_configuration_read_from_the_data_sets) {
    const auto g = io_geometry();
    const auto hand = support::hand_config(g);
    support::scratch_dir dir("handconfig");
    const auto gathers = labelled_gathers(hand);
    // These parameters have to be kept in step with io_geometry(). The names differ in meaning:
    // nhx=3 and nhy=2 here are the offset counts, noffx and noffy there, while nhx = 5 in the
    // geometry counts traces.
    std::vector<std::string> args = {
        "sou=" + support::write_gathers(dir.path(), "sou", hand, gathers),
        "rec=" + support::write_gathers(dir.path(), "rec", hand, gathers),
        "vel=" + support::write_slowness(dir.path(), hand, support::constant_slowness(hand, 5e-4f)),
        "nhx=3", "nhy=2", "nwblk=4", "nzblk=3", "node=1",
        "traces_in_taper_x=1", "padtraces_x=2", "traces_in_taper_y=0", "padtraces_y=1"};
    sep::session s("mva", args, sep::session_options{.write_stdout = false});
    testing::internal::CaptureStderr();
    const auto read = mva::owparam(s);
    testing::internal::GetCapturedStderr();

    auto same_axis = [](const mva::axis& a, const mva::axis& b, const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(a.n, b.n);
        EXPECT_FLOAT_EQ(a.d, b.d);
        EXPECT_FLOAT_EQ(a.o, b.o);
        EXPECT_EQ(a.all.has_value(), b.all.has_value());
        if (a.all && b.all) {
            // The size check guards the indexing in the loop. A failure returns from the lambda
            // alone, so the remaining axes are still compared.
            ASSERT_EQ(a.all->size(), b.all->size());
            for (std::size_t i = 0; i < a.all->size(); ++i) EXPECT_FLOAT_EQ((*a.all)[i], (*b.all)[i]);
        }
    };
    same_axis(hand.img.xm, read.img.xm, "img.xm");
    same_axis(hand.img.ym, read.img.ym, "img.ym");
    same_axis(hand.img.z, read.img.z, "img.z");
    same_axis(hand.img.shx, read.img.shx, "img.shx");
    same_axis(hand.img.shy, read.img.shy, "img.shy");
    same_axis(hand.kxm, read.kxm, "kxm");
    same_axis(hand.kym, read.kym, "kym");
    same_axis(hand.sou.w, read.sou.w, "sou.w");
    same_axis(hand.rec.hx, read.rec.hx, "rec.hx");
    same_axis(hand.rec.xd, read.rec.xd, "rec.xd");
    EXPECT_EQ(hand.nreal, read.nreal);
    // Block lengths are integers and compared exactly, together with os; a difference here would
    // shift the windows that the tests above compute.
    EXPECT_EQ(hand.wblock.blen, read.wblock.blen);
    EXPECT_EQ(hand.wblock.os, read.wblock.os);
    EXPECT_EQ(hand.zblock.blen, read.zblock.blen);
    EXPECT_EQ(hand.zblock.os, read.zblock.os);
    EXPECT_FLOAT_EQ(hand.wblock.ds, read.wblock.ds);
}

}  // namespace
