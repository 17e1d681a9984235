/*
 * Asks the release service whether a version newer than the running one exists and turns the reply
 * into a stored record and an offer for the page. check_for_release tests the address, the header
 * and the running version before it sends anything, then judges status, document and offered
 * version in that order. Its empty optional means there is nothing to offer, while an error means
 * the question could not be answered. run_update_check builds the offer from the record and then
 * moves the record into the pending slot.
 */
#include "update/release_check.h"

#include <sys/utsname.h>

#include "logging/log.h"
#include "update/http_get.h"
#include "update/release_request.h"
#include "update/update_log.h"
#include "update/version_rule.h"

namespace orvane::update {

namespace {

constexpr std::string_view kEndpointPath = "/api/v1/releases/desktop/{{target}}-{{arch}}?channel=";
constexpr std::string_view kChannel = "stable";
constexpr std::string_view kTarget = "linux";
constexpr long kNoContent = 204;
// A release document is a few KiB; no reply the check reads may hold more than this.
constexpr std::uint64_t kMaxReleaseDocumentBytes = 1024 * 1024;

// The search goes on behind the inserted text, so a replacement that contains `what` is not
// replaced again. `what` must not be empty, as an empty search text matches at every position.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// An absolute address: a scheme of letters, digits, "+", "-", "." followed by "://" and a host.
std::optional<std::string> address_problem(std::string_view address) {
  const size_t colon = address.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::string("göreli adres");
  for (char c : address.substr(0, colon)) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return std::string("adres şeması geçersiz");
  }
  std::string_view authority = address.substr(colon + 3);
  // Without "/", "?" or "#" the search gives npos and substr keeps the whole rest.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Drops user information up to the last "@": "a:b@host:80" leaves "host:80". What remains must
  // not start with ":", which would be a port without a host.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty() || authority.front() == ':') return std::string("adreste sunucu yok");
  for (char c : address) {
    // The cast matters where char is signed: bytes above 0x7F would be negative there and count as
    // control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::string("adreste geçersiz karakter");
  }
  return std::nullopt;
}

// Compares case-sensitively, so a scheme in capitals passes address_problem but is refused here.
bool is_http_scheme(std::string_view address) {
  return address.starts_with("http://") || address.starts_with("https://");
}

base::Expected<UpdateRecord, std::string> read_release(const std::string& body, const CheckSettings& settings) {
  // With exceptions switched off, malformed JSON comes back as a discarded value, tested on the
  // next line.
  nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
  if (document.is_discarded() || !document.is_object())
    return base::unexpected(std::string("sürüm belgesi JSON nesnesi değil"));
  // A missing field and one that is not a string count alike: for version, url and signature that
  // is an error, for notes it means none.
  auto text_field = [&](const char* key) -> std::optional<std::string> {
    auto it = document.find(key);
    if (it == document.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  UpdateRecord record;
  auto version = text_field("version");
  auto url = text_field("url");
  auto signature = text_field("signature");
  if (!version) return base::unexpected(std::string("sürüm belgesinde version yok"));
  if (!url) return base::unexpected(std::string("sürüm belgesinde url yok"));
  if (!signature) return base::unexpected(std::string("sürüm belgesinde signature yok"));
  record.version = *version;
  record.current_version = settings.current_version;
  record.notes = text_field("notes");
  record.download_url = *url;
  record.signature = *signature;
  // Moved last, because text_field reads from `document` by reference.
  record.document = std::move(document);
  return record;
}

// The template with the platform's names put in: "linux" and the machine's architecture.
std::string release_endpoint(std::string_view endpoint_template) {
  std::string out(endpoint_template);
  replace_all(out, "{{target}}", kTarget);
  replace_all(out, "{{arch}}", machine_architecture());
  return out;
}

// The UpdateOffer the page receives: {version, currentVersion, notes, forced}, in that order.
nlohmann::ordered_json update_offer(const UpdateRecord& record) {
  nlohmann::ordered_json offer = nlohmann::ordered_json::object();
  offer["version"] = record.version;
  offer["currentVersion"] = record.current_version;
  // Missing notes are sent as an explicit null, so the page finds the key in every offer.
  offer["notes"] = record.notes ? nlohmann::ordered_json(*record.notes) : nlohmann::ordered_json(nullptr);
  offer["forced"] = is_forced_update(record.document, record.current_version);
  return offer;
}

}  // namespace

std::string release_endpoint_template(std::string_view api_base) {
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  return std::string(api_base) + std::string(kEndpointPath) + std::string(kChannel);
}

std::string machine_architecture() {
  utsname names{};
  // A failed uname still gives a usable path segment, and the request goes out with "unknown".
  if (uname(&names) != 0) return "unknown";
  return names.machine;
}

std::string client_header_value(std::string_view version, std::string_view install_id) {
  return "desktop/" + std::string(version) + " linux kurulum=" + std::string(install_id);
}

base::Expected<std::optional<UpdateRecord>, UpdateFailure> check_for_release(const CheckSettings& settings,
                                                                             const base::Clock& clock) {
  const std::string endpoint = release_endpoint_template(settings.api_base);
  // The placeholders are still in the address here; their braces pass this check, and
  // release_endpoint fills them in further down.
  if (auto problem = address_problem(endpoint))
    return base::unexpected(failure(UpdateError::CheckAddressInvalid, *problem));
  if (!is_http_scheme(endpoint)) {
    return base::unexpected(failure(UpdateError::CheckAddressRefused, "yalnız http ve https adresleri"));
  }
  // The value is used twice, in this request and in the headers kept with the record.
  if (auto problem = header_value_problem(settings.client_header)) {
    return base::unexpected(failure(UpdateError::CheckHeaderRefused, *problem));
  }
  // Read before the request because without a readable running version no reply could be compared.
  const auto current = parse_version_text(settings.current_version);
  if (!current) {
    return base::unexpected(
        failure(UpdateError::CheckerNotBuilt, "çalışan sürüm okunamadı: " + settings.current_version));
  }

  HttpRequest request;
  request.url = release_endpoint(endpoint);
  request.headers = {{"X-Orvane-Client", settings.client_header}, {"Accept", "application/json"}};
  request.user_agent = settings.user_agent;
  request.limits = settings.limits;
  request.max_body_bytes = kMaxReleaseDocumentBytes;
  std::string body;
  // The chunks are collected in `body`, which the callback holds by reference. After a failed
  // transfer the function returns before the partial text is read.
  auto answered = http_get(
      request, clock,
      [&body](std::span<const std::uint8_t> chunk, std::optional<std::uint64_t>) -> std::optional<std::string> {
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return std::nullopt;
      });
  if (!answered) return base::unexpected(failure(UpdateError::CheckFailed, answered.error()));
  // Must precede the document reading: 204 lies within 200-299, and its empty body would fail as
  // JSON.
  if (answered->status == kNoContent) return std::optional<UpdateRecord>();
  if (answered->status < 200 || answered->status >= 300) {
    return base::unexpected(
        failure(UpdateError::CheckFailed, "sunucu " + std::to_string(answered->status) + " durum kodu döndü"));
  }
  auto record = read_release(body, settings);
  if (!record) return base::unexpected(failure(UpdateError::CheckFailed, record.error()));
  const auto offered = parse_version_text(record->version);
  // An unreadable offered version is a failed check, not "no update", so the caller keeps its
  // pending record.
  if (!offered) return base::unexpected(failure(UpdateError::CheckFailed, "sürüm okunamadı: " + record->version));
  // A release that is not newer than the running one is never offered.
  if (!(*current < *offered)) return std::optional<UpdateRecord>();
  // Kept with the record so that the download can identify the client in the same way.
  record->headers = {{"X-Orvane-Client", settings.client_header}};
  return std::optional<UpdateRecord>(std::move(record).value());
}

base::Expected<nlohmann::ordered_json, UpdateFailure> run_update_check(const CheckSettings& settings,
                                                                       const base::Clock& clock,
                                                                       PendingUpdate& pending) {
  // A failure returns from here, before `pending` is touched.
  auto found = ORVANE_TRY(check_for_release(settings, clock));
  if (!found) {
    pending.replace(std::nullopt);
    return nlohmann::ordered_json(nullptr);
  }
  // The offer and the log line read the record, so both come before the move into `pending`.
  nlohmann::ordered_json offer = update_offer(*found);
  logging::info(kUpdateTarget, "güncelleme bulundu",
                {{"version", found->version}, {"forced", offer["forced"].get<bool>()}});
  pending.replace(std::move(found));
  return offer;
}

}  // namespace orvane::update
