// Fixtures of the input stream tests: a recorder in place of the transport with a gate that
// holds "InputSend" inside a send, and a decoder of the host's side written on OpenSSL alone.
#pragma once

#include "connection.h"
#include "control_stream.h"
#include "core_instance.h"
#include "input_stream.h"
#include "platform.h"
#include "test_support.h"
#include "test_support/wait_until.h"

#include <base/byte_order.h>
#include <base/hex.h>

#include <enet/enet.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// "00000008 07000000" -> bytes; blanks are ignored.
inline Bytes hex(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  return base::from_hex(digits).value();
}

inline std::string to_hex(const Bytes& bytes) {
  return base::to_hex(bytes, base::HexCase::Upper);
}

inline uint32_t be32(const uint8_t* p) {
  return base::load_be32(p);
}

struct SentMessage {
  Bytes message;
  uint8_t channel;
  uint32_t flags;
  bool moreToCome;
};

// Takes the place of the transport; a closed gate holds the sending thread inside the send.
class Recorder {
 public:
  static Recorder& get() {
    static Recorder r;
    return r;
  }
  static int sink(const uint8_t* message, int length, uint8_t channel, uint32_t flags, bool more) {
    return get().record(message, length, channel, flags, more);
  }
  void reset() {
    std::lock_guard<std::mutex> g(lock_);
    sent_.clear();
    closed_ = false;
    entered_ = 0;
    result_ = 0;
  }
  void close_gate() {
    std::lock_guard<std::mutex> g(lock_);
    closed_ = true;
  }
  void open_gate() {
    {
      std::lock_guard<std::mutex> g(lock_);
      closed_ = false;
    }
    cv_.notify_all();
  }
  void fail_with(int result) {
    std::lock_guard<std::mutex> g(lock_);
    result_ = result;
  }
  // Waits until the sending thread is inside its n-th send.
  bool wait_entered(int n, int ms = 3000) {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return entered_ >= n; });
  }
  bool wait_count(size_t n, int ms = 3000) {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return sent_.size() >= n; });
  }
  std::vector<SentMessage> sent() {
    std::lock_guard<std::mutex> g(lock_);
    return sent_;
  }

 private:
  int record(const uint8_t* message, int length, uint8_t channel, uint32_t flags, bool more) {
    std::unique_lock<std::mutex> g(lock_);
    ++entered_;
    cv_.notify_all();
    // Bounded, so that a failing test cannot hang the thread for ever.
    cv_.wait_for(g, std::chrono::seconds(5), [&] { return !closed_; });
    if (result_ < 0) return result_;
    sent_.push_back({Bytes(message, message + length), channel, flags, more});
    cv_.notify_all();
    return 0;
  }
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<SentMessage> sent_;
  bool closed_ = false;
  int entered_ = 0;
  int result_ = 0;
};

// The host's side of input decryption, on OpenSSL's EVP interface and nothing of the core.
class InputDecoder {
 public:
  InputDecoder(const CORE_HOST_VERSION& version, const uint8_t key[16], const uint8_t iv[16]) : version_(version) {
    std::memcpy(key_, key, 16);
    std::memcpy(iv_, iv, 16);
  }
  ~InputDecoder() {
    if (cbc_ != nullptr) EVP_CIPHER_CTX_free(cbc_);
  }
  bool plain() const {
    return version_.major > 7 || (version_.major == 7 && version_.minor > 1) ||
           (version_.major == 7 && version_.minor == 1 && version_.patch >= 431);
  }
  // The wire bytes of one message, or an empty vector with `error` set.
  Bytes decode(const Bytes& message, std::string* error) {
    if (plain()) return message;
    if (message.size() < 4 || be32(message.data()) + 4 != message.size()) {
      *error = "length field does not match the message";
      return {};
    }
    uint32_t length = be32(message.data());
    return version_.major >= 7 ? gcm(message, length, error) : cbc(message, length, error);
  }
  const uint8_t* running_iv() const { return iv_; }

 private:
  Bytes gcm(const Bytes& message, uint32_t length, std::string* error) {
    if (length < 16) {
      *error = "shorter than the tag";
      return {};
    }
    const uint8_t* tag = message.data() + 4;
    const uint8_t* ciphertext = message.data() + 20;
    int n = static_cast<int>(length - 16);
    Bytes plain(static_cast<size_t>(n) + 16);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int out = 0, fin = 0;
    bool ok = EVP_DecryptInit_ex(c, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) == 1 &&
              EVP_DecryptInit_ex(c, nullptr, nullptr, key_, iv_) == 1 &&
              EVP_DecryptUpdate(c, plain.data(), &out, ciphertext, n) == 1 &&
              EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(tag)) == 1 &&
              EVP_DecryptFinal_ex(c, plain.data() + out, &fin) == 1;
    EVP_CIPHER_CTX_free(c);
    if (!ok) {
      *error = "GCM tag does not match";
      return {};
    }
    if (length >= 32) std::memcpy(iv_, ciphertext + n - 16, 16);
    plain.resize(static_cast<size_t>(out + fin));
    return plain;
  }
  Bytes cbc(const Bytes& message, uint32_t length, std::string* error) {
    if (length == 0 || length % 16 != 0) {
      *error = "CBC message not whole blocks";
      return {};
    }
    if (cbc_ == nullptr) {
      cbc_ = EVP_CIPHER_CTX_new();
      EVP_DecryptInit_ex(cbc_, EVP_aes_128_cbc(), nullptr, key_, iv_);
      EVP_CIPHER_CTX_set_padding(cbc_, 0);
    }
    Bytes plain(length + 16);
    int out = 0;
    if (EVP_DecryptUpdate(cbc_, plain.data(), &out, message.data() + 4, static_cast<int>(length)) != 1 ||
        out != static_cast<int>(length)) {
      *error = "CBC decryption failed";
      return {};
    }
    plain.resize(length);
    uint32_t wire = be32(plain.data()) + 4;
    uint32_t padding = wire % 16 == 0 ? 0 : 16 - wire % 16;
    if (wire + padding != length) {
      *error = "CBC padding of the wrong size";
      return {};
    }
    for (uint32_t i = wire; i < length; ++i) {
      if (plain[i] != padding) {
        *error = "CBC padding bytes are not the pad length";
        return {};
      }
    }
    plain.resize(wire);
    return plain;
  }
  CORE_HOST_VERSION version_;
  uint8_t key_[16];
  uint8_t iv_[16];
  EVP_CIPHER_CTX* cbc_ = nullptr;
};

// A TCP listener on the loopback address at a fixed port (needs the test's own network).
class LoopbackListener {
 public:
  explicit LoopbackListener(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fd_, 4) == 0;
  }
  ~LoopbackListener() {
    if (client_ >= 0) close(client_);
    close(fd_);
  }
  bool ok() const { return ok_; }
  // Reads exactly n bytes from the accepted client, waiting up to 3 s.
  Bytes read(size_t n) {
    if (client_ < 0) {
      timeval limit{3, 0};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
      client_ = accept(fd_, nullptr, nullptr);
      if (client_ < 0) return {};
      setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    Bytes out(n);
    size_t got = 0;
    while (got < n) {
      ssize_t rc = recv(client_, out.data() + got, n - got, 0);
      if (rc <= 0) return {};
      got += static_cast<size_t>(rc);
    }
    return out;
  }
  // One input message: its length field and what it counts.
  Bytes read_message() {
    Bytes head = read(4);
    if (head.size() != 4) return {};
    Bytes rest = read(be32(head.data()));
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  }

 private:
  int fd_ = -1;
  int client_ = -1;
  bool ok_ = false;
};

inline std::atomic<int> input_terminations{0};
inline std::atomic<int> input_termination_code{0};

inline void input_on_terminated(int code) {
  input_termination_code.store(code);
  input_terminations.fetch_add(1);
}

class InputStreamTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    CORE_LISTENER_TABLE* l = &core_instance.connection.listener;
    CORE_VIDEO_TABLE* v = &core_instance.connection.video;
    CORE_AUDIO_TABLE* a = &core_instance.connection.audio;
    core_fill_default_callbacks(v, a, l);
    core_instance.connection.listener.onTerminated = input_on_terminated;
    for (int i = 0; i < 16; ++i) {
      core_instance.connection.settings.inputKey[i] = static_cast<uint8_t>(0x10 + i * 7);
      core_instance.connection.settings.inputIv[i] = i < 4 ? static_cast<uint8_t>(i + 1) : 0;
    }
    auto* address = reinterpret_cast<sockaddr_in*>(&core_instance.connection.remoteAddress);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    core_instance.connection.remoteAddressLength = sizeof(sockaddr_in);
    input_terminations.store(0);
    input_termination_code.store(0);
    Recorder::get().reset();
    core_instance.inputStream.sink.store(&Recorder::sink);
  }
  void TearDown() override {
    Recorder::get().open_gate();
    core_input_stop(&core_instance.inputStream);
    core_input_destroy(&core_instance.inputStream);
    core_instance.inputStream.sink.store(nullptr);
    // A termination thread must be done before the state is cleared.
    (void)test_support::wait_until(
        [] { return !core_instance.termination.reported() || input_terminations.load() != 0; },
        std::chrono::seconds(10));
    CoreTest::TearDown();
  }
  void version(int major, int minor, int patch, int build) {
    core_instance.connection.version = CORE_HOST_VERSION{major, minor, patch, build};
  }
  // Starts the stream; hosts of major 4 and below need a listener on the input port.
  void start() {
    ASSERT_EQ(0, core_input_init(&core_instance.inputStream));
    ASSERT_EQ(0, core_input_start(&core_instance.inputStream));
  }
  bool sends_start_packet() const { return core_version_at_least(&core_instance.connection.version, 7, 1, 0); }
  // Wire bytes of the first n messages after the input start packet, decrypted as the host does.
  std::vector<std::pair<uint8_t, Bytes>> wires(size_t n) {
    size_t skip = sends_start_packet() ? 1 : 0;
    EXPECT_TRUE(Recorder::get().wait_count(n + skip)) << "only " << Recorder::get().sent().size() << " sent";
    InputDecoder decoder(core_instance.connection.version, core_instance.connection.settings.inputKey,
                         core_instance.connection.settings.inputIv);
    std::vector<std::pair<uint8_t, Bytes>> out;
    auto sent = Recorder::get().sent();
    for (size_t i = 0; i < sent.size(); ++i) {
      std::string error;
      Bytes wire = decoder.decode(sent[i].message, &error);
      EXPECT_EQ("", error) << "message " << i;
      if (i < skip) {
        EXPECT_EQ(
            "00000006"
            "0D000000"
            "0100",
            to_hex(wire));
        EXPECT_EQ(0, sent[i].channel);
        continue;
      }
      out.emplace_back(sent[i].channel, wire);
    }
    return out;
  }
};

// The control stream under the input stream. Its end stops the input stream and then the control
// stream, however the test left them.
struct ControlSession {
  ControlSession() {
    ok = core_control_init(&core_instance.controlStream) == 0 && core_control_start(&core_instance.controlStream) == 0;
  }
  ~ControlSession() {
    core_input_stop(&core_instance.inputStream);
    core_input_destroy(&core_instance.inputStream);
    core_instance.connectionStopping.store(true);
    core_control_stop(&core_instance.controlStream);
    core_control_destroy(&core_instance.controlStream);
    core_instance.connectionStopping.store(false);
  }
  ControlSession(const ControlSession&) = delete;
  ControlSession& operator=(const ControlSession&) = delete;
  bool ok = false;
};

// The input stream over a real transport: no recording sink, and ENet up for the control stream.
class InputOverTransportTest : public InputStreamTest {
 protected:
  void SetUp() override {
    InputStreamTest::SetUp();
    core_instance.inputStream.sink.store(nullptr);
    ASSERT_EQ(0, enet_initialize());
  }
  void TearDown() override {
    core_input_stop(&core_instance.inputStream);
    core_input_destroy(&core_instance.inputStream);
    stop_transport();
    enet_deinitialize();
    InputStreamTest::TearDown();
  }
  // Ends what the test started under the input stream, before ENet goes down.
  virtual void stop_transport() {}
};
