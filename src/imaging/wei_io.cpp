// Windowed transfers of the engine's data sets.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/wei.hpp"
#include "sep/format.hpp"
#include "sep/sep.hpp"

namespace mva {

namespace {

// The names stand in the same order as n_cube and f_wind, so axis[i] labels index i in the
// messages. The four-axis wavefield window shares this table and simply never reaches the last
// name.
constexpr std::array<const char*, 5> gather_axes{"trace x", "trace y", "frequency", "areal shot",
                                                 "realization"};
constexpr std::array<const char*, 5> image_axes{"x", "x-offset", "y", "y-offset", "depth"};

}  // namespace

// Walks the axes with a running stride, the product of the full lengths of the axes already
// passed. For n_cube (10, 4, 20, 3, 1) and f_wind (0, 0, 5, 2, 0) the result is 5 * 40 + 2 * 800 =
// 1800. The stride is 64-bit, so the products are formed in 64 bits even though the axis lengths
// are int. The steps j_wind play no part, which holds as long as the window builders leave them at
// 1.
std::int64_t io_window::first_element() const {
    std::int64_t index = 0, stride = 1;
    for (int i = 0; i < n_dim_cube; ++i) {
        index += stride * f_wind[i];
        stride *= n_cube[i];
    }
    return index;
}

// Counts elements, not bytes: a complex sample is one element and esize carries its 8 bytes. An
// axis of window length 0 makes the count 0.
std::int64_t io_window::element_count() const {
    std::int64_t count = 1;
    for (int i = 0; i < n_dim_cube; ++i) count *= n_wind[i];
    return count;
}

// The start uses the nominal block length ns while the extent uses the block's own length, so a
// short last block still begins in the right place: with ns = 8, block 2 starts at frequency 16
// even if it holds 3 frequencies. A block number outside the table throws from at().
io_window gathers_window(const ow_parms_areal& par, int iwb, int idip, int ireal) {
    io_window w;
    w.n_dim_cube = 5;
    w.n_cube = {par.rec.hx.n, par.rec.hy.n, par.sou.w.n, par.rec.xd.n, par.nreal};
    w.n_wind = {par.rec.hx.n, par.rec.hy.n, par.wblock.blen.at(iwb), 1, 1};
    w.f_wind = {0, 0, iwb * par.wblock.ns, idip, ireal};
    w.esize = 8;
    w.axis = gather_axes;
    return w;
}

io_window gathers_window1(const ow_parms_areal& par, int iwb, int iwa, int idip, int ireal) {
    io_window w = gathers_window(par, iwb, idip, ireal);
    w.n_wind[2] = 1;
    // f_wind[2] already holds the start of the block, so the frequency is added to it: block 2
    // with ns = 8 and iwa = 3 gives position 19. Nothing here compares iwa with the block length;
    // the caller must keep it inside the block.
    w.f_wind[2] += iwa;
    return w;
}

// Realization is the slowest axis, so leaving it out of the cube changes no stride and the window
// lands on the same elements as realization 0.
io_window wavefield_window(const ow_parms_areal& par, int iwb, int idip) {
    io_window w;
    w.n_dim_cube = 4;
    w.n_cube = {par.rec.hx.n, par.rec.hy.n, par.sou.w.n, par.rec.xd.n, 1};
    w.n_wind = {par.rec.hx.n, par.rec.hy.n, par.wblock.blen.at(iwb), 1, 1};
    w.f_wind = {0, 0, iwb * par.wblock.ns, idip, 0};
    w.esize = 8;
    w.axis = gather_axes;
    return w;
}

// Depth runs faster than frequency, so the slices of one frequency lie together and two threads
// working on different frequencies touch disjoint windows.
io_window wavefield_window1(const ow_parms_areal& par, int iwb, int iwa, int iz) {
    io_window w;
    w.n_dim_cube = 4;
    w.n_cube = {par.kxm.n, par.kym.n, par.img.z.n, par.sou.w.n, 1};
    w.n_wind = {par.kxm.n, par.kym.n, 1, 1, 1};
    // Frequency slot: the frequency's position on the axis of "sou".
    w.f_wind = {0, 0, iz, iwb * par.wblock.ns + iwa, 0};
    w.esize = 8;
    w.axis = {"x", "y", "depth", "frequency", ""};
    return w;
}

// izb chooses just the number of depths; the start is finz as given. The two must describe the
// same block, as they do when finz comes from block_first_depth.
io_window image_window(const ow_parms_areal& par, int izb, int finz) {
    io_window w;
    w.n_dim_cube = 5;
    w.n_cube = {par.kxm.n, par.img.shx.n, par.kym.n, par.img.shy.n, par.img.z.n};
    w.n_wind = {par.kxm.n, par.img.shx.n, par.kym.n, par.img.shy.n, par.zblock.blen.at(izb)};
    w.f_wind = {0, 0, 0, 0, finz};
    w.esize = 4;
    w.axis = image_axes;
    return w;
}

io_window image_window1(const ow_parms_areal& par, int iz) {
    io_window w;
    w.n_dim_cube = 5;
    w.n_cube = {par.kxm.n, par.img.shx.n, par.kym.n, par.img.shy.n, par.img.z.n};
    w.n_wind = {par.kxm.n, par.img.shx.n, par.kym.n, par.img.shy.n, 1};
    w.f_wind = {0, 0, 0, 0, iz};
    w.esize = 4;
    w.axis = image_axes;
    return w;
}

// Measures with the block before izb, because the last block may be short: for blocks of 4, 4 and
// 2 depths, block 2 starts at 2 * 4 = 8, whereas its own length would give 4. Block 0 has no
// predecessor and is answered separately.
int block_first_depth(const block& zblock, int izb) {
    return izb == 0 ? 0 : izb * zblock.blen.at(izb - 1);
}

namespace {

template <class T>
void check_buffer(std::span<T> buf, const io_window& w, const char* who) {
    // A larger buffer is accepted and just its leading elements take part. The check has to come
    // before the transfer, since span::first(n) is undefined when n exceeds the size.
    const auto need = static_cast<std::size_t>(w.element_count());
    if (buf.size() < need) {
        throw std::invalid_argument(std::string(who) + ": buffer of " +
                                    std::to_string(buf.size()) + " elements, window of " +
                                    std::to_string(need));
    }
}

// The data set as the user named it: the tag and its header file.
std::string data_set(sep::session& s, std::string_view tag) {
    return "data set \"" + std::string(tag) + "\" (" + s.tag_file(tag) + ")";
}

// Where a window lies, 1-based, on the axes after its leading whole ones:
// "frequency 5 to 8, areal shot 2, realization 1".
std::string window_place(const io_window& w) {
    std::string place;
    // Axes are skipped up to the first one taken in part; from there on each axis is named, even
    // one of length 1. A block that spans the whole frequency axis is therefore skipped like the
    // trace axes.
    int first = 0;
    while (first < w.n_dim_cube && w.n_wind[first] == w.n_cube[first]) ++first;
    for (int i = first; i < w.n_dim_cube; ++i) {
        if (!place.empty()) place += ", ";
        place += std::string(w.axis[i]) + " " + std::to_string(w.f_wind[i] + 1);
        // The 1-based inclusive end equals the 0-based exclusive end, so no 1 is added: f_wind 4
        // with n_wind 4 prints "5 to 8".
        if (w.n_wind[i] > 1) place += " to " + std::to_string(w.f_wind[i] + w.n_wind[i]);
    }
    return place.empty() ? std::string("the whole data") : place;
}

[[noreturn]] void transfer_failed(sep::session& s, std::string_view tag, const io_window& w,
                                  const char* verb, const std::string& why) {
    const std::int64_t first = w.first_element() * w.esize;
    // end is one past the last byte, hence the end - 1 in the message: 40 complex elements from
    // element 1800 are bytes 14400 to 14719.
    const std::int64_t end = first + w.element_count() * w.esize;
    throw std::runtime_error("cannot " + std::string(verb) + " " + window_place(w) + " of " +
                             data_set(s, tag) + ", bytes " + std::to_string(first) + " to " +
                             std::to_string(end - 1) + " of its data: " +
                             (why.empty() ? std::string("the transfer failed") : why));
}

template <class T>
void read_window(sep::session& s, std::string_view tag, const io_window& w, std::span<T> buf) {
    const auto n = static_cast<std::size_t>(w.element_count());
    std::string why;
    // The five-entry arrays are cut to n_dim_cube entries. The byte view has n * sizeof(T) bytes,
    // so T must match esize: float for 4, cfloat for 8.
    if (s.sreed_window(tag, w.n_dim_cube, std::span<const int>(w.n_cube.data(), w.n_dim_cube),
                       std::span<const int>(w.n_wind.data(), w.n_dim_cube),
                       std::span<const int>(w.f_wind.data(), w.n_dim_cube),
                       std::span<const int>(w.j_wind.data(), w.n_dim_cube), w.esize,
                       std::as_writable_bytes(buf.first(n)), &why) != 0) {
        transfer_failed(s, tag, w, "read", why);
    }
}

template <class T>
void write_window(sep::session& s, std::string_view tag, const io_window& w,
                  std::span<const T> buf) {
    const auto n = static_cast<std::size_t>(w.element_count());
    std::string why;
    if (s.srite_window(tag, w.n_dim_cube, std::span<const int>(w.n_cube.data(), w.n_dim_cube),
                       std::span<const int>(w.n_wind.data(), w.n_dim_cube),
                       std::span<const int>(w.f_wind.data(), w.n_dim_cube),
                       std::span<const int>(w.j_wind.data(), w.n_dim_cube), w.esize,
                       std::as_bytes(buf.first(n)), &why) != 0) {
        transfer_failed(s, tag, w, "write", why);
    }
}

// The gathers of an input must be finite: one NaN or Inf would spread
// through every image and gradient it enters.  The window just read is
// looked at in memory, so the data are not read twice.
void check_finite(sep::session& s, std::string_view tag, const io_window& w,
                  std::span<const cfloat> gg) {
    const auto n = static_cast<std::size_t>(w.element_count());
    for (std::size_t e = 0; e < n; ++e) {
        if (std::isfinite(gg[e].real()) && std::isfinite(gg[e].imag())) continue;
        std::string at;
        // Unravels the position in the buffer into window indices, fastest axis first, then adds
        // the window's start and 1. With a 10 x 4 x 8 window starting at frequency 8, e = 57 gives
        // trace x 8 (57 % 10 = 7), trace y 2 (5 % 4 = 1) and frequency 10 (8 + 1 + 1).
        std::size_t rest = e;
        for (int i = 0; i < w.n_dim_cube; ++i) {
            const auto nw = static_cast<std::size_t>(w.n_wind[i]);
            if (i > 0) at += ", ";
            at += std::string(w.axis[i]) + " " + std::to_string(w.f_wind[i] + rest % nw + 1);
            rest /= nw;
        }
        throw std::runtime_error(data_set(s, tag) + " holds a sample that is not finite (" +
                                 fmt::shortest(gg[e].real()) + ", " + fmt::shortest(gg[e].imag()) +
                                 ") at " + at + ": every sample must be finite");
    }
}

// "reed" reads; every other text writes.
void move_complex(sep::session& s, std::string_view tag, std::string_view op,
                  const io_window& w, std::span<cfloat> gg, const char* who) {
    check_buffer(gg, w, who);
    if (op == "reed") {
        read_window(s, tag, w, gg);
    } else {
        write_window(s, tag, w, std::span<const cfloat>(gg));
    }
}

}  // namespace

void ow_wei_areal::gathers_io(int iwb, std::span<cfloat> gg, std::string_view tag,
                              std::string_view op) {
    // The window follows the stored shot and realization, so the set-up call for the shot must
    // come before the transfer.
    const io_window w = gathers_window(par_, iwb, idip_, ireal_);
    move_complex(session_, tag, op, w, gg, "gathers_io");
    if (op == "reed") check_finite(session_, tag, w, gg);
}

void ow_wei_areal::gathers_reed1(int iwb, int iwa, std::span<cfloat> gg, std::string_view tag) {
    const io_window w = gathers_window1(par_, iwb, iwa, idip_, ireal_);
    move_complex(session_, tag, "reed", w, gg, "gathers_io");
    check_finite(session_, tag, w, gg);
}

// izb takes no part in the window, and the realization stored by the set-up is not used either.
void ow_wei_areal::wavefield_io(int iwb, int /*izb*/, std::span<cfloat> gg, std::string_view tag,
                                std::string_view op) {
    const io_window w = wavefield_window(par_, iwb, idip_);
    move_complex(session_, tag, op, w, gg, "wavefield_io");
    if (op == "reed") check_finite(session_, tag, w, gg);
}

void ow_wei_areal::wavefield_io1(int iwb, int iwa, int iz, std::span<cfloat> gg,
                                 std::string_view tag, std::string_view op) {
    // The position depends on neither shot nor realization, so each shot overwrites the slices of
    // the one before; a pass that reuses stored slices must run before another shot writes its
    // own.
    move_complex(session_, tag, op, wavefield_window1(par_, iwb, iwa, iz), gg, "wavefield_io1");
}

void ow_wei_areal::image_io(std::string_view tag, std::string_view op, int izb, int finz,
                            std::span<float> image) {
    const std::size_t plane = static_cast<std::size_t>(par_.kxm.n) * par_.img.shx.n *
                              par_.kym.n * par_.img.shy.n;
    if (op == "reed") {
        const io_window w = image_window(par_, izb, finz);
        check_buffer(image, w, "image_io");
        // The work block starts at zero, so whatever the read does not fill
        // adds nothing.
        std::vector<float> work(static_cast<std::size_t>(w.element_count()), 0.0f);
        // Reads into a separate block because the read overwrites its target, while the result has
        // to be added to what image holds. If the read throws, image is still unchanged.
        read_window(session_, tag, w, std::span<float>(work));
        for (std::size_t i = 0; i < work.size(); ++i) image[i] += work[i];
    } else if (op == "rite") {
        const io_window w = image_window(par_, izb, finz);
        check_buffer(image, w, "image_io");
        // Replaces the stored planes; accumulation over shots comes from a "reed" of the same
        // block beforehand.
        write_window(session_, tag, w, std::span<const float>(image));
    } else {
        // Clearing: the whole zero image, written in sequence from the
        // current position (the caller rewinds first), one depth plane at a
        // time.
        const std::vector<float> zeros(plane, 0.0f);
        // izb, finz and image are ignored here, and one plane of zeros serves for all depths,
        // which keeps the memory needed to a single plane.
        for (int iz = 0; iz < par_.img.z.n; ++iz) {
            session_.srite(tag, std::as_bytes(std::span<const float>(zeros)));
        }
    }
}

void ow_wei_areal::image_io1(std::string_view tag, std::string_view op, int iz,
                             std::span<float> image) {
    // Returns before the window is built, so with another text neither the buffer size nor the
    // data set matters.
    if (op != "reed" && op != "rite") return;
    const io_window w = image_window1(par_, iz);
    check_buffer(image, w, "image_io1");
    if (op == "reed") {
        // Unlike the "reed" of image_io, this overwrites the buffer, so a slice buffer can be
        // reused from depth to depth without clearing.
        read_window(session_, tag, w, image);
    } else {
        write_window(session_, tag, w, std::span<const float>(image));
    }
}

}  // namespace mva
