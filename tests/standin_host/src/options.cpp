/*
 * Turns the command line into one checked Options value, or into an error text and no options. Two
 * tables map each flag to a small handler: handlers that take a value and handlers that take none.
 * A single loop walks the arguments, calls the handlers and stops at the first error. Settings
 * that modify the chosen profile are held back until the loop has ended, so flags may come in any
 * order. Checks that need the final values, such as the loopback test on the bind address, run
 * last.
 */
#include "options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <type_traits>

namespace standin {
namespace {

// Accepts the whole text or nothing: from_chars must stop exactly at the end, so "12x", "-1" and "
// 5" are refused, as is a number that overflows 64 bits. A 0x prefix selects base 16, so "0x1F"
// gives 31. A bare "0x" is too short to count as a prefix and fails as decimal, because parsing
// stops at the x. On failure *out is left as it was.
bool parse_uint(const std::string& text, uint64_t max, uint64_t* out) {
  int base = 10;
  std::string_view s = text;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty() || v > max) return false;
  *out = v;
  return true;
}

bool loopback(const std::string& address) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

}  // namespace

// The zero fill brings the four id bytes up to 16, the AES block size. An id of 1 gives 00 00 00
// 01 and then the zeros.
Bytes input_iv_for(uint32_t rikeyid) {
  Bytes iv;
  put_u32be(iv, rikeyid);
  iv.resize(16, 0);
  return iv;
}

// The defaults quoted in this text are plain prose. The values in force come from the initialisers
// in Options and from the fallback profile name in parse_options, so a changed default has to be
// changed here as well.
std::string usage_text() {
  return R"(orvane-standin-host: a stand-in streaming host on loopback, for tests.

  --profile NAME            alt-431 (7.1.431.-1), gfe-431 (7.1.431.0, default), gfe-403 (7.1.403.0)
  --version A.B.C.D         play this host version instead of the profile's
  --scheme S                session URL scheme: rtsp, rtspenc or rtspru
  --bind ADDR               loopback address to serve on (127.0.0.0/8, default 127.0.0.1)
  --rtsp-port N --control-port N --video-port N --audio-port N
                            ports (0, the default, lets the system choose); RTSP takes the TCP and
                            the UDP port of the same number
  --log FILE                write the JSON-lines log to FILE instead of standard error
  --rikey HEX --rikeyid N   the remote-input key (32 hex digits) and its id; drawn at random and
                            printed in the start line when not given
  --codecs LIST             codecs offered in DESCRIBE: h264 always, hevc, av1 (default h264,hevc)
  --no-rfi                  do not offer reference-frame invalidation
  --encryption-supported N --encryption-requested N
                            the words an alternative-kind host announces
  --media KIND              synthetic (byte patterns, the default) or real: the test pattern
                            encoded as H.264 or HEVC, and one Opus sine tone per channel
  --video-depth N           real media: 8 (default) or 10 bits per sample (HEVC Main 10)
  --picture KIND            real media: quadrants (the test pattern, the default) or game (detail
                            and motion over the whole frame, encoded at the client's bitrate)
  --video-frames FILE       real media: send the stored access units of FILE over and over
                            instead of encoding (video_frames_file.h; the size and codec must be
                            the stream's)
  --frames N                frames to send after PLAY, 0 until stopped (default 0)
  --fps N                   frame rate, 0 for the client's (default 0)
  --packet-size N           video packet size, 0 for the client's (default 0)
  --frame-bytes N --key-frame-bytes N
                            picture bytes of predicted and key frames (default 3000, 8000)
  --gop N                   a key frame every N frames; 0: with synthetic media only the first
                            and on request, with real media every 2 seconds
  --fec-percent N           video parity percentage (default: the client's repair
                            percentage when it names one, else 20)
  --block-data N            data packets per FEC block on multi-block hosts
  --video-seq N --audio-seq N
                            first RTP sequence numbers
  --no-rtp-extension        12-byte RTP headers on video (default 16, with the extension bit)
  --no-audio                send no audio
  --audio-bytes N           Opus bytes per audio packet (default 60)
  --loss PATTERN            none, drop-data:K, beyond-parity, no-video, no-frame
  --loss-from F --loss-every N
                            video losses apply from frame F, every N-th frame (default 1, 1)
  --audio-loss K            drop data packet K (0..3) of every audio block
  --refuse STEP[:STATUS]    refuse options, describe, setup-audio, setup-video, setup-control,
                            announce, play (STATUS a number, default 503, or "close") or control
  --terminate-after-frames N [--terminate-reason R]
                            send a termination (default reason 0x80030023) after N frames
  --max-seconds N           end after N seconds (default 120)
  --no-exit-on-eof          keep running when standard input ends

Commands on standard input, one per line, each answered by one JSON line on standard output:
  rumble C LOW HIGH | hdr 0|1 | terminate [REASON] [short] | trigger-rumble C LEFT RIGHT |
  motion C KIND RATE | led C R G B | adaptive-triggers C FLAGS LEFT RIGHT | key-frame |
  freeze-video | thaw-video | status | quit
)";
}

// Exactly one outcome is filled in: r.options on success, otherwise r.error. The handlers below
// capture the locals of this function by reference, so they are usable only during this call.
ParsedOptions parse_options(const std::vector<std::string>& args) {
  ParsedOptions r;
  Options o;
  // These wait until the loop is over because choosing the profile overwrites the whole o.profile.
  // Applied at once, "--version" given before "--profile" would be lost. Being optional, they also
  // tell a flag that was absent from one given as 0.
  std::optional<std::string> profile_name, version_text, scheme;
  std::optional<uint32_t> enc_supported, enc_requested;
  std::string error;

  // Shared by the numeric flags, whatever the width of their target. The cast to the target's type
  // is unchecked, so each max passed in must fit that type: 65535 for the uint16_t ports, for
  // instance. On bad input the target keeps its default and error is set, which ends the argument
  // loop.
  auto number = [&](const std::string& flag, const std::string& v, uint64_t max, auto* out) {
    uint64_t n = 0;
    if (!parse_uint(v, max, &n)) {
      error = flag + ": not a number in range: " + v;
      return;
    }
    *out = static_cast<std::remove_pointer_t<decltype(out)>>(n);
  };

  // Flags that need a value. Each numeric entry repeats its flag name because number() puts it
  // into the error text.
  std::map<std::string, std::function<void(const std::string&)>> with_value = {
      {"--profile", [&](const std::string& v) { profile_name = v; }},
      {"--version", [&](const std::string& v) { version_text = v; }},
      {"--scheme", [&](const std::string& v) { scheme = v; }},
      {"--bind", [&](const std::string& v) { o.bind = v; }},
      {"--rtsp-port", [&](const std::string& v) { number("--rtsp-port", v, 65535, &o.rtsp_port); }},
      {"--control-port", [&](const std::string& v) { number("--control-port", v, 65535, &o.control_port); }},
      {"--video-port", [&](const std::string& v) { number("--video-port", v, 65535, &o.video_port); }},
      {"--audio-port", [&](const std::string& v) { number("--audio-port", v, 65535, &o.audio_port); }},
      {"--log", [&](const std::string& v) { o.log_path = v; }},
      {"--rikey",
       [&](const std::string& v) {
         // The length is checked before the copy because the key is a fixed array of 16 bytes.
         // key_given is set only once a valid key is in place.
         auto b = from_hex(v);
         if (!b || b->size() != 16) {
           error = "--rikey: 32 hex digits expected";
           return;
         }
         std::copy(b->begin(), b->end(), o.rikey.begin());
         o.key_given = true;
       }},
      {"--rikeyid", [&](const std::string& v) { number("--rikeyid", v, 0xFFFFFFFFu, &o.rikeyid); }},
      {"--codecs",
       [&](const std::string& v) {
         // The list is searched for substrings, so order and separators do not matter. The flag
         // replaces both defaults: "--codecs h264" turns HEVC off, although it is on when the flag
         // is absent.
         o.offer_hevc = v.find("hevc") != std::string::npos;
         o.offer_av1 = v.find("av1") != std::string::npos;
       }},
      {"--encryption-supported",
       [&](const std::string& v) {
         // Parsed into a local first because the destination is an optional. If parsing fails the
         // optional still receives 0, but error is then set and the profile step that would read
         // it is skipped.
         uint32_t n = 0;
         number("--encryption-supported", v, 0xFFFFFFFFu, &n);
         enc_supported = n;
       }},
      {"--encryption-requested",
       [&](const std::string& v) {
         uint32_t n = 0;
         number("--encryption-requested", v, 0xFFFFFFFFu, &n);
         enc_requested = n;
       }},
      {"--media",
       [&](const std::string& v) {
         if (v == "synthetic")
           o.media = Options::Media::Synthetic;
         else if (v == "real")
           o.media = Options::Media::Real;
         else
           error = "--media: synthetic or real";
       }},
      {"--video-depth",
       [&](const std::string& v) {
         // Comparing with the two exact texts means std::stoi only sees "8" or "10" and cannot
         // throw.
         if (v == "8" || v == "10")
           o.video_depth = std::stoi(v);
         else
           error = "--video-depth: 8 or 10";
       }},
      {"--picture",
       [&](const std::string& v) {
         if (v == "quadrants")
           o.picture = PictureKind::Quadrants;
         else if (v == "game")
           o.picture = PictureKind::Game;
         else
           error = "--picture: quadrants or game";
       }},
      {"--video-frames", [&](const std::string& v) { o.video_frames = v; }},
      {"--frames", [&](const std::string& v) { number("--frames", v, 1000000, &o.frames); }},
      {"--fps", [&](const std::string& v) { number("--fps", v, 1000, &o.fps); }},
      {"--packet-size", [&](const std::string& v) { number("--packet-size", v, 65000, &o.packet_size); }},
      {"--frame-bytes", [&](const std::string& v) { number("--frame-bytes", v, 4000000, &o.frame_bytes); }},
      {"--key-frame-bytes", [&](const std::string& v) { number("--key-frame-bytes", v, 4000000, &o.key_frame_bytes); }},
      {"--gop", [&](const std::string& v) { number("--gop", v, 1000000, &o.gop); }},
      {"--fec-percent", [&](const std::string& v) { number("--fec-percent", v, 255, &o.fec_percent); }},
      {"--block-data", [&](const std::string& v) { number("--block-data", v, 254, &o.block_data); }},
      {"--video-seq", [&](const std::string& v) { number("--video-seq", v, 65535, &o.video_seq); }},
      {"--audio-seq", [&](const std::string& v) { number("--audio-seq", v, 65535, &o.audio_seq); }},
      {"--audio-bytes", [&](const std::string& v) { number("--audio-bytes", v, 1300, &o.audio_bytes); }},
      {"--loss",
       [&](const std::string& v) {
         // One call yields two results: the returned kind of loss, and the data index written
         // through the pointer for patterns that carry one, such as "drop-data:2".
         auto k = parse_video_loss(v, &o.loss.data_index);
         if (!k)
           error = "--loss: unknown pattern " + v;
         else
           o.loss.video = *k;
       }},
      {"--loss-from", [&](const std::string& v) { number("--loss-from", v, 0xFFFFFFFFu, &o.loss.from_frame); }},
      {"--loss-every", [&](const std::string& v) { number("--loss-every", v, 0xFFFFFFFFu, &o.loss.every); }},
      {"--audio-loss", [&](const std::string& v) { number("--audio-loss", v, 3, &o.loss.audio_index); }},
      {"--refuse",
       [&](const std::string& v) {
         // Without a colon, find returns npos and substr takes the whole text as the step, so
         // "play" keeps the default status 503. "play:404" sets 404. "play:close" stores 0, the
         // value that means closing without a reply, and "play:0" has the same effect.
         size_t colon = v.find(':');
         o.refuse_step = v.substr(0, colon);
         static const std::vector<std::string> steps = {"options",       "describe", "setup-audio", "setup-video",
                                                        "setup-control", "announce", "play",        "control"};
         // An unknown step is rejected here, since a misspelt name would otherwise be stored as a
         // step that matches none of the known ones.
         if (std::find(steps.begin(), steps.end(), o.refuse_step) == steps.end()) {
           error = "--refuse: unknown step " + o.refuse_step;
           return;
         }
         if (colon != std::string::npos) {
           std::string status = v.substr(colon + 1);
           if (status == "close")
             o.refuse_status = 0;
           else
             number("--refuse", status, 999, &o.refuse_status);
         }
       }},
      {"--terminate-after-frames",
       [&](const std::string& v) { number("--terminate-after-frames", v, 1000000, &o.terminate_after_frames); }},
      {"--terminate-reason",
       [&](const std::string& v) { number("--terminate-reason", v, 0xFFFFFFFFu, &o.terminate_reason); }},
      {"--max-seconds", [&](const std::string& v) { number("--max-seconds", v, 86400, &o.max_seconds); }},
  };
  // Flags without a value. They are kept apart from the table above so that the loop knows whether
  // to consume the following argument.
  std::map<std::string, std::function<void()>> switches = {
      {"--no-rfi", [&] { o.offer_rfi = false; }}, {"--no-rtp-extension", [&] { o.rtp_extension = false; }},
      {"--no-audio", [&] { o.audio = false; }},   {"--no-exit-on-eof", [&] { o.exit_on_eof = false; }},
      {"--help", [&] { r.help = true; }},
  };

  // Ending on the first error means the message names the earliest bad argument and later ones
  // cannot overwrite it.
  for (size_t i = 0; i < args.size() && error.empty(); ++i) {
    std::string flag = args[i], value;
    bool inline_value = false;
    // Allows "--flag=value" as well as "--flag value". The split is at the first '=', so
    // "--log=a=b" gives the value "a=b". An argument that does not begin with two dashes is not
    // split.
    if (size_t eq = flag.find('='); eq != std::string::npos && flag.rfind("--", 0) == 0) {
      value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
      inline_value = true;
    }
    // A switch written with an inline value, such as "--no-audio=1", is not taken here. It is
    // absent from the other table too, so it ends as an unknown option.
    if (auto s = switches.find(flag); s != switches.end() && !inline_value) {
      s->second();
    } else if (auto w = with_value.find(flag); w != with_value.end()) {
      if (!inline_value) {
        // The next argument is taken as the value whatever it looks like, even if it starts with
        // dashes. Advancing i keeps the loop from reading it again as a flag.
        if (i + 1 >= args.size()) {
          error = flag + ": needs a value";
          break;
        }
        value = args[++i];
      }
      w->second(value);
    } else {
      error = "unknown option " + args[i];
    }
  }
  // Help is tested before error, so a bad option after "--help" still gives the usage text. A bad
  // option before it ends the loop first, and then the error is reported.
  if (r.help) {
    r.error = usage_text();
    return r;
  }
  if (error.empty()) {
    // The fallback name is in the profile table, so a null result implies that a name was given.
    // That is why the message can dereference profile_name.
    const Profile* p = find_profile(profile_name.value_or("gfe-431"));
    if (!p) {
      error = "unknown profile " + *profile_name;
    } else {
      // The profile is copied, so the overrides below change only these options and not the shared
      // table.
      o.profile = *p;
      if (version_text) {
        auto v = HostVersion::parse(*version_text);
        if (!v)
          error = "--version: a.b.c.d of signed decimal numbers expected";
        else
          o.profile.version = *v;
      }
      // The scheme replaces the profile's own, whichever version is in use: the two overrides are
      // independent of each other.
      if (scheme) {
        if (*scheme != "rtsp" && *scheme != "rtspenc" && *scheme != "rtspru")
          error = "--scheme: rtsp, rtspenc or rtspru";
        else
          o.profile.scheme = *scheme;
      }
      if (enc_supported) o.profile.encryption_supported = *enc_supported;
      if (enc_requested) o.profile.encryption_requested = *enc_requested;
    }
  }
  // Tested after the loop so that the address finally in effect is the one checked, even when
  // --bind is given more than once.
  if (error.empty() && !loopback(o.bind)) error = "--bind: only loopback addresses (127.0.0.0/8) are served";
  // number() has no lower limit, so a zero gets through it and is refused here. "Every N-th frame"
  // needs an N of at least 1.
  if (error.empty() && o.loss.every == 0) error = "--loss-every: must be at least 1";
  if (!error.empty()) {
    r.error = error;
    return r;
  }
  // Reached only with no error and no help request, so a filled options field tells the caller
  // that every check has passed.
  r.options = o;
  return r;
}

}  // namespace standin
