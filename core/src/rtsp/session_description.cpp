// The session description sent with ANNOUNCE: how the host should encode and send the stream.
#include "session_description.h"
#include "connection.h"
#include "sockets.h"
#include "video_packet.h"

#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Appends one attribute; a failure marks the list as failed but the remaining rows are still tried.
struct Builder {
  CORE_SDP_ATTRIBUTES list;
  bool failed = false;

  void add(const char* name, const char* value) {
    if (core_sdp_add_attribute(&list, name, value) != 0) {
      failed = true;
    }
  }
  // Numeric rows go out as decimal text. The longest long long takes 20 characters with its sign,
  // so 32 bytes hold every value and its terminating zero.
  void add(const char* name, long long value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%lld", value);
    add(name, text);
  }
};

// Takes 80 percent of the configured rate, then 500 kbps off for a remote stream, then caps the
// result at 100000. A setting of 20000 gives 16000, or 15500 when remote; 150000 gives 120000 and
// is cut to 100000. The subtraction starts at 501, so it leaves at least 1 and never zero or less.
int compute_bitrate(const CORE_STREAM_SETTINGS& s) {
  long long b = static_cast<long long>(s.videoBitrateKbps * 0.8);
  if (s.remoteMode == CORE_REMOTE_MODE_REMOTE && b >= 501) {
    b -= 500;
  }
  if (b > 100000) {
    b = 100000;
  }
  return static_cast<int>(b);
}

// Chooses the encryption bits from what the host supports, what it requests and what the client's
// mask allows. Control encryption needs host support alone. Video and audio are enabled when
// support and mask agree, or when the host requests them and the mask leaves them out. If the mask
// asks for video but the host does not support it, video stays off.
uint32_t compute_encryption_enabled(const CORE_RTSP_RESULTS& r, int mask) {
  uint32_t enabled = 0;
  if (r.encryptionSupported & CORE_ENCRYPTION_CONTROL) {
    enabled |= CORE_ENCRYPTION_CONTROL;
  }
  if ((r.encryptionSupported & CORE_ENCRYPTION_VIDEO) && (mask & CORE_ENCRYPT_VIDEO)) {
    enabled |= CORE_ENCRYPTION_VIDEO;
  } else if ((r.encryptionRequested & CORE_ENCRYPTION_VIDEO) && !(mask & CORE_ENCRYPT_VIDEO)) {
    core_log("Enabling video encryption by host request despite client opt-out. Performance may suffer!");
    enabled |= CORE_ENCRYPTION_VIDEO;
  }
  if ((r.encryptionSupported & CORE_ENCRYPTION_AUDIO) && (mask & CORE_ENCRYPT_AUDIO)) {
    enabled |= CORE_ENCRYPTION_AUDIO;
  } else if ((r.encryptionRequested & CORE_ENCRYPTION_AUDIO) && !(mask & CORE_ENCRYPT_AUDIO)) {
    core_log("Enabling audio encryption by host request despite client opt-out. Audio quality may suffer!");
    enabled |= CORE_ENCRYPTION_AUDIO;
  }
  return enabled;
}

}  // namespace

// A name of 128 characters is accepted and one of 129 is refused with -1, leaving the list as it
// was. Values have no limit here, and a name already present is not replaced: both rows stay.
int core_sdp_add_attribute(CORE_SDP_ATTRIBUTES* list, const char* name, const char* value) {
  if (std::strlen(name) > CORE_SDP_MAX_NAME) {
    return -1;
  }
  list->push_back(CORE_SDP_ATTRIBUTE{name, value});
  return 0;
}

namespace {

// The attribute rows, in the order the host reads them, from the connection's settings and what
// the handshake learned; each step adds the rows of one concern.
struct AttributeSteps {
  // The members below are initialised in the order they are declared, and most of them read the
  // connection through c, so c has to stay first. The settings and results are references: a step
  // that writes to r changes the connection's own results, which later steps and the rest of the
  // handshake then see.
  explicit AttributeSteps(CORE_RTSP_CONNECTION* connection) : c(*connection) {}

  CORE_RTSP_CONNECTION& c;
  const CORE_STREAM_SETTINGS& s = *c.settings;
  CORE_RTSP_RESULTS& r = *c.results;
  const CORE_HOST_VERSION& v = *c.version;
  const bool alternative = core_is_alternative_host(&v);
  const bool remote = s.remoteMode == CORE_REMOTE_MODE_REMOTE;
  const int format = r.negotiatedVideoFormat;
  const int videoCaps = c.video->videoCapabilityMask;
  const int audioCaps = c.audio->audioCapabilityMask;
  const int channels = CORE_AUDIO_CONFIG_CHANNELS(s.audioConfig);
  const int bitrate = compute_bitrate(s);
  Builder b;

  // The encryption the stream will use; video encryption costs room in each packet.
  void choose_encryption() {
    // Cleared first so that a value from an earlier run cannot stay in force for a host that is
    // not an alternative one.
    r.encryptionEnabled = 0;
    if (alternative) {
      r.encryptionEnabled = compute_encryption_enabled(r, s.encryptionMask);
    }
    // Starts from the setting each time, so building the description again does not subtract the
    // prefix twice. The packetSize row sends this reduced size, which is why this step has to run
    // before the video rows are added.
    r.videoPacketBytes = s.maxPacketBytes;
    if (r.encryptionEnabled & CORE_ENCRYPTION_VIDEO) {
      r.videoPacketBytes -= CORE_VIDEO_ENCRYPTED_PREFIX;
    }
  }

  // Adds the picture size, rates and traffic types. It reads encryptionEnabled and
  // videoPacketBytes from the results, so both must have been chosen already.
  void video_and_quality_of_service() {
    if (alternative) {
      b.add("x-ml-general.featureFlags", "3");
      b.add("x-ss-general.encryptionEnabled", static_cast<long long>(r.encryptionEnabled));
      b.add("x-ss-video[0].chromaSamplingType", (format & CORE_VIDEO_FORMAT_MASK_YUV444) ? "1" : "0");
    }
    b.add("x-nv-video[0].clientViewportWd", s.videoWidth);
    b.add("x-nv-video[0].clientViewportHt", s.videoHeight);
    b.add("x-nv-video[0].maxFPS", s.frameRate);
    b.add("x-nv-video[0].packetSize", r.videoPacketBytes);
    // Generation 3 hosts get this name a second time, with another value, from generation_3,
    // because the list keeps duplicates in the order they were added.
    b.add("x-nv-video[0].rateControlMode", "4");
    b.add("x-nv-video[0].timeoutLengthMs", "7000");
    b.add("x-nv-video[0].framesWithInvalidRefThreshold", "0");
    // The attribute names changed with major version 5: newer hosts read the rates under names
    // ending in Kbps. Minimum and maximum carry the same number in both branches, which pins the
    // rate to one value.
    if (v.major >= 5) {
      b.add("x-nv-video[0].initialBitrateKbps", bitrate);
      b.add("x-nv-video[0].initialPeakBitrateKbps", bitrate);
      b.add("x-nv-vqos[0].bw.minimumBitrateKbps", bitrate);
      b.add("x-nv-vqos[0].bw.maximumBitrateKbps", bitrate);
      if (alternative) {
        // The configured rate before the 80 percent cut and the cap, next to the reduced rate in
        // the rows above.
        b.add("x-ml-video.configuredBitrateKbps", s.videoBitrateKbps);
      }
    } else {
      if (remote) {
        b.add("x-nv-video[0].averageBitrate", "4");
        b.add("x-nv-video[0].peakBitrate", "4");
      }
      b.add("x-nv-vqos[0].bw.minimumBitrate", bitrate);
      b.add("x-nv-vqos[0].bw.maximumBitrate", bitrate);
    }
    b.add("x-nv-vqos[0].fec.enable", "1");
    b.add("x-nv-vqos[0].videoQualityScoreUpdateTime", "5000");
    b.add("x-nv-vqos[0].qosTrafficType", remote ? "0" : "5");
    b.add("x-nv-aqos.qosTrafficType", remote ? "0" : "4");
  }

  // Only major version 4 gets the address as a URL with the RTSP port; generation 3 sends the bare
  // address text from its own step, and later versions send no address row.
  void server_address(const char* addressText) {
    if (v.major == 4) {
      char address[300];
      std::snprintf(address, sizeof(address), "rtsp://%s:%u", addressText, *c.rtspPort);
      b.add("x-nv-general.serverAddress", address);
    }
  }

  // Hosts of generation 3 take their own rows and always get normal-quality 5 ms audio.
  void generation_3(const char* addressText) {
    b.add("x-nv-general.serverAddress", addressText);
    b.add("x-nv-general.featureFlags", "BwAA");
    for (int i = 0; i < 4; ++i) {
      char name[64];
      std::snprintf(name, sizeof(name), "x-nv-video[%d].transferProtocol", i);
      b.add(name, "AQAA");
    }
    b.add("x-nv-video[0].rateControlMode", "BAAA");
    for (int i = 1; i < 4; ++i) {
      char name[64];
      std::snprintf(name, sizeof(name), "x-nv-video[%d].rateControlMode", i);
      b.add(name, "BQAA");
    }
    b.add("x-nv-vqos[0].bw.flags", "14083");
    for (int i = 0; i < 4; ++i) {
      char name[64];
      std::snprintf(name, sizeof(name), "x-nv-vqos[%d].videoQosMaxConsecutiveDrops", i);
      b.add(name, "0");
    }
    // The audio results are set here because generation 3 skips audio_quality, which settles them
    // for the other versions.
    r.highQualityAudio = false;
    r.audioPacketDurationMs = 5;
  }

  // Adds the control transport, error correction and resolution rows. Major version 4 gets none of
  // them.
  void transport() {
    if (v.major != 4) {
      if (core_version_at_least(&v, 7, 1, 431)) {
        // The client's mask alone is enough here, so audio can be encrypted on a host for which
        // encryptionEnabled stayed 0. The two flag values sent below differ by 32, a single bit:
        // 135 without audio encryption, 167 with it.
        bool audioEncryption = (s.encryptionMask & CORE_ENCRYPT_AUDIO) || (r.encryptionEnabled & CORE_ENCRYPTION_AUDIO);
        if (audioEncryption) {
          r.audioEncrypted = true;
        }
        b.add("x-nv-general.featureFlags", audioEncryption ? "167" : "135");
        b.add("x-nv-general.useReliableUdp", "13");
        b.add("x-nv-vqos[0].fec.minRequiredFecPackets", "2");
        b.add("x-nv-vqos[0].bllFec.enable", "0");
      } else {
        b.add("x-nv-general.useReliableUdp", "1");
        b.add("x-nv-ri.useControlChannel", "1");
        // Both dimensions have to reach 4K for the lower percentage: 3840x2160 sends 5, while
        // 3840x1600 still sends 20.
        b.add("x-nv-vqos[0].fec.repairPercent", (s.videoWidth >= 3840 && s.videoHeight >= 2160) ? "5" : "20");
      }
      // One small dimension is enough: 640x480 turns it on from version 7.1.446, 1280x720 leaves
      // it off.
      bool drc = core_version_at_least(&v, 7, 1, 446) && (s.videoWidth < 720 || s.videoHeight < 540);
      b.add("x-nv-vqos[0].drc.enable", drc ? "1" : "0");
      if (drc) {
        b.add("x-nv-vqos[0].drc.tableType", "2");
      }
      b.add("x-nv-general.enableRecoveryMode", "0");
    }
  }

  void codec() {
    if (v.major >= 4) {
      // The top byte of the capabilities, as CAPABILITY_SLICES_PER_FRAME puts it there.
      const unsigned slices = static_cast<unsigned>(videoCaps) >> 24;
      // The shift is done on an unsigned value so that a set top bit cannot smear into the count.
      // Capabilities of 0x04000000 give 4 slices; an empty top byte is sent as 1.
      b.add("x-nv-video[0].videoEncoderSlicesPerFrame", slices != 0 ? static_cast<long long>(slices) : 1LL);
      // AV1 is tested before H.265, and H.264 is what remains when neither mask matches. The AV1
      // branch sends no clientSupportHevc row.
      if (format & CORE_VIDEO_FORMAT_MASK_AV1) {
        b.add("x-nv-vqos[0].bitStreamFormat", "2");
      } else if (format & CORE_VIDEO_FORMAT_MASK_H265) {
        b.add("x-nv-clientSupportHevc", "1");
        b.add("x-nv-vqos[0].bitStreamFormat", "1");
        if (!core_version_at_least(&v, 7, 1, 408)) {
          core_log("Disabling split encode for HEVC on older GFE version");
          b.add("x-nv-video[0].encoderFeatureSetting", "0");
        }
      } else {
        b.add("x-nv-clientSupportHevc", "0");
        b.add("x-nv-vqos[0].bitStreamFormat", "0");
      }
    }
  }

  void reference_frames_and_refresh() {
    if (v.major >= 7) {
      b.add("x-nv-video[0].dynamicRangeMode", (format & CORE_VIDEO_FORMAT_MASK_10BIT) ? "1" : "0");
      // The capability must belong to the negotiated codec: a decoder that has it for HEVC only
      // does not count when H.264 was negotiated.
      bool rfi = ((format & CORE_VIDEO_FORMAT_MASK_H264) && (videoCaps & CAPABILITY_RFI_H264)) ||
                 ((format & CORE_VIDEO_FORMAT_MASK_H265) && (videoCaps & CAPABILITY_RFI_HEVC)) ||
                 ((format & CORE_VIDEO_FORMAT_MASK_AV1) && (videoCaps & CAPABILITY_RFI_AV1));
      b.add("x-nv-video[0].maxNumReferenceFrames", rfi ? "0" : "1");
      b.add("x-nv-video[0].clientRefreshRateX100", s.refreshRateX100);
    }
  }

  void surround() {
    if (v.major >= 4) {
      b.add("x-nv-audio.surround.numChannels", channels);
      b.add("x-nv-audio.surround.channelMask", static_cast<long long>(CORE_AUDIO_CONFIG_MASK(s.audioConfig)));
      b.add("x-nv-audio.surround.enable", channels >= 3 ? "1" : "0");
    }
  }

  // The audio quality and packet duration asked of the host.
  void audio_quality() {
    // High quality needs surround, at least 15000 kbps, a host that offers it and a client that
    // has not asked for normal quality. Six channels at 20000 kbps qualify, with 5 ms packets.
    // Stereo at 4000 kbps gets normal quality, with 10 ms packets if the client accepts flexible
    // durations and 5 ms otherwise.
    if (v.major >= 7) {
      bool highQuality = channels >= 3 && s.videoBitrateKbps >= 15000 && r.highQualityAvailable &&
                         !(audioCaps & CAPABILITY_NORMAL_QUALITY_AUDIO);
      if (highQuality) {
        r.highQualityAudio = true;
        r.audioPacketDurationMs = 5;
      } else {
        r.highQualityAudio = false;
        bool longPackets = (audioCaps & CAPABILITY_NORMAL_QUALITY_AUDIO) ||
                           ((audioCaps & CAPABILITY_FLEXIBLE_AUDIO_DURATION) && s.videoBitrateKbps < 5000);
        r.audioPacketDurationMs = longPackets ? 10 : 5;
      }
      b.add("x-nv-audio.surround.AudioQuality", highQuality ? "1" : "0");
      b.add("x-nv-aqos.packetDuration", r.audioPacketDurationMs);
      // The colour range takes the lowest bit and the colour space the bits above it: space 1 with
      // range 1 gives 3. The range therefore has to be 0 or 1.
      b.add("x-nv-video[0].encoderCscMode", (s.colourSpace * 2) | s.colourRange);
    } else {
      r.highQualityAudio = false;
      r.audioPacketDurationMs = 5;
    }
  }
};

}  // namespace

// Besides filling the list, this settles the encryption, packet size and audio fields of the
// connection's results. The list is handed over even when a row was refused, so the return value
// is what tells whether it is complete.
bool core_sdp_add_attributes(CORE_RTSP_CONNECTION* connection, const char* addressText, CORE_SDP_ATTRIBUTES* list) {
  AttributeSteps steps(connection);
  steps.choose_encryption();
  steps.video_and_quality_of_service();
  steps.server_address(addressText);
  if (steps.v.major == 3) {
    steps.generation_3(addressText);
  } else {
    steps.transport();
    steps.codec();
    steps.reference_frames_and_refresh();
    steps.surround();
    steps.audio_quality();
  }
  *list = std::move(steps.b.list);
  return !steps.b.failed;
}

// Wraps the attributes in the session header and the media line. On failure the body is left
// untouched, though the connection's results may already have been updated.
bool core_sdp_build(CORE_RTSP_CONNECTION* connection, int clientVersion, std::string* body) {
  char addressText[INET6_ADDRSTRLEN + 3];
  core_addr_to_url_text(connection->remoteAddress, addressText, sizeof(addressText));
  CORE_SDP_ATTRIBUTES list;
  if (!core_sdp_add_attributes(connection, addressText, &list)) {
    return false;
  }

  char head[128];
  int headLength =
      std::snprintf(head, sizeof(head), "v=0\r\no=android 0 %d IN %s %s\r\ns=NVIDIA Streaming Client\r\n",
                    clientVersion, connection->remoteAddress->ss_family == AF_INET ? "IPv4" : "IPv6", addressText);
  char tail[128];
  // From major version 4 on, the port comes from the handshake's results, so it must be known
  // before the description is built; older hosts use a fixed one.
  int videoPort = connection->version->major >= 4 ? connection->results->videoPort : 47996;
  int tailLength = std::snprintf(tail, sizeof(tail), "t=0 0\r\nm=video %d  \r\n", videoPort);
  // snprintf returns the length it wanted to write, so a result of 128 or more means the text was
  // cut, and a cut header is refused rather than sent.
  if (headLength < 0 || headLength >= static_cast<int>(sizeof(head)) || tailLength < 0 ||
      tailLength >= static_cast<int>(sizeof(tail))) {
    return false;
  }

  body->assign(head, static_cast<size_t>(headLength));
  for (const CORE_SDP_ATTRIBUTE& a : list) {
    // Each row ends with a blank before the line break, as in "a=x-nv-video[0].maxFPS:60 ".
    body->append("a=").append(a.name).append(":").append(a.value).append(" \r\n");
  }
  body->append(tail, static_cast<size_t>(tailLength));
  return true;
}
