// The model input of the run: the lateral taper, the knot-spacing broadcast,
// the starting model cut out of "vel", the optional box bounds and horizon
// picks, and the first frame of "Velout".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/params.hpp"

namespace sep {
class session;
}

namespace mva {

// The arrays the steepest-descent loop works on.  Model volumes hold
// img.xm.n x img.ym.n x img.z.n slowness samples, x fastest.
struct model_arrays {
    std::vector<float> taper;  // lateral edge mask, kxm.n x kym.n
    std::vector<float> vel0;   // starting model
    std::vector<double> x;     // current model
    std::vector<double> xn;    // model at the start of a line search
    std::vector<double> dx;    // search direction
    std::vector<double> g;     // gradient
    bool bounds = false;       // box bounds in force
    std::vector<float> l, u;   // lower and upper bounds; empty unless `bounds`
    std::optional<std::vector<float>> pick1;  // horizon picks, img.xm.n x img.ym.n
    int iters = 1;             // frames written to "Velout"
};

// Runs the whole model input (after the configuration and the loop's own
// parameters have been read).  Stops the run through the session's error
// exit on a short "vel", a non-positive or non-finite starting slowness, a
// missing p_up/p_lo, or an unreadable horizon-pick file.
model_arrays model_input(sep::session& s, ow_parms_areal& p);

// Reads "vel" whole (one transfer of 4 n1 n2 n3 bytes); a volume shorter than
// its header says stops the run naming the file and the byte counts.
std::vector<float> read_slowness_volume(sep::session& s, const ow_parms_areal& p);

// The first sample of the starting model that is zero, negative or not
// finite, described with its 1-based indices and position; nothing when every
// sample is a usable slowness.
std::optional<std::string> check_slowness(const ow_parms_areal& p, std::span<const float> vel0);

// Box-bound factors.  A value of 1 or more is a percentage: p_up becomes
// 1 + p_up/100 and p_lo becomes 1 - p_lo/100 (32-bit); a smaller value is
// the factor itself.
struct bound_factors {
    float up, lo;
};
bound_factors percentage_rule(float p_up, float p_lo);
// Reads `bounds` (default off) and, when on, the required p_up then p_lo.
std::optional<bound_factors> read_bound_factors(sep::session& s);
// l = lo * vel0 and u = up * vel0, each product in 64-bit, stored in 32-bit.
void box_bounds(bound_factors f, std::span<const float> vel0, std::vector<float>& l,
                std::vector<float>& u);

// Reads the horizon-pick file: the first number of each non-blank line, x
// fastest over nx x ny image traces; traces without a value keep 9999.
// Reading stops after nx*ny values.  Throws std::runtime_error naming the
// file (and line) when the file cannot be opened or read, or when a line's
// first item is not a finite 32-bit number.
std::vector<float> read_horizon_picks(const std::string& path, int nx, int ny);

// Appends a model frame to "Velout": the history entry "n4" = iters first,
// then the 64-bit model rounded to 32 bits.
void write_model_frame(sep::session& s, int iters, std::span<const double> x);
void write_model_frame(sep::session& s, int iters, std::span<const float> frame);

}  // namespace mva
