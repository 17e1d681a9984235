// RTSP messages: building, parsing and serialising them, and their transport (plain TCP,
// encrypted TCP or reliable UDP).
#pragma once

#include "queue_buffer_cipher.h"

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <string>

#define CORE_RTSP_TYPE_REQUEST 0
#define CORE_RTSP_TYPE_REPLY 1

#define CORE_RTSP_FLAG_OWN_BUFFER 0x2
#define CORE_RTSP_FLAG_OWN_OPTIONS 0x4
#define CORE_RTSP_OPTION_OWNS_STRINGS 0x1

#define CORE_RTSP_PARSE_OK 0
#define CORE_RTSP_PARSE_NO_MEMORY (-1)
#define CORE_RTSP_PARSE_MALFORMED (-2)

#define CORE_RTSP_DEFAULT_PORT 48010
#define CORE_RTSP_MAX_REPLY 1048576

struct CORE_RTSP_OPTION {
  uint8_t flags;
  char* name;
  char* value;
  CORE_RTSP_OPTION* next;
};

struct CORE_RTSP_MESSAGE {
  uint8_t kind;
  uint8_t flags;
  int32_t sequenceNumber;
  char* protocol;
  CORE_RTSP_OPTION* options;
  char* payload;
  int32_t payloadLength;
  char* messageBuffer;
  // request
  char* command;
  char* target;
  // reply
  char* statusString;
  int32_t statusCode;
};

enum CORE_RTSP_TRANSPORT_KIND {
  CORE_RTSP_TRANSPORT_TCP = 0,
  CORE_RTSP_TRANSPORT_ENCRYPTED_TCP,
  CORE_RTSP_TRANSPORT_ENET
};

struct _ENetHost;
struct _ENetPeer;

// What the transport reads of the rest of the connection, bound once by its owner: the host's
// address and RTSP port, the stream's 16-byte key and the connection's stop flag.
struct CORE_RTSP_HOST {
  const sockaddr_storage* address = nullptr;
  const socklen_t* addressLength = nullptr;
  const uint16_t* port = nullptr;
  const uint8_t* key = nullptr;
  const std::atomic<bool>* stopping = nullptr;
};

// The RTSP transport of the running handshake: its kind, its ciphers and frame counter, its
// reliable-UDP session, its tunables and the counters that the tests observe.
struct CORE_RTSP_TRANSPORT {
  CORE_RTSP_HOST host;
  int connectRetryDelayMs = 500;
  int replyTimeoutMs = 15000;
  std::atomic<int> connectAttempts{0};
  std::atomic<uint32_t> encryptedCounter{0};
  CORE_CIPHER_CONTEXT* sendCipher = nullptr;
  CORE_CIPHER_CONTEXT* receiveCipher = nullptr;
  CORE_RTSP_TRANSPORT_KIND kind = CORE_RTSP_TRANSPORT_TCP;
  // The handshake's reliable-UDP session, on hosts that take RTSP over it.
  _ENetHost* enetHost = nullptr;
  _ENetPeer* enetPeer = nullptr;
};

void core_rtsp_create_message(CORE_RTSP_MESSAGE* message, char* messageBuffer, uint8_t flags, char* command,
                              char* target, char* protocol, int sequenceNumber, CORE_RTSP_OPTION* options,
                              char* payload, int payloadLength);
bool core_rtsp_add_option(CORE_RTSP_MESSAGE* message, const char* name, const char* value);
void core_rtsp_insert_option(CORE_RTSP_OPTION** head, CORE_RTSP_OPTION* entry);
const char* core_rtsp_get_option(const CORE_RTSP_OPTION* head, const char* name);
int core_rtsp_parse_message(CORE_RTSP_MESSAGE* message, const char* bytes, int length);
std::string core_rtsp_serialize_message(const CORE_RTSP_MESSAGE* message);
void core_rtsp_free_message(CORE_RTSP_MESSAGE* message);
// One request and its reply over the transport; false (with *error) on a failure or a stop.
bool core_rtsp_transact(CORE_RTSP_TRANSPORT* transport, CORE_RTSP_MESSAGE* request, CORE_RTSP_MESSAGE* reply,
                        bool expectingPayload, int* error);

// Encrypted RTSP framing (sessions whose URL contains "rtspenc://").
// An encrypted frame: the plain length (u32, big-endian, with the top bit set), the sequence number
// (u32, big-endian), the GCM tag, then the ciphertext.
#define CORE_RTSP_ENCRYPTED_FLAG 0x80000000u
#define CORE_RTSP_ENCRYPTED_LENGTH_MASK 0x7FFFFFFFu
#define CORE_RTSP_ENCRYPTED_OFFSET_SEQUENCE 4
#define CORE_RTSP_ENCRYPTED_OFFSET_TAG 8
#define CORE_RTSP_ENCRYPTED_HEADER (CORE_RTSP_ENCRYPTED_OFFSET_TAG + CORE_GCM_TAG_LENGTH)
bool core_rtsp_encrypt_frame(CORE_RTSP_TRANSPORT* transport, const char* plain, int length, std::string* frame);
bool core_rtsp_decrypt_frame(CORE_RTSP_TRANSPORT* transport, const char* frame, int length, std::string* plain);

// Transport of the running handshake.
void core_rtsp_set_transport(CORE_RTSP_TRANSPORT* transport, CORE_RTSP_TRANSPORT_KIND kind);
CORE_RTSP_TRANSPORT_KIND core_rtsp_transport(const CORE_RTSP_TRANSPORT* transport);
int core_rtsp_enet_open(CORE_RTSP_TRANSPORT* transport);
void core_rtsp_enet_close(CORE_RTSP_TRANSPORT* transport);
