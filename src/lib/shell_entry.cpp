// Until the GTK shell is linked in, the program has no shell to build: start-up then ends the
// way it does for any shell that fails to start.
#include "lib/shell_entry.h"

namespace orvane::shell {
struct ShellContext {};
}  // namespace orvane::shell

namespace orvane::lib {

std::shared_ptr<const shell::ShellContext> generate_context() { return std::make_shared<const shell::ShellContext>(); }

shell::ShellError run_shell(std::shared_ptr<const shell::ShellContext>, ShellLaunch) {
  return shell::ShellError{"kabuk bu yapıda yok"};
}

}  // namespace orvane::lib
