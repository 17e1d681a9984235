// RTSP messages: parsing, serializing, header lists, and one request-reply exchange over
// plain TCP, TCP with the encrypted framing, or the handshake's reliable-UDP session.
#include "rtsp.h"
#include "connection.h"
#include "control_stream.h"
#include "core_clock.h"
#include "core_instance.h"
#include "platform.h"
#include "queue_buffer_cipher.h"
#include "sockets.h"

#include <base/byte_order.h>

#include <enet/enet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The first attempt has no wait before it, so 21 attempts mean at most 20 retry delays.
constexpr int kMaxConnectAttempts = 21;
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

// The sequence fills the first four bytes in little-endian order, so 258 gives 2, 1, 0, 0; bytes 4
// to 9 stay zero. Both directions use the same key, and GCM must not see an IV twice under one
// key, so the letter in byte 10 keeps equal sequence numbers of the two sides apart.
void build_rtsp_iv(uint32_t sequence, bool fromHost, uint8_t iv[12]) {
  std::memset(iv, 0, 12);
  iv[0] = static_cast<uint8_t>(sequence);
  iv[1] = static_cast<uint8_t>(sequence >> 8);
  iv[2] = static_cast<uint8_t>(sequence >> 16);
  iv[3] = static_cast<uint8_t>(sequence >> 24);
  iv[10] = fromHost ? 'H' : 'C';
  iv[11] = 'R';
}

void free_options(CORE_RTSP_OPTION* option) {
  while (option != nullptr) {
    // The next pointer is saved before the entry is freed. Strings are freed only if the entry
    // owns them; those of a parsed message point into its buffer.
    CORE_RTSP_OPTION* next = option->next;
    if (option->flags & CORE_RTSP_OPTION_OWNS_STRINGS) {
      std::free(option->name);
      std::free(option->value);
    }
    std::free(option);
    option = next;
  }
}

// Parses the text into the record; on failure frees what it made and returns the code.
int parse_into(CORE_RTSP_MESSAGE* message, const char* in, int length, char* buf) {
  // Scanning reads the untouched input, while terminators are written only into the copy in buf.
  // That is why a separator can be overwritten with a zero and still be found by later checks. The
  // copy needs length + 1 bytes, since a token may end exactly at the end of the input.
  const char* end = in + length;
  const char* p = in;
  CORE_RTSP_OPTION* options = nullptr;

  auto token_end = [&](const char* from) {
    while (from < end && !is_blank(*from) && !is_line_break(*from)) ++from;
    return from;
  };
  // Maps a position in the input to the same position in the copy, which is what the message's
  // pointers refer to.
  auto at = [&](const char* q) { return buf + (q - in); };

  // Start line.
  const char* firstEnd = token_end(p);
  if (firstEnd == p) return CORE_RTSP_PARSE_MALFORMED;
  // Only a reply begins with the protocol name; a request begins with its command.
  bool reply = firstEnd - p >= 4 && std::memcmp(p, "RTSP", 4) == 0;
  const char* lineEnd;
  if (reply) {
    message->kind = CORE_RTSP_TYPE_REPLY;
    message->protocol = at(p);
    if (firstEnd >= end || !is_blank(*firstEnd)) return CORE_RTSP_PARSE_MALFORMED;
    const char* status = firstEnd + 1;
    const char* statusEnd = token_end(status);
    // At most nine digits are accepted, so the largest code is 999999999 and the sum below cannot
    // overflow an int.
    if (statusEnd == status || statusEnd - status > 9) return CORE_RTSP_PARSE_MALFORMED;
    int code = 0;
    for (const char* d = status; d < statusEnd; ++d) {
      if (*d < '0' || *d > '9') return CORE_RTSP_PARSE_MALFORMED;
      code = code * 10 + (*d - '0');
    }
    message->statusCode = code;
    // The reason text may be missing. The status string then points at the terminator behind the
    // code and is empty.
    const char* text = statusEnd < end && is_blank(*statusEnd) ? statusEnd + 1 : statusEnd;
    lineEnd = text;
    while (lineEnd < end && !is_line_break(*lineEnd)) ++lineEnd;
    message->statusString = at(text);
    buf[firstEnd - in] = '\0';
    buf[statusEnd - in] = '\0';
    buf[lineEnd - in] = '\0';
  } else {
    message->kind = CORE_RTSP_TYPE_REQUEST;
    message->command = at(p);
    if (firstEnd >= end || !is_blank(*firstEnd)) return CORE_RTSP_PARSE_MALFORMED;
    const char* target = firstEnd + 1;
    const char* targetEnd = token_end(target);
    // A request needs three parts, so the target has to be followed by a blank and not by the end
    // of the line.
    if (targetEnd == target || targetEnd >= end || !is_blank(*targetEnd)) return CORE_RTSP_PARSE_MALFORMED;
    const char* protocol = targetEnd + 1;
    const char* protocolEnd = token_end(protocol);
    if (protocolEnd == protocol) return CORE_RTSP_PARSE_MALFORMED;
    message->target = at(target);
    message->protocol = at(protocol);
    lineEnd = protocolEnd;
    while (lineEnd < end && !is_line_break(*lineEnd)) ++lineEnd;
    buf[firstEnd - in] = '\0';
    buf[targetEnd - in] = '\0';
    buf[protocolEnd - in] = '\0';
  }
  // This comparison relies on the terminator written just above, so it cannot move before the
  // branches.
  if (std::strcmp(message->protocol, "RTSP/1.0") != 0) return CORE_RTSP_PARSE_MALFORMED;

  // Header block.
  p = lineEnd;
  // The loop succeeds only once it has seen the empty line behind a header. Text that runs out
  // earlier is malformed, as is a start line with nothing after it.
  bool ended = false;
  while (!ended) {
    while (p < end && (is_blank(*p) || *p == ':' || is_line_break(*p))) ++p;
    if (p >= end) {
      free_options(options);
      return CORE_RTSP_PARSE_MALFORMED;
    }
    const char* name = p;
    while (p < end && !is_blank(*p) && *p != ':' && !is_line_break(*p)) ++p;
    const char* nameEnd = p;
    while (p < end && is_blank(*p)) ++p;
    // Blanks before the colon are accepted, but a line without a colon fails the whole message.
    if (p >= end || *p != ':') {
      free_options(options);
      return CORE_RTSP_PARSE_MALFORMED;
    }
    ++p;
    const char* value = p;
    while (p < end && !is_line_break(*p)) ++p;
    const char* valueEnd = p;
    // The blank after the colon belongs to the separator, not to the value.
    if (value < valueEnd && is_blank(*value)) ++value;

    auto* option = static_cast<CORE_RTSP_OPTION*>(std::calloc(1, sizeof(CORE_RTSP_OPTION)));
    if (option == nullptr) {
      free_options(options);
      return CORE_RTSP_PARSE_NO_MEMORY;
    }
    buf[nameEnd - in] = '\0';
    buf[valueEnd - in] = '\0';
    option->name = at(name);
    option->value = at(value);
    // The list takes the entry over and frees it when the name is already present, so the entry
    // must not be used after this call.
    core_rtsp_insert_option(&options, option);

    // Does the header block end after this line?
    long remaining = end - valueEnd;
    if (remaining >= 2 && valueEnd[0] == '\r' && valueEnd[1] == '\n') {
      const char* after = valueEnd + 2;
      long rest = end - after;
      // Input that stops right after a header's line break, or after one more carriage return,
      // also counts as a finished block without payload.
      if (rest == 0 || (rest == 1 && after[0] == '\r')) {
        ended = true;
        p = end;
      } else if (rest >= 2 && after[0] == '\r' && after[1] == '\n') {
        ended = true;
        // The payload is everything behind the empty line: for "CSeq: 1", two line breaks and
        // "abc", it is "abc" with length 3. It may hold zero bytes, so its length is what counts.
        const char* payload = after + 2;
        if (payload < end) {
          message->payload = at(payload);
          message->payloadLength = static_cast<int32_t>(end - payload);
        }
      }
    }
  }
  // The message gets the list only on success. Until then the error exits free it themselves, so
  // nothing is freed twice.
  message->options = options;
  const char* cseq = core_rtsp_get_option(options, "CSeq");
  // A missing number gives -1, while a value that does not start with a number gives 0.
  message->sequenceNumber = cseq != nullptr ? static_cast<int32_t>(std::strtol(cseq, nullptr, 10)) : -1;
  return CORE_RTSP_PARSE_OK;
}

// A timeout or an unexpected event leaves no socket error behind, and -1 is logged instead. The
// callers clear the last error before waiting, so an old one is not reported.
void log_socket_error_or_minus_one(const char* format) {
  int error = core_last_socket_error();
  core_log(format, error != 0 ? error : -1);
}

// Waits for the next ENet packet on the handshake's host; null on anything else.
ENetPacket* enet_receive(const char* failureFormat) {
  ENetEvent event;
  core_set_last_socket_error(0);
  int rc = core_enet_service_with_timeout(core_instance.rtspEnetHost, &event, kEnetReplyTimeoutMs);
  if (rc <= 0 || event.type != ENET_EVENT_TYPE_RECEIVE) {
    if (rc > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
    log_socket_error_or_minus_one(failureFormat);
    return nullptr;
  }
  // The caller now owns the packet and has to destroy it.
  return event.packet;
}

bool enet_send(const char* data, size_t length) {
  ENetPacket* packet = enet_packet_create(data, length, ENET_PACKET_FLAG_RELIABLE);
  if (packet == nullptr) {
    return false;
  }
  // ENet takes the packet over only when queueing succeeds, so a refused one is destroyed here.
  if (enet_peer_send(core_instance.rtspEnetPeer, 0, packet) < 0) {
    enet_packet_destroy(packet);
    return false;
  }
  // Without the flush the packet would wait until the host is next serviced.
  enet_host_flush(core_instance.rtspEnetHost);
  return true;
}

// Over ENet the head and the payload travel as separate packets. The payload is detached while the
// head is serialized and put back before any return, so the caller's request is unchanged either
// way.
bool transact_enet(CORE_RTSP_MESSAGE* request, CORE_RTSP_MESSAGE* reply, bool expectingPayload) {
  if (core_instance.rtspEnetHost == nullptr || core_instance.rtspEnetPeer == nullptr) {
    return false;
  }
  char* payload = request->payload;
  int payloadLength = request->payloadLength;
  request->payload = nullptr;
  request->payloadLength = 0;
  int length = 0;
  char* text = core_rtsp_serialize_message(request, &length);
  request->payload = payload;
  request->payloadLength = payloadLength;
  if (text == nullptr) {
    return false;
  }
  bool sent = enet_send(text, static_cast<size_t>(length));
  std::free(text);
  if (!sent || (payload != nullptr && payloadLength > 0 && !enet_send(payload, static_cast<size_t>(payloadLength)))) {
    return false;
  }

  ENetPacket* first = enet_receive("Failed to receive RTSP reply: %d\n");
  if (first == nullptr) {
    return false;
  }
  if (first->dataLength > CORE_RTSP_MAX_REPLY) {
    core_log("RTSP response exceeded maximum allowed size\n");
    enet_packet_destroy(first);
    return false;
  }
  size_t total = first->dataLength;
  // malloc(0) may return null, which would look like a lack of memory, so an empty packet still
  // asks for one byte.
  char* copy = static_cast<char*>(std::malloc(total > 0 ? total : 1));
  if (copy == nullptr) {
    core_log("Failed to allocate RTSP response buffer\n");
    enet_packet_destroy(first);
    return false;
  }
  // The bytes are copied so that the packet can go and the payload packet can be appended behind
  // them.
  std::memcpy(copy, first->data, total);
  enet_packet_destroy(first);

  if (expectingPayload) {
    ENetPacket* second = enet_receive("Failed to receive RTSP reply payload: %d\n");
    if (second == nullptr) {
      std::free(copy);
      return false;
    }
    // The limit applies to both packets together and is checked before the buffer grows.
    if (total + second->dataLength > CORE_RTSP_MAX_REPLY) {
      core_log("RTSP response exceeded maximum allowed size\n");
      enet_packet_destroy(second);
      std::free(copy);
      return false;
    }
    char* grown = static_cast<char*>(core_grow_buffer(copy, total + second->dataLength + 1));
    if (grown == nullptr) {
      core_log("Failed to extend RTSP response buffer\n");
      enet_packet_destroy(second);
      return false;
    }
    copy = grown;
    std::memcpy(copy + total, second->data, second->dataLength);
    total += second->dataLength;
    enet_packet_destroy(second);
  }

  int rc = core_rtsp_parse_message(reply, copy, static_cast<int>(total));
  // The parser works on its own copy, so the text can be freed whatever the result.
  std::free(copy);
  if (rc != CORE_RTSP_PARSE_OK) {
    core_log("Failed to parse RTSP response\n");
    return false;
  }
  return true;
}

// Only a refused connection is tried again, as the host may not be listening yet; other errors end
// the attempts at once. On failure the last error is left for the caller.
CORE_SOCKET connect_with_retries(int* error) {
  for (int attempt = 0; attempt < kMaxConnectAttempts; ++attempt) {
    if (attempt > 0) {
      core_sleep_ms(core_instance.rtspConnectRetryDelayMs);
      // A stop may have been asked for during the sleep, so it is checked before a new connection
      // is opened.
      if (core_instance.connectionStopping.load()) {
        return CORE_INVALID_SOCKET;
      }
    }
    core_instance.rtspConnectAttempts.fetch_add(1);
    CORE_SOCKET s =
        core_connect_tcp_socket(&core_instance.connection.remoteAddress, core_instance.connection.remoteAddressLength,
                                core_instance.connection.rtspPort, 10, &core_instance.connectionStopping);
    if (s != CORE_INVALID_SOCKET) {
      return s;
    }
    *error = core_last_socket_error();
    if (*error != CORE_ECONNREFUSED || core_instance.connectionStopping.load()) {
      return CORE_INVALID_SOCKET;
    }
  }
  return CORE_INVALID_SOCKET;
}

// Each exchange uses a connection of its own and reads until the host closes it. All failures
// after the connect leave the block with a break, so the buffers and the socket are released in
// one place.
bool transact_tcp(CORE_RTSP_MESSAGE* request, CORE_RTSP_MESSAGE* reply, int* error) {
  CORE_SOCKET s = connect_with_retries(error);
  if (s == CORE_INVALID_SOCKET) {
    return false;
  }
  bool ok = false;
  char* received = nullptr;
  int receivedLength = 0;
  int length = 0;
  char* text = core_rtsp_serialize_message(request, &length);
  char* framed = nullptr;
  int framedLength = 0;
  do {
    if (text == nullptr) break;
    if (core_instance.rtspTransport == CORE_RTSP_TRANSPORT_ENCRYPTED_TCP) {
      framed = core_rtsp_encrypt_frame(text, length, &framedLength);
      if (framed == nullptr) break;
    }
    core_enable_no_delay(s);
    // From here on the send does not care whether the message is encrypted: the frame goes out if
    // there is one, otherwise the text.
    const char* out = framed != nullptr ? framed : text;
    int outLength = framed != nullptr ? framedLength : length;
    if (core_tcp_send_all(s, out, outLength) < 0) {
      *error = core_last_socket_error();
      core_log("Failed to send RTSP message: %d\n", *error);
      break;
    }

    // The limit holds for the whole reply, so a host that sends it a byte at a time cannot hold
    // the handshake for ever; the waits are sliced so that a stop ends it at once.
    const uint64_t deadlineMs = core_clock().now_ms() + static_cast<uint64_t>(core_instance.rtspReplyTimeoutMs);
    int capacity = 0;
    bool failed = false;
    for (;;) {
      // The buffer grows only when it is full, so recv has room on each pass. With a size of zero
      // it would return 0 and look like the end of the reply.
      if (receivedLength == capacity) {
        char* grown = static_cast<char*>(core_grow_buffer(received, static_cast<size_t>(capacity + kReceiveStep)));
        if (grown == nullptr) {
          // The old pointer must not be used after a failed growth, so the clean-up below is given
          // null to free.
          received = nullptr;
          core_log("Failed to allocate RTSP response buffer\n");
          failed = true;
          break;
        }
        received = grown;
        capacity += kReceiveStep;
      }
      // Checked on every pass, so a stop is noticed even while data keeps coming.
      if (core_instance.connectionStopping.load()) {
        *error = -1;
        failed = true;
        break;
      }
      const uint64_t nowMs = core_clock().now_ms();
      if (nowMs >= deadlineMs) {
        *error = CORE_ETIMEDOUT;
        core_log("RTSP request timed out\n");
        failed = true;
        break;
      }
      CORE_POLLFD entry{s, CORE_POLL_READ, 0};
      const uint64_t leftMs = deadlineMs - nowMs;
      // With 250 ms left and no data, the waits are 100, 100 and 50 ms, each followed by a look at
      // the stop flag and the deadline.
      int rc = pollSockets(&entry, 1, static_cast<int>(leftMs < kStopCheckMs ? leftMs : kStopCheckMs));
      if (rc == 0) {
        continue;
      }
      if (rc < 0) {
        *error = core_last_socket_error();
        core_log("Failed to wait for RTSP response: %d\n", *error);
        failed = true;
        break;
      }
      ssize_t n = recv(s, received + receivedLength, static_cast<size_t>(capacity - receivedLength), 0);
      if (n < 0) {
        // A signal only interrupted the read, so it is tried again under the same deadline.
        if (errno == EINTR) continue;
        *error = core_socket_error_from_errno(errno);
        core_log("Failed to read RTSP response: %d\n", *error);
        failed = true;
        break;
      }
      // The host has closed its side, which marks the end of the reply.
      if (n == 0) {
        break;
      }
      receivedLength += static_cast<int>(n);
      // A reply that just reaches the limit is refused too. The check after each read also keeps
      // the length far from overflowing.
      if (receivedLength >= CORE_RTSP_MAX_REPLY) {
        *error = CORE_EMSGSIZE;
        core_log("RTSP response exceeded maximum allowed size\n");
        failed = true;
        break;
      }
    }
    if (failed || receivedLength == 0) break;

    if (core_instance.rtspTransport == CORE_RTSP_TRANSPORT_ENCRYPTED_TCP) {
      char* plain = nullptr;
      int plainLength = 0;
      // The frame can be decrypted only as a whole, so this waits until the connection has
      // delivered everything.
      if (!core_rtsp_decrypt_frame(received, receivedLength, &plain, &plainLength)) break;
      int rc = core_rtsp_parse_message(reply, plain, plainLength);
      std::free(plain);
      if (rc != CORE_RTSP_PARSE_OK) {
        core_log("Failed to parse RTSP response\n");
        break;
      }
    } else if (core_rtsp_parse_message(reply, received, receivedLength) != CORE_RTSP_PARSE_OK) {
      core_log("Failed to parse RTSP response\n");
      break;
    }
    ok = true;
  } while (false);
  // Some of these may still be null here, which free accepts.
  std::free(text);
  std::free(framed);
  std::free(received);
  core_socket_close(s);
  return ok;
}

}  // namespace

// Stores the given pointers without copying, so the strings must outlive the message. The flags
// decide what core_rtsp_free_message will release later.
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
  auto* option = static_cast<CORE_RTSP_OPTION*>(std::calloc(1, sizeof(CORE_RTSP_OPTION)));
  if (option == nullptr) {
    return false;
  }
  // Both strings are copied, so the caller may drop its own right after the call. If either copy
  // fails, all is undone and the message is unchanged.
  option->name = strdup(name);
  option->value = strdup(value);
  if (option->name == nullptr || option->value == nullptr) {
    std::free(option->name);
    std::free(option->value);
    std::free(option);
    return false;
  }
  option->flags = CORE_RTSP_OPTION_OWNS_STRINGS;
  core_rtsp_insert_option(&message->options, option);
  // Makes core_rtsp_free_message release the list. The flag covers all entries, including those
  // that were there before.
  message->flags |= CORE_RTSP_FLAG_OWN_OPTIONS;
  return true;
}

// Takes ownership of the entry, which must come from the C allocator. A new name goes to the end
// of the list, so headers keep their order.
void core_rtsp_insert_option(CORE_RTSP_OPTION** head, CORE_RTSP_OPTION* entry) {
  entry->next = nullptr;
  // The walk holds the address of the link instead of the entry, so an empty list needs no case of
  // its own.
  CORE_RTSP_OPTION** link = head;
  while (*link != nullptr) {
    CORE_RTSP_OPTION* existing = *link;
    if (std::strcmp(existing->name, entry->name) == 0) {
      // The first entry of a name keeps its place and takes the newer value.
      if (existing->flags & CORE_RTSP_OPTION_OWNS_STRINGS) {
        // The old value belongs to the entry and is freed before it is replaced. An owned new
        // value is moved over, and then only the duplicate name is left to free.
        std::free(existing->value);
        if (entry->flags & CORE_RTSP_OPTION_OWNS_STRINGS) {
          existing->value = entry->value;
          std::free(entry->name);
        } else {
          // The existing entry will free its value some day, so a borrowed one has to be copied
          // first.
          existing->value = strdup(entry->value != nullptr ? entry->value : "");
        }
      } else {
        existing->value = entry->value;
        if (entry->flags & CORE_RTSP_OPTION_OWNS_STRINGS) {
          // Keep the copy alive by handing ownership of both strings to the entry.
          std::free(entry->name);
          // One flag covers both strings. Since the value now has to be freed, the borrowed name
          // must become a copy too, or free would later get a pointer into the message buffer.
          existing->name = strdup(existing->name);
          existing->flags |= CORE_RTSP_OPTION_OWNS_STRINGS;
        }
      }
      std::free(entry);
      return;
    }
    link = &existing->next;
  }
  *link = entry;
}

// Names are compared exactly, including case. The returned value still belongs to the list and
// goes away with it.
const char* core_rtsp_get_option(const CORE_RTSP_OPTION* head, const char* name) {
  for (const CORE_RTSP_OPTION* option = head; option != nullptr; option = option->next) {
    if (std::strcmp(option->name, name) == 0) {
      return option->value;
    }
  }
  return nullptr;
}

// The message is overwritten without freeing what it held, so a used one has to go through
// core_rtsp_free_message first. On failure it is left zeroed and owns nothing.
int core_rtsp_parse_message(CORE_RTSP_MESSAGE* message, const char* bytes, int length) {
  std::memset(message, 0, sizeof(*message));
  if (bytes == nullptr || length < 0) {
    return CORE_RTSP_PARSE_MALFORMED;
  }
  char* buf = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (buf == nullptr) {
    return CORE_RTSP_PARSE_NO_MEMORY;
  }
  std::memcpy(buf, bytes, static_cast<size_t>(length));
  buf[length] = '\0';
  int rc = parse_into(message, bytes, length, buf);
  if (rc != CORE_RTSP_PARSE_OK) {
    std::free(buf);
    // The parser may already have stored pointers into the buffer just freed, so they are wiped.
    std::memset(message, 0, sizeof(*message));
    return rc;
  }
  message->messageBuffer = buf;
  // The strings and the payload lie inside the one buffer, so only the buffer and the option
  // entries need an owner.
  message->flags = CORE_RTSP_FLAG_OWN_BUFFER | CORE_RTSP_FLAG_OWN_OPTIONS;
  return CORE_RTSP_PARSE_OK;
}

// Works in two passes: the first adds up the size, the second appends the same pieces in the same
// order. A change to one pass must be made in the other too, as append does not check for room.
// The caller frees the result.
char* core_rtsp_serialize_message(const CORE_RTSP_MESSAGE* message, int* length) {
  char status[16];
  size_t size = 0;
  if (message->kind == CORE_RTSP_TYPE_REQUEST) {
    size += std::strlen(message->command) + 1 + std::strlen(message->target) + 1 + std::strlen(message->protocol) + 2;
  } else {
    core_format_text(status, sizeof(status), "%d", message->statusCode);
    size += std::strlen(message->protocol) + 1 + std::strlen(status) + 1 +
            std::strlen(message->statusString != nullptr ? message->statusString : "") + 2;
  }
  for (const CORE_RTSP_OPTION* o = message->options; o != nullptr; o = o->next) {
    // The two twos stand for the colon with its blank and for the line break: "CSeq" with value
    // "1" takes 4 + 2 + 1 + 2 = 9 bytes.
    size += std::strlen(o->name) + 2 + std::strlen(o->value) + 2;
  }
  size += 2;
  if (message->payload != nullptr && message->payloadLength > 0) {
    size += static_cast<size_t>(message->payloadLength);
  }
  // The extra byte holds a terminator that is not counted in the returned length.
  char* out = static_cast<char*>(std::malloc(size + 1));
  if (out == nullptr) {
    return nullptr;
  }
  char* p = out;
  auto append = [&](const char* text) {
    size_t n = std::strlen(text);
    std::memcpy(p, text, n);
    p += n;
  };
  if (message->kind == CORE_RTSP_TYPE_REQUEST) {
    append(message->command);
    append(" ");
    append(message->target);
    append(" ");
    append(message->protocol);
  } else {
    append(message->protocol);
    append(" ");
    append(status);
    append(" ");
    append(message->statusString != nullptr ? message->statusString : "");
  }
  append("\r\n");
  for (const CORE_RTSP_OPTION* o = message->options; o != nullptr; o = o->next) {
    append(o->name);
    append(": ");
    append(o->value);
    append("\r\n");
  }
  append("\r\n");
  if (message->payload != nullptr && message->payloadLength > 0) {
    // Copied by length rather than with append, because a payload may contain zero bytes.
    std::memcpy(p, message->payload, static_cast<size_t>(message->payloadLength));
    p += message->payloadLength;
  }
  *p = '\0';
  *length = static_cast<int>(p - out);
  return out;
}

void core_rtsp_free_message(CORE_RTSP_MESSAGE* message) {
  if (message->flags & CORE_RTSP_FLAG_OWN_OPTIONS) {
    free_options(message->options);
  }
  if (message->flags & CORE_RTSP_FLAG_OWN_BUFFER) {
    std::free(message->messageBuffer);
  }
  if (message->flags & CORE_RTSP_FLAG_OWN_PAYLOAD) {
    std::free(message->payload);
  }
  // Wiping the flags makes a second call harmless: it finds nothing to free.
  std::memset(message, 0, sizeof(*message));
}

// Builds a header with the marked length, the sequence number and the tag, followed by the
// ciphertext. It returns null without a send cipher or when encryption fails; otherwise the caller
// frees the frame.
char* core_rtsp_encrypt_frame(const char* plain, int length, int* frameLength) {
  if (core_instance.rtspSendCipher == nullptr || length < 0) {
    return nullptr;
  }
  auto* frame = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length) + CORE_RTSP_ENCRYPTED_HEADER));
  auto* input = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length) + 1));
  if (frame == nullptr || input == nullptr) {
    std::free(frame);
    std::free(input);
    return nullptr;
  }
  std::memcpy(input, plain, static_cast<size_t>(length));
  // fetch_add returns the old value, so a counter at 0 gives the first frame number 1. The number
  // is used up even if encryption fails, so no IV comes back.
  uint32_t sequence = core_instance.rtspEncryptedCounter.fetch_add(1) + 1;
  base::store_be32(frame, CORE_RTSP_ENCRYPTED_FLAG | static_cast<uint32_t>(length));
  base::store_be32(frame + CORE_RTSP_ENCRYPTED_OFFSET_SEQUENCE, sequence);
  uint8_t iv[12];
  // The IV itself is not sent: the receiver rebuilds it from the sequence number in the header and
  // the direction.
  build_rtsp_iv(sequence, false, iv);
  int outLength = 0;
  bool ok = core_cipher_encrypt(core_instance.rtspSendCipher, CORE_CIPHER_AES_GCM, 0,
                                core_instance.connection.settings.inputKey, 16, iv, 12,
                                frame + CORE_RTSP_ENCRYPTED_OFFSET_TAG, CORE_RTSP_ENCRYPTED_TAG_LENGTH, input, length,
                                frame + CORE_RTSP_ENCRYPTED_HEADER, &outLength);
  std::free(input);
  if (!ok) {
    std::free(frame);
    return nullptr;
  }
  *frameLength = CORE_RTSP_ENCRYPTED_HEADER + outLength;
  return reinterpret_cast<char*>(frame);
}

// Accepts exactly one complete encrypted frame and hands out terminated text that the caller
// frees. On failure the outputs are not written.
bool core_rtsp_decrypt_frame(const char* frame, int length, char** plain, int* plainLength) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(frame);
  // The header alone is refused as well, so an accepted frame has at least one byte of ciphertext.
  if (length <= CORE_RTSP_ENCRYPTED_HEADER) {
    core_log("RTSP encrypted header too small\n");
    return false;
  }
  const uint32_t lengthField = base::load_be32(bytes);
  // Once encryption is in use, a plain reply is an error and is not parsed as text.
  if ((lengthField & CORE_RTSP_ENCRYPTED_FLAG) == 0) {
    core_log("Rejecting unencrypted RTSP message\n");
    return false;
  }
  uint32_t declared = lengthField & CORE_RTSP_ENCRYPTED_LENGTH_MASK;
  // Added in 64 bits so that a large declared length cannot wrap round to a small one and pass the
  // two checks below.
  uint64_t expected = static_cast<uint64_t>(declared) + CORE_RTSP_ENCRYPTED_HEADER;
  if (static_cast<uint64_t>(length) < expected) {
    core_log("Rejecting partial encrypted RTSP message\n");
    return false;
  }
  if (static_cast<uint64_t>(length) > expected) {
    core_log("Rejecting encrypted RTSP message with excess data\n");
    return false;
  }
  uint8_t iv[12];
  build_rtsp_iv(base::load_be32(bytes + CORE_RTSP_ENCRYPTED_OFFSET_SEQUENCE), true, iv);
  // By now the declared length equals the bytes received behind the header, so the host cannot
  // make this allocation larger than what it sent. The extra byte is for the terminator.
  auto* out = static_cast<char*>(std::malloc(declared + 1));
  if (out == nullptr || core_instance.rtspReceiveCipher == nullptr) {
    std::free(out);
    core_log("Failed to decrypt RTSP response\n");
    return false;
  }
  int outLength = 0;
  if (!core_cipher_decrypt(core_instance.rtspReceiveCipher, CORE_CIPHER_AES_GCM, 0,
                           core_instance.connection.settings.inputKey, 16, iv, 12,
                           bytes + CORE_RTSP_ENCRYPTED_OFFSET_TAG, CORE_RTSP_ENCRYPTED_TAG_LENGTH,
                           bytes + CORE_RTSP_ENCRYPTED_HEADER, static_cast<int>(declared),
                           reinterpret_cast<uint8_t*>(out), &outLength)) {
    std::free(out);
    core_log("Failed to decrypt RTSP response\n");
    return false;
  }
  out[outLength] = '\0';
  *plain = out;
  *plainLength = outLength;
  return true;
}

void core_rtsp_set_transport(CORE_RTSP_TRANSPORT_KIND kind) {
  core_instance.rtspTransport = kind;
}

CORE_RTSP_TRANSPORT_KIND core_rtsp_transport() {
  return core_instance.rtspTransport;
}

// Leaves either a connected host and peer in the instance or null in both, so transact_enet can
// tell from the pointers whether a session exists.
int core_rtsp_enet_open() {
  ENetAddress address;
  if (!core_enet_address(&core_instance.connection.remoteAddress, core_instance.connection.rtspPort, &address)) {
    return -1;
  }
  // No address to bind makes this a client; it has one peer, one channel and no bandwidth limits.
  core_instance.rtspEnetHost = enet_host_create(nullptr, 1, 1, 0, 0);
  if (core_instance.rtspEnetHost == nullptr) {
    return -1;
  }
  // This only starts the connection. It is up once the service call below reports the connect
  // event.
  core_instance.rtspEnetPeer = enet_host_connect(core_instance.rtspEnetHost, &address, 1, 0);
  if (core_instance.rtspEnetPeer == nullptr) {
    enet_host_destroy(core_instance.rtspEnetHost);
    core_instance.rtspEnetHost = nullptr;
    return -1;
  }
  ENetEvent event;
  core_set_last_socket_error(0);
  int rc = core_enet_service_with_timeout(core_instance.rtspEnetHost, &event, kEnetConnectTimeoutMs);
  if (rc <= 0 || event.type != ENET_EVENT_TYPE_CONNECT) {
    // A packet that arrives in place of the connect event belongs to this code and has to be
    // destroyed.
    if (rc > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
    int error = core_last_socket_error();
    core_log("RTSP: Failed to connect to UDP port %u: error %d\n", core_instance.connection.rtspPort,
             error != 0 ? error : -1);
    // The peer lives inside the host's memory, so it is reset before the host is destroyed. The
    // pointers are cleared so that a later close does not touch them.
    enet_peer_reset(core_instance.rtspEnetPeer);
    core_instance.rtspEnetPeer = nullptr;
    enet_host_destroy(core_instance.rtspEnetHost);
    core_instance.rtspEnetHost = nullptr;
    return -1;
  }
  enet_host_flush(core_instance.rtspEnetHost);
  return 0;
}

// The disconnect notice is sent at once, without waiting for an answer, and needs the host, which
// therefore goes last. Calling this without a session, or twice, does nothing.
void core_rtsp_enet_close() {
  if (core_instance.rtspEnetPeer != nullptr) {
    enet_peer_disconnect_now(core_instance.rtspEnetPeer, 0);
    core_instance.rtspEnetPeer = nullptr;
  }
  if (core_instance.rtspEnetHost != nullptr) {
    enet_host_destroy(core_instance.rtspEnetHost);
    core_instance.rtspEnetHost = nullptr;
  }
}

// The error starts at -1 and stays so on the ENet path, which reports its failures only in the
// log. The payload hint matters only there, because TCP reads until the connection closes. After
// success the caller has to free the reply's contents.
bool core_rtsp_transact(CORE_RTSP_MESSAGE* request, CORE_RTSP_MESSAGE* reply, bool expectingPayload, int* error) {
  *error = -1;
  if (core_instance.connectionStopping.load()) {
    return false;
  }
  if (core_instance.rtspTransport == CORE_RTSP_TRANSPORT_ENET) {
    return transact_enet(request, reply, expectingPayload);
  }
  return transact_tcp(request, reply, error);
}
