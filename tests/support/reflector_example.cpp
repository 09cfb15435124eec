/*
 * Builds one synthetic inversion problem and scores what comes out of it. The constructor fixes
 * the grid in p; write() computes source and receiver gathers for the true medium and stores them
 * beside a starting model that is too slow; args() names the same files for the program. After a
 * run, model_frames() cuts the output model into frames and error() compares one of them with the
 * true slowness.
 */
#include "support/reflector_example.hpp"

#include <cmath>
#include <stdexcept>

#include "support/header_reader.hpp"
#include "support/wavefields.hpp"

namespace support {

namespace {

// nshots has to match the nine angles in reflector(): the ray parameters are looked up by shot
// index with at(), which throws when there are fewer angles than shots.
problem_geometry geometry() {
    return {.nhx = 128, .nhy = 1, .nw = 12, .f0 = 8, .df = 3, .nshots = 9, .nz = 36, .dz = 10,
            .noffx = 9, .taper_x = 8};
}

flat_reflector reflector() {
    return {.z = reflector_example::reflector_depth, .slowness = reflector_example::true_slowness,
            .reflectivity = 1000, .fpeak = 20,
            .px = dipping_plane_waves(reflector_example::true_slowness,
                                      {-30, -22.5f, -15, -7.5f, 0, 7.5f, 15, 22.5f, 30})};
}

}  // namespace

reflector_example::reflector_example() : p(hand_config(geometry())) {}

void reflector_example::write(const std::filesystem::path& dir) const {
    const flat_reflector r = reflector();
    write_gathers(dir, "sou", p,
                  plane_wave_source(p, point_diffractor{.slowness = r.slowness, .fpeak = r.fpeak, .px = r.px}));
    write_gathers(dir, "rec", p, reflected_receiver(p, r));
    write_slowness(dir, p, constant_slowness(p, start_factor * true_slowness));
}

std::vector<std::string> reflector_example::args(const std::filesystem::path& dir,
                                                 int max_iters) const {
    std::vector<std::string> a;
    for (const char* tag : {"rec", "sou", "vel", "Velout", "grad", "bkgimg", "Dimage", "bkws", "bkwr"}) {
        a.push_back(std::string(tag) + "=" + (dir / (std::string(tag) + ".H")).string());
    }
    // In these words nhx counts subsurface offsets, the noffx of geometry(), not its 128 traces.
    // The offset, taper and padding values have to agree with geometry(), or p no longer describes
    // the frames of the run.
    for (const char* w : {"inversion=y", "dso=y", "nhx=9", "traces_in_taper_x=8", "padtraces_x=0",
                          "nxk=16", "dxk=100", "oxk=-80", "nzk=8", "dzk=50", "ozk=0", "bounds=y",
                          "p_up=10", "p_lo=10", "node=4"}) {
        a.emplace_back(w);
    }
    a.push_back("max_iters=" + std::to_string(max_iters));
    a.push_back("datapath=" + dir.string() + "/");
    a.push_back("list=" + (dir / "listagem").string());
    return a;
}

double reflector_example::error(const std::vector<float>& frame) const {
    const int nx = p.img.xm.n, ny = p.img.ym.n;
    const int x0 = p.tapertrx, x1 = nx - p.tapertrx;
    // With zmin 0 and a 10 m step this is 300 / 10 = 30, so rows 0 to 29 are scored and the
    // reflector's own row is left out. Rounding keeps a quotient just below 30 from losing a row.
    const int z1 = static_cast<int>(std::lround((reflector_depth - p.zmin) / p.img.z.d));
    double sum = 0;
    int count = 0;
    for (int iz = 0; iz < z1; ++iz)
        for (int iy = 0; iy < ny; ++iy)
            for (int ix = x0; ix < x1; ++ix) {
                const float s = frame.at(ix + static_cast<size_t>(nx) * (iy + static_cast<size_t>(ny) * iz));
                sum += std::abs(s - true_slowness) / true_slowness;
                ++count;
            }
    return sum / count;
}

std::vector<std::vector<float>> model_frames(const std::filesystem::path& header,
                                             const mva::ow_parms_areal& p) {
    const std::vector<float> all = read_floats(header_reader(header).binary(), true);
    const size_t n = static_cast<size_t>(p.img.xm.n) * p.img.ym.n * p.img.z.n;
    // The test for n == 0 comes first because the remainder would divide by zero. Empty data pass
    // and give no frames.
    if (n == 0 || all.size() % n != 0) throw std::runtime_error(header.string() + ": not whole model frames");
    std::vector<std::vector<float>> frames;
    for (size_t i = 0; i < all.size(); i += n) frames.emplace_back(all.begin() + i, all.begin() + i + n);
    return frames;
}

}  // namespace support
