#include "driver/steepest.hpp"

#include "sep/sep.hpp"

namespace mva {

void init_files(sep::session& s) {
    for (const char* tag : {"Dimage", "bkgimg", "bkws", "bkwr"}) {
        s.auxclose(tag);
        s.auxinout(tag);
    }
}

}  // namespace mva
