/*
 * Passes the command line unchanged to mva_main, whose result becomes the process's exit status.
 */
#include "driver/mva_main.hpp"

int main(int argc, char** argv) { return mva::mva_main(argc, argv); }
