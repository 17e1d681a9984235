/*
 * Answers the page's tray and updater commands from two pieces of managed state, TrayState and
 * PendingUpdate. The tray commands and the update check succeed quietly when their state is
 * absent, while an install without a pending record ends with an error. Checking and installing
 * are separate commands joined only by the PendingUpdate: the check hands it to run_update_check,
 * and the install later copies the record out of it. The install then runs as blocking work that
 * prepares a path, downloads, installs and, once the installer has started, ends the program.
 */
#include "app/dispatch/bodies/tray_update_bodies.h"

#include "app/exit/exit.h"
#include "base/clock.h"
#include "config/service_address.h"
#include "config/updater_key.h"
#include "config/version.h"
#include "logging/log.h"
#include "platform/data_dirs.h"
#include "reporting/report_queue.h"
#include "reporting/run_marker.h"
#include "tray/tray_state.h"
#include "update/install_step.h"
#include "update/installer_kind.h"
#include "update/release_check.h"
#include "update/update_download.h"
#include "update/update_log.h"

namespace orvane::dispatch {

namespace {

// Shared by the check and the download, so both requests name the program alike: version text
// 1.2.3 gives "orvane-desktop/1.2.3".
std::string user_agent() {
  return "orvane-desktop/" + std::string(config::app_version_text());
}

tray::Labels tray_labels(TrayLabels labels) {
  return tray::Labels{std::move(labels.show), std::move(labels.quit), std::move(labels.tooltip),
                      std::move(labels.empty), std::move(labels.send_logs)};
}

// The shell's clock for the updater's time limits and progress pacing.
const base::Clock& updater_clock() {
  return base::steady_clock();
}

// The installer has started: the program ends here, in order.
void end_for_installer() {
  // The marker has to be cleared first, because the next call ends the process and nothing after
  // it would run.
  reporting::clear_run_marker();
  exit::terminate_now(0);
}

// Runs on the blocking pool and reports progress to the page as it goes. Each step starts only
// when the one before it succeeded, and a failure returns at once with the text of its stage.
CommandResult<void> install_release(const std::shared_ptr<shell::AppHandle>& app, const update::UpdateRecord& record) {
  update::InstallSettings install;
  install.data_folder = platform::orvane_data_dir();
  install.public_key = config::updater_public_key();
  install.on_started = end_for_installer;
  // Preparing the path and running the installer fail under the same InstallFailed text, with the
  // cause inside it; only the download has a kind of its own.
  const auto installed_failure = [](const update::UpdateFailure& cause) {
    return base::unexpected(update::failure(update::UpdateError::InstallFailed, cause.text()).text());
  };
  // The path comes before the download, so a folder that cannot be prepared ends the command
  // before anything is fetched.
  auto path = update::prepare_installer_path(record, install);
  if (!path) return installed_failure(path.error());

  update::DownloadSettings download;
  download.public_key = config::updater_public_key();
  download.release_build = !config::is_dev_build();
  download.user_agent = user_agent();
  auto downloaded =
      update::download_update(record, download, *path, updater_clock(), [&app](const update::UpdateProgress& p) {
        // The total is optional: when it is not known the page receives null, as in {"downloaded":
        // 4096, "total": null}, and must not compute a percentage from it.
        nlohmann::ordered_json total = p.total ? nlohmann::ordered_json(*p.total) : nlohmann::ordered_json(nullptr);
        (void)app->emit("update:progress",
                        nlohmann::ordered_json{{"downloaded", p.downloaded}, {"total", std::move(total)}});
      });
  if (!downloaded) {
    return base::unexpected(update::failure(update::UpdateError::DownloadFailed, downloaded.error()).text());
  }
  logging::info(update::kUpdateTarget, "güncelleme indirildi, kuruluyor", {{"version", record.version}});

  if (auto installed = update::install_update(record, *downloaded, install); !installed) {
    return installed_failure(installed.error());
  }
  return {};
}

class TrayUpdateBodies final : public TrayUpdateCommands {
 public:
  CommandResult<void> tray_sync(const CallContext& ctx, std::vector<TrayLease> leases, TrayLabels labels) override {
    auto tray = ctx.state ? ctx.state->try_get<tray::TrayState>() : nullptr;
    if (!tray) return {};
    std::vector<tray::Lease> entries;
    entries.reserve(leases.size());
    // The strings are moved out of the page's leases, which are this method's own copy and are not
    // read again.
    for (auto& lease : leases) entries.push_back(tray::Lease{std::move(lease.machine_id), std::move(lease.label)});
    return tray->sync(ctx.app, std::move(entries), tray_labels(std::move(labels)));
  }

  CommandResult<bool> tray_active(const CallContext& ctx) override {
    auto tray = ctx.state ? ctx.state->try_get<tray::TrayState>() : nullptr;
    return tray && tray->active();
  }

  CommandResult<void> tray_quit_ack(const CallContext& ctx) override {
    if (auto tray = ctx.state ? ctx.state->try_get<tray::TrayState>() : nullptr) tray->acknowledge_quit();
    return {};
  }

  CommandResult<nlohmann::ordered_json> update_check(const CallContext& ctx) override {
    // Checks that are switched off and an absent PendingUpdate both answer null as a success; only
    // a check that ran and failed gives the page an error text.
    if (!update::update_check_enabled()) return nlohmann::ordered_json(nullptr);
    auto pending = ctx.state ? ctx.state->try_get<update::PendingUpdate>() : nullptr;
    if (!pending) return nlohmann::ordered_json(nullptr);
    update::CheckSettings settings;
    settings.api_base = config::built_in_api_base();
    settings.current_version = std::string(config::app_version_text());
    settings.client_header = update::client_header_value(settings.current_version, reporting::load_install_id());
    settings.user_agent = user_agent();
    auto offer = update::run_update_check(settings, updater_clock(), *pending);
    if (!offer) return base::unexpected(offer.error().text());
    return *offer;
  }

  BlockingWork<void> begin_update_install(const CallContext& ctx) override {
    auto pending = ctx.state ? ctx.state->try_get<update::PendingUpdate>() : nullptr;
    // The record is copied when the command begins, so the work queued below keeps its own record
    // whatever later happens to the PendingUpdate.
    auto record = pending ? pending->copy() : std::nullopt;
    if (!record) {
      return BlockingWork<void>::now(base::unexpected(std::string(error_text(update::UpdateError::NothingToInstall))));
    }
    return BlockingWork<void>::later(
        [app = ctx.app, record = std::move(*record)] { return install_release(app, record); });
  }
};

}  // namespace

std::shared_ptr<TrayUpdateCommands> make_tray_update_commands() {
  return std::make_shared<TrayUpdateBodies>();
}

}  // namespace orvane::dispatch
