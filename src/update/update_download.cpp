#include "update/update_download.h"

#include "update/minisign.h"

namespace orvane::update {

base::Expected<std::vector<std::uint8_t>, std::string> download_update(const UpdateRecord& record,
                                                                       const DownloadSettings& settings,
                                                                       const base::Clock& clock,
                                                                       const ProgressSink& progress) {
  if (settings.release_build && !record.download_url.starts_with("https://")) {
    return base::unexpected("indirme adresi https değil: " + record.download_url);
  }
  if (!settings.release_build && !record.download_url.starts_with("https://") &&
      !record.download_url.starts_with("http://")) {
    return base::unexpected("indirme adresi http veya https değil: " + record.download_url);
  }
  if (!settings.public_key) return base::unexpected(std::string(error_text(UpdateError::NoPublicKey)));

  HttpRequest request;
  request.url = record.download_url;
  request.headers = record.headers;
  request.headers.emplace_back("Accept", "application/octet-stream");
  request.user_agent = settings.user_agent;
  request.limits = settings.limits;

  std::vector<std::uint8_t> bytes;
  ProgressPacer pacer(clock.now_ms());
  auto answered =
      http_get(request, clock, [&](std::span<const std::uint8_t> chunk, std::optional<std::uint64_t> total) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        if (auto due = pacer.on_chunk(clock.now_ms(), chunk.size(), total)) progress(*due);
      });
  if (!answered) return base::unexpected(answered.error());
  if (answered->status < 200 || answered->status >= 300) {
    return base::unexpected("sunucu " + std::to_string(answered->status) + " durum kodu döndü");
  }
  if (auto verified = verify_installer_signature(bytes, record.signature, *settings.public_key); !verified) {
    return base::unexpected(verified.error().text());
  }
  return bytes;
}

}  // namespace orvane::update
