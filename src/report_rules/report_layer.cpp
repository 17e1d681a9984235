/*
 * Decides which log events become client reports and hands those to the queue.
 * report_layer_on_event filters by level and guard, asks report_kind_for_event for the kind, and
 * stores the first line of the message. The thread's guard is set around storing and announcing,
 * so events logged meanwhile on that thread are not reported in turn.
 */
#include "report_rules/report_layer.h"

#include "report_rules/report_kind.h"
#include "reporting/app_handle_slot.h"
#include "reporting/report_queue.h"

namespace orvane::report_rules {

std::optional<std::string> report_kind_for_event(bool is_error, std::string_view target, std::string_view message) {
  if (message.starts_with("failed to check for updates")) return std::nullopt;
  if (target == "ui" && (message.starts_with("hata raporu") || message.starts_with("günlük paketi")))
    return std::nullopt;
  // This comes before the panic test, so a warning from "lib::x" is dropped even when its text
  // starts with "PANİK".
  if (!is_error && !target.starts_with("orvane") && target.find("::") != std::string_view::npos) return std::nullopt;
  if (message.starts_with("PANİK")) return "panic";
  return "error";
}

void report_layer_on_event(const logging::Event& event) {
  if (event.level != logging::Level::Warn && event.level != logging::Level::Error) return;
  auto& guard = reporting::report_guard();
  if (guard.in_queue || guard.in_layer) return;
  if (event.message.empty()) return;
  const bool is_error = event.level == logging::Level::Error;
  const auto kind = report_kind_for_event(is_error, event.target, event.message);
  if (!kind) return;

  std::optional<std::string_view> detail;
  if (*kind == "panic") detail = event.message;
  std::string_view first_line = event.message;
  if (const size_t lf = first_line.find('\n'); lf != std::string_view::npos) {
    first_line = first_line.substr(0, lf);
    if (!first_line.empty() && first_line.back() == '\r') first_line.remove_suffix(1);
  }
  std::optional<reporting::Context> context;
  // Warnings are stored with kind "error" too; this entry is what tells them apart.
  if (!is_error) context = reporting::Context{{"level", "warn"}};

  guard.in_layer = true;
  const bool stored = reporting::queue_report(*kind, event.target, first_line, detail, std::move(context));
  if (stored && *kind != "panic") reporting::notify_report_queued();
  guard.in_layer = false;
}

}  // namespace orvane::report_rules
