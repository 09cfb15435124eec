// The velocity-analysis example of the demo and of the end-to-end test: a
// flat reflector 300 m deep in a homogeneous 2000 m/s medium, on a line of
// 128 traces at 10 m (a two-dimensional run), lit by nine plane waves dipping
// -30 to 30 degrees, 12 frequencies from 8 to 41 Hz; the starting slowness
// 5 % too high.  With it go the command-line words of a run as a user should
// make it (differential semblance, x-offsets, knot smoothing, bounds) and the
// measure of how far a model is from the truth.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "config/params.hpp"

namespace support {

struct reflector_example {
    static constexpr float true_slowness = 1.0f / 2000;
    static constexpr float start_factor = 1.05f;
    static constexpr float reflector_depth = 300;

    reflector_example();

    // Writes DIR/rec.H, DIR/sou.H and DIR/vel.H (the starting model).
    void write(const std::filesystem::path& dir) const;
    // Command-line words of the inversion, inputs and outputs in DIR.
    std::vector<std::string> args(const std::filesystem::path& dir, int max_iters) const;

    // Mean relative slowness error |s - s_true| / s_true of a model frame
    // (x, y, z on the image grid) over the illuminated zone: the traces
    // inside the taper, from the recording depth down to the depth above the
    // reflector.
    double error(const std::vector<float>& frame) const;

    mva::ow_parms_areal p;  // the image grid of the run
};

// The frames of "Velout" (or any data set of model frames) read without the
// data-set layer.
std::vector<std::vector<float>> model_frames(const std::filesystem::path& header,
                                             const mva::ow_parms_areal& p);

}  // namespace support
