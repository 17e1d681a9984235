// What the video path reads of the rest of the connection: its settings, the host's version, the
// handshake's results and the caller's video callbacks. The owner binds the pointers once; the
// facts behind them are set before the stream is initialised and may be read on any packet.
#pragma once

#include "connection.h"

struct CORE_VIDEO_CONNECTION {
  const CORE_STREAM_SETTINGS* settings = nullptr;  // packet size, colour space, key, frame rate
  const CORE_HOST_VERSION* version = nullptr;
  const CORE_RTSP_RESULTS* rtsp = nullptr;  // negotiated format, encryption, video port
  const CORE_VIDEO_TABLE* decoder = nullptr;
  // Whether reference-frame invalidation is on for this connection (both sides support it): known
  // once the handshake has chosen the format, and handed over before the stream is initialised.
  bool rfiEnabled = false;
};
