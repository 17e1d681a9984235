/*
 * Builds the host's offer as text and turns a client's announcement into the settings a stream
 * runs with. parse_announce splits the body into named attributes and notes departures from the
 * expected form in problems instead of stopping at them, so a caller has to look there. negotiate
 * then reads the attributes through get_int and puts a default wherever one is absent or not a
 * whole number. Apart from the constant layout table, the functions share no state; results travel
 * through their arguments and return values.
 */
#include "sdp.h"

#include <charconv>
#include <set>

namespace standin {

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. Row order matters: build_describe_sdp lists the layouts in this order.
const std::vector<SurroundLayout>& surround_layouts() {
  static const std::vector<SurroundLayout> table = {
      {2, 1, 1, "01"},     {4, 2, 2, "0123"},     {4, 4, 0, "0123"},     {6, 4, 2, "012345"},
      {6, 6, 0, "012345"}, {8, 5, 3, "01234567"}, {8, 8, 0, "01234567"},
  };
  return table;
}

std::string build_describe_sdp(const DescribeOffer& offer) {
  std::string s = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Orvane stand-in host\r\n";
  if (offer.alternative) {
    s += "a=x-ss-general.featureFlags:" + std::to_string(offer.feature_flags) + "\r\n";
    s += "a=x-ss-general.encryptionSupported:" + std::to_string(offer.encryption_supported) + "\r\n";
    s += "a=x-ss-general.encryptionRequested:" + std::to_string(offer.encryption_requested) + "\r\n";
  }
  if (offer.ref_pic_invalidation) s += "a=x-nv-video[0].refPicInvalidation:1\r\n";
  s += "a=rtpmap:96 H264/90000\r\n";
  if (offer.hevc) s += "a=fmtp:96 sprop-parameter-sets=AAAAAU\r\n";
  if (offer.av1) s += "a=rtpmap:98 AV1/90000\r\n";
  // The numbers run together without separators, so each count has to stay a single digit: {6, 4,
  // 2, "012345"} becomes 642012345.
  for (const SurroundLayout& l : surround_layouts())
    s += "a=fmtp:97 surround-params=" + std::to_string(l.channels) + std::to_string(l.streams) +
         std::to_string(l.coupled) + l.mapping + "\r\n";
  s += "t=0 0\r\nm=video 0 RTP/AVP 96\r\n";
  return s;
}

// A linear search in arrival order, so the first of several equal names wins. The pointer leads
// into attributes and is good only while that vector is left unchanged.
const std::string* AnnounceSdp::get(std::string_view name) const {
  for (const auto& [n, v] : attributes)
    if (n == name) return &v;
  return nullptr;
}

std::optional<long long> AnnounceSdp::get_int(std::string_view name) const {
  const std::string* v = get(name);
  if (!v) return std::nullopt;
  long long out = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
  // The whole value has to be a number: "60" gives 60, while "60x", an empty value, a leading
  // blank or plus sign, and a number too large for long long all give none.
  if (ec != std::errc() || p != v->data() + v->size()) return std::nullopt;
  return out;
}

AnnounceSdp parse_announce(std::string_view body) {
  AnnounceSdp sdp;
  std::set<std::string> seen;
  size_t at = 0;
  int line_no = 0;
  while (at < body.size()) {
    size_t e = body.find("\r\n", at);
    // A last line without CR LF is still parsed: it takes the rest of the body, and at then moves
    // to the end, which stops the loop.
    bool has_crlf = e != std::string_view::npos;
    std::string_view line = body.substr(at, has_crlf ? e - at : std::string_view::npos);
    at = has_crlf ? e + 2 : body.size();
    ++line_no;
    if (!has_crlf) sdp.problems.push_back("line " + std::to_string(line_no) + " does not end in CR LF");
    // An empty line lands here too. The size test comes first so that line[1] exists.
    if (line.size() < 2 || line[1] != '=') {
      sdp.problems.push_back("line " + std::to_string(line_no) + " is not of the form x=...");
      continue;
    }
    char kind = line[0];
    std::string_view value = line.substr(2);
    switch (kind) {
      case 'v': sdp.version = std::string(value); break;
      case 'o': sdp.origin = std::string(value); break;
      case 's': sdp.session_name = std::string(value); break;
      case 't': sdp.timing = std::string(value); break;
      case 'm':
        sdp.media = std::string(value);
        if (value.size() < 2 || value.substr(value.size() - 2) != "  ")
          sdp.problems.push_back("media line does not end in two blanks");
        break;
      case 'a': {
        size_t colon = value.find(':');
        if (colon == std::string_view::npos) {
          sdp.problems.push_back("attribute without a colon: " + std::string(value));
          break;
        }
        std::string name(value.substr(0, colon));
        std::string_view v = value.substr(colon + 1);
        // One closing blank belongs to the form and is cut off, so "5 " is stored as "5" and
        // get_int can read it. A value without the blank is reported but kept as it came.
        if (v.empty() || v.back() != ' ')
          sdp.problems.push_back("attribute " + name + " does not end in a blank");
        else
          v.remove_suffix(1);
        // A repeated attribute is reported and still stored, after the earlier one, so get goes on
        // returning the first value. The set takes its own copy of name, which leaves the original
        // free to be moved below.
        if (!seen.insert(name).second) sdp.problems.push_back("attribute " + name + " appears twice");
        sdp.attributes.emplace_back(std::move(name), std::string(v));
        break;
      }
      default: sdp.problems.push_back(std::string("unexpected line kind ") + kind);
    }
  }
  // These checks run after the loop because the lines may come in any order. They see the last
  // value of a repeated line, and a wrong value is reported just like an absent one.
  if (sdp.version != "0") sdp.problems.push_back("missing v=0");
  if (sdp.session_name != "NVIDIA Streaming Client") sdp.problems.push_back("unexpected session name");
  if (sdp.timing != "0 0") sdp.problems.push_back("missing t=0 0");
  return sdp;
}

std::string_view codec_name(Codec c) {
  switch (c) {
    case Codec::H264: return "h264";
    case Codec::HEVC: return "hevc";
    case Codec::AV1: return "av1";
  }
  return "?";
}

Negotiated negotiate(const AnnounceSdp& sdp, const HostVersion& version) {
  Negotiated n;
  auto num = [&](std::string_view name, long long fallback) { return sdp.get_int(name).value_or(fallback); };
  n.width = static_cast<int>(num("x-nv-video[0].clientViewportWd", 0));
  n.height = static_cast<int>(num("x-nv-video[0].clientViewportHt", 0));
  n.fps = static_cast<int>(num("x-nv-video[0].maxFPS", 60));
  n.packet_size = static_cast<int>(num("x-nv-video[0].packetSize", 1024));
  // The inner lookup is only the fallback: bitStreamFormat decides when it is readable, otherwise
  // x-nv-clientSupportHevc does. Of the result, 2 selects AV1, 1 HEVC and anything else H.264.
  long long format = num("x-nv-vqos[0].bitStreamFormat", num("x-nv-clientSupportHevc", 0));
  n.codec = format == 2 ? Codec::AV1 : format == 1 ? Codec::HEVC : Codec::H264;
  n.audio_duration_ms = static_cast<int>(num("x-nv-aqos.packetDuration", 5));
  n.channels = static_cast<int>(num("x-nv-audio.surround.numChannels", 2));
  n.high_quality_audio = num("x-nv-audio.surround.AudioQuality", 0) == 1;
  n.min_fec_packets = static_cast<int>(num("x-nv-vqos[0].fec.minRequiredFecPackets", 0));
  n.repair_percent = static_cast<int>(num("x-nv-vqos[0].fec.repairPercent", 0));
  n.slices = static_cast<int>(num("x-nv-video[0].videoEncoderSlicesPerFrame", 1));
  n.hdr = num("x-nv-video[0].dynamicRangeMode", 0) == 1;
  // Hosts from 5 on read the rate in kbit/s; older ones take the same number under its older name.
  n.bitrate_kbps =
      static_cast<int>(num("x-nv-vqos[0].bw.maximumBitrateKbps", num("x-nv-vqos[0].bw.maximumBitrate", 0)));
  // The feature word 0xA7 (rather than 0x87) asks for encrypted audio.
  n.audio_encrypted = (num("x-nv-general.featureFlags", 0) & 0x20) != 0;
  // Other hosts leave all three fields at their defaults even if the client sends the attribute. A
  // value of 3 sets both flags, 2 only video encryption.
  if (version.alternative()) {
    n.encryption_enabled = static_cast<uint32_t>(num("x-ss-general.encryptionEnabled", 0));
    n.video_encrypted = (n.encryption_enabled & 0x2) != 0;
    n.control_short_iv = (n.encryption_enabled & 0x1) != 0;
  }
  return n;
}

}  // namespace standin
