// The objective and gradient evaluations of the steepest-descent loop, and
// the start-up step that prepares their work data sets.
#pragma once

namespace sep {
class session;
}

namespace mva {

// Closes and reopens "Dimage", "bkgimg", "bkws" and "bkwr", in this order,
// for reading and writing: an existing header is kept and appended to, a
// missing one is created.  The engine's windowed transfers of these data sets
// may start after it.
void init_files(sep::session& s);

}  // namespace mva
