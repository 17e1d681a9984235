// Per-packet costs of the core's hot paths: AES-GCM on a video-sized packet, AES-CBC on an audio
// packet and a queue hand-off.
#include "platform.h"
#include "queue_buffer_cipher.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <atomic>
#include <vector>

namespace {

// Each benchmark times calls on a cipher context or a blocking queue that it sets up before its
// loop and destroys after it, so the set-up stays out of the figures. The cipher benchmarks share
// the key, and the GCM ones the packet size. The last benchmark runs a second thread: the producer
// offers items, the consumer counts what it takes, and the producer reads that count to know when
// an item may be used again.
constexpr int kPacket = 1408;
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void BM_GcmEncryptPacket(benchmark::State& state) {
  CORE_CIPHER_CONTEXT* c = core_cipher_create();
  std::vector<uint8_t> in(kPacket, 0x5A), out(kPacket + 16);
  uint8_t iv[12] = {}, tag[16];
  uint32_t sequence = 0;
  for (auto _ : state) {
    // The counter's low byte gives each iteration another IV than the one before; the values come
    // round after 256 packets.
    iv[0] = static_cast<uint8_t>(++sequence);
    int n = 0;
    benchmark::DoNotOptimize(
        core_cipher_encrypt(c, CORE_CIPHER_AES_GCM, 0, kKey, 16, iv, 12, tag, 16, in.data(), kPacket, out.data(), &n));
  }
  state.SetBytesProcessed(state.iterations() * kPacket);
  core_cipher_destroy(c);
}
BENCHMARK(BM_GcmEncryptPacket);

void BM_GcmDecryptPacket(benchmark::State& state) {
  CORE_CIPHER_CONTEXT* enc = core_cipher_create();
  CORE_CIPHER_CONTEXT* dec = core_cipher_create();
  std::vector<uint8_t> in(kPacket, 0x5A), cipher(kPacket + 16), out(kPacket + 16);
  uint8_t iv[12] = {}, tag[16];
  int n = 0;
  // Sealed once before timing. Every iteration then opens the same ciphertext with this IV and
  // tag, so neither may change in the loop.
  core_cipher_encrypt(enc, CORE_CIPHER_AES_GCM, 0, kKey, 16, iv, 12, tag, 16, in.data(), kPacket, cipher.data(), &n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(core_cipher_decrypt(dec, CORE_CIPHER_AES_GCM, 0, kKey, 16, iv, 12, tag, 16, cipher.data(),
                                                 kPacket, out.data(), &n));
  }
  state.SetBytesProcessed(state.iterations() * kPacket);
  core_cipher_destroy(enc);
  core_cipher_destroy(dec);
}
BENCHMARK(BM_GcmDecryptPacket);

// An audio stream's decryption: one context per stream, a fresh IV per packet. The packets are
// sealed with OpenSSL itself, each under its own IV as the host seals them.
void BM_CbcDecryptAudioPacket(benchmark::State& state) {
  constexpr int kOpus = 100;
  constexpr int kPackets = 64;
  std::vector<std::vector<uint8_t>> sealed(kPackets);
  std::vector<std::vector<uint8_t>> ivs(kPackets, std::vector<uint8_t>(16, 0));
  std::vector<uint8_t> opus(kOpus, 0x3C);
  EVP_CIPHER_CTX* host = EVP_CIPHER_CTX_new();
  for (int i = 0; i < kPackets; ++i) {
    ivs[i][3] = static_cast<uint8_t>(i);
    // CBC padding adds 1 to 16 bytes, so 16 spare bytes are enough for any length.
    sealed[i].resize(kOpus + 16);
    int n = 0, f = 0;
    EVP_EncryptInit_ex(host, EVP_aes_128_cbc(), nullptr, kKey, ivs[i].data());
    EVP_EncryptUpdate(host, sealed[i].data(), &n, opus.data(), kOpus);
    EVP_EncryptFinal_ex(host, sealed[i].data() + n, &f);
    // For 100 bytes the update writes the six whole blocks, 96 bytes, and the final call the
    // padded last one, 16, so the packet shrinks from 116 to 112.
    sealed[i].resize(static_cast<size_t>(n + f));
  }
  EVP_CIPHER_CTX_free(host);
  CORE_CIPHER_CONTEXT* c = core_cipher_create();
  uint8_t plain[kOpus + 32];
  int i = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& packet = sealed[i];
    int n = 0;
    bool ok =
        core_cipher_decrypt(c, CORE_CIPHER_AES_CBC, CORE_CIPHER_FLAG_RESET | CORE_CIPHER_FLAG_FINISH, kKey, 16,
                            ivs[i].data(), 16, nullptr, 0, packet.data(), static_cast<int>(packet.size()), plain, &n);
    // The 112 sealed bytes must lose their 12 of padding and come back as 100. Anything else ends
    // the run with an error, so that no time is reported for failed decryptions.
    if (!ok || n != kOpus) {
      state.SkipWithError("audio packet did not decrypt");
      break;
    }
    benchmark::DoNotOptimize(plain);
    i = (i + 1) % kPackets;
  }
  state.SetItemsProcessed(state.iterations());
  core_cipher_destroy(c);
}
BENCHMARK(BM_CbcDecryptAudioPacket);

// The queue entry lies inside the item, so an item must stay alive, and must not be offered again,
// until it has been taken.
struct Item {
  CORE_QUEUE_ENTRY entry;
  int value;
};

void BM_QueueOfferPollSameThread(benchmark::State& state) {
  CORE_BLOCKING_QUEUE q;
  core_queue_init(&q, 30);
  Item item{};
  void* data = nullptr;
  for (auto _ : state) {
    // The poll follows at once, so the queue is empty again after each round and the single item
    // can be reused.
    core_queue_offer(&q, &item, &item.entry);
    core_queue_poll(&q, &data);
    benchmark::DoNotOptimize(data);
  }
  core_queue_destroy(&q);
}
BENCHMARK(BM_QueueOfferPollSameThread);

// Shared by both threads: the consumer alone raises the count, and the producer only reads it.
struct HandOff {
  CORE_BLOCKING_QUEUE queue;
  std::atomic<long> taken{0};
};

void consumer(void* raw) {
  auto* h = static_cast<HandOff*>(raw);
  void* data = nullptr;
  while (core_queue_wait(&h->queue, &data) == CORE_QUEUE_OK) h->taken.fetch_add(1, std::memory_order_relaxed);
}

// A producer hands packets to a waiting consumer thread, as the receive and decode threads do.
void BM_QueueHandOffAcrossThreads(benchmark::State& state) {
  HandOff h;
  core_queue_init(&h.queue, 15);
  std::vector<Item> items(16);
  CORE_THREAD thread;
  core_thread_create("BenchConsumer", consumer, &h, &thread);
  long offered = 0;
  for (auto _ : state) {
    // 16 items with at most 8 outstanding keep reuse apart. When item 0 comes up again, 16 have
    // been offered and at least 8 taken, item 0 among them.
    Item& item = items[offered % items.size()];
    while (core_queue_offer(&h.queue, &item, &item.entry) == CORE_QUEUE_FULL) {
    }
    ++offered;
    // Keep at most a few in flight so that entries are not reused while queued.
    while (offered - h.taken.load(std::memory_order_relaxed) > 8) {
    }
  }
  // Every offered item must be counted before draining starts, so the consumer is back at its wait
  // with nothing left to take.
  while (h.taken.load() < offered) {
  }
  // Draining ends the consumer's loop, as its wait then no longer returns OK. The join has to come
  // before the destroy, because the consumer uses the queue until it returns.
  core_queue_set_draining(&h.queue);
  core_thread_join(&thread);
  core_queue_destroy(&h.queue);
}
BENCHMARK(BM_QueueHandOffAcrossThreads);

}  // namespace

BENCHMARK_MAIN();
