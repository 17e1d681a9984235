// Building blocks shared by the core's threads: the bounded blocking queue, the byte buffer
// for wire fields, the AES-128 cipher context and the buffer growth helper.
#include "queue_buffer_cipher.h"
#include "platform.h"

#include <base/byte_order.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

// ---------------------------------------------------------------------------------------
// Blocking queue
// ---------------------------------------------------------------------------------------

int core_queue_init(CORE_BLOCKING_QUEUE* queue, int capacity) {
  queue->head = nullptr;
  queue->tail = nullptr;
  queue->capacity = capacity;
  queue->count.store(0);
  queue->shutdown = false;
  queue->draining = false;
  core_mutex_init(&queue->mutex);
  core_cond_init(&queue->cond);
  return 0;
}

CORE_QUEUE_ENTRY* core_queue_destroy(CORE_BLOCKING_QUEUE* queue) {
  CORE_QUEUE_ENTRY* entries = queue->head;
  queue->head = nullptr;
  queue->tail = nullptr;
  queue->count.store(0);
  core_cond_destroy(&queue->cond);
  core_mutex_destroy(&queue->mutex);
  return entries;
}

CORE_QUEUE_ENTRY* core_queue_take_all(CORE_BLOCKING_QUEUE* queue) {
  core_mutex_lock(&queue->mutex);
  CORE_QUEUE_ENTRY* entries = queue->head;
  queue->head = nullptr;
  queue->tail = nullptr;
  queue->count.store(0);
  core_mutex_unlock(&queue->mutex);
  return entries;
}

void core_queue_shutdown(CORE_BLOCKING_QUEUE* queue) {
  core_mutex_lock(&queue->mutex);
  queue->shutdown = true;
  core_mutex_unlock(&queue->mutex);
  core_cond_broadcast(&queue->cond);
}

void core_queue_set_draining(CORE_BLOCKING_QUEUE* queue) {
  core_mutex_lock(&queue->mutex);
  queue->draining = true;
  core_mutex_unlock(&queue->mutex);
  core_cond_broadcast(&queue->cond);
}

int core_queue_count(CORE_BLOCKING_QUEUE* queue) {
  return queue->count.load(std::memory_order_relaxed);
}

int core_queue_offer(CORE_BLOCKING_QUEUE* queue, void* data, CORE_QUEUE_ENTRY* entry) {
  entry->next = nullptr;
  entry->data = data;
  core_mutex_lock(&queue->mutex);
  if (queue->shutdown || queue->draining) {
    core_mutex_unlock(&queue->mutex);
    return CORE_QUEUE_SHUTDOWN;
  }
  int count = queue->count.load(std::memory_order_relaxed);
  if (count == queue->capacity) {
    core_mutex_unlock(&queue->mutex);
    return CORE_QUEUE_FULL;
  }
  bool wasEmpty = queue->head == nullptr;
  entry->previous = queue->tail;
  if (queue->tail != nullptr) {
    queue->tail->next = entry;
  } else {
    queue->head = entry;
  }
  queue->tail = entry;
  queue->count.store(count + 1, std::memory_order_relaxed);
  core_mutex_unlock(&queue->mutex);
  if (wasEmpty) {
    core_cond_signal(&queue->cond);
  }
  return CORE_QUEUE_OK;
}

namespace {

// Removes the head; the queue's lock is held and the queue is not empty.
void* unlink_head(CORE_BLOCKING_QUEUE* queue) {
  CORE_QUEUE_ENTRY* entry = queue->head;
  queue->head = entry->next;
  if (queue->head != nullptr) {
    queue->head->previous = nullptr;
  } else {
    queue->tail = nullptr;
  }
  queue->count.store(queue->count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  return entry->data;
}

int take(CORE_BLOCKING_QUEUE* queue, void** data, bool remove) {
  core_mutex_lock(&queue->mutex);
  int rc;
  if (queue->shutdown) {
    rc = CORE_QUEUE_SHUTDOWN;
  } else if (queue->head != nullptr) {
    *data = remove ? unlink_head(queue) : queue->head->data;
    rc = CORE_QUEUE_OK;
  } else {
    rc = queue->draining ? CORE_QUEUE_SHUTDOWN : CORE_QUEUE_EMPTY;
  }
  core_mutex_unlock(&queue->mutex);
  return rc;
}

}  // namespace

int core_queue_peek(CORE_BLOCKING_QUEUE* queue, void** data) {
  return take(queue, data, false);
}

int core_queue_poll(CORE_BLOCKING_QUEUE* queue, void** data) {
  return take(queue, data, true);
}

int core_queue_wait(CORE_BLOCKING_QUEUE* queue, void** data) {
  core_mutex_lock(&queue->mutex);
  while (queue->head == nullptr && !queue->shutdown && !queue->draining) {
    core_cond_wait(&queue->cond, &queue->mutex);
  }
  int rc;
  if (queue->shutdown) {
    rc = CORE_QUEUE_SHUTDOWN;
  } else if (queue->head != nullptr) {
    *data = unlink_head(queue);
    rc = CORE_QUEUE_OK;
  } else {
    rc = CORE_QUEUE_SHUTDOWN;
  }
  core_mutex_unlock(&queue->mutex);
  return rc;
}

// ---------------------------------------------------------------------------------------
// Byte buffer
// ---------------------------------------------------------------------------------------

void core_bytebuf_wrap(CORE_BYTE_BUFFER* buffer, void* base, int offset, uint32_t length, int byteOrder) {
  buffer->data = static_cast<uint8_t*>(base) + offset;
  buffer->length = length;
  buffer->position = 0;
  buffer->byteOrder = byteOrder;
}

uint32_t core_bytebuf_remaining(const CORE_BYTE_BUFFER* buffer) {
  return buffer->length - buffer->position;
}

bool core_bytebuf_skip(CORE_BYTE_BUFFER* buffer, uint32_t n) {
  if (core_bytebuf_remaining(buffer) < n) {
    return false;
  }
  buffer->position += n;
  return true;
}

bool core_bytebuf_get_bytes(CORE_BYTE_BUFFER* buffer, void* out, uint32_t n) {
  if (core_bytebuf_remaining(buffer) < n) {
    std::memset(out, 0, n);
    return false;
  }
  std::memcpy(out, buffer->data + buffer->position, n);
  buffer->position += n;
  return true;
}

namespace {

// The next `width` bytes, or null (and the position kept) when fewer are left.
const uint8_t* take(CORE_BYTE_BUFFER* buffer, uint32_t width) {
  if (core_bytebuf_remaining(buffer) < width) {
    return nullptr;
  }
  const uint8_t* p = buffer->data + buffer->position;
  buffer->position += width;
  return p;
}

bool big_endian(const CORE_BYTE_BUFFER* buffer) {
  return buffer->byteOrder == CORE_BYTE_ORDER_BIG;
}

}  // namespace

bool core_bytebuf_get_u8(CORE_BYTE_BUFFER* buffer, uint8_t* out) {
  const uint8_t* p = take(buffer, 1);
  *out = p != nullptr ? *p : 0;
  return p != nullptr;
}

bool core_bytebuf_get_u16(CORE_BYTE_BUFFER* buffer, uint16_t* out) {
  const uint8_t* p = take(buffer, 2);
  *out = p == nullptr ? 0 : big_endian(buffer) ? base::load_be16(p) : base::load_le16(p);
  return p != nullptr;
}

bool core_bytebuf_get_u32(CORE_BYTE_BUFFER* buffer, uint32_t* out) {
  const uint8_t* p = take(buffer, 4);
  *out = p == nullptr ? 0 : big_endian(buffer) ? base::load_be32(p) : base::load_le32(p);
  return p != nullptr;
}

bool core_grow_buffer(std::vector<uint8_t>& buffer, size_t newSize) {
  try {
    buffer.resize(std::max(buffer.size(), newSize));
    return true;
  } catch (const std::bad_alloc&) {
    std::vector<uint8_t>().swap(buffer);
    return false;
  } catch (const std::length_error&) {
    std::vector<uint8_t>().swap(buffer);
    return false;
  }
}

// ---------------------------------------------------------------------------------------
// Cipher context
// ---------------------------------------------------------------------------------------

namespace {

const EVP_CIPHER* cipher_of(int algorithm) {
  switch (algorithm) {
    case CORE_CIPHER_AES_CBC: return EVP_aes_128_cbc();
    case CORE_CIPHER_AES_GCM: return EVP_aes_128_gcm();
    case CORE_CIPHER_AES_ECB: return EVP_aes_128_ecb();
    default: return nullptr;
  }
}

// Sets the context up for the algorithm and direction, or loads a new IV into the running one.
// A context switched to another algorithm or direction is set up afresh with the given key.
bool prepare(CORE_CIPHER_CONTEXT* c, int algorithm, bool encrypt, int flags, const uint8_t* key, const uint8_t* iv,
             int ivLength) {
  const EVP_CIPHER* cipher = cipher_of(algorithm);
  if (cipher == nullptr || key == nullptr) {
    return false;
  }
  int enc = encrypt ? 1 : 0;
  bool fresh = !c->initialised || c->algorithm != algorithm || c->direction != enc;
  if (algorithm == CORE_CIPHER_AES_GCM) {
    if (fresh || (flags & CORE_CIPHER_FLAG_RESET)) {
      if (EVP_CipherInit_ex(c->context, cipher, nullptr, nullptr, nullptr, enc) != 1) return false;
      if (EVP_CIPHER_CTX_ctrl(c->context, EVP_CTRL_GCM_SET_IVLEN, ivLength, nullptr) != 1) return false;
      if (EVP_CipherInit_ex(c->context, nullptr, nullptr, key, iv, enc) != 1) return false;
    } else if (EVP_CipherInit_ex(c->context, nullptr, nullptr, nullptr, iv, enc) != 1) {
      return false;
    }
  } else if (algorithm == CORE_CIPHER_AES_CBC) {
    if (fresh) {
      if (EVP_CipherInit_ex(c->context, cipher, nullptr, key, iv, enc) != 1) return false;
    } else if (flags & CORE_CIPHER_FLAG_RESET) {
      if (EVP_CipherInit_ex(c->context, nullptr, nullptr, nullptr, iv, enc) != 1) return false;
    }
  } else {
    // ECB carries no chain: only a new key matters.
    if (fresh || (flags & CORE_CIPHER_FLAG_RESET)) {
      if (EVP_CipherInit_ex(c->context, cipher, nullptr, key, nullptr, enc) != 1) return false;
      EVP_CIPHER_CTX_set_padding(c->context, 0);
    }
  }
  c->initialised = true;
  c->algorithm = algorithm;
  c->direction = enc;
  return true;
}

// A failed step leaves the OpenSSL state unknown: the next message sets the context up again.
bool fail(CORE_CIPHER_CONTEXT* c) {
  c->initialised = false;
  return false;
}

// A whole CBC message under its own IV, undone over the context's ECB set-up: the key is loaded
// once, and no IV is loaded at all. Giving a set-up OpenSSL context a new IV asks the provider for
// its parameters each time, which in a stream costs more than a short message's own blocks.
bool decrypt_cbc_message(CORE_CIPHER_CONTEXT* c, const uint8_t* key, const uint8_t* iv, const uint8_t* input,
                         int inputLength, uint8_t* output, int* outputLength) {
  constexpr int kBlock = 16;
  *outputLength = 0;
  if (inputLength < kBlock || inputLength % kBlock != 0) {
    return false;
  }
  if (!prepare(c, CORE_CIPHER_AES_ECB, false, 0, key, nullptr, 0)) {
    return fail(c);
  }
  int length = 0;
  if (EVP_DecryptUpdate(c->context, output, &length, input, inputLength) != 1 || length != inputLength) {
    return fail(c);
  }
  for (int i = 0; i < inputLength; ++i) {
    output[i] ^= i < kBlock ? iv[i] : input[i - kBlock];
  }
  // Standard block padding, checked as OpenSSL's own CBC decryption checks it.
  const int pad = output[inputLength - 1];
  if (pad < 1 || pad > kBlock) {
    return false;
  }
  for (int i = inputLength - pad; i < inputLength; ++i) {
    if (output[i] != pad) {
      return false;
    }
  }
  *outputLength = inputLength - pad;
  return true;
}

}  // namespace

CORE_CIPHER_CONTEXT* core_cipher_create() {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context == nullptr) {
    return nullptr;
  }
  auto* c = new CORE_CIPHER_CONTEXT{};
  c->context = context;
  c->initialised = false;
  return c;
}

void core_cipher_destroy(CORE_CIPHER_CONTEXT* c) {
  if (c == nullptr) {
    return;
  }
  EVP_CIPHER_CTX_free(c->context);
  delete c;
}

bool core_cipher_encrypt(CORE_CIPHER_CONTEXT* c, int algorithm, int flags, const uint8_t* key, int, const uint8_t* iv,
                         int ivLength, uint8_t* tag, int tagLength, uint8_t* input, int inputLength, uint8_t* output,
                         int* outputLength) {
  if (c == nullptr || inputLength < 0 || !prepare(c, algorithm, true, flags, key, iv, ivLength)) {
    return c != nullptr ? fail(c) : false;
  }
  int length = 0;
  if (algorithm == CORE_CIPHER_AES_GCM) {
    if (EVP_EncryptUpdate(c->context, output, &length, input, inputLength) != 1) return fail(c);
    int finalLength = 0;
    if (EVP_EncryptFinal_ex(c->context, output + length, &finalLength) != 1) return fail(c);
    if (EVP_CIPHER_CTX_ctrl(c->context, EVP_CTRL_GCM_GET_TAG, tagLength, tag) != 1) return fail(c);
    *outputLength = length + finalLength;
    return true;
  }
  int padded = inputLength;
  if (flags & CORE_CIPHER_FLAG_PAD) {
    int remainder = inputLength % 16;
    if (remainder != 0) {
      int padding = 16 - remainder;
      std::memset(input + inputLength, padding, static_cast<size_t>(padding));
      padded += padding;
    }
  }
  if (algorithm == CORE_CIPHER_AES_ECB && padded % 16 != 0) {
    return false;
  }
  if (EVP_EncryptUpdate(c->context, output, &length, input, padded) != 1) return fail(c);
  if (algorithm == CORE_CIPHER_AES_CBC && (flags & CORE_CIPHER_FLAG_FINISH)) {
    int finalLength = 0;
    if (EVP_EncryptFinal_ex(c->context, output + length, &finalLength) != 1) return fail(c);
    length += finalLength;
    // A finished chain starts again from the IV of the next message's set-up.
    c->initialised = false;
  }
  *outputLength = length;
  return true;
}

bool core_cipher_decrypt(CORE_CIPHER_CONTEXT* c, int algorithm, int flags, const uint8_t* key, int, const uint8_t* iv,
                         int ivLength, const uint8_t* tag, int tagLength, const uint8_t* input, int inputLength,
                         uint8_t* output, int* outputLength) {
  constexpr int kWholeMessage = CORE_CIPHER_FLAG_RESET | CORE_CIPHER_FLAG_FINISH;
  // In place, the chain's ciphertext would be gone before it is needed: OpenSSL does that one.
  if (c != nullptr && algorithm == CORE_CIPHER_AES_CBC && (flags & kWholeMessage) == kWholeMessage && key != nullptr &&
      iv != nullptr && ivLength == 16 && output != input) {
    return decrypt_cbc_message(c, key, iv, input, inputLength, output, outputLength);
  }
  if (c == nullptr || inputLength < 0 || !prepare(c, algorithm, false, flags, key, iv, ivLength)) {
    return c != nullptr ? fail(c) : false;
  }
  int length = 0;
  if (algorithm == CORE_CIPHER_AES_GCM) {
    if (EVP_DecryptUpdate(c->context, output, &length, input, inputLength) != 1) return fail(c);
    // As a parameter straight to the provider: the control call builds the same parameter
    // after a dispatch of its own, which a stream pays on every datagram.
    const OSSL_PARAM tagParams[] = {
        OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, const_cast<uint8_t*>(tag),
                                          static_cast<size_t>(tagLength)),
        OSSL_PARAM_construct_end()};
    if (EVP_CIPHER_CTX_set_params(c->context, tagParams) != 1) {
      return fail(c);
    }
    int finalLength = 0;
    if (EVP_DecryptFinal_ex(c->context, output + length, &finalLength) != 1) {
      // The key stays loaded; only this message is refused.
      *outputLength = 0;
      return false;
    }
    *outputLength = length + finalLength;
    return true;
  }
  if (algorithm == CORE_CIPHER_AES_ECB && inputLength % 16 != 0) {
    return false;
  }
  if (EVP_DecryptUpdate(c->context, output, &length, input, inputLength) != 1) return fail(c);
  if (algorithm == CORE_CIPHER_AES_CBC && (flags & CORE_CIPHER_FLAG_FINISH)) {
    int finalLength = 0;
    if (EVP_DecryptFinal_ex(c->context, output + length, &finalLength) != 1) return fail(c);
    length += finalLength;
    // The key stays loaded: the next message brings its own IV (flag 0x1), which is all a
    // stream's later messages cost.
  }
  *outputLength = length;
  return true;
}
