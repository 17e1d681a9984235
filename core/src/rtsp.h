// RTSP messages: building, parsing and serialising them, and their transport (plain TCP,
// encrypted TCP or reliable UDP).
#pragma once

#include "queue_buffer_cipher.h"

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

void core_rtsp_create_message(CORE_RTSP_MESSAGE* message, char* messageBuffer, uint8_t flags, char* command,
                              char* target, char* protocol, int sequenceNumber, CORE_RTSP_OPTION* options,
                              char* payload, int payloadLength);
bool core_rtsp_add_option(CORE_RTSP_MESSAGE* message, const char* name, const char* value);
void core_rtsp_insert_option(CORE_RTSP_OPTION** head, CORE_RTSP_OPTION* entry);
const char* core_rtsp_get_option(const CORE_RTSP_OPTION* head, const char* name);
int core_rtsp_parse_message(CORE_RTSP_MESSAGE* message, const char* bytes, int length);
std::string core_rtsp_serialize_message(const CORE_RTSP_MESSAGE* message);
void core_rtsp_free_message(CORE_RTSP_MESSAGE* message);
bool core_rtsp_transact(CORE_RTSP_MESSAGE* request, CORE_RTSP_MESSAGE* reply, bool expectingPayload, int* error);

// Encrypted RTSP framing (sessions whose URL contains "rtspenc://").
// An encrypted frame: the plain length (u32, big-endian, with the top bit set), the sequence number
// (u32, big-endian), the GCM tag, then the ciphertext.
#define CORE_RTSP_ENCRYPTED_HEADER 24
#define CORE_RTSP_ENCRYPTED_FLAG 0x80000000u
#define CORE_RTSP_ENCRYPTED_LENGTH_MASK 0x7FFFFFFFu
#define CORE_RTSP_ENCRYPTED_OFFSET_SEQUENCE 4
#define CORE_RTSP_ENCRYPTED_OFFSET_TAG 8
#define CORE_RTSP_ENCRYPTED_TAG_LENGTH 16
bool core_rtsp_encrypt_frame(const char* plain, int length, std::string* frame);
bool core_rtsp_decrypt_frame(const char* frame, int length, std::string* plain);

// Transport of the running handshake.
void core_rtsp_set_transport(CORE_RTSP_TRANSPORT_KIND kind);
CORE_RTSP_TRANSPORT_KIND core_rtsp_transport();
int core_rtsp_enet_open();
void core_rtsp_enet_close();
