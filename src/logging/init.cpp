/*
 * Builds the pipeline from the environment's filter, the log sink and the optional report layer,
 * and installs it before anything else. The closing line about the log file depends on that order,
 * since events go nowhere until a pipeline is in place.
 */
#include "logging/init.h"

#include "logging/log_file.h"
#include "logging/panic.h"
#include "logging/panic_hook.h"

namespace orvane::logging {

base::Expected<void, LoggingError> init_logging(Layer report_layer) {
  std::vector<Layer> layers;
  if (report_layer) layers.push_back(std::move(report_layer));
  auto pipeline = std::make_unique<Pipeline>(
      LevelFilter::from_env(), [](std::string_view line) { LogSink::instance().write(line); }, std::move(layers));
  // A refusal returns before the panic hook is installed or anything is logged.
  if (!install_default_pipeline(std::move(pipeline))) return base::unexpected(LoggingError::PipelineAlreadyInstalled);
  install_panic_hook();
  LogSink& sink = LogSink::instance();
  if (const auto& path = sink.opened_path()) {
    info(targets::kLib, "günlük dosyası: " + path->string());
  } else {
    warn(targets::kLib, "günlük dosyası açılamadı; yalnız stderr'e yazılıyor");
  }
  return {};
}

}  // namespace orvane::logging
