// What the configuration writes: the axis entries of the output and work data
// sets, and its lines on standard error (the iteration-count line, the depth
// banner and the closing parameter summary).
#pragma once

#include <string>
#include <vector>

#include "config/params.hpp"

namespace sep {
class session;
}

namespace mva::config {

// History entries of the output and work data sets: every data set the run
// writes gets its axes, whether its tag was named or not, so that other
// tools can open it ("grad" only when the run iterates: max_iters > 0).  Written after img.z is set and before the frequency
// axes become angular, so the frequency axis of "bkws" and "bkwr" is in Hz.
void write_histories(sep::session& s, const ow_parms_areal& p);

// The three-line depth banner: nz, nzmax and nzmin (1-based).
std::vector<std::string> depth_banner(const ow_parms_areal& p);

// The 91-line parameter summary.
std::vector<std::string> parameter_summary(const ow_parms_areal& p);

}  // namespace mva::config
