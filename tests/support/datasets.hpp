// Small input data sets of any geometry for the tests: the receiver and
// source areal wavefields ("rec", "sou") and the slowness volume ("vel"),
// written through the program's own data-set layer as xdr_float data sets
// whose binaries sit next to their headers.  Plus a plain-text header reader
// that does not use the layer, to check what the program wrote.
#pragma once

#include <complex>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct axis_spec {
    int n = 1;
    float d = 1.0f;
    float o = 0.0f;
};

// Geometry of an areal wavefield data set: axes (trace x, trace y, frequency
// in Hz, areal shot, realization); the origin of axis 6 is the recording
// depth.
struct areal_geometry {
    axis_spec hx{4, 25.0f, 0.0f};
    axis_spec hy{1, 25.0f, 0.0f};
    axis_spec w{2, 1.0f, 5.0f};
    axis_spec xd{1, 1.0f, 0.0f};
    int nreal = 1;
    float zrec = 0.0f;
};

// Sample (ix, iy, iw, is, ir), 0-based.
using areal_samples = std::function<std::complex<float>(int ix, int iy, int iw, int is, int ir)>;
// Slowness at grid point (ix, iy, iz), 0-based.
using slowness_fn = std::function<float(int ix, int iy, int iz)>;

// Writes DIR/TAG.H (and its binary) with complex samples, zero when `f` is
// empty.  Returns the header path.
std::string write_areal(const std::filesystem::path& dir, const std::string& tag,
                        const areal_geometry& g, const areal_samples& f = {});

// Writes DIR/vel.H, a slowness volume (x fastest, then y, then z); 1/2000
// everywhere when `f` is empty.  Returns the header path.
std::string write_vel(const std::filesystem::path& dir, const axis_spec& x, const axis_spec& y,
                      const axis_spec& z, const slowness_fn& f = {});

// A consistent set for one geometry: "rec" and "sou" alike, and a "vel" that
// covers the traces exactly, from the recording depth down `nz` samples at
// depth step `dz`.
void write_inputs(const std::filesystem::path& dir, const areal_geometry& g, int nz, float dz);

// Command-line words naming the three inputs in DIR: rec=, sou=, vel=.
std::vector<std::string> input_args(const std::filesystem::path& dir);

// Plain reading of a header through support::header_reader: the value of
// the last KEY=value word (quotes removed), or nothing.
std::optional<std::string> header_value(const std::filesystem::path& header,
                                        const std::string& key);
// Every value of KEY in order of appearance.
std::vector<std::string> header_values(const std::filesystem::path& header,
                                       const std::string& key);

}  // namespace support
