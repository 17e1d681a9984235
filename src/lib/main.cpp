/*
 * Passes the command line to program_main and returns its exit code.
 */
#include "lib/run.h"

int main(int argc, char** argv) { return orvane::lib::program_main(argc, argv); }
