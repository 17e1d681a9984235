// Cost of the input path: the encryption of one packet per host form, and a key event from the
// sender through the queue and "InputSend" to the transport (a counter in its place).
#include "connection.h"
#include "core_input.h"
#include "core_instance.h"
#include "input_packets.h"
#include "input_stream.h"
#include "queue_buffer_cipher.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<int64_t> delivered{0};

int count_message(const uint8_t*, int, uint8_t, uint32_t, bool) {
  delivered.fetch_add(1, std::memory_order_release);
  return 0;
}

void BM_InputEncrypt(benchmark::State& state) {
  const auto form = static_cast<CORE_INPUT_CRYPT>(state.range(0));
  CORE_CIPHER_CONTEXT* cipher = core_cipher_create();
  uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t iv[16] = {};
  CORE_INPUT_PACKET packet{};
  CORE_HOST_VERSION version{7, 1, 400, -1};
  core_input_fill_controller(&packet, &version, 1, 1, 0x1001, 10, 20, 300, -300, 5, -5);
  uint8_t out[CORE_INPUT_MAX_MESSAGE];
  for (auto _ : state) {
    int n = core_input_encrypt(form, cipher, key, iv, packet.wire, core_input_wire_length(&packet), out);
    benchmark::DoNotOptimize(n);
  }
  core_cipher_destroy(cipher);
}
BENCHMARK(BM_InputEncrypt)->Arg(CORE_INPUT_CRYPT_GCM)->Arg(CORE_INPUT_CRYPT_CBC);

// One key event at a time, waiting until the sending thread has handed it on.
void BM_InputKeyEventHandOver(benchmark::State& state) {
  core_reset_connection_state();
  core_instance.connection.version = CORE_HOST_VERSION{7, 1, 400, 0};
  core_instance.inputStream.sink.store(&count_message);
  core_input_init(&core_instance.inputStream);
  if (core_input_start(&core_instance.inputStream) != 0) {
    state.SkipWithError("the input stream did not start");
    core_input_destroy(&core_instance.inputStream);
    return;
  }
  // What the start queued goes first.
  while (delivered.load() < 1) {
  }
  for (auto _ : state) {
    int64_t before = delivered.load(std::memory_order_acquire);
    core_send_keyboard_event(0x41, 3, 0);
    while (delivered.load(std::memory_order_acquire) == before) {
    }
  }
  core_input_stop(&core_instance.inputStream);
  core_input_destroy(&core_instance.inputStream);
  core_instance.inputStream.sink.store(nullptr);
  delivered.store(0);
}
BENCHMARK(BM_InputKeyEventHandOver);

}  // namespace

BENCHMARK_MAIN();
