// What a connection start checks and corrects before its first stage: the caller's tables and
// settings, the RTSP port, and later the local-or-remote decision of the resolve stage.
#include "connection_checks.h"
#include "connection.h"
#include "rtsp.h"
#include "sockets.h"

#include <cstdlib>
#include <cstring>

namespace {

// Logs a refusal through the caller's own table: the core's copy may not be installed yet.
void refuse(const CORE_LISTENER_TABLE* listener, const char* text) {
  if (listener != nullptr && listener->onLogLine != nullptr) {
    listener->onLogLine("%s", text);
  }
}

// Marks the stream remote and replaces the packet size. Both sizes passed in, 1024 and 1184, are
// multiples of 16, matching the rounding in core_prepare_connection.
void set_packet_cap(CORE_STREAM_SETTINGS* settings, int bytes, const char* text) {
  settings->remoteMode = CORE_REMOTE_MODE_REMOTE;
  settings->maxPacketBytes = bytes;
  core_log("%s", text);
}

}  // namespace

uint16_t core_rtsp_port_from_url(const char* url) {
  if (url != nullptr) {
    if (const char* colon = std::strrchr(url, ':'); colon != nullptr) {
      long value = 0;
      // Reading stops at the first non-digit or as soon as the value exceeds 65535, so a long run
      // of digits cannot overflow. "host:48010/x" gives 48010; "host:70000" ends at 70000 and
      // falls back to the default port.
      for (const char* p = colon + 1; *p >= '0' && *p <= '9' && value <= 65535; ++p) {
        value = value * 10 + (*p - '0');
      }
      if (value >= 1 && value <= 65535) {
        core_log("RTSP port: %u\n", static_cast<unsigned>(value));
        return static_cast<uint16_t>(value);
      }
    }
  }
  core_log("RTSP port: %u (RTSP URL parsing failed)\n", static_cast<unsigned>(CORE_RTSP_DEFAULT_PORT));
  return CORE_RTSP_DEFAULT_PORT;
}

// server and settings must not be null, while the three tables may be. The first checks run before
// anything but the version is written; refusals further down leave the records partly filled, so
// after -1 they must not be used as a valid start.
int core_prepare_connection(const CORE_START_RECORDS& into, const SERVER_INFORMATION* server,
                            const CORE_STREAM_SETTINGS* settings, CORE_LISTENER_TABLE* listener,
                            CORE_VIDEO_TABLE* video, CORE_AUDIO_TABLE* audio) {
  if (video != nullptr) {
    // This has to be tested before the defaults are filled in, because filling puts a function
    // into an empty submitDecodeUnit slot and a pull renderer would then look contradictory.
    const bool pull = (video->videoCapabilityMask & CAPABILITY_PULL_RENDERER) != 0;
    if (pull && video->submitDecodeUnit != nullptr) {
      refuse(listener, "CAPABILITY_PULL_RENDERER cannot be set with a submitDecodeUnit callback\n");
      return -1;
    }
    if (pull && (video->videoCapabilityMask & CAPABILITY_DIRECT_SUBMIT) != 0) {
      refuse(listener, "CAPABILITY_PULL_RENDERER and CAPABILITY_DIRECT_SUBMIT cannot be set together\n");
      return -1;
    }
  }
  if (server->serverCodecModeSupport == 0) {
    refuse(listener, "serverCodecModeSupport field in SERVER_INFORMATION must be set!\n");
    return -1;
  }
  // Fails only for a missing text; one without any digits is accepted and reads as zeros.
  if (core_parse_host_version(server->appVersionText, into.version) != 0) {
    if (listener != nullptr && listener->onLogLine != nullptr) {
      listener->onLogLine("Invalid appversion string: %s\n",
                          server->appVersionText != nullptr ? server->appVersionText : "(null)");
    }
    return -1;
  }

  // The caller's tables get the defaults in their empty slots; a table not given is all defaults.
  core_fill_default_callbacks(video, audio, listener);
  *into.video = video != nullptr ? *video : CORE_VIDEO_TABLE{};
  *into.audio = audio != nullptr ? *audio : CORE_AUDIO_TABLE{};
  *into.listener = listener != nullptr ? *listener : CORE_LISTENER_TABLE{};
  // A table that was not given has just been copied as all zero, so this second pass gives it the
  // defaults. From here on core_log can be used if the owner has pointed it at this listener.
  core_fill_default_callbacks(into.video, into.audio, into.listener);

  // Clears what an earlier start may have left, so old addresses and ports are not taken for new
  // ones.
  std::memset(into.localAddress, 0, sizeof(*into.localAddress));
  *into.localAddressLength = 0;
  into.rtsp->negotiatedVideoFormat = 0;
  into.rtsp->audioPort = 0;
  into.rtsp->videoPort = 0;
  into.rtsp->controlPort = 0;
  *into.settings = *settings;
  if (server->hostAddressText == nullptr) {
    core_log("Failed to copy the host address\n");
    return -1;
  }
  *into.hostAddress = server->hostAddressText;

  *into.rtspPort = core_rtsp_port_from_url(server->sessionUrlText);

  CORE_STREAM_SETTINGS& s = *into.settings;
  // The low byte of the word must equal the marker, and the channel count held in it may not
  // exceed 8.
  const uint32_t audioConfig = static_cast<uint32_t>(s.audioConfig);
  if (static_cast<uint8_t>(audioConfig) != CORE_AUDIO_CONFIG_MARKER || CORE_AUDIO_CONFIG_CHANNELS(audioConfig) > 8) {
    core_log("Invalid audio configuration specified\n");
    return -1;
  }

  // Rounds down to a multiple of 16: 1399 becomes 1392. Sizes from 1 to 15 become 0, and negative
  // ones stay negative, so the test below refuses both.
  s.maxPacketBytes &= ~15;
  if (s.maxPacketBytes <= 0) {
    core_log("Invalid packet size specified\n");
    return -1;
  }

  // Only the copy in the records is changed, for example from 1081 to 1080; the caller's settings
  // keep their value.
  if (s.videoHeight & 1) {
    core_log("Encoder height must not be odd. Rounding %d to %d\n", s.videoHeight, s.videoHeight & ~1);
    s.videoHeight &= ~1;
  }

  // The comparison holds when no format bit above the H.264 mask is set. A width of 5120 therefore
  // warns for H.264 alone, but not when a codec with a higher bit is also allowed, where the limit
  // is 8192.
  if (s.videoFormatMask <= CORE_VIDEO_FORMAT_MASK_H264 && (s.videoWidth > 4096 || s.videoHeight > 4096)) {
    core_log("WARNING: Streaming at resolutions above 4K using H.264 will likely fail! Trying anyway!\n");
  } else if (s.videoWidth > 8192 || s.videoHeight > 8192) {
    core_log("WARNING: Streaming at resolutions above 8K will likely fail! Trying anyway!\n");
  }

  // Tests the height after rounding, so 2161 counts as 2160 here. A build of 0 or more excludes
  // the alternative hosts, which keep the capability.
  if (s.videoWidth == 3840 && s.videoHeight == 2160 && (into.video->videoCapabilityMask & CAPABILITY_RFI_H264) != 0 &&
      into.version->build >= 0) {
    core_log("Disabling reference frame invalidation for 4K streaming with GFE\n");
    // Clears the H.264 bit in the installed table only, which leaves the caller's table and the
    // bits of the other codecs as they were.
    into.video->videoCapabilityMask &= ~CAPABILITY_RFI_H264;
  }
  return 0;
}

void core_decide_remote_mode(CORE_STREAM_SETTINGS* settings, const sockaddr_storage* address) {
  // An explicit choice of local or remote stands, and its packet size is left alone.
  if (settings->remoteMode != CORE_REMOTE_MODE_AUTO) {
    return;
  }
  // Tested before the address family, because a NAT64 address is IPv6 in form though it leads to
  // an IPv4 host. The family test alone would give it 1184 instead of 1024.
  if (core_is_nat64_address(address)) {
    set_packet_cap(settings, 1024, "Packet size capped at 1024 bytes for remote IPv4 streaming\n");
  } else if (core_is_private_address(address)) {
    // A local stream keeps the packet size from the settings.
    settings->remoteMode = CORE_REMOTE_MODE_LOCAL;
  } else if (address->ss_family == AF_INET6) {
    set_packet_cap(settings, 1184, "Packet size capped at 1184 bytes for remote IPv6 streaming\n");
  } else {
    set_packet_cap(settings, 1024, "Packet size capped at 1024 bytes for remote IPv4 streaming\n");
  }
}
