/*
 * Builds the state the descent loop starts from and appends model frames to "Velout". model_input
 * runs the other functions in order: taper and broadcast, the whole "vel" volume, the cut to the
 * image grid, the slowness check, then bounds and picks. Bounds are products of the starting
 * model, so they are formed only after it has passed its check. Helpers that take the session stop
 * the run themselves; the others return or throw a message, which model_input hands to the
 * session's error exit.
 */
#include "driver/model_input.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "extrapolation/taper.hpp"
#include "sep/format.hpp"
#include "sep/sep.hpp"
#include "velocity/grabvel.hpp"

namespace mva {

namespace {

// Each count is widened before multiplying, so the product is formed in size_t: 2000 x 2000 x 1000
// is 4000000000, which a 32-bit int cannot hold.
std::size_t model_size(const ow_parms_areal& p) {
    return static_cast<std::size_t>(p.img.xm.n) * static_cast<std::size_t>(p.img.ym.n) *
           static_cast<std::size_t>(p.img.z.n);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The first item of a line: up to a blank or a comma.  Empty for a blank line.
std::string_view first_item(std::string_view line, bool& blank) {
    std::size_t b = 0;
    while (b < line.size() && is_blank(line[b])) ++b;
    // Only a line of nothing but blanks counts as blank. A line that starts with a comma gives an
    // empty item with `blank` false, which parse_real then refuses.
    blank = b == line.size();
    std::size_t e = b;
    while (e < line.size() && !is_blank(line[e]) && line[e] != ',') ++e;
    return line.substr(b, e - b);
}

// A real in the forms Fortran writes and reads: optional sign, digits with an
// optional point, an exponent with E or D.  The reason when it is none: not a
// number, or one beyond the 32-bit range, or not finite.
std::optional<float> parse_real(std::string_view item, std::string& why) {
    std::string t(item);
    // std::from_chars takes a leading minus but no leading plus, and knows only E as the exponent
    // letter, so both are adapted on a copy: "+1.5D3" is parsed as "1.5e3", giving 1500.
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    for (char& c : t)
        if (c == 'd' || c == 'D') c = 'e';
    // The default reason, set before the tests so that the early returns below need not repeat it;
    // two cases replace it.
    why = "is not a number";
    if (t.empty()) return std::nullopt;
    float v = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole item must be consumed: "12abc" stops at the "a" and is refused rather than read as
    // 12. An out-of-range number is still consumed to its end, so "1e99" passes this test and gets
    // the range message below.
    if (ptr != t.data() + t.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        why = "lies outside the range of a 32-bit real";
        return std::nullopt;
    }
    if (ec != std::errc()) return std::nullopt;
    // std::from_chars also accepts "inf" and "nan" as valid text, so they have to be turned away
    // here.
    if (!std::isfinite(v)) {
        why = "is not a finite number";
        return std::nullopt;
    }
    return v;
}

// The longest line of a horizon-pick file.
constexpr std::size_t max_pick_line = 65536;

// The next line of `in` without its newline; false at the end of the file.
// Throws when the line is longer than max_pick_line.
bool pick_line(std::istream& in, std::string& line, const std::string& path, long lineno) {
    line.clear();
    // `c` is an int so that the end-of-file value stays distinct from every byte value.
    for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
        if (c == '\n') return true;
        // Tested before the byte is added, so a line of exactly max_pick_line bytes is accepted
        // and memory stays bounded on a file without newlines.
        if (line.size() == max_pick_line)
            throw std::runtime_error("horizon-pick file " + path + " line " +
                                     std::to_string(lineno) + " is longer than " +
                                     std::to_string(max_pick_line) + " bytes: not a pick file");
        line.push_back(static_cast<char>(c));
    }
    // A last line without a newline still counts as a line; with nothing collected, the file has
    // ended.
    return !line.empty();
}

// A zeroed array of `n` elements for `what`, or the run stops naming it and
// the bytes.
template <class T>
void allocate(const sep::session& s, std::vector<T>& v, std::size_t n, const std::string& what) {
    try {
        v.assign(n, T{});
    } catch (const std::bad_alloc&) {
        s.seperr("cannot allocate " + std::to_string(n * sizeof(T)) + " bytes for " + what);
    } catch (const std::length_error&) {
        // The vector throws length_error when `n` exceeds what it can ever hold. The byte count
        // might itself overflow then, so the message gives samples and sample size separately.
        s.seperr("cannot allocate " + std::to_string(n) + " samples of " +
                 std::to_string(sizeof(T)) + " bytes for " + what);
    }
}

}  // namespace

std::vector<float> read_slowness_volume(sep::session& s, const ow_parms_areal& p) {
    const std::string name = "slowness volume \"vel\" (" + s.tag_file("vel") + ")";
    const std::string shape = std::to_string(p.v.xm.n) + " x " + std::to_string(p.v.ym.n) +
                              " x " + std::to_string(p.v.z.n) + " samples";
    // The configuration has measured the data against the header; the
    // volume's size is still counted with overflow checks.
    std::size_t n = 0;
    // The last test keeps the byte count within a signed long, which the conversion to `expected`
    // below and the comparison with `found` rely on.
    if (__builtin_mul_overflow(static_cast<std::size_t>(p.v.xm.n), static_cast<std::size_t>(p.v.ym.n), &n) ||
        __builtin_mul_overflow(n, static_cast<std::size_t>(p.v.z.n), &n) || n > std::numeric_limits<long>::max() / sizeof(float))
        s.seperr(name + ": its header gives " + shape + ", more bytes than 64 bits can count");
    std::vector<float> velint;
    allocate(s, velint, n, name + " of " + shape);
    const long expected = static_cast<long>(n * sizeof(float));
    const long found = s.sreed("vel", std::as_writable_bytes(std::span<float>(velint)));
    if (found != expected)
        s.seperr(name + ", data " + s.data_file("vel") + ", is shorter than its header says: expected " +
                 std::to_string(expected) + " bytes (" + shape + "), found " + std::to_string(found));
    return velint;
}

std::optional<std::string> check_slowness(const ow_parms_areal& p, std::span<const float> vel0) {
    const int nx = p.img.xm.n, ny = p.img.ym.n;
    for (std::size_t s = 0; s < vel0.size(); ++s) {
        const float v = vel0[s];
        if (v > 0.0f && std::isfinite(v)) continue;
        // Undoes the index s = i + nx * (j + ny * k). With nx=4, ny=3 and s=17: i = 17 % 4 = 1, j
        // = 4 % 3 = 1, k = 4 / 3 = 1, reported as ix=2 iy=2 iz=2.
        const int i = static_cast<int>(s % nx);
        const int j = static_cast<int>(s / nx % ny);
        const int k = static_cast<int>(s / nx / ny);
        return "starting model holds slowness " + fmt::shortest(v) + " at image sample ix=" +
               std::to_string(i + 1) + " iy=" + std::to_string(j + 1) + " iz=" +
               std::to_string(k + 1) + " (x=" + fmt::shortest(p.img.xm.value(i)) + " y=" +
               fmt::shortest(p.img.ym.value(j)) + " z=" + fmt::shortest(p.img.z.value(k)) +
               "): every slowness must be positive and finite";
    }
    return std::nullopt;
}

// The two limits are converted independently: p_up=20 gives 1.2 and p_lo=20 gives 0.8. Exactly 1
// already counts as a percentage, so p_up=1 gives 1.01, and p_up=1.2 means 1.2 percent, giving
// 1.012.
bound_factors percentage_rule(float p_up, float p_lo) {
    if (p_up >= 1.0f) p_up = 1.0f + p_up / 100.0f;
    if (p_lo >= 1.0f) p_lo = 1.0f - p_lo / 100.0f;
    return {p_up, p_lo};
}

std::optional<bound_factors> read_bound_factors(sep::session& s) {
    if (!s.from_param_bool("bounds", false)) return std::nullopt;
    const float p_up = finite_param(s, "p_up");
    const float p_lo = finite_param(s, "p_lo");
    // The box holds the starting model: otherwise every step is refused and
    // the run never leaves it.
    const bound_factors f = percentage_rule(p_up, p_lo);
    // The negated comparisons also refuse a NaN factor. A p_up below 1 is kept as the factor
    // itself and so ends here: p_up=0.5 gives 0.5, which does not exceed 1.
    if (!(f.up > 1.0f) || !(f.lo < 1.0f)) {
        s.seperr(fmt::free_line({"bounds: p_up =", p_up, "gives the upper factor", f.up,
                                 "and p_lo =", p_lo, "the lower factor", f.lo,
                                 "; the upper factor must exceed 1 and the lower one be below 1"}));
    }
    return f;
}

void box_bounds(bound_factors f, std::span<const float> vel0, std::vector<float>& l,
                std::vector<float>& u) {
    // Both outputs take the size of vel0 whatever they held before, so sample i of l, u and vel0
    // always belongs to the same grid point.
    l.resize(vel0.size());
    u.resize(vel0.size());
    for (std::size_t i = 0; i < vel0.size(); ++i) {
        l[i] = static_cast<float>(static_cast<double>(f.lo) * static_cast<double>(vel0[i]));
        u[i] = static_cast<float>(static_cast<double>(f.up) * static_cast<double>(vel0[i]));
    }
}

std::vector<float> read_horizon_picks(const std::string& path, int nx, int ny) {
    const std::size_t n = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    // Every trace starts at the marker value, so a file with fewer values than traces leaves the
    // tail marked without further work.
    std::vector<float> pick1(n, 9999.0f);
    std::error_code ec;
    // On Linux a directory can be opened for reading and fails only at the first read, so it is
    // caught by name here. The error-code form does not throw; a missing path falls through to the
    // open below.
    if (std::filesystem::is_directory(path, ec))
        throw std::runtime_error("horizon-pick file " + path + ": cannot open: it is a directory");
    std::ifstream in(path);
    if (!in) {
        // Saved at once, because building the message may allocate and change errno.
        const int err = errno;
        throw std::runtime_error("horizon-pick file " + path +
                                 ": cannot open: " + std::strerror(err));
    }
    std::string line, why;
    long lineno = 0;
    std::size_t k = 0;
    while (k < n && pick_line(in, line, path, lineno + 1)) {
        ++lineno;
        bool blank = false;
        const std::string_view item = first_item(line, blank);
        if (blank) continue;
        const auto v = parse_real(item, why);
        if (!v)
            throw std::runtime_error("horizon-pick file " + path + " line " +
                                     std::to_string(lineno) + ": \"" + std::string(item) + "\" " +
                                     why);
        pick1[k++] = *v;
    }
    // The loop also ends when the stream breaks; without this test a read error would pass for a
    // short file and leave traces at 9999.
    if (in.bad())
        throw std::runtime_error("horizon-pick file " + path + " line " +
                                 std::to_string(lineno + 1) + ": read error");
    return pick1;
}

void write_model_frame(sep::session& s, int iters, std::span<const double> x) {
    // The range constructor converts each double to float, so the frame holds its own 32-bit copy
    // and the model keeps full precision.
    const std::vector<float> frame(x.begin(), x.end());
    write_model_frame(s, iters, std::span<const float>(frame));
}

void write_model_frame(sep::session& s, int iters, std::span<const float> frame) {
    s.to_history_int("Velout", "n4", iters);
    const auto bytes = std::as_bytes(frame);
    const long moved = s.srite("Velout", bytes);
    if (moved != static_cast<long>(bytes.size()))
        s.seperr("model frame " + std::to_string(iters) + " of \"Velout\": wrote " +
                 std::to_string(moved) + " of " + std::to_string(bytes.size()) + " bytes");
}

model_arrays model_input(sep::session& s, ow_parms_areal& p) {
    model_arrays m;
    const std::size_t nm = model_size(p);

    allocate(s, m.taper, static_cast<std::size_t>(p.kxm.n) * static_cast<std::size_t>(p.kym.n),
             "the lateral taper");
    owtaper(p, m.taper);
    owparm_bcast(p);

    const std::string grid = "the model of the image grid " + std::to_string(p.img.xm.n) + " x " +
                             std::to_string(p.img.ym.n) + " x " + std::to_string(p.img.z.n);
    allocate(s, m.vel0, nm, grid);
    {
        const std::vector<float> velint = read_slowness_volume(s, p);
        try {
            owgrab_velim(p, velint, m.vel0);
        } catch (const std::exception& e) {
            // Rethrown as a session error, so that a failed cut ends the run the same way as the
            // checks around it.
            s.seperr(e.what());
        }
    }  // the whole volume is released here
    if (const auto bad = check_slowness(p, m.vel0)) s.seperr(*bad);

    if (const auto f = read_bound_factors(s)) {
        m.bounds = true;
        box_bounds(*f, m.vel0, m.l, m.u);
    }

    if (s.exist_file("horv0")) {
        const std::string path = s.from_param_char("horv0");
        try {
            m.pick1 = read_horizon_picks(path, p.img.xm.n, p.img.ym.n);
        } catch (const std::runtime_error& e) {
            s.seperr(e.what());
        }
    }

    m.iters = 1;
    for (auto* a : {&m.x, &m.xn, &m.dx, &m.g}) allocate(s, *a, nm, grid);
    // Widening float to double is exact, so rounding x back for the first frame gives the values
    // of vel0 again. xn starts equal to x, while dx and g stay zero.
    std::copy(m.vel0.begin(), m.vel0.end(), m.x.begin());
    m.xn = m.x;
    write_model_frame(s, m.iters, m.x);
    return m;
}

}  // namespace mva
