// The state of the connection's control stream, kept in the core's instance.
#pragma once

#include "control_messages.h"
#include "control_receive.h"
#include "core_clock.h"
#include "platform.h"
#include "queue_buffer_cipher.h"
#include "sockets.h"

#include <base/clock.h>

#include <atomic>
#include <cstdint>

struct _ENetHost;
struct _ENetPeer;

struct CORE_CONTROL_STREAM {
  // Between init and destroy; the video path's requests outside that time are ignored.
  std::atomic<bool> ready{false};
  const CORE_CONTROL_TABLES* tables;
  bool encrypted;
  bool directIdr;
  bool periodicPing;
  std::atomic<bool> stopping{false};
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
  // Connection status, touched by the video receive thread only.
  std::atomic<uint32_t> lastSeenFrame{0};
  const base::Clock* clock = &core_clock();
  uint64_t firstFrameTimeMs;
  uint64_t windowStartMs;
  uint32_t framesExpected;
  std::atomic<uint32_t> framesReceived{0};
  uint32_t previousLoss;
  int status;
};
