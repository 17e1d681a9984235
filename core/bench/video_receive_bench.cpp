// Cost of the video receive path per datagram beside its floor, the bare AES-GCM decryption of
// the same datagrams: decryption, the RTP video queue with Reed-Solomon repair of one lost data
// packet per FEC block (in the profiles with loss), the depacketizer and the hand-over of each
// decode unit. One run of a profile is one second of its video.
//
// Each datagram is first copied into one receive buffer, as the socket hands it to the receive
// thread, so that both sides open it from a hot buffer and not from the second of datagrams kept
// in memory (tens of megabytes, cold). That copy is timed in a turn of its own and taken off both.
//
// Ours and the floor take turns within one run (the order flips every round), each turn on the
// thread's CPU clock, so that a loaded machine slows both alike; the median of the rounds' ratios
// is printed per profile, with the machine's load. --rounds=N (default 15); --only=I runs the
// I-th profile of the table alone.
#include "connection.h"
#include "test_support/bench_figures.h"
#include "control_stream.h"
#include "core_instance.h"
#include "core_video.h"
#include "video_datagram.h"
#include "video_depacketizer.h"
#include "video_queue.h"
#include "video_stream.h"
#include "video_test_host.h"

#include <base/fatal.h>
#include <openssl/evp.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using test_support::load_average;
using test_support::median;

struct Profile {
  int fps;
  int bitrateKbps;
  int maxBlockData;  // 0: one FEC block per frame while it fits
};

const Profile profiles[] = {
    {60, 20000, 0},     // 1920x1080, 60 fps, 20 Mbit/s
    {120, 150000, 0},   // 3840x2160, 120 fps, 150 Mbit/s
    {120, 150000, 40},  // the same cut into four blocks per frame
};

int64_t submitted = 0;

int submit_nothing(CORE_ENCODED_FRAME*) {
  ++submitted;
  return CORE_FRAME_OK;
}

struct Second {
  std::vector<Bytes> datagrams;  // encrypted, one data packet per block already lost
  int frames = 0;
};

Second make_second(const Profile& profile, bool lose) {
  standin::VideoParams params = test_host_params(profile.maxBlockData);
  params.packet_size = 1392;
  params.fec_percent = 20;
  params.fps = profile.fps;
  VideoPacketizer host(params);
  standin::Key16 key;
  std::copy(core_instance.connection.settings.inputKey, core_instance.connection.settings.inputKey + 16, key.begin());
  standin::VideoSealer sealer(key);
  const int frameBytes = static_cast<int>(static_cast<int64_t>(profile.bitrateKbps) * 1000 / 8 / profile.fps);
  Second second;
  second.frames = profile.fps;
  for (uint32_t f = 1; f <= static_cast<uint32_t>(profile.fps); ++f) {
    Bytes picture = f == 1 ? h264_key_frame(frameBytes, f) : h264_predicted_frame(frameBytes, f);
    int block = -1;
    for (const VideoPacket& p : host.packetize(f, f == 1, picture)) {
      if (lose && !p.parity && p.block != block && p.shard == static_cast<int>(f % 3)) {
        block = p.block;
        continue;
      }
      std::optional<Bytes> sealed = sealer.seal(p.bytes, f);
      if (!sealed) base::fatal("the host could not seal a video datagram");
      second.datagrams.push_back(std::move(*sealed));
    }
  }
  return second;
}

// The stream's settings as a connection of the profile has them (they size its buffer pool).
void set_profile(const Profile& profile) {
  core_instance.connection.settings.frameRate = profile.fps;
  core_instance.connection.settings.videoBitrateKbps = profile.bitrateKbps;
}

void configure() {
  core_instance.connection = CORE_CONNECTION_STATE{};
  core_instance.connection.settings.maxPacketBytes = 1392;
  core_instance.connection.version = CORE_HOST_VERSION{7, 1, 431, -1};
  core_instance.connection.rtsp.negotiatedVideoFormat = CORE_VIDEO_FORMAT_H264;
  core_instance.connection.rtsp.encryptionEnabled = CORE_ENCRYPTION_VIDEO;
  core_instance.connection.video.submitDecodeUnit = submit_nothing;
  core_instance.connection.video.videoCapabilityMask = CAPABILITY_DIRECT_SUBMIT;
  // The benchmark's frames come faster than a stream's; the control stream may judge them poor.
  core_instance.connection.listener.onQualityChange = [](int) {};
  for (int i = 0; i < 16; ++i) core_instance.connection.settings.inputKey[i] = static_cast<uint8_t>(i * 17);
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The socket's part: the datagram copied into the one receive buffer.
const uint8_t* receive(const Bytes& datagram, std::vector<uint8_t>& received) {
  std::memcpy(received.data(), datagram.data(), datagram.size());
  return received.data();
}

// The copies alone, to be taken off both sides.
double run_copies(const Second& second, std::vector<uint8_t>& received) {
  const double start = thread_cpu_seconds();
  for (const Bytes& datagram : second.datagrams) {
    // The compiler may not drop a copy that nothing reads.
    asm volatile("" : : "r"(receive(datagram, received)) : "memory");
  }
  return thread_cpu_seconds() - start;
}

// One second of video through the receive path as the receive thread drives it; the CPU seconds
// of the datagrams alone (the stream's set-up and tear-down stay out).
double run_ours(const Second& second, std::vector<uint8_t>& received) {
  core_video_init(&core_instance.videoStream);
  submitted = 0;
  const double start = thread_cpu_seconds();
  uint8_t* buffer = nullptr;
  for (const Bytes& datagram : second.datagrams) {
    if (buffer == nullptr) buffer = core_instance.videoStream.packetPool.acquire();
    const uint8_t* encrypted = receive(datagram, received);
    const CORE_VIDEO_DATAGRAM outcome =
        core_video_receive_encrypted(&core_instance.videoStream.queue, core_instance.videoStream.ciphers, encrypted,
                                     static_cast<int>(datagram.size()), buffer);
    if (outcome == CORE_VIDEO_DATAGRAM::undecryptable) base::fatal("the receive path could not open a datagram");
    if (outcome == CORE_VIDEO_DATAGRAM::taken) buffer = nullptr;
  }
  core_instance.videoStream.packetPool.release(buffer);
  const double seconds = thread_cpu_seconds() - start;
  if (submitted != second.frames) base::fatal("the receive path lost frames");
  core_video_destroy(&core_instance.videoStream);
  return seconds;
}

// The floor: each datagram opened with OpenSSL's AES-128-GCM and nothing else.
double run_floor(const Second& second, EVP_CIPHER_CTX* context, std::vector<uint8_t>& received,
                 std::vector<uint8_t>& plain) {
  const double start = thread_cpu_seconds();
  for (const Bytes& datagram : second.datagrams) {
    const uint8_t* d = receive(datagram, received);
    const int cipherLength = static_cast<int>(datagram.size()) - 32;
    int length = 0;
    int last = 0;
    if (EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, d) != 1 ||
        EVP_DecryptUpdate(context, plain.data(), &length, d + 32, cipherLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(d + 16)) != 1 ||
        EVP_DecryptFinal_ex(context, plain.data() + length, &last) != 1) {
      base::fatal("the floor could not open a datagram");
    }
  }
  return thread_cpu_seconds() - start;
}

struct Case {
  const char* name = "";
  const Profile* profile = nullptr;
  Second second;
  int turnSeconds = 1;                              // seconds of video per turn
  std::vector<double> copies, ours, floor, ratios;  // per datagram, per round; the copies are off both
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  int only = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
    if (std::strncmp(argv[i], "--only=", 7) == 0) only = std::atoi(argv[i] + 7);
  }
  configure();
  // The requests of the video path (status window, frame FEC statuses, acknowledgements) go to
  // a control stream that is initialised but not connected.
  core_control_init(&core_instance.controlStream);
  const char* names[] = {"1080p60 20 Mbit/s, loss", "2160p120 150 Mbit/s, loss", "2160p120 4 blocks, loss",
                         "2160p120 150 Mbit/s, no loss"};
  const std::pair<int, bool> shapes[] = {{0, true}, {1, true}, {2, true}, {1, false}};
  std::vector<Case> cases;
  for (size_t i = 0; i < std::size(shapes); ++i) {
    if (only >= 0 && static_cast<size_t>(only) != i) continue;
    Case c;
    c.name = names[i];
    c.profile = &profiles[shapes[i].first];
    c.second = make_second(profiles[shapes[i].first], shapes[i].second);
    cases.push_back(std::move(c));
  }

  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context == nullptr || EVP_DecryptInit_ex(context, EVP_aes_128_gcm(), nullptr,
                                               core_instance.connection.settings.inputKey, nullptr) != 1) {
    base::fatal("no AES-128-GCM context for the floor");
  }
  std::vector<uint8_t> plain(static_cast<size_t>(core_video_shard_size(core_instance.connection.settings)) + 64);
  std::vector<uint8_t> received(static_cast<size_t>(core_video_shard_size(core_instance.connection.settings)) +
                                CORE_VIDEO_ENCRYPTED_PREFIX);

  // A turn of about 50 ms of CPU, so that one preemption weighs little.
  for (Case& c : cases) {
    set_profile(*c.profile);
    run_ours(c.second, received);
    const double once = run_ours(c.second, received);
    c.turnSeconds = std::max(1, static_cast<int>(0.05 / std::max(once, 1e-6)));
  }
  const std::string loadBefore = load_average();
  for (int r = 0; r < rounds; ++r) {
    for (Case& c : cases) {
      set_profile(*c.profile);
      const double packets = static_cast<double>(c.second.datagrams.size()) * c.turnSeconds;
      double copies = 0, ours = 0, floor = 0;
      for (int k = 0; k < c.turnSeconds; ++k) copies += run_copies(c.second, received);
      for (int half = 0; half < 2; ++half) {
        const bool oursNow = (half == 0) == (r % 2 == 0);
        for (int k = 0; k < c.turnSeconds; ++k) {
          if (oursNow) {
            ours += run_ours(c.second, received);
          } else {
            floor += run_floor(c.second, context, received, plain);
          }
        }
      }
      c.copies.push_back(copies / packets);
      c.ours.push_back((ours - copies) / packets);
      c.floor.push_back((floor - copies) / packets);
      c.ratios.push_back((ours - copies) / (floor - copies));
    }
  }
  const std::string loadAfter = load_average();
  EVP_CIPHER_CTX_free(context);
  core_control_destroy(&core_instance.controlStream);

  std::printf("Video receive path per datagram against bare AES-GCM decryption of the same datagrams\n");
  std::printf("%d rounds, turns alternating; load average before %s, after %s\n\n", rounds, loadBefore.c_str(),
              loadAfter.c_str());
  std::printf("%-30s %9s %8s %11s %11s %7s %15s\n", "profile", "datagrams", "copy ns", "ours ns", "floor ns", "ratio",
              "ratio min-max");
  bool met = true;
  for (const Case& c : cases) {
    const double ratio = median(c.ratios);
    met = met && ratio <= 1.15;
    std::printf("%-30s %9zu %8.1f %11.1f %11.1f %7.3f %7.3f-%-7.3f%s\n", c.name, c.second.datagrams.size(),
                median(c.copies) * 1e9, median(c.ours) * 1e9, median(c.floor) * 1e9, ratio,
                *std::min_element(c.ratios.begin(), c.ratios.end()),
                *std::max_element(c.ratios.begin(), c.ratios.end()), ratio <= 1.15 ? "" : " *");
  }
  std::printf("\nTarget: median ratio at most 1.15 in every profile ('*' marks one above): %s\n",
              met ? "met" : "not met");
  return 0;
}
