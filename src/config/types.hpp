// Grid records shared by every module: a regular axis, the image grid, the
// grid of the input slowness volume, the geometry of an areal wavefield data
// set, and the split of an axis into blocks.  Declarations only.
//
// Index convention: every index held in code is 0-based.  Sample i of an axis
// (0-based) lies at o + i*d.
#pragma once

#include <optional>
#include <vector>

namespace mva {

struct axis {
    int n = 0;    // number of samples
    float d = 0;  // sample spacing
    float o = 0;  // origin: value of the first sample
    // Explicit value of every sample, present only on the axes that need a
    // table (image depth, frequencies, lateral wavenumbers).  Copying an axis
    // copies its table.
    std::optional<std::vector<float>> all;

    float value(int i) const { return o + static_cast<float>(i) * d; }
};

// The image grid.
struct mod_grid {
    axis z;    // image depth, recording depth down to the bottom; carries `all`
    axis shx;  // x subsurface offset
    axis shy;  // y subsurface offset
    axis xm;   // image x over the padded lateral grid
    axis ym;   // image y over the padded lateral grid
    axis th;   // declared; never set
};

// Grid of the input slowness volume "vel" (x fastest, then y, then z).
struct velo {
    axis z;   // axis 3 of "vel"
    axis xm;  // axis 1
    axis ym;  // axis 2
};

// Geometry of an areal wavefield data set ("rec", "sou").
struct dat_grid {
    axis w;   // axis 3: frequency (Hz in the history, rad per unit time once configured)
    axis hx;  // axis 1: trace x
    axis hy;  // axis 2: trace y
    axis xd;  // axis 4: areal shot
};

// One axis split into consecutive blocks of `ns` samples.
struct block {
    int ns = 0;       // samples per block (set by the caller)
    int nb = 0;       // number of blocks
    int nb_res = 0;   // n mod ns: length of a shorter last block, 0 if none
    float ds = 0;     // spacing of the axis
    std::vector<float> os;   // axis value of the first sample of each block
    std::vector<int> blen;   // samples in each block
    std::vector<int> indx;   // 0-based index on the axis of each block's first sample
    bool bres = false;       // a shorter last block exists
};

// Fills every member of `xblock` but `ns` from the axis.  Stops the run
// through std::invalid_argument when ns < 1 or n < 0.
void base_blkcal(block& xblock, const axis& ax);

// Wall-clock seconds since local midnight.
float owexec_time();

}  // namespace mva
