#pragma once
// The events the native side sends to the page, and the one way to send them.

#include <array>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app_handle.h"

namespace orvane::dispatch::events {

inline constexpr std::string_view kAppShown = "app:shown";                       // null
inline constexpr std::string_view kAppStartup = "app:startup";                   // StartupStatus
inline constexpr std::string_view kTrayOpenMachine = "tray:open-machine";        // text: machine id
inline constexpr std::string_view kTrayQuitRequested = "tray:quit-requested";    // null
inline constexpr std::string_view kTraySendLogs = "tray:send-logs";              // null
inline constexpr std::string_view kClientReportQueued = "client-report-queued";  // null
inline constexpr std::string_view kStreamPhase = "stream:phase";                 // StreamPhaseEvent
inline constexpr std::string_view kStreamCapture = "stream:capture";             // boolean
inline constexpr std::string_view kStreamHotkey = "stream:hotkey";               // text
inline constexpr std::string_view kUpdateProgress = "update:progress";           // UpdateProgress
inline constexpr std::string_view kExternalNavigation = "external-navigation";   // text: address

inline constexpr std::array<std::string_view, 11> kAll = {
    kAppShown,    kAppStartup,    kTrayOpenMachine, kTrayQuitRequested, kTraySendLogs,       kClientReportQueued,
    kStreamPhase, kStreamCapture, kStreamHotkey,    kUpdateProgress,    kExternalNavigation,
};

// Letters and digits (Unicode alphanumerics) and "-", "/", ":", "_"; not empty.
bool valid_name(std::string_view name);

// Checks the name, then broadcasts the payload to every web view through the shell.
shell::ShellResult<void> emit(shell::AppHandle& app, std::string_view name, const nlohmann::json& payload);

}  // namespace orvane::dispatch::events
