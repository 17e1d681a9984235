// Command-line options of orvane-standin-host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "aes.h"
#include "loss_pattern.h"
#include "profiles.h"
#include "test_pattern.h"

namespace standin {

struct Options {
  Profile profile;  // after --version and --scheme
  std::string bind = "127.0.0.1";
  uint16_t rtsp_port = 0, control_port = 0, video_port = 0, audio_port = 0;
  std::string log_path;
  Key16 rikey{};
  uint32_t rikeyid = 0;
  bool key_given = false;

  bool offer_hevc = true, offer_av1 = false, offer_rfi = true;

  // Synthetic media are byte patterns shaped like the codecs' units; real media are the encoded
  // test pattern and Opus tones.
  enum class Media { Synthetic, Real };
  Media media = Media::Synthetic;
  int video_depth = 8;                           // real media: 8 or 10 bits per sample
  PictureKind picture = PictureKind::Quadrants;  // real media: what the video shows
  std::string video_frames;                      // real media: stored frames to send instead of encoding

  int frames = 0;
  int fps = 0;
  int packet_size = 0;
  int frame_bytes = 3000;
  int key_frame_bytes = 8000;
  int gop = 0;           // 0: synthetic media only the first frame and requested ones, real media every 2 s
  int fec_percent = -1;  // -1: the percentage the client asks for, else 20
  int block_data = 0;
  uint16_t video_seq = 0;
  bool rtp_extension = true;

  bool audio = true;
  int audio_bytes = 60;
  uint16_t audio_seq = 0;

  LossPattern loss;

  // A refused handshake step: the step's name and the status sent (0 closes without a reply).
  std::string refuse_step;
  int refuse_status = 503;
  int terminate_after_frames = 0;
  uint32_t terminate_reason = 0x80030023u;

  int max_seconds = 120;
  bool exit_on_eof = true;
};

// An error text, or the options; "--help" gives the usage text as the error with help set.
struct ParsedOptions {
  std::optional<Options> options;
  std::string error;
  bool help = false;
};
ParsedOptions parse_options(const std::vector<std::string>& args);
std::string usage_text();

// The input IV the client derives from the key id: the id big-endian, then twelve zero bytes.
Bytes input_iv_for(uint32_t rikeyid);

}  // namespace standin
