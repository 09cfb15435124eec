// The files of a run, checked before it writes anything: no output data set
// and no run log may be one of the inputs or another output, the inputs hold
// the bytes their headers promise, and what the run will write fits the free
// space of the file systems it goes to.  Each check stops the run through the
// data-set layer's error exit with a message naming the files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/params.hpp"

namespace sep {
class session;
}

namespace mva {

// The data sets a run writes.
inline constexpr std::array<const char*, 6> written_tags = {"bkgimg", "Dimage", "bkws",
                                                            "bkwr",   "Velout", "grad"};

// Refuses a run in which the header or the data file of an output data set,
// or the run log (`run_log`, empty when this process writes none), is the
// header or data file of "vel", "rec" or "sou", the horizon-pick file, a
// parameter file, or another output's file.  Files that exist are compared
// by device and inode (so links are seen through), others by their resolved
// path.  Nothing has been created when it is called.
void refuse_overwriting(sep::session& s, const std::string& run_log);

// Refuses "rec", "sou" or "vel" when it holds fewer bytes than its header
// says, or its data file is missing, unreadable or a directory.
void check_input_sizes(sep::session& s, const ow_parms_areal& p);

// The bytes a run of `max_iters` iterations writes into each output data set
// (at most: the loop may stop earlier).
struct planned_output {
    std::string tag;
    std::int64_t bytes = 0;
};
std::vector<planned_output> planned_outputs(const ow_parms_areal& p, int max_iters);

// Refuses a run when the bytes that it and the other `processes` - 1
// processes of this host will write on a file system exceed that file
// system's free space.  A data file that already exists is rewritten in
// place, so its size counts as room; one that is not a regular file (a
// device) takes no room.
void check_free_space(sep::session& s, const ow_parms_areal& p, int max_iters, int processes);

}  // namespace mva
