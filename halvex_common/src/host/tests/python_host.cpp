/*
 * Starts a Python HTTP server script as a child process and lets a test steer it and read back
 * what it received. The constructor puts pipes on the child's standard input and output and waits
 * for one JSON line that names the certificate file and the ports. After that the output pipe is
 * not read again: settings travel as plain HTTP requests and the received requests come from a log
 * file in a temporary folder. The destructor ends and reaps the child before the folder member is
 * removed.
 */
#include "python_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "http/client/transport.hpp"
#include "test_support/wait_until.h"

extern char** environ;

namespace halvex::testing {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string url_encode(const std::string& text) {
  std::string out;
  percent_encode_into(out, text);
  return out;
}

}  // namespace

PythonHost::PythonHost(std::vector<std::string> options) : folder_("python-host"), workdir_(folder_.path().string()) {
  log_path_ = workdir_ + "/requests.log";

  // Close-on-exec keeps the parent's pipe ends out of this child and of other hosts started at the
  // same time. A stray copy of the input pipe's write end would hold that pipe open after the
  // destructor closes its own. The dup2 actions clear the flag on descriptors 0 and 1, so those
  // two survive the exec.
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  std::vector<std::string> args = {"/usr/bin/python3", STANDIN_HTTP_HOST, "--log", log_path_, "--workdir", workdir_};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends. While it held the write end of the output pipe, a child
  // that died early would give no end-of-file, and the loop below would wait out the whole limit.
  close(in_pipe[0]);
  close(out_pipe[1]);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  if (pid_ < 0) {
    start_error_ = "could not start python3";
    return;
  }

  // Key generation makes the start take a moment, and many hosts starting at once on a loaded
  // machine have been seen to need more than half a minute: the limit only stops a host that hangs.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(75);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      start_error_ = "no start-up line within 75 s";
      return;
    }
    pollfd p{out_fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again and the time left is worked out afresh, so
    // the deadline holds however often this happens.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[1024];
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) {
      start_error_ = "the host ended before its start-up line";
      return;
    }
    line.append(buf, static_cast<size_t>(n));
  }
  // With exceptions turned off, bad JSON gives a discarded value, which the object test below
  // catches together with valid JSON of another type.
  auto info = nlohmann::json::parse(line.substr(0, line.find('\n')), nullptr, false);
  if (!info.is_object()) {
    start_error_ = "unreadable start-up line: " + line;
    return;
  }
  cert_path_ = info.value("cert", "");
  // A missing port stays 0, and ok() reads http_port_ alone.
  https_port_ = info.value("https_port", 0);
  http_port_ = info.value("http_port", 0);
}

PythonHost::~PythonHost() {
  if (in_fd_ >= 0) close(in_fd_);  // the host ends when its standard input closes
  if (pid_ > 0) {
    // The child is polled rather than waited for, so one that ignores the closed input costs 3
    // seconds at most. It is then killed and reaped with a blocking wait, so it is gone before its
    // work folder is deleted.
    const bool ended = test_support::wait_until([this] { return waitpid(pid_, nullptr, WNOHANG) == pid_; },
                                                std::chrono::seconds(3), std::chrono::milliseconds(30));
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (out_fd_ >= 0) close(out_fd_);
}

PemBlock PythonHost::certificate() const {
  auto pem = parse_pem(read_file(cert_path_));
  return pem ? *pem : PemBlock{};
}

bool PythonHost::configure(const std::vector<std::pair<std::string, std::string>>& settings) {
  std::string url = "http://127.0.0.1:" + std::to_string(http_port_) + "/_standin?reset=1";
  // Names and values are encoded so that one holding "=" or "&", such as "/applist=503", still
  // arrives as a single value.
  for (const auto& [key, value] : settings) url += "&" + url_encode(key) + "=" + url_encode(value);
  return HostHttpClient().get_body(url, "configure").has_value();
}

std::vector<nlohmann::json> PythonHost::requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(log_path_);
  for (std::string line; std::getline(in, line);) {
    // A line that is not a whole JSON object, such as one still being written, is skipped. A log
    // that does not exist yet gives an empty list.
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_object()) out.push_back(std::move(record));
  }
  return out;
}

std::string PythonHost::write_file(const std::string& name, const std::string& contents) const {
  std::string path = workdir_ + "/" + name;
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

std::string query_value(const std::string& query, const std::string& key) {
  std::istringstream in(query);
  for (std::string pair; std::getline(in, pair, '&');) {
    auto eq = pair.find('=');
    // For "appid=5" eq is 5, so the key is "appid" and the value "5". Without "=" the whole piece
    // is the key and the value is "". The first match wins, and nothing is percent-decoded.
    if (pair.substr(0, eq) == key) return eq == std::string::npos ? "" : pair.substr(eq + 1);
  }
  return "";
}

std::vector<std::string> query_keys(const std::string& query) {
  std::vector<std::string> keys;
  std::istringstream in(query);
  // Repeated keys are kept, so a comparison with an expected list also catches a parameter sent
  // twice.
  for (std::string pair; std::getline(in, pair, '&');) keys.push_back(pair.substr(0, pair.find('=')));
  return keys;
}

}  // namespace halvex::testing
