// Shared fixtures of the core's tests: captured log lines, a clean connection state and a
// private network namespace.
#pragma once

#include "connection.h"
#include "control_messages.h"
#include "core_instance.h"
#include "queue_buffer_cipher.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// True when this test process runs in a network namespace of its own (loopback only), so
// that fixed ports are free and nothing leaves the machine.
bool core_test_private_network();

// True when the process also sees its own /etc/hosts, in which "orvane-two-address-host"
// names ::1 and 127.0.0.1.
bool core_test_private_hosts();

class CoreLog {
 public:
  static void line(const char* format, ...) {
    char text[2048];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    std::lock_guard<std::mutex> lock(mutex());
    lines().push_back(text);
  }
  static std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex());
    std::vector<std::string> out;
    out.swap(lines());
    return out;
  }
  static bool contains(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex());
    for (const auto& l : lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
};

// Each test starts from an empty connection whose log lines are captured.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_reset_connection_state();
    core_instance.connection.listener.onLogLine = &CoreLog::line;
    CoreLog::take();
  }
  void TearDown() override { core_reset_connection_state(); }
};

// A host control message sealed the way a host seals it: AES-GCM under the host's IV for
// `sequence`, the sequence number in the header, the tag before the ciphertext.
inline std::vector<uint8_t> core_test_seal_host_message(const uint8_t key[16], uint32_t enabled, uint32_t sequence,
                                                        uint16_t type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> inner = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8),
                                static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)};
  inner.insert(inner.end(), payload.begin(), payload.end());
  std::vector<uint8_t> out(24 + inner.size());
  uint16_t length = static_cast<uint16_t>(payload.size() + 24);
  out[0] = 1;
  out[2] = static_cast<uint8_t>(length);
  out[3] = static_cast<uint8_t>(length >> 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(sequence >> (8 * i));
  uint8_t iv[16];
  int ivLength;
  core_control_build_iv(enabled, sequence, true, iv, &ivLength);
  CORE_CIPHER_CONTEXT* c = core_cipher_create();
  int n = 0;
  EXPECT_TRUE(core_cipher_encrypt(c, CORE_CIPHER_AES_GCM, 0, key, 16, iv, ivLength, out.data() + 8, 16, inner.data(),
                                  static_cast<int>(inner.size()), out.data() + 24, &n));
  core_cipher_destroy(c);
  return out;
}
