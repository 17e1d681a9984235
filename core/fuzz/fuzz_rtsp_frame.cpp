// The reader of encrypted RTSP frames from the host. The first byte chooses the mode: the rest taken
// as a frame as it arrived, or as a message that is sealed here the way the host seals it (and then
// possibly damaged at one byte), which the reader must open to exactly that message or refuse.
#include "connection.h"
#include "core_instance.h"
#include "queue_buffer_cipher.h"
#include "rtsp.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kKey[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                              0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

CORE_CIPHER_CONTEXT* sealing_cipher() {
  static CORE_CIPHER_CONTEXT* cipher = core_cipher_create();
  return cipher;
}

// The host's frame: length with the encrypted bit, sequence, GCM tag, ciphertext.
std::vector<uint8_t> seal(uint32_t sequence, const uint8_t* plain, int length) {
  std::vector<uint8_t> frame(CORE_RTSP_ENCRYPTED_HEADER + static_cast<size_t>(length) + 16);
  const uint32_t word = 0x80000000u | static_cast<uint32_t>(length);
  const uint8_t header[8] = {static_cast<uint8_t>(word >> 24),     static_cast<uint8_t>(word >> 16),
                             static_cast<uint8_t>(word >> 8),      static_cast<uint8_t>(word),
                             static_cast<uint8_t>(sequence >> 24), static_cast<uint8_t>(sequence >> 16),
                             static_cast<uint8_t>(sequence >> 8),  static_cast<uint8_t>(sequence)};
  std::memcpy(frame.data(), header, 8);
  const uint8_t iv[12] = {static_cast<uint8_t>(sequence),
                          static_cast<uint8_t>(sequence >> 8),
                          static_cast<uint8_t>(sequence >> 16),
                          static_cast<uint8_t>(sequence >> 24),
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          'H',
                          'R'};
  std::vector<uint8_t> input(plain, plain + length);
  input.push_back(0);
  int out = 0;
  if (!core_cipher_encrypt(sealing_cipher(), CORE_CIPHER_AES_GCM, 0, kKey, 16, iv, 12, frame.data() + 8, 16,
                           input.data(), length, frame.data() + CORE_RTSP_ENCRYPTED_HEADER, &out)) {
    std::abort();
  }
  frame.resize(CORE_RTSP_ENCRYPTED_HEADER + static_cast<size_t>(out));
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6 || size > 65536) return 0;
  static CORE_CIPHER_CONTEXT* receive = core_cipher_create();
  core_instance.rtspTransport.receiveCipher = receive;
  std::memcpy(core_instance.connection.settings.inputKey, kKey, sizeof kKey);

  const uint8_t mode = data[0];
  std::vector<uint8_t> frame;
  const uint8_t* plain = data + 6;
  const int plainLength = static_cast<int>(size - 6);
  if (mode & 1) {
    const uint32_t sequence = (uint32_t{data[1]} << 24) | (uint32_t{data[2]} << 16) | (data[3] << 8) | data[4];
    frame = seal(sequence, plain, plainLength);
    if (mode & 2) frame[data[5] % frame.size()] ^= static_cast<uint8_t>(1 + (mode >> 2));
  } else {
    frame.assign(data + 1, data + size);
  }

  std::string out;
  const bool opened = core_rtsp_decrypt_frame(&core_instance.rtspTransport, reinterpret_cast<const char*>(frame.data()),
                                              static_cast<int>(frame.size()), &out);
  if (opened) {
    if ((mode & 3) == 1 &&
        (static_cast<int>(out.size()) != plainLength || std::memcmp(out.data(), plain, plainLength) != 0))
      std::abort();
  } else if ((mode & 3) == 1 && plainLength > 0) {
    std::abort();  // an intact frame sealed with the right key must open (an empty one is refused)
  }
  core_instance.rtspTransport.receiveCipher = nullptr;
  return 0;
}
