#include "program_start.h"

#include <unistd.h>

#include "lib/dispatch/interim_handlers.h"

namespace orvane::cmd {

Started start_program(const std::shared_ptr<HeadlessApp>&) {
  Started started;
  started.state = std::make_shared<shell::ManagedState>();
  started.handlers.stream = dispatch::make_interim_stream();
  started.handlers.presentation = dispatch::make_interim_presentation();
  started.handlers.desktop = dispatch::make_interim_desktop();
  return started;
}

void after_setup(const std::shared_ptr<HeadlessApp>&) {}

int finish_program(int) { _exit(0); }

}  // namespace orvane::cmd
