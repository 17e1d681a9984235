// RTSP messages: parsing, serializing, header lists, and one request-reply exchange over
// plain TCP, TCP with the encrypted framing, or the handshake's reliable-UDP session.
#include "rtsp.h"
#include "connection.h"
#include "enet_service.h"
#include "core_clock.h"
#include "platform.h"
#include "queue_buffer_cipher.h"
#include "sockets.h"

#include <base/byte_order.h>

#include <enet/enet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The first try and up to 20 retries, with a delay before each retry.
constexpr int kMaxConnectAttempts = 21;
// The largest single read from the socket, and the step to whose multiples receive_reply aligns
// its reads.
constexpr int kReceiveStep = 16384;
constexpr uint32_t kEnetReplyTimeoutMs = 15000;
constexpr uint32_t kEnetConnectTimeoutMs = 10000;
// How often a wait for a reply looks whether the connection is being stopped.
constexpr uint64_t kStopCheckMs = 100;

bool is_blank(char c) {
  return c == ' ';
}

bool is_line_break(char c) {
  return c == '\r' || c == '\n';
}

// The 12-byte IV of an encrypted RTSP message: the sequence number (u32), zeros, then the side
// ('H' from the host, 'C' from the client) and 'R'.
constexpr size_t kRtspIvBytes = CORE_GCM_IV_LENGTH;
constexpr size_t kRtspIvSideAt = 10;
constexpr size_t kRtspIvChannelAt = 11;

// Client message 1 gives the bytes 01 00 00 00, six zeros, 'C', 'R'. AES-GCM must not see the same
// IV twice under one key, and both directions use the same key, so the side byte keeps the host's
// message 1 apart from the client's. The number is little-endian here but big-endian in the frame
// header.
void build_rtsp_iv(uint32_t sequence, bool fromHost, uint8_t iv[kRtspIvBytes]) {
  std::memset(iv, 0, kRtspIvBytes);
  base::store_le32(iv, sequence);
  iv[kRtspIvSideAt] = fromHost ? 'H' : 'C';
  iv[kRtspIvChannelAt] = 'R';
}

// A copy of the text that the option owns (CORE_RTSP_OPTION_OWNS_STRINGS).
char* copy_text(const char* text) {
  const size_t length = std::strlen(text);
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length + 1);
  return copy;
}

// Strings are deleted only if the option owns them. Options made by the parser point into the
// message's buffer, and deleting those pointers would corrupt the heap.
void delete_option(CORE_RTSP_OPTION* option) {
  if (option->flags & CORE_RTSP_OPTION_OWNS_STRINGS) {
    delete[] option->name;
    delete[] option->value;
  }
  delete option;
}

void free_options(CORE_RTSP_OPTION* option) {
  while (option != nullptr) {
    // The link has to be read before the option is deleted.
    CORE_RTSP_OPTION* next = option->next;
    delete_option(option);
    option = next;
  }
}

// The text being parsed and the copy whose bytes the message's fields point into; each field
// ends where the parser writes its terminating zero into the copy.
struct ParseText {
  // Scanning reads the original text while the zeros go into the copy at the same offsets. A
  // terminator written over a blank or line break therefore never hides that character from a
  // later scan.
  const char* in;
  const char* end;
  char* copy;

  char* at(const char* q) const { return copy + (q - in); }
  // Writing at the end position is allowed, because the copy is one byte longer than the text.
  void terminate(const char* q) const { copy[q - in] = '\0'; }
  // Can return the end of the text, so callers compare with it before they look at the character
  // found.
  const char* token_end(const char* from) const {
    while (from < end && !is_blank(*from) && !is_line_break(*from)) ++from;
    return from;
  }
  const char* line_end(const char* from) const {
    while (from < end && !is_line_break(*from)) ++from;
    return from;
  }
};

// The reply's start line "RTSP/1.0 <status> <text>"; the end of the line, or null when malformed.
const char* parse_status_line(const ParseText& t, const char* firstEnd, CORE_RTSP_MESSAGE* message) {
  message->kind = CORE_RTSP_TYPE_REPLY;
  message->protocol = t.at(t.in);
  if (firstEnd >= t.end || !is_blank(*firstEnd)) return nullptr;
  const char* status = firstEnd + 1;
  const char* statusEnd = t.token_end(status);
  // At most nine digits, so the largest code, 999999999, still fits an int and the loop below
  // cannot overflow.
  if (statusEnd == status || statusEnd - status > 9) return nullptr;
  int code = 0;
  for (const char* d = status; d < statusEnd; ++d) {
    if (*d < '0' || *d > '9') return nullptr;
    code = code * 10 + (*d - '0');
  }
  message->statusCode = code;
  // When the line ends right after the code, the text starts at the code's terminator and becomes
  // an empty string instead of null.
  const char* text = statusEnd < t.end && is_blank(*statusEnd) ? statusEnd + 1 : statusEnd;
  const char* lineEnd = t.line_end(text);
  message->statusString = t.at(text);
  t.terminate(firstEnd);
  t.terminate(statusEnd);
  t.terminate(lineEnd);
  return lineEnd;
}

// The request's start line "<command> <target> <protocol>"; the end of the line, or null when malformed.
const char* parse_request_line(const ParseText& t, const char* firstEnd, CORE_RTSP_MESSAGE* message) {
  message->kind = CORE_RTSP_TYPE_REQUEST;
  message->command = t.at(t.in);
  if (firstEnd >= t.end || !is_blank(*firstEnd)) return nullptr;
  const char* target = firstEnd + 1;
  const char* targetEnd = t.token_end(target);
  // The target must be followed by a blank, since a request without a protocol is malformed.
  if (targetEnd == target || targetEnd >= t.end || !is_blank(*targetEnd)) return nullptr;
  const char* protocol = targetEnd + 1;
  const char* protocolEnd = t.token_end(protocol);
  if (protocolEnd == protocol) return nullptr;
  message->target = t.at(target);
  message->protocol = t.at(protocol);
  t.terminate(firstEnd);
  t.terminate(targetEnd);
  t.terminate(protocolEnd);
  // Anything between the protocol and the end of the line is skipped without an error.
  return t.line_end(protocolEnd);
}

using ParsedOptions = std::vector<std::unique_ptr<CORE_RTSP_OPTION>>;

// The header lines from `p` on, each an option whose strings point into the copy, and the
// payload after the blank line; false when malformed.
bool parse_headers(const ParseText& t, const char* p, ParsedOptions* options, CORE_RTSP_MESSAGE* message) {
  const char* end = t.end;
  for (;;) {
    while (p < end && (is_blank(*p) || *p == ':' || is_line_break(*p))) ++p;
    if (p >= end) return false;
    const char* name = p;
    while (p < end && !is_blank(*p) && *p != ':' && !is_line_break(*p)) ++p;
    const char* nameEnd = p;
    while (p < end && is_blank(*p)) ++p;
    if (p >= end || *p != ':') return false;
    ++p;
    const char* value = p;
    const char* valueEnd = t.line_end(p);
    p = valueEnd;
    // The blank after the colon belongs to the separator, not to the value.
    if (value < valueEnd && is_blank(*value)) ++value;

    auto option = std::make_unique<CORE_RTSP_OPTION>();
    t.terminate(nameEnd);
    t.terminate(valueEnd);
    option->name = t.at(name);
    option->value = t.at(value);
    options->push_back(std::move(option));

    // Does the header block end after this line?
    if (end - valueEnd >= 2 && valueEnd[0] == '\r' && valueEnd[1] == '\n') {
      const char* after = valueEnd + 2;
      long rest = end - after;
      if (rest == 0 || (rest == 1 && after[0] == '\r')) return true;
      if (rest >= 2 && after[0] == '\r' && after[1] == '\n') {
        const char* payload = after + 2;
        // Without bytes after the blank line the payload stays null with length 0, as the record
        // was zeroed before parsing.
        if (payload < end) {
          message->payload = t.at(payload);
          message->payloadLength = static_cast<int32_t>(end - payload);
        }
        return true;
      }
    }
  }
}

// Parses the text into the record, whose fields point into `copy`; the code of the result.
int parse_into(CORE_RTSP_MESSAGE* message, const char* in, int length, char* copy) {
  const ParseText t{in, in + length, copy};
  const char* firstEnd = t.token_end(in);
  if (firstEnd == in) return CORE_RTSP_PARSE_MALFORMED;
  // The first four characters decide between reply and request; the full protocol is checked only
  // afterwards, so "RTSP/2.0 200 OK" is read as a reply and then refused.
  const bool reply = firstEnd - in >= 4 && std::memcmp(in, "RTSP", 4) == 0;
  const char* lineEnd = reply ? parse_status_line(t, firstEnd, message) : parse_request_line(t, firstEnd, message);
  // The null test has to come first: after a failed start line the protocol may be null or not yet
  // terminated.
  if (lineEnd == nullptr || std::strcmp(message->protocol, "RTSP/1.0") != 0) return CORE_RTSP_PARSE_MALFORMED;

  ParsedOptions options;
  if (!parse_headers(t, lineEnd, &options, message)) return CORE_RTSP_PARSE_MALFORMED;
  // Nothing can be refused from here on, so the caller never has to free options after a malformed
  // result. Inserting one by one also merges repeated names, with the last value winning.
  for (auto& option : options) {
    core_rtsp_insert_option(&message->options, option.release());
  }
  const char* cseq = core_rtsp_get_option(message->options, "CSeq");
  // A message without a CSeq header gets -1; the name is compared with its exact case.
  message->sequenceNumber = cseq != nullptr ? static_cast<int32_t>(std::strtol(cseq, nullptr, 10)) : -1;
  return CORE_RTSP_PARSE_OK;
}

// An error of 0 is logged as -1, so a plain timeout or an unexpected event does not read as
// success in the log.
void log_socket_error_or_minus_one(const char* format) {
  int error = core_last_socket_error();
  core_log(format, error != 0 ? error : -1);
}

// Waits for the next ENet packet on the handshake's host; null on anything else.
ENetPacket* enet_receive(CORE_RTSP_TRANSPORT* t, const char* failureFormat) {
  ENetEvent event;
  // Cleared so that an error left over from earlier socket work is not reported for this wait.
  core_set_last_socket_error(0);
  int rc = core_enet_service_with_timeout(t->enetHost, &event, kEnetReplyTimeoutMs, t->host.stopping);
  if (rc <= 0 || event.type != ENET_EVENT_TYPE_RECEIVE) {
    if (rc > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
    log_socket_error_or_minus_one(failureFormat);
    return nullptr;
  }
  return event.packet;
}

bool enet_send(CORE_RTSP_TRANSPORT* t, const char* data, size_t length) {
  ENetPacket* packet = enet_packet_create(data, length, ENET_PACKET_FLAG_RELIABLE);
  if (packet == nullptr) {
    return false;
  }
  if (enet_peer_send(t->enetPeer, 0, packet) < 0) {
    // ENet takes over the packet only when the send succeeds; after a failure it still belongs to
    // this function.
    enet_packet_destroy(packet);
    return false;
  }
  // Sends the queued packet now instead of at the next service call.
  enet_host_flush(t->enetHost);
  return true;
}

// The request's text as sent: the payload goes in a packet of its own.
std::string request_head(CORE_RTSP_MESSAGE* request) {
  char* payload = request->payload;
  const int payloadLength = request->payloadLength;
  request->payload = nullptr;
  request->payloadLength = 0;
  std::string text = core_rtsp_serialize_message(request);
  request->payload = payload;
  request->payloadLength = payloadLength;
  return text;
}

// Appends the next ENet packet to the reply; false (logged) when none comes or it is too long.
bool receive_reply_part(CORE_RTSP_TRANSPORT* t, std::string* reply, const char* failureFormat) {
  ENetPacket* packet = enet_receive(t, failureFormat);
  if (packet == nullptr) {
    return false;
  }
  // The limit covers the sum of the parts, so a head and a payload that each fit are still refused
  // when together they do not.
  const bool fits = reply->size() + packet->dataLength <= CORE_RTSP_MAX_REPLY;
  if (fits) {
    reply->append(reinterpret_cast<const char*>(packet->data), packet->dataLength);
  } else {
    core_log("RTSP response exceeded maximum allowed size\n");
  }
  enet_packet_destroy(packet);
  return fits;
}

// Sends the head and the payload as separate reliable packets, then joins one or two received
// packets into a single text for the parser. ENet keeps packet borders, so the caller has to say
// whether a payload packet follows; waiting for one that never comes would use up the whole reply
// timeout. Needs a session opened by core_rtsp_enet_open.
bool transact_enet(CORE_RTSP_TRANSPORT* t, CORE_RTSP_MESSAGE* request, CORE_RTSP_MESSAGE* reply,
                   bool expectingPayload) {
  if (t->enetHost == nullptr || t->enetPeer == nullptr) {
    return false;
  }
  const std::string head = request_head(request);
  if (!enet_send(t, head.data(), head.size()) ||
      (request->payload != nullptr && request->payloadLength > 0 &&
       !enet_send(t, request->payload, static_cast<size_t>(request->payloadLength)))) {
    return false;
  }
  std::string received;
  if (!receive_reply_part(t, &received, "Failed to receive RTSP reply: %d\n") ||
      (expectingPayload && !receive_reply_part(t, &received, "Failed to receive RTSP reply payload: %d\n"))) {
    return false;
  }
  if (core_rtsp_parse_message(reply, received.data(), static_cast<int>(received.size())) != CORE_RTSP_PARSE_OK) {
    core_log("Failed to parse RTSP response\n");
    return false;
  }
  return true;
}

// Tries again only when the host refuses the connection; any other error ends the attempts at
// once. The stop flag is looked at after each delay and after each failure, so a stop does not
// have to wait for the remaining tries.
CORE_SOCKET connect_with_retries(CORE_RTSP_TRANSPORT* t, int* error) {
  for (int attempt = 0; attempt < kMaxConnectAttempts; ++attempt) {
    if (attempt > 0) {
      core_sleep_ms(t->connectRetryDelayMs);
      if (t->host.stopping->load()) {
        return CORE_INVALID_SOCKET;
      }
    }
    t->connectAttempts.fetch_add(1);
    CORE_SOCKET s =
        core_connect_tcp_socket(t->host.address, *t->host.addressLength, *t->host.port, 10, t->host.stopping);
    if (s != CORE_INVALID_SOCKET) {
      return s;
    }
    *error = core_last_socket_error();
    if (*error != CORE_ECONNREFUSED || t->host.stopping->load()) {
      return CORE_INVALID_SOCKET;
    }
  }
  return CORE_INVALID_SOCKET;
}

// Reads the host's reply until it closes the connection; false (with *error) on a failure, a stop,
// the time limit or a reply over the size limit.
bool receive_reply(const CORE_RTSP_TRANSPORT* t, CORE_SOCKET s, std::string* received, int* error) {
  // The limit holds for the whole reply, so a host that sends it a byte at a time cannot hold
  // the handshake for ever; the waits are sliced so that a stop ends it at once.
  const uint64_t deadlineMs = core_clock().now_ms() + static_cast<uint64_t>(t->replyTimeoutMs);
  char chunk[kReceiveStep];
  for (;;) {
    if (t->host.stopping->load()) {
      *error = -1;
      return false;
    }
    const uint64_t nowMs = core_clock().now_ms();
    if (nowMs >= deadlineMs) {
      *error = CORE_ETIMEDOUT;
      core_log("RTSP request timed out\n");
      return false;
    }
    CORE_POLLFD entry{s, CORE_POLL_READ, 0};
    const uint64_t leftMs = deadlineMs - nowMs;
    int rc = pollSockets(&entry, 1, static_cast<int>(leftMs < kStopCheckMs ? leftMs : kStopCheckMs));
    if (rc == 0) {
      // An empty slice is not a timeout: the loop goes back to check the stop flag and the
      // deadline. With 30 ms left the poll waits 30 ms, not the full 100.
      continue;
    }
    if (rc < 0) {
      *error = core_last_socket_error();
      core_log("Failed to wait for RTSP response: %d\n", *error);
      return false;
    }
    // Never 0, which recv would answer with 0 and so look like a closed connection. With nothing
    // received the room is 16384; with 20000 bytes it is 16384 - 3616 = 12768, which ends the read
    // at a multiple of the step.
    const size_t room = kReceiveStep - received->size() % kReceiveStep;
    ssize_t n = recv(s, chunk, room, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = core_socket_error_from_errno(errno);
      core_log("Failed to read RTSP response: %d\n", *error);
      return false;
    }
    if (n == 0) {
      // The host's close marks the end of the reply, even if no byte came; the caller checks for
      // an empty one.
      return true;
    }
    received->append(chunk, static_cast<size_t>(n));
    // A reply that reaches the limit exactly is refused as well.
    if (received->size() >= CORE_RTSP_MAX_REPLY) {
      *error = CORE_EMSGSIZE;
      core_log("RTSP response exceeded maximum allowed size\n");
      return false;
    }
  }
}

// Parses the reply as received, opening its encrypted framing first on that transport.
bool parse_reply(CORE_RTSP_TRANSPORT* t, const std::string& received, CORE_RTSP_MESSAGE* reply) {
  std::string plain;
  const std::string* text = &received;
  if (t->kind == CORE_RTSP_TRANSPORT_ENCRYPTED_TCP) {
    if (!core_rtsp_decrypt_frame(t, received.data(), static_cast<int>(received.size()), &plain)) return false;
    text = &plain;
  }
  if (core_rtsp_parse_message(reply, text->data(), static_cast<int>(text->size())) != CORE_RTSP_PARSE_OK) {
    core_log("Failed to parse RTSP response\n");
    return false;
  }
  return true;
}

// Serializes, frames if the transport asks for it, sends, and reads until the host closes. The
// socket stays the caller's. Unlike the ENet path, head and payload travel as one text, which
// encryption turns into one frame.
bool exchange_tcp(CORE_RTSP_TRANSPORT* t, CORE_SOCKET s, CORE_RTSP_MESSAGE* request, CORE_RTSP_MESSAGE* reply,
                  int* error) {
  std::string out = core_rtsp_serialize_message(request);
  if (t->kind == CORE_RTSP_TRANSPORT_ENCRYPTED_TCP) {
    std::string framed;
    if (!core_rtsp_encrypt_frame(t, out.data(), static_cast<int>(out.size()), &framed)) return false;
    out = std::move(framed);
  }
  core_enable_no_delay(s);
  if (core_tcp_send_all(s, out.data(), static_cast<int>(out.size())) < 0) {
    *error = core_last_socket_error();
    core_log("Failed to send RTSP message: %d\n", *error);
    return false;
  }
  std::string received;
  return receive_reply(t, s, &received, error) && !received.empty() && parse_reply(t, received, reply);
}

// Each request has a connection of its own, because the end of the reply is known only by the host
// closing it. The socket is closed whether the exchange worked or not.
bool transact_tcp(CORE_RTSP_TRANSPORT* t, CORE_RTSP_MESSAGE* request, CORE_RTSP_MESSAGE* reply, int* error) {
  CORE_SOCKET s = connect_with_retries(t, error);
  if (s == CORE_INVALID_SOCKET) {
    return false;
  }
  const bool ok = exchange_tcp(t, s, request, reply, error);
  core_socket_close(s);
  return ok;
}

}  // namespace

// Stores the pointers without copying, so the strings have to outlive the message, and the flags
// say what core_rtsp_free_message may delete. The earlier content of the record is overwritten
// without being freed.
void core_rtsp_create_message(CORE_RTSP_MESSAGE* message, char* messageBuffer, uint8_t flags, char* command,
                              char* target, char* protocol, int sequenceNumber, CORE_RTSP_OPTION* options,
                              char* payload, int payloadLength) {
  std::memset(message, 0, sizeof(*message));
  message->kind = CORE_RTSP_TYPE_REQUEST;
  message->messageBuffer = messageBuffer;
  message->flags = flags;
  message->command = command;
  message->target = target;
  message->protocol = protocol;
  message->sequenceNumber = sequenceNumber;
  message->options = options;
  message->payload = payload;
  message->payloadLength = payloadLength;
}

bool core_rtsp_add_option(CORE_RTSP_MESSAGE* message, const char* name, const char* value) {
  auto* option = new CORE_RTSP_OPTION{};
  option->name = copy_text(name);
  option->value = copy_text(value);
  option->flags = CORE_RTSP_OPTION_OWNS_STRINGS;
  core_rtsp_insert_option(&message->options, option);
  // This flag covers the whole list. Once an option has been added here, freeing the message
  // deletes every option in it, so those passed to core_rtsp_create_message must then come from
  // new as well.
  message->flags |= CORE_RTSP_FLAG_OWN_OPTIONS;
  return true;
}

// Takes ownership of the entry: it is either linked at the end of the list or, when its name is
// already there, merged and deleted. The caller must not use the entry afterwards. Appending at
// the end keeps the headers in the order they were added.
void core_rtsp_insert_option(CORE_RTSP_OPTION** head, CORE_RTSP_OPTION* entry) {
  entry->next = nullptr;
  CORE_RTSP_OPTION** link = head;
  while (*link != nullptr) {
    CORE_RTSP_OPTION* existing = *link;
    if (std::strcmp(existing->name, entry->name) == 0) {
      // The first entry of a name keeps its place and takes the newer value.
      const bool entryOwns = (entry->flags & CORE_RTSP_OPTION_OWNS_STRINGS) != 0;
      if (existing->flags & CORE_RTSP_OPTION_OWNS_STRINGS) {
        delete[] existing->value;
        // An entry that owns its value hands the pointer over; a borrowed value is copied, because
        // the existing option will delete whatever it holds.
        existing->value = entryOwns ? entry->value : copy_text(entry->value != nullptr ? entry->value : "");
      } else {
        existing->value = entry->value;
        if (entryOwns) {
          // The existing entry takes over the value it now holds, and owns a copy of its name.
          existing->name = copy_text(existing->name);
          // The flag speaks for name and value together, which is why the borrowed name had to be
          // copied before it is set.
          existing->flags |= CORE_RTSP_OPTION_OWNS_STRINGS;
        }
      }
      if (entryOwns) {
        // Only the name is deleted, since the value now belongs to the existing option.
        delete[] entry->name;
      }
      delete entry;
      return;
    }
    link = &existing->next;
  }
  *link = entry;
}

// The returned text belongs to the option and lasts until its value is replaced or the list is
// freed. Null means the name is not there; names are compared with their exact case.
const char* core_rtsp_get_option(const CORE_RTSP_OPTION* head, const char* name) {
  for (const CORE_RTSP_OPTION* option = head; option != nullptr; option = option->next) {
    if (std::strcmp(option->name, name) == 0) {
      return option->value;
    }
  }
  return nullptr;
}

// Overwrites the record without freeing it, so an earlier message in it must be freed first. On
// success the record owns a copy of the text and the caller's bytes are no longer needed; on
// failure it is all zeros and owns nothing.
int core_rtsp_parse_message(CORE_RTSP_MESSAGE* message, const char* bytes, int length) {
  std::memset(message, 0, sizeof(*message));
  if (bytes == nullptr || length < 0) {
    return CORE_RTSP_PARSE_MALFORMED;
  }
  // The extra byte holds a final zero, so a payload can also be read as a string.
  std::unique_ptr<char[]> copy(new char[static_cast<size_t>(length) + 1]);
  std::memcpy(copy.get(), bytes, static_cast<size_t>(length));
  copy[length] = '\0';
  int rc = parse_into(message, bytes, length, copy.get());
  if (rc != CORE_RTSP_PARSE_OK) {
    std::memset(message, 0, sizeof(*message));
    return rc;
  }
  // The copy moves to the record only after success; until then the unique_ptr frees it on every
  // way out.
  message->messageBuffer = copy.release();
  message->flags = CORE_RTSP_FLAG_OWN_BUFFER | CORE_RTSP_FLAG_OWN_OPTIONS;
  return CORE_RTSP_PARSE_OK;
}

// Writes the start line, the options in list order, a blank line and the payload. The sequence
// number and payload length fields are not written by themselves: they appear only if they were
// added as options. Command, target and protocol must not be null for a request, while a missing
// status text becomes an empty one.
std::string core_rtsp_serialize_message(const CORE_RTSP_MESSAGE* message) {
  std::string out;
  if (message->kind == CORE_RTSP_TYPE_REQUEST) {
    out.append(message->command).append(" ").append(message->target).append(" ").append(message->protocol);
  } else {
    out.append(message->protocol)
        .append(" ")
        .append(std::to_string(message->statusCode))
        .append(" ")
        .append(message->statusString != nullptr ? message->statusString : "");
  }
  out.append("\r\n");
  for (const CORE_RTSP_OPTION* o = message->options; o != nullptr; o = o->next) {
    out.append(o->name).append(": ").append(o->value).append("\r\n");
  }
  out.append("\r\n");
  if (message->payload != nullptr && message->payloadLength > 0) {
    out.append(message->payload, static_cast<size_t>(message->payloadLength));
  }
  return out;
}

void core_rtsp_free_message(CORE_RTSP_MESSAGE* message) {
  if (message->flags & CORE_RTSP_FLAG_OWN_OPTIONS) {
    free_options(message->options);
  }
  if (message->flags & CORE_RTSP_FLAG_OWN_BUFFER) {
    delete[] message->messageBuffer;
  }
  // Clears the flags and pointers too, so a second call on the same record does nothing.
  std::memset(message, 0, sizeof(*message));
}

// Builds the header from the flagged length, the sequence number and the GCM tag, followed by the
// ciphertext. GCM adds no padding, so the ciphertext is as long as the plain text. The frame is
// assigned only on success.
bool core_rtsp_encrypt_frame(CORE_RTSP_TRANSPORT* t, const char* plain, int length, std::string* frame) {
  if (t->sendCipher == nullptr || length < 0) {
    return false;
  }
  std::vector<uint8_t> out(static_cast<size_t>(length) + CORE_RTSP_ENCRYPTED_HEADER);
  // The number is taken before encrypting and not given back on failure, so no two frames get the
  // same IV from this counter. A counter at 0 gives the first frame the number 1.
  const uint32_t sequence = t->encryptedCounter.fetch_add(1) + 1;
  base::store_be32(out.data(), CORE_RTSP_ENCRYPTED_FLAG | static_cast<uint32_t>(length));
  base::store_be32(out.data() + CORE_RTSP_ENCRYPTED_OFFSET_SEQUENCE, sequence);
  uint8_t iv[kRtspIvBytes];
  build_rtsp_iv(sequence, false, iv);
  // The cipher takes its input as writable, so it gets a copy.
  std::vector<uint8_t> input(plain, plain + length);
  // A spare byte outside the given length; it keeps the buffer non-empty for an empty message and
  // is not encrypted.
  input.push_back(0);
  int outLength = 0;
  if (!core_cipher_encrypt(t->sendCipher, CORE_CIPHER_AES_GCM, 0, t->host.key, CORE_AES_KEY_LENGTH, iv, kRtspIvBytes,
                           out.data() + CORE_RTSP_ENCRYPTED_OFFSET_TAG, CORE_GCM_TAG_LENGTH, input.data(), length,
                           out.data() + CORE_RTSP_ENCRYPTED_HEADER, &outLength)) {
    return false;
  }
  frame->assign(reinterpret_cast<const char*>(out.data()), CORE_RTSP_ENCRYPTED_HEADER + static_cast<size_t>(outLength));
  return true;
}

// Expects exactly one whole frame. The flag and the length are checked before any decryption; the
// tag then has to match, or the plain text is not handed out.
bool core_rtsp_decrypt_frame(CORE_RTSP_TRANSPORT* t, const char* frame, int length, std::string* plain) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(frame);
  // A frame with a header and no content is refused too.
  if (length <= CORE_RTSP_ENCRYPTED_HEADER) {
    core_log("RTSP encrypted header too small\n");
    return false;
  }
  const uint32_t lengthField = base::load_be32(bytes);
  if ((lengthField & CORE_RTSP_ENCRYPTED_FLAG) == 0) {
    core_log("Rejecting unencrypted RTSP message\n");
    return false;
  }
  uint32_t declared = lengthField & CORE_RTSP_ENCRYPTED_LENGTH_MASK;
  // Added in 64 bits, so a large declared length cannot wrap around and pass the comparisons.
  uint64_t expected = static_cast<uint64_t>(declared) + CORE_RTSP_ENCRYPTED_HEADER;
  if (static_cast<uint64_t>(length) < expected) {
    core_log("Rejecting partial encrypted RTSP message\n");
    return false;
  }
  if (static_cast<uint64_t>(length) > expected) {
    core_log("Rejecting encrypted RTSP message with excess data\n");
    return false;
  }
  uint8_t iv[kRtspIvBytes];
  // Uses the number carried in the frame, with the host's side byte. A frame made by the client
  // would get another IV and fail the tag check.
  build_rtsp_iv(base::load_be32(bytes + CORE_RTSP_ENCRYPTED_OFFSET_SEQUENCE), true, iv);
  // Room for a block of slack that the cipher may write into.
  std::vector<uint8_t> out(static_cast<size_t>(declared) + 1);
  int outLength = 0;
  if (t->receiveCipher == nullptr ||
      !core_cipher_decrypt(t->receiveCipher, CORE_CIPHER_AES_GCM, 0, t->host.key, CORE_AES_KEY_LENGTH, iv, kRtspIvBytes,
                           bytes + CORE_RTSP_ENCRYPTED_OFFSET_TAG, CORE_GCM_TAG_LENGTH,
                           bytes + CORE_RTSP_ENCRYPTED_HEADER, static_cast<int>(declared), out.data(), &outLength)) {
    core_log("Failed to decrypt RTSP response\n");
    return false;
  }
  plain->assign(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(outLength));
  return true;
}

// Takes effect with the next transaction. Choosing ENet does not open a session; that is the work
// of core_rtsp_enet_open.
void core_rtsp_set_transport(CORE_RTSP_TRANSPORT* t, CORE_RTSP_TRANSPORT_KIND kind) {
  t->kind = kind;
}

CORE_RTSP_TRANSPORT_KIND core_rtsp_transport(const CORE_RTSP_TRANSPORT* t) {
  return t->kind;
}

// Opens the session that later ENet transactions share. It returns 0 or -1, and each failure after
// the host was created destroys it and clears the pointers, so core_rtsp_enet_close stays harmless
// afterwards. No session may be open already, because its pointer would be overwritten.
int core_rtsp_enet_open(CORE_RTSP_TRANSPORT* t) {
  ENetAddress address;
  if (!core_enet_address(t->host.address, *t->host.port, &address)) {
    return -1;
  }
  // A client host without a bound address, for one peer and one channel, with no bandwidth limits.
  t->enetHost = enet_host_create(nullptr, 1, 1, 0, 0);
  if (t->enetHost == nullptr) {
    return -1;
  }
  // This only starts connecting; the peer can be used once the connect event has arrived below.
  t->enetPeer = enet_host_connect(t->enetHost, &address, 1, 0);
  if (t->enetPeer == nullptr) {
    enet_host_destroy(t->enetHost);
    t->enetHost = nullptr;
    return -1;
  }
  ENetEvent event;
  core_set_last_socket_error(0);
  int rc = core_enet_service_with_timeout(t->enetHost, &event, kEnetConnectTimeoutMs, t->host.stopping);
  if (rc <= 0 || event.type != ENET_EVENT_TYPE_CONNECT) {
    // A received packet belongs to whoever took the event, so it is destroyed even though it was
    // not the event waited for.
    if (rc > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
    int error = core_last_socket_error();
    core_log("RTSP: Failed to connect to UDP port %u: error %d\n", *t->host.port, error != 0 ? error : -1);
    // Drops the peer without telling the host, as no connection was established. This has to come
    // before the host that holds the peer is destroyed.
    enet_peer_reset(t->enetPeer);
    t->enetPeer = nullptr;
    enet_host_destroy(t->enetHost);
    t->enetHost = nullptr;
    return -1;
  }
  enet_host_flush(t->enetHost);
  return 0;
}

// The peer lives inside the ENet host's memory, so it is disconnected first. The null checks allow
// a call without an open session or a second call.
void core_rtsp_enet_close(CORE_RTSP_TRANSPORT* t) {
  if (t->enetPeer != nullptr) {
    // Tells the other side once and does not wait for its answer.
    enet_peer_disconnect_now(t->enetPeer, 0);
    t->enetPeer = nullptr;
  }
  if (t->enetHost != nullptr) {
    enet_host_destroy(t->enetHost);
    t->enetHost = nullptr;
  }
}

// Runs one request and its reply over the chosen transport. The error starts as -1, and the ENet
// path leaves it there; the TCP path replaces it with a socket error where it has one. Only ENet
// needs expectingPayload, because TCP reads until the host closes. After true, the reply owns its
// memory and has to be freed with core_rtsp_free_message.
bool core_rtsp_transact(CORE_RTSP_TRANSPORT* t, CORE_RTSP_MESSAGE* request, CORE_RTSP_MESSAGE* reply,
                        bool expectingPayload, int* error) {
  *error = -1;
  if (t->host.stopping->load()) {
    return false;
  }
  if (t->kind == CORE_RTSP_TRANSPORT_ENET) {
    return transact_enet(t, request, reply, expectingPayload);
  }
  return transact_tcp(t, request, reply, error);
}
