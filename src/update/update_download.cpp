/*
 * Downloads an installer into a file and hands it on only when its signature verifies. The address
 * and the key are checked before the request is built, then each chunk passes a size check, the
 * writer and the progress pacer. After the transfer come the status, the writer's finish, the
 * reading back and the signature, in that order. Once the writer exists, each failing return goes
 * through refuse, which removes the file.
 */
#include "update/update_download.h"

#include "update/http_get.h"
#include "update/installer_reads.h"
#include "update/minisign.h"

namespace orvane::update {

namespace {

std::string too_large(std::uint64_t most_bytes) {
  return "kurucu " + std::to_string(most_bytes) + " bayttan büyük";
}

}  // namespace

base::Expected<DownloadedInstaller, std::string> download_update(const UpdateRecord& record,
                                                                 const DownloadSettings& settings,
                                                                 const std::filesystem::path& path,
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

  auto writer = InstallerWriter::create(path);
  if (!writer) return base::unexpected(failure(UpdateError::InstallerNotWritten, writer.error()).text());
  const auto refuse = [&path](std::string cause) {
    remove_installer(path);
    return base::unexpected(std::move(cause));
  };

  ProgressPacer pacer(clock.now_ms());
  auto answered = http_get(
      request, clock,
      [&](std::span<const std::uint8_t> chunk, std::optional<std::uint64_t> total) -> std::optional<std::string> {
        // The announced total and the bytes counted so far are both held to the ceiling, so a body
        // without a total is stopped too. Exactly most_bytes still passes. The test precedes the
        // append, so a chunk that would cross the ceiling is not written.
        if ((total && *total > settings.most_bytes) || writer->size() + chunk.size() > settings.most_bytes) {
          return too_large(settings.most_bytes);
        }
        if (auto written = writer->append(chunk); !written) {
          return failure(UpdateError::InstallerNotWritten, written.error()).text();
        }
        if (auto due = pacer.on_chunk(clock.now_ms(), chunk.size(), total)) progress(*due);
        return std::nullopt;
      });
  if (!answered) return refuse(answered.error());
  // The status is looked at after the transfer, so any body of a refused answer that reached the
  // file is removed here.
  if (answered->status < 200 || answered->status >= 300) {
    return refuse("sunucu " + std::to_string(answered->status) + " durum kodu döndü");
  }
  // The writer has to finish before the file is read back, because the signature is checked over
  // what the file then holds.
  auto downloaded = writer->finish();
  if (!downloaded) return refuse(failure(UpdateError::InstallerNotWritten, downloaded.error()).text());
  // The release's own check over the whole download, as it came back from the disk.
  auto bytes = read_installer(path);
  if (!bytes) return refuse(failure(UpdateError::InstallerNotReadBack, bytes.error()).text());
  if (auto verified = verify_installer_signature(*bytes, record.signature, *settings.public_key); !verified) {
    return refuse(verified.error().text());
  }
  return std::move(downloaded).value();
}

}  // namespace orvane::update
