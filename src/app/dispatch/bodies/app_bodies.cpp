/*
 * Connects the application commands to the exit, configuration and start-up modules. The class
 * keeps no state of its own; what a command needs arrives in its arguments or its call context.
 */
#include "app/dispatch/bodies/app_bodies.h"

#include "app/exit/exit.h"
#include "config/service_address.h"
#include "startup/progress.h"

namespace orvane::dispatch {

namespace {

class AppBodies final : public AppCommands {
 public:
  void start_shutdown(const CallContext& ctx) override { exit::shutdown(ctx.app); }
  std::string api_base() override { return config::built_in_api_base(); }
  CommandResult<void> apply_bootstrap(const Bootstrap& discovered) override {
    auto applied = config::apply_bootstrap(discovered.api_base_url);
    // The typed error becomes text here, because a CommandResult carries its refusal as a string.
    if (!applied) return base::unexpected(std::string(error_text(applied.error())));
    return {};
  }
  nlohmann::ordered_json startup_status(const CallContext& ctx) override {
    // The progress is managed before the shell is built; without it there are no steps either.
    auto progress = ctx.state ? ctx.state->try_get<startup::Progress>() : nullptr;
    // A missing state and a missing Progress end alike, in a default StartupStatus rather than a
    // refusal.
    return startup::to_json(progress ? progress->snapshot() : startup::StartupStatus{});
  }
};

}  // namespace

std::shared_ptr<AppCommands> make_app_commands() {
  return std::make_shared<AppBodies>();
}

}  // namespace orvane::dispatch
