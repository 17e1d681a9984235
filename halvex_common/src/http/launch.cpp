/*
 * Builds the query that launch and resume share, and turns the bodies of four kinds of reply into
 * records. The query starts with the decoded extra parameters, followed by the request's own
 * fields in a fixed order. The readers parse the XML, find the root, take child texts and stop at
 * the first error. App list and launch replies must carry a 2xx status on the root; resume and
 * cancel replies are read without that check. Each document lives only inside its reader, so texts
 * are copied into the records before it is destroyed.
 */
#include "http/launch.hpp"

#include <base/fatal.h>
#include <base/hex.h>
#include <base/json_quote.h>
#include <base/unicode_space.h>

#include "http/reply_fields.hpp"
#include "http/request_url.hpp"
#include "http/xml_reply.hpp"

namespace halvex {

// Three numbers of at most ten digits and two separators give the 32 characters. The returned view
// points into buffer, which must outlive it; 1920, 1080 and 60 give "1920x1080x60".
std::string_view format_launch_mode(uint32_t width, uint32_t height, uint32_t fps, std::array<char, 35>& buffer) {
  FixedTextBuffer out(buffer.data(), buffer.size());
  QueryNumberBuffer n;
  // One number buffer serves all three values because && completes each append, which copies the
  // digits, before the next number overwrites them.
  bool ok = out.append(u32_query_value(width, n)) && out.append(U'x') && out.append(u32_query_value(height, n)) &&
            out.append(U'x') && out.append(u32_query_value(fps, n));
  // 32 characters at most always fit.
  if (!ok) base::fatal("the launch mode text outgrew its buffer");
  return out.text();
}

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Unescapes to bytes first and judges UTF-8 afterwards, since one character may span several
// escapes, as in "%C3%A9". A "%" without two hex digits behind it stays as it is, so "5%" is
// unchanged.
std::string form_decode(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(text[i + 1]) << 4 | hex_digit(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Bytes that are not UTF-8 become the replacement character.
  std::string out;
  size_t i = 0;
  // Each round copies the valid run, then replaces one bad byte and tries again from the next, so
  // a cut-off E2 82 gives two replacement characters.
  while (i < bytes.size()) {
    size_t valid = utf8_valid_prefix(std::string_view(bytes).substr(i));
    out.append(bytes, i, valid);
    i += valid;
    if (i < bytes.size()) {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

const char* bool_value(bool b) {
  return b ? "1" : "0";
}
}  // namespace

// Splits before it decodes, so an escaped "%26" or "%3D" stays inside its key or value. "a=1&&b"
// gives ("a", "1") and ("b", ""): empty pieces are dropped, and a missing "=" means an empty
// value. Only the first "=" splits, so "a=b=c" has the value "b=c".
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(form_decode(key), form_decode(value));
  }
  return pairs;
}

void LaunchRequest::write_query(QueryWriter& w) const {
  // The extra parameters are decoded here and passed on as plain pairs. Nothing removes a key that
  // is repeated by a field below.
  for (const auto& [key, value] : parse_form_pairs(extra_parameters)) append_query_pair(w, key, value);
  QueryNumberBuffer n;
  append_query_pair(w, "appid", u32_query_value(app_id, n));
  std::array<char, 35> mode;
  append_query_pair(w, "mode", format_launch_mode(width, height, fps, mode));
  append_query_pair(w, "additionalStates", "1");
  append_query_pair(w, "sops", bool_value(sops));
  if (hdr) {
    append_query_pair(w, "hdrMode", "1");
    append_query_pair(w, "clientHdrCapVersion", "0");
    append_query_pair(w, "clientHdrCapSupportedFlagsInUint32", "0");
    append_query_pair(w, "clientHdrCapMetaDataId", "NV_STATIC_METADATA_TYPE_1");
    append_query_pair(w, "clientHdrCapDisplayData", "0x0x0x0x0x0x0x0x0x0x0");
  }
  append_query_pair(w, "rikey", base::to_hex(rikey));
  append_query_pair(w, "rikeyid", u32_query_value(rikeyid, n));
  append_query_pair(w, "localAudioPlayMode", bool_value(local_audio_play_mode));
  // Packs the mask into the upper 16 bits and the channel count into the lower 16: mask 3 with 2
  // channels gives 196610. A count above 65535 would run into the mask bits.
  append_query_pair(w, "surroundAudioInfo", u32_query_value(audio_channel_mask << 16 | audio_channels, n));
  // The same number goes out under two keys, so it is formatted once and kept in its own string,
  // apart from the reused buffer.
  std::string bitmap(i32_query_value(remote_controllers_bitmap, n));
  append_query_pair(w, "remoteControllersBitmap", bitmap);
  append_query_pair(w, "gcmap", bitmap);
  append_query_pair(w, "gcpersist", bool_value(gcpersist));
}

std::string to_string(const LaunchRequest& r) {
  return "LaunchRequest { app_id: " + std::to_string(r.app_id) + ", mode: " + std::to_string(r.width) + "x" +
         std::to_string(r.height) + "x" + std::to_string(r.fps) + ", hdr: " + (r.hdr ? "true" : "false") + " }";
}

namespace {
std::string opt_url(const std::optional<std::string>& u) {
  return u ? "Some(" + base::json_quote(*u) + ")" : "None";
}

// The text is not trimmed, so " 5" fails as ParseIntError, as does a negative number.
base::Expected<uint32_t, ResponseError> u32_field(pugi::xml_node node, std::string_view name) {
  auto text = ORVANE_TRY(child_text(node, name));
  auto n = parse_u32(text);
  if (!n) return base::unexpected(ResponseError::integer(n.error()));
  return *n;
}

// A missing "sessionUrl0" is none; one without text is an error.
base::Expected<std::optional<std::string>, ResponseError> session_url(pugi::xml_node root) {
  if (!has_child(root, "sessionUrl0")) return std::optional<std::string>{};
  auto text = ORVANE_TRY(child_text(root, "sessionUrl0"));
  return std::optional<std::string>{std::string(text)};
}

}  // namespace

std::string to_string(const AppListResponse& r) {
  std::string out = "AppListResponse { apps: [";
  for (size_t i = 0; i < r.apps.size(); ++i) {
    if (i) out += ", ";
    out += "App { id: " + std::to_string(r.apps[i].id) + ", title: " + base::json_quote(r.apps[i].title) +
           ", is_hdr_supported: " + (r.apps[i].is_hdr_supported ? "true" : "false") + " }";
  }
  return out + "] }";
}
std::string to_string(const LaunchResponse& r) {
  return "LaunchResponse { game_session: " + std::to_string(r.game_session) +
         ", rtsp_session_url: " + opt_url(r.rtsp_session_url) + " }";
}
std::string to_string(const ResumeResponse& r) {
  return "ResumeResponse { resume: " + std::to_string(r.resume) + ", rtsp_session_url: " + opt_url(r.rtsp_session_url) +
         " }";
}
std::string to_string(const CancelResponse& r) {
  return std::string("CancelResponse { cancelled: ") + (r.cancelled ? "true" : "false") + " }";
}

// One bad entry fails the whole list; no partial result is returned. A root without "App" children
// gives an empty list and no error.
base::Expected<AppListResponse, ResponseError> parse_app_list(std::string_view body) {
  pugi::xml_document doc;
  if (auto p = parse_xml(body, doc); !p) return base::unexpected(p.error());
  auto root = ORVANE_TRY(check_root_status(doc));
  AppListResponse list;
  for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element || local_name(n.name()) != "App") continue;
    App app;
    auto title = ORVANE_TRY(child_text(n, "AppTitle"));
    app.title = std::string(title);
    auto id = ORVANE_TRY(u32_field(n, "ID"));
    app.id = id;
    // A missing or empty element counts as "0", but text that is present must be a number. Only 1
    // means supported, so 2 reads as false.
    std::string_view hdr_text = "0";
    if (auto t = child_text(n, "IsHdrSupported"); t) hdr_text = *t;
    auto hdr = parse_u32(hdr_text);
    if (!hdr) return base::unexpected(ResponseError::integer(hdr.error()));
    app.is_hdr_supported = *hdr == 1;
    list.apps.push_back(std::move(app));
  }
  return list;
}

namespace {
// The launch and the resume reply: an optional session address and one number. The launch reply's
// status is checked; the resume reply's root is taken as it stands.
enum class RootCheck { Status, None };
struct SessionReply {
  std::optional<std::string> rtsp_session_url;
  uint32_t number = 0;
};

// The address is read before the number, so its error wins when both are bad. session_url returns
// its own string, which stays valid after doc is gone.
base::Expected<SessionReply, ResponseError> parse_session_reply(std::string_view body, RootCheck check,
                                                                std::string_view number_field) {
  pugi::xml_document doc;
  if (auto p = parse_xml(body, doc); !p) return base::unexpected(p.error());
  auto root = ORVANE_TRY(check == RootCheck::Status ? check_root_status(doc) : find_root(doc));
  SessionReply r;
  auto url = ORVANE_TRY(session_url(root));
  r.rtsp_session_url = std::move(url);
  r.number = ORVANE_TRY(u32_field(root, number_field));
  return r;
}
}  // namespace

base::Expected<LaunchResponse, ResponseError> parse_launch_response(std::string_view body) {
  auto reply = ORVANE_TRY(parse_session_reply(body, RootCheck::Status, "gamesession"));
  LaunchResponse r;
  r.rtsp_session_url = std::move(reply.rtsp_session_url);
  r.game_session = reply.number;
  return r;
}

// With no status check, a refusal from the host shows up only as a missing or unreadable field.
base::Expected<ResumeResponse, ResponseError> parse_resume_response(std::string_view body) {
  auto reply = ORVANE_TRY(parse_session_reply(body, RootCheck::None, "resume"));
  ResumeResponse r;
  r.rtsp_session_url = std::move(reply.rtsp_session_url);
  r.resume = reply.number;
  return r;
}

base::Expected<CancelResponse, ResponseError> parse_cancel_response(std::string_view body) {
  pugi::xml_document doc;
  if (auto p = parse_xml(body, doc); !p) return base::unexpected(p.error());
  auto root = ORVANE_TRY(find_root(doc));
  auto text = ORVANE_TRY(child_text(root, "cancel"));
  // Whatever is not exactly "0" after trimming counts as cancelled: " 0 " is false, while "1" and
  // even "00" are true.
  return CancelResponse{base::trim_unicode_space(text) != "0"};
}

}  // namespace halvex
