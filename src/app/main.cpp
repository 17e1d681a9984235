/*
 * Passes the arguments to program_main and returns its exit code.
 */
#include "app/run.h"

int main(int argc, char** argv) {
  return orvane::app::program_main(argc, argv);
}
