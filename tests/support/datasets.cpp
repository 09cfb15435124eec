/*
 * Writes small input data sets through one session each and looks up words in finished headers.
 * Both write functions send the axes and esize first, then stream the samples with axis 1 fastest,
 * reusing a buffer that holds one slice. The writer ends its session in its destructor, so the
 * data set is finished once the write function has returned. The lookups parse the header anew on
 * each call, apart from the writers.
 */
#include "support/datasets.hpp"

#include <cstddef>
#include <span>
#include <stdexcept>

#include "sep/sep.hpp"
#include "support/header_reader.hpp"

namespace support {

namespace {

// A session that writes one new data set TAG as HEADER, binary beside it.
class writer {
public:
    writer(const std::filesystem::path& header, const std::string& tag)
        : tag_(tag),
          s_("datasets",
             {tag + "=" + header.string(), "datapath=" + header.parent_path().string() + "/"},
             sep::session_options{.write_stdout = false}) {
        // A header left by an earlier run goes before auxinout opens the tag. A failed removal
        // only sets ec and does not throw.
        std::error_code ec;
        std::filesystem::remove(header, ec);
        s_.auxinout(tag_);
    }
    void axis(int k, const axis_spec& a) {
        const std::string i = std::to_string(k);
        s_.to_history_int(tag_, "n" + i, a.n);
        s_.to_history_real(tag_, "d" + i, a.d);
        s_.to_history_real(tag_, "o" + i, a.o);
    }
    void history_int(const std::string& key, int v) { s_.to_history_int(tag_, key, v); }
    void history_real(const std::string& key, float v) { s_.to_history_real(tag_, key, v); }
    void samples(std::span<const float> v) {
        const auto bytes = std::as_bytes(v);
        // srite counts bytes, not floats: a slice of 4 by 1 complex samples must return 32.
        if (s_.srite(tag_, bytes) != static_cast<long>(bytes.size())) {
            throw std::runtime_error("short write of test data set " + tag_);
        }
    }
    // Runs when samples() throws as well, so the session is ended on that path too.
    ~writer() { s_.sep_end_prog(); }

private:
    std::string tag_;
    sep::session s_;
};

}  // namespace

std::string write_areal(const std::filesystem::path& dir, const std::string& tag,
                        const areal_geometry& g, const areal_samples& f) {
    const std::filesystem::path header = dir / (tag + ".H");
    writer w(header, tag);
    w.axis(1, g.hx);
    w.axis(2, g.hy);
    w.axis(3, g.w);
    w.axis(4, g.xd);
    w.axis(5, axis_spec{g.nreal, 1.0f, 0.0f});
    w.axis(6, axis_spec{1, 1.0f, g.zrec});
    w.history_int("esize", 8);
    // One frequency slice at a time: (x, y) complex samples.
    std::vector<float> slice(2 * static_cast<std::size_t>(g.hx.n) * g.hy.n);
    // The loops nest from the slowest axis to the fastest because slices go out in sequence, with
    // no seek. The default geometry gives two slices of 8 floats, for iw 0 and then 1.
    for (int ir = 0; ir < g.nreal; ++ir) {
        for (int is = 0; is < g.xd.n; ++is) {
            for (int iw = 0; iw < g.w.n; ++iw) {
                std::size_t k = 0;
                for (int iy = 0; iy < g.hy.n; ++iy) {
                    for (int ix = 0; ix < g.hx.n; ++ix) {
                        const std::complex<float> c =
                            f ? f(ix, iy, iw, is, ir) : std::complex<float>{};
                        slice[k++] = c.real();
                        slice[k++] = c.imag();
                    }
                }
                w.samples(slice);
            }
        }
    }
    return header.string();
}

std::string write_vel(const std::filesystem::path& dir, const axis_spec& x, const axis_spec& y,
                      const axis_spec& z, const slowness_fn& f) {
    const std::filesystem::path header = dir / "vel.H";
    writer w(header, "vel");
    w.axis(1, x);
    w.axis(2, y);
    w.axis(3, z);
    w.history_int("esize", 4);
    std::vector<float> slice(static_cast<std::size_t>(x.n) * y.n);
    for (int iz = 0; iz < z.n; ++iz) {
        std::size_t k = 0;
        for (int iy = 0; iy < y.n; ++iy) {
            for (int ix = 0; ix < x.n; ++ix) slice[k++] = f ? f(ix, iy, iz) : 1.0f / 2000.0f;
        }
        w.samples(slice);
    }
    return header.string();
}

void write_inputs(const std::filesystem::path& dir, const areal_geometry& g, int nz, float dz) {
    // No sample functions are passed, so both wavefields are zero and the slowness is constant.
    // With zrec 50, nz 3 and dz 10 the volume has depths 50, 60 and 70.
    write_areal(dir, "rec", g);
    write_areal(dir, "sou", g);
    write_vel(dir, g.hx, g.hy, axis_spec{nz, dz, g.zrec});
}

// The names must match those formed by write_areal and write_vel; nothing here checks that the
// files exist.
std::vector<std::string> input_args(const std::filesystem::path& dir) {
    return {"rec=" + (dir / "rec.H").string(), "sou=" + (dir / "sou.H").string(),
            "vel=" + (dir / "vel.H").string()};
}

std::vector<std::string> header_values(const std::filesystem::path& header,
                                       const std::string& key) {
    return header_reader(header).values(key);
}

std::optional<std::string> header_value(const std::filesystem::path& header,
                                        const std::string& key) {
    return header_reader(header).value(key);
}

}  // namespace support
