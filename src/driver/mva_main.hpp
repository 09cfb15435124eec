// The program's main routine: start-up, model input, the steepest-descent
// loop and shutdown.  Returns the process exit status.
#pragma once

namespace mva {
int mva_main(int argc, char** argv);
}
