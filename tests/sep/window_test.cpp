// Windowed transfers: placed from the start of the data whatever the
// current position, refused when outside the cube, -1 on a short read or a
// failed write, and safe on several threads at once for disjoint windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "support/capture.hpp"
#include "sep/sep.hpp"
#include "support/header_reader.hpp"
#include "support/paths.hpp"

namespace {

namespace fs = std::filesystem;
using support::capture;
using support::has;

struct axis_window {
    int nw, f, j;
};

// Linear element indices of a window, in window order (axis 1 fastest).
std::vector<long> window_elements(const std::vector<int>& n, const std::vector<axis_window>& w) {
    std::vector<long> out{0};
    long stride = 1;
    for (std::size_t a = 0; a < n.size(); ++a) {
        std::vector<long> next;
        for (int k = 0; k < w[a].nw; ++k) {
            for (const long e : out) next.push_back(e + (w[a].f + static_cast<long>(k) * w[a].j) * stride);
        }
        out = std::move(next);
        stride *= n[a];
    }
    return out;
}

// Windows of several kinds on a cube of rank r: whole, interior, strided on
// alternate axes, and one slice of the slowest axis.
std::vector<std::vector<axis_window>> windows_of(const std::vector<int>& n) {
    std::vector<std::vector<axis_window>> all(4);
    for (std::size_t a = 0; a < n.size(); ++a) {
        const int f = 1 % n[a];
        all[0].push_back({n[a], 0, 1});
        all[1].push_back({std::max(1, n[a] - f - 1), f, 1});
        all[2].push_back(a % 2 == 0 ? axis_window{(n[a] + 1) / 2, 0, 2} : axis_window{n[a], 0, 1});
        all[3].push_back(a + 1 == n.size() ? axis_window{1, n[a] - 1, 1} : axis_window{n[a], 0, 1});
    }
    return all;
}

struct cube_set {
    support::scratch_dir dir;
    sep::session s;
    cube_set(const std::string& name)
        : dir(name),
          s("prog", {"cube=" + dir.file("cube.H"), "datapath=" + dir.path().string()},
            sep::session_options{.write_stdout = false}) {}
};

// Moves the current position somewhere else, so that a window placed
// relative to it would land wrong.
void wander(sep::session& s) {
    s.sseek("cube", 12, SEEK_SET);
    std::vector<float> one(1);
    s.sreed("cube", std::as_writable_bytes(std::span<float>(one)));
}

int call_window(sep::session& s, bool read, const std::vector<int>& n,
                const std::vector<axis_window>& w, int esize, std::span<float> buf) {
    std::vector<int> nw, f, j;
    for (const auto& a : w) {
        nw.push_back(a.nw);
        f.push_back(a.f);
        j.push_back(a.j);
    }
    const int nd = static_cast<int>(n.size());
    return read ? s.sreed_window("cube", nd, n, nw, f, j, esize, std::as_writable_bytes(buf))
                : s.srite_window("cube", nd, n, nw, f, j, esize, std::as_bytes(buf));
}

TEST(windows, ranks_one_to_five_are_placed_from_the_start_of_the_data) {
    const std::vector<int> full{5, 4, 3, 3, 2};
    for (const int esize : {4, 8}) {
        const int per = esize / 4;  // floats per element
        for (std::size_t rank = 1; rank <= 5; ++rank) {
            const std::vector<int> n(full.begin(), full.begin() + static_cast<long>(rank));
            const long elements = std::accumulate(n.begin(), n.end(), 1L, std::multiplies<>());
            cube_set c("sep-win" + std::to_string(rank) + "-" + std::to_string(esize));
            std::vector<float> values(static_cast<std::size_t>(elements * per));
            std::iota(values.begin(), values.end(), 0.0f);
            c.s.srite("cube", std::as_bytes(std::span<const float>(values)));

            for (const auto& w : windows_of(n)) {
                const auto el = window_elements(n, w);
                // Reads.
                std::vector<float> got(el.size() * per + 3, -1.0f);
                wander(c.s);
                ASSERT_EQ(call_window(c.s, true, n, w, esize, got), 0);
                for (std::size_t k = 0; k < el.size(); ++k) {
                    for (int q = 0; q < per; ++q) {
                        ASSERT_EQ(got[k * per + q], static_cast<float>(el[k] * per + q))
                            << "rank " << rank << " esize " << esize << " element " << k;
                    }
                }
                EXPECT_EQ(got.back(), -1.0f);  // nothing beyond the window
                // Writes: the window's elements change, nothing else.
                std::vector<float> put(el.size() * per);
                for (std::size_t k = 0; k < put.size(); ++k) put[k] = -1.0f - static_cast<float>(k);
                wander(c.s);
                ASSERT_EQ(call_window(c.s, false, n, w, esize, put), 0);
                std::vector<float> want = values;
                for (std::size_t k = 0; k < el.size(); ++k) {
                    for (int q = 0; q < per; ++q) want[el[k] * per + q] = put[k * per + q];
                }
                std::vector<float> now(values.size());
                c.s.sseek("cube", 0, SEEK_SET);
                c.s.sreed("cube", std::as_writable_bytes(std::span<float>(now)));
                ASSERT_EQ(now, want) << "rank " << rank << " esize " << esize;
                c.s.sseek("cube", 0, SEEK_SET);
                c.s.srite("cube", std::as_bytes(std::span<const float>(values)));
            }
            // What reached the file is big-endian, as the header says.
            c.s.auxclose("cube");
            EXPECT_EQ(support::read_floats(c.dir.file("cube.H@"), true), values);
        }
    }
}

TEST(windows, a_window_outside_the_cube_is_refused_and_moves_nothing) {
    cube_set c("sep-refused");
    const std::vector<int> n{4, 3, 2};
    std::vector<float> values(24);
    std::iota(values.begin(), values.end(), 1.0f);
    c.s.srite("cube", std::as_bytes(std::span<const float>(values)));
    struct row {
        std::vector<axis_window> w;
        std::string warning;
    };
    const row rows[] = {
        {{{4, 0, 1}, {1, -1, 1}, {1, 0, 1}}, "Invalid window parameters (cube) iax=2 ng=3 nw=1 fw=-1 jw=1"},
        {{{2, 0, 0}, {1, 0, 1}, {1, 0, 1}}, "Invalid window parameters (cube) iax=1 ng=4 nw=2 fw=0 jw=0"},
        {{{4, 0, 1}, {3, 0, 1}, {2, 1, 1}}, "Invalid window parameters (cube) iax=3 ng=2 nw=2 fw=1 jw=1"},
        {{{3, 0, 2}, {1, 0, 1}, {1, 0, 1}}, "Invalid window parameters (cube) iax=1 ng=4 nw=3 fw=0 jw=2"},
    };
    for (const row& r : rows) {
        for (const bool read : {true, false}) {
            std::vector<float> buf(24, -5.0f);
            int status = 0;
            const auto out = capture([&] {
                // Captured standard output only receives what a session that
                // writes there sends; this one is quiet, so check stderr.
                status = call_window(c.s, read, n, r.w, 4, buf);
            });
            EXPECT_EQ(status, -2);
            EXPECT_EQ(out.err, r.warning + "\n");
            EXPECT_EQ(buf, std::vector<float>(24, -5.0f));
        }
    }
    std::vector<float> now(24);
    c.s.sseek("cube", 0, SEEK_SET);
    c.s.sreed("cube", std::as_writable_bytes(std::span<float>(now)));
    EXPECT_EQ(now, values);

    // A session that writes standard output gets the warning there too.
    sep::session loud("prog", {"cube=" + c.dir.file("cube.H")});
    std::vector<float> buf(4);
    const auto both = capture([&] {
        EXPECT_EQ(call_window(loud, true, {4}, {{2, 3, 1}}, 4, buf), -2);
    });
    EXPECT_EQ(both.out, "Invalid window parameters (cube) iax=1 ng=4 nw=2 fw=3 jw=1\n");
    EXPECT_EQ(both.err, both.out);
}

TEST(windows, a_short_read_gives_minus_one_and_leaves_the_rest_of_the_buffer) {
    cube_set c("sep-short");
    // The header's cube is 4 x 5, but only 2 rows and 2 samples were written.
    std::vector<float> values(10);
    std::iota(values.begin(), values.end(), 1.0f);
    c.s.srite("cube", std::as_bytes(std::span<const float>(values)));
    std::vector<float> buf(12, -7.0f);
    int status = 0;
    const auto out = capture([&] { status = call_window(c.s, true, {4, 5}, {{4, 0, 1}, {3, 1, 1}}, 4, buf); });
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out.err, "sreed error from tag cube\n");
    const std::vector<float> want{5, 6, 7, 8, 9, 10, -7, -7, -7, -7, -7, -7};
    EXPECT_EQ(buf, want);

    // Every other sample of every row: short runs read together.
    std::fill(buf.begin(), buf.end(), -7.0f);
    const auto strided = capture([&] { status = call_window(c.s, true, {4, 5}, {{2, 0, 2}, {5, 0, 1}}, 4, buf); });
    EXPECT_EQ(status, -1);
    EXPECT_EQ(strided.err, "sreed error from tag cube\n");
    const std::vector<float> every_other{1, 3, 5, 7, 9, -7, -7, -7, -7, -7, -7, -7};
    EXPECT_EQ(buf, every_other);
}

TEST(windows, a_failed_write_gives_minus_one_with_its_warning) {
    cube_set c("sep-failwrite");
    std::vector<float> buf(4, 1.0f);
    // An input opened for reading cannot be written.
    support::write_text(c.dir.file("cube.H"), "n1=4 in=" + c.dir.file("cube.bin") + "\n");
    support::write_floats(c.dir.file("cube.bin"), std::vector<float>(4, 0.0f), true);
    c.s.from_aux_int("cube", "n1");
    int status = 0;
    auto out = capture([&] { status = call_window(c.s, false, {4}, {{4, 0, 1}}, 4, buf); });
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out.err.rfind("srite error to tag cube\n", 0), 0u) << out.err;
    EXPECT_EQ(support::read_floats(c.dir.file("cube.bin"), true), std::vector<float>(4, 0.0f));

    // A device that is full.
    if (!fs::exists("/dev/full")) return;
    support::write_text(c.dir.file("full.H"), "n1=4 in=/dev/full\n");
    sep::session f("prog", {"cube=" + c.dir.file("full.H")}, sep::session_options{.write_stdout = false});
    f.auxinout("cube");
    out = capture([&] { status = call_window(f, false, {4}, {{4, 0, 1}}, 4, buf); });
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(has(out.err, "srite error to tag cube\n")) << out.err;
    EXPECT_TRUE(has(out.err, std::strerror(ENOSPC))) << out.err;
}

TEST(windows, threads_move_disjoint_windows_at_once) {
    // As the engine's passes do: every thread writes slices of its own, then
    // reads strided windows of slices that others wrote.  Slices of 96 k
    // samples take more than one conversion chunk; every other sample of a
    // row is read in grouped short runs.
    constexpr int n1 = 384, n2 = 250, nslice = 32;
    const std::vector<int> n{n1, n2, nslice};
    const std::size_t slice = static_cast<std::size_t>(n1) * n2;
    cube_set c("sep-threads");
    std::vector<float> values(slice * nslice);
    std::iota(values.begin(), values.end(), 0.0f);
    c.s.srite("cube", std::as_bytes(std::span<const float>(std::vector<float>(values.size()))));

    int failures = 0;
#pragma omp parallel for num_threads(8) schedule(dynamic, 1) reduction(+ : failures)
    for (int k = 0; k < nslice; ++k) {
        const std::span<float> mine(values.data() + slice * k, slice);
        failures += call_window(c.s, false, n, {{n1, 0, 1}, {n2, 0, 1}, {1, k, 1}}, 4, mine) != 0;
    }
    ASSERT_EQ(failures, 0);
    std::vector<std::vector<float>> got(nslice, std::vector<float>(slice / 2));
#pragma omp parallel for num_threads(8) schedule(dynamic, 1) reduction(+ : failures)
    for (int k = 0; k < nslice; ++k) {
        failures += call_window(c.s, true, n, {{n1 / 2, 0, 2}, {n2, 0, 1}, {1, nslice - 1 - k, 1}},
                                4, got[static_cast<std::size_t>(k)]) != 0;
    }
    ASSERT_EQ(failures, 0);
    for (int k = 0; k < nslice; ++k) {
        const float* from = values.data() + slice * static_cast<std::size_t>(nslice - 1 - k);
        for (std::size_t e = 0; e < slice / 2; ++e) {
            ASSERT_EQ(got[static_cast<std::size_t>(k)][e], from[2 * e]) << "slice " << k << " sample " << e;
        }
    }
    c.s.auxclose("cube");
    EXPECT_EQ(support::read_floats(c.dir.file("cube.H@"), true), values);
}

}  // namespace
