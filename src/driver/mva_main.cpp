#include "driver/mva_main.hpp"

namespace mva {

int mva_main(int /*argc*/, char** /*argv*/) { return 0; }

}  // namespace mva
