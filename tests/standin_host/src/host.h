// One stand-in host: its services, the start-up line that tells a test where they listen, and
// the text commands with which a test makes the host send events.
#pragma once

#include <memory>
#include <string>

#include "control_service.h"
#include "host_context.h"
#include "media_service.h"
#include "rtsp_service.h"

namespace standin {

class Host {
 public:
  Host(const Options& options, EventLog& log);
  ~Host();

  bool open(std::string* error);  // binds every port
  void start();
  void stop();

  // The start-up line: ports, session URL, and the key when the host drew it itself.
  std::string start_line() const;
  std::string session_url() const;

  // One command line; returns the JSON answer. Sets *quit for "quit".
  std::string command(const std::string& line, bool* quit);

 private:
  HostContext ctx_;
  RtspService rtsp_;
  ControlService control_;
  MediaService media_;
  bool started_ = false;
};

}  // namespace standin
