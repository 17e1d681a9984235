/*
 * Runs a blocking libcurl GET whose two callbacks share one transfer record on the caller's stack.
 * The body callback counts bytes, enforces the ceiling and passes success chunks to the sink; both
 * callbacks ask the watch whether the transfer has become too slow. Whichever stops the transfer
 * leaves its reason in the record, and that text is preferred to libcurl's own error. Without a
 * stop or an error, the status and announced length are returned, whatever the status is.
 */
#include "update/http_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "update/http_get.h"

namespace orvane::update {

namespace {

struct Transfer {
  CURL* curl = nullptr;
  const ChunkSink* sink = nullptr;
  const base::Clock* clock = nullptr;
  TransferWatch watch;
  std::uint64_t max_body_bytes = 0;
  std::uint64_t received = 0;
  // Set just before a callback stops the transfer; libcurl itself would only report a general
  // write or abort error.
  std::optional<std::string> abort_reason;
};

std::string body_too_large(std::uint64_t ceiling) {
  return "yanıt gövdesi " + std::to_string(ceiling) + " bayt sınırını aşıyor";
}

bool is_success(long status) {
  return status >= 200 && status < 300;
}

// libcurl takes any return value other than the chunk's length as a failure, so a normal pass
// returns the full length even when the bytes were not handed on.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  // Counted before the status is looked at, so the body of an error answer also falls under the
  // ceiling. With a ceiling of 1000 and 900 bytes received, a chunk of 200 makes 1100 and ends the
  // transfer before the sink sees it.
  t.received += length;
  // A body without a length (or one that runs past it) is cut off as soon as it passes the ceiling.
  if (t.max_body_bytes != 0 && t.received > t.max_body_bytes) {
    t.abort_reason = body_too_large(t.max_body_bytes);
    return CURL_WRITEFUNC_ERROR;
  }
  if (is_success(status) && length > 0) {
    curl_off_t announced = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::optional<std::uint64_t> total;
    // libcurl gives -1 for an unknown length, which reaches the sink as no total.
    if (announced >= 0) total = static_cast<std::uint64_t>(announced);
    if (auto refused = (*t.sink)(std::span(reinterpret_cast<const std::uint8_t*>(data), length), total)) {
      t.abort_reason = std::move(refused);
      return CURL_WRITEFUNC_ERROR;
    }
  }
  // The watch runs here too, so a steady trickle of small chunks is judged without waiting for the
  // progress callback.
  if (auto reason = t.watch.check(t.clock->now_ms(), t.received)) {
    t.abort_reason = std::move(reason);
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// libcurl also calls this while no data arrives, so a stalled transfer can be ended too. A value
// other than zero aborts.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (auto reason = t.watch.check(t.clock->now_ms(), t.received)) {
    t.abort_reason = std::move(reason);
    return 1;
  }
  return 0;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::optional<std::string> header_value_problem(std::string_view value) {
  for (const char c : value) {
    // Where char is signed, bytes from 0x80 up would be negative and look like control characters;
    // the cast lets UTF-8 text pass. A line break is refused because it would begin another
    // header.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7F) return std::string("başlık değerinde denetim karakteri var");
  }
  return std::nullopt;
}

base::Expected<HttpResponse, std::string> http_get(const HttpRequest& request, const base::Clock& clock,
                                                   const ChunkSink& sink) {
  static std::once_flag initialised;
  // The global setup must happen once, even when several threads make their first request
  // together.
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return base::unexpected(std::string("HTTP istemcisi kurulamadı"));
  std::unique_ptr<curl_slist, SlistFree> headers;
  for (const auto& [name, value] : request.headers) {
    if (auto problem = header_value_problem(value)) return base::unexpected(*problem);
    // On failure the append leaves the old list untouched, and it is still owned here. On success
    // the result is usually the same head pointer, so ownership is released before the reset;
    // resetting directly would free the list being kept.
    curl_slist* grown = curl_slist_append(headers.get(), (name + ": " + value).c_str());
    if (grown == nullptr) return base::unexpected(std::string("başlık eklenemedi"));
    (void)headers.release();
    headers.reset(grown);
  }

  // The watch is given the time before connecting, so connecting counts towards its limits.
  Transfer t{curl.get(), &sink, &clock, TransferWatch(request.limits, clock.now_ms()), 0, 0, std::nullopt};
  t.max_body_bytes = request.max_body_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // The first address may be http or https, but a redirect may only lead to https, and at most
  // five are followed.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for its timeouts, which does not suit a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (!request.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  // The first-byte limit also bounds connecting, with the total limit in its place when it is
  // zero: 10000 and 60000 give 10000 ms, 0 and 60000 give 60000 ms. With both zero, libcurl's
  // default stays.
  const std::uint64_t connect_ms =
      request.limits.first_byte_ms != 0 ? request.limits.first_byte_ms : request.limits.total_ms;
  if (connect_ms != 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_ms));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // The progress callback is off by default and would otherwise not be called.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  // An announced length beyond the ceiling is refused when the headers arrive, before any body.
  if (request.max_body_bytes != 0) {
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  }

  const CURLcode done = curl_easy_perform(c);
  if (t.abort_reason) return base::unexpected(*t.abort_reason);
  if (done == CURLE_FILESIZE_EXCEEDED) return base::unexpected(body_too_large(request.max_body_bytes));
  if (done != CURLE_OK) {
    // The buffer holds the more detailed text but can be empty, in which case the general text for
    // the code is used.
    std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(done));
    return base::unexpected(std::move(text));
  }
  HttpResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  curl_off_t announced = -1;
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced >= 0) response.content_length = static_cast<std::uint64_t>(announced);
  return response;
}

}  // namespace orvane::update
