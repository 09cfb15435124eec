// Writes a small synthetic migration-velocity-analysis problem: a point
// diffractor 150 m deep in a homogeneous 2000 m/s medium, lit by seven plane
// waves, recorded on 32 x 32 traces at 10 m; and a starting slowness 5 %
// too high.  Usage: make_example DIR
#include <cstdio>
#include <exception>
#include <filesystem>

#include "support/wavefields.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir);
        const support::problem_geometry g{.nhx = 32, .nhy = 32, .nw = 12, .f0 = 6, .df = 3,
                                          .nshots = 7, .nz = 31, .dz = 10, .noffx = 7,
                                          .taper_x = 4, .taper_y = 4};
        const mva::ow_parms_areal p = support::hand_config(g);
        const float slowness = 1.0f / 2000;
        const support::point_diffractor d{.x0 = 155, .y0 = 155, .z0 = 150, .slowness = slowness,
                                          .amplitude = 3000,
                                          .px = {-3e-4f, -2e-4f, -1e-4f, 0.0f, 1e-4f, 2e-4f, 3e-4f}};
        support::write_gathers(dir, "sou", p, support::plane_wave_source(p, d));
        support::write_gathers(dir, "rec", p, support::scattered_receiver(p, d));
        support::write_slowness(dir, p, support::constant_slowness(p, 1.05f * slowness));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
