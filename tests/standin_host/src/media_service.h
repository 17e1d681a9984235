// RTP video and audio: one UDP socket each on the host's ports. The client's pings tell the host
// where to send; after PLAY the host streams frames and audio packets there.
#pragma once

#include <netinet/in.h>

#include <thread>

#include "host_context.h"

namespace standin {

class MediaService {
 public:
  explicit MediaService(HostContext& ctx) : ctx_(ctx) {}
  ~MediaService();
  MediaService(const MediaService&) = delete;
  MediaService& operator=(const MediaService&) = delete;

  bool open(std::string* error);
  void start();
  void stop();

 private:
  void video_loop();
  void audio_loop();
  // Reads one pending ping, if any, and remembers where it came from.
  bool read_ping(int fd, const char* stream, const std::string& payload, sockaddr_in* client, uint32_t* count);
  bool ready_to_stream(Negotiated* out);

  HostContext& ctx_;
  int video_fd_ = -1, audio_fd_ = -1;
  std::thread video_thread_, audio_thread_;
};

}  // namespace standin
