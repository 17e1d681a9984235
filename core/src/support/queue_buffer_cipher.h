// The blocking queue, the byte buffer reader and the cipher context of the streaming core.
#pragma once

#include "platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

struct CORE_BLOCKING_QUEUE {
  CORE_MUTEX mutex;
  CORE_COND cond;
  CORE_QUEUE_ENTRY* head;
  CORE_QUEUE_ENTRY* tail;
  int capacity;
  std::atomic<int> count;
  bool shutdown;
  bool draining;
};

#define CORE_QUEUE_OK 0
#define CORE_QUEUE_SHUTDOWN 1
#define CORE_QUEUE_FULL 2
#define CORE_QUEUE_EMPTY 3

int core_queue_init(CORE_BLOCKING_QUEUE* queue, int capacity);
CORE_QUEUE_ENTRY* core_queue_destroy(CORE_BLOCKING_QUEUE* queue);
CORE_QUEUE_ENTRY* core_queue_take_all(CORE_BLOCKING_QUEUE* queue);
void core_queue_shutdown(CORE_BLOCKING_QUEUE* queue);
void core_queue_set_draining(CORE_BLOCKING_QUEUE* queue);
int core_queue_count(CORE_BLOCKING_QUEUE* queue);
int core_queue_offer(CORE_BLOCKING_QUEUE* queue, void* data, CORE_QUEUE_ENTRY* entry);
int core_queue_peek(CORE_BLOCKING_QUEUE* queue, void** data);
int core_queue_poll(CORE_BLOCKING_QUEUE* queue, void** data);
int core_queue_wait(CORE_BLOCKING_QUEUE* queue, void** data);

#define CORE_BYTE_ORDER_LITTLE 1
#define CORE_BYTE_ORDER_BIG 2

struct CORE_BYTE_BUFFER {
  uint8_t* data;
  uint32_t length;
  uint32_t position;
  int byteOrder;
};

void core_bytebuf_wrap(CORE_BYTE_BUFFER* buffer, void* base, int offset, uint32_t length, int byteOrder);
bool core_bytebuf_skip(CORE_BYTE_BUFFER* buffer, uint32_t n);
bool core_bytebuf_get_bytes(CORE_BYTE_BUFFER* buffer, void* out, uint32_t n);
bool core_bytebuf_get_u8(CORE_BYTE_BUFFER* buffer, uint8_t* out);
bool core_bytebuf_get_u16(CORE_BYTE_BUFFER* buffer, uint16_t* out);
bool core_bytebuf_get_u32(CORE_BYTE_BUFFER* buffer, uint32_t* out);
uint32_t core_bytebuf_remaining(const CORE_BYTE_BUFFER* buffer);

// Grows `buffer` to `newSize` bytes keeping its content; when the memory is not there the
// buffer is emptied (so no caller goes on with a half-grown one) and the result is false.
bool core_grow_buffer(std::vector<uint8_t>& buffer, size_t newSize);

#define CORE_CIPHER_AES_CBC 1
#define CORE_CIPHER_AES_GCM 2
#define CORE_CIPHER_AES_ECB 3

#define CORE_CIPHER_FLAG_RESET 0x1
#define CORE_CIPHER_FLAG_FINISH 0x2
#define CORE_CIPHER_FLAG_PAD 0x4

// The sizes every encrypted stream of the connection shares: AES-128 keys, the block (also the IV
// of CBC and of the oldest control stream), GCM's IV and its tag.
#define CORE_AES_KEY_LENGTH 16
#define CORE_AES_BLOCK_LENGTH 16
#define CORE_GCM_IV_LENGTH 12
#define CORE_GCM_TAG_LENGTH 16

struct evp_cipher_ctx_st;
struct CORE_CIPHER_CONTEXT {
  evp_cipher_ctx_st* context;
  bool initialised;
  int algorithm;  // algorithm of the current set-up
  int direction;  // 1 encrypt, 0 decrypt
};

CORE_CIPHER_CONTEXT* core_cipher_create();
void core_cipher_destroy(CORE_CIPHER_CONTEXT* context);
bool core_cipher_encrypt(CORE_CIPHER_CONTEXT* context, int algorithm, int flags, const uint8_t* key, int keyLength,
                         const uint8_t* iv, int ivLength, uint8_t* tag, int tagLength, uint8_t* input, int inputLength,
                         uint8_t* output, int* outputLength);
bool core_cipher_decrypt(CORE_CIPHER_CONTEXT* context, int algorithm, int flags, const uint8_t* key, int keyLength,
                         const uint8_t* iv, int ivLength, const uint8_t* tag, int tagLength, const uint8_t* input,
                         int inputLength, uint8_t* output, int* outputLength);
