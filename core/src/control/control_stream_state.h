// The state of the connection's control stream, one part of the connection's state.
#pragma once

#include "connection_end.h"
#include "connection_status.h"
#include "control_messages.h"
#include "control_receive.h"
#include "core_clock.h"
#include "platform.h"
#include "queue_buffer_cipher.h"
#include "sockets.h"

#include <base/clock.h>

#include <sys/socket.h>

#include <atomic>
#include <cstdint>

struct _ENetHost;
struct _ENetPeer;

// What the control stream reads of the rest of the connection, bound once by its owner: the
// host's version and addresses, the stream's 16-byte key, the RTSP handshake's results (the
// control port, its connect data and the negotiated encryption), the caller's listener, the
// connection's stop flag, and how the connection's end is reported and whether reference-frame
// invalidation is on.
struct CORE_CONTROL_CONNECTION {
  const CORE_HOST_VERSION* version = nullptr;
  const uint8_t* key = nullptr;
  const CORE_RTSP_RESULTS* rtsp = nullptr;
  const sockaddr_storage* remoteAddress = nullptr;
  const socklen_t* remoteAddressLength = nullptr;
  const sockaddr_storage* localAddress = nullptr;
  const CORE_LISTENER_TABLE* listener = nullptr;
  const std::atomic<bool>* stopping = nullptr;
  CORE_CONNECTION_END* end = nullptr;
  // Handed over before the stream is initialised, once the handshake has chosen the format.
  bool rfiEnabled = false;
};

struct CORE_CONTROL_STREAM {
  CORE_CONTROL_CONNECTION connection;
  // Between init and destroy; the video path's requests outside that time are ignored.
  std::atomic<bool> ready{false};
  const CORE_CONTROL_TABLES* tables;
  bool encrypted;
  bool directIdr;
  bool periodicPing;
  CORE_EVENT idrEvent;
  CORE_MUTEX sendLock;
  CORE_CIPHER_CONTEXT* encryptCipher;
  CORE_CIPHER_CONTEXT* decryptCipher;
  // The host's packets, read by the receive thread only.
  CORE_CONTROL_RECEIVER receiver;
  CORE_BLOCKING_QUEUE rfiQueue;
  CORE_BLOCKING_QUEUE fecQueue;
  CORE_BLOCKING_QUEUE asyncQueue;
  _ENetHost* host;
  _ENetPeer* peer;
  CORE_SOCKET tcp;
  CORE_THREAD receiveThread, lossThread, idrThread, asyncThread, rfiThread;
  bool receiveStarted, lossStarted, idrStarted, asyncStarted, rfiStarted;
  uint32_t sequence;
  std::atomic<bool> disconnectPending{false};
  std::atomic<bool> interceptInstalled{false};
  std::atomic<uint8_t> hdrEnabled{0};
  CORE_HDR_METADATA hdrMetadata;
  std::atomic<uint32_t> lastGoodFrame{0};
  CORE_CONNECTION_STATUS connectionStatus;
  const base::Clock* clock = &core_clock();
};
