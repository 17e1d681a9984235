// The update check and install of a build packed as a Debian package, driven through orvane-cmd
// against a loopback release service.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_support/wait_until.h"

#include "cmd_process.h"
#include "update/tests/release_server.h"
#include "update/tests/signing_fixture.h"

namespace orvane::cmd::testing {
namespace {

using nlohmann::json;
using update::testing::await_line_file;
using update::testing::mode_of;
using update::testing::ReleaseServer;
using update::testing::SigningKey;
namespace fs = std::filesystem;

// The release of this machine's architecture, as the kernel names it.
std::string release_target() {
  // On an x86_64 kernel this gives /api/v1/releases/desktop/linux-x86_64?channel=stable. The query
  // is part of the target, so the server's table and the recorded requests must both carry it.
  utsname names{};
  uname(&names);
  return std::string("/api/v1/releases/desktop/linux-") + names.machine + "?channel=stable";
}

// One signing key serves the whole suite, while each test gets its own directory and installer
// bytes. A test calls serve_release first and passes the server to env_for, which points the
// program at it and at the matching public key.
class UpdateProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = new SigningKey("release"); }
  static void TearDownTestSuite() { delete key_; }

  // The release 9.0.0 with an installer script that records its arguments.
  std::unique_ptr<ReleaseServer> serve_release(bool good_signature = true) {
    // The arguments go to args.txt in the test's directory, so the existence of that file tells
    // whether the installer was started at all.
    const std::string script = "#!/bin/sh\necho \"$@\" > '" + (files_ / "args.txt").string() + "'\n";
    installer_.assign(script.begin(), script.end());
    update::testing::write_bytes(files_ / "installer.run", installer_);
    auto signed_bytes = installer_;
    // Flips the lowest bit of the last byte in the copy that gets signed. The signature is then
    // genuine but belongs to other bytes, while the served installer stays unchanged.
    if (!good_signature) signed_bytes.back() ^= 0x01;
    json doc = {{"version", "9.0.0"},
                {"notes", "Yeni sürüm"},
                {"minVersion", "0.0.1"},
                {"url", "@SERVER@/installer"},
                {"signature", key_->sign(signed_bytes)}};
    return std::make_unique<ReleaseServer>(
        json{{release_target(), {{"body", doc.dump()}, {"content_type", "application/json"}}},
             {"/installer", {{"body_file", (files_ / "installer.run").string()}, {"chunk", 16}}}});
  }
  std::map<std::string, std::string> env_for(const ReleaseServer& server) {
    return {{"ORVANE_API_BASE", server.base()}, {"ORVANE_UPDATER_PUBKEY", key_->public_key_base64()}};
  }

  static SigningKey* key_;
  test_support::TempDir files_{"orvane-update-files"};
  std::vector<std::uint8_t> installer_;
};
SigningKey* UpdateProcess::key_ = nullptr;

// A release service on loopback that takes every connection and never answers.
class SilentService {
 public:
  SilentService() {
    // The port in the zeroed address is 0, so the kernel picks a free one and getsockname reads it
    // back into port_. Tests can then run side by side without agreeing on a port.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("no loopback listener");
    }
    port_ = ntohs(address.sin_port);
    taker_ = std::thread([this] {
      while (!stop_) {
        // The 50 ms limit lets the thread look at stop_ again even when nobody connects; a
        // blocking accept would keep the destructor waiting in join.
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // The connection is kept open and never written to. Closing it here would end the client's
        // request at once instead of letting it run into its time limit.
        connections_.push_back(connection);
        ++taken_;
      }
    });
  }
  ~SilentService() {
    // The order matters: the thread must have ended before its connections_ are walked without a
    // lock and before the listener it polls is closed.
    stop_ = true;
    taker_.join();
    for (int c : connections_) ::close(c);
    ::close(listener_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int taken() const { return taken_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  // Atomic because the test thread reads the count while the taker raises it.
  std::atomic<int> taken_{0};
  std::vector<int> connections_;  // the taker's own
  std::thread taker_;
};

// Checks that wait on a release service which never answers hold up no other command: quick
// commands answer while every check is still waiting, and the checks end with their time limit.
TEST_F(UpdateProcess, ChecksAgainstASilentServiceLeaveOtherCommandsFree) {
  SilentService service;
  CmdProcess cmd({{"ORVANE_API_BASE", service.base()}, {"ORVANE_UPDATER_PUBKEY", key_->public_key_base64()}});
  constexpr int kChecks = 6;
  // Sent without waiting for answers, under the ids 100 to 105, so that all six checks are
  // outstanding together.
  for (int i = 0; i < kChecks; ++i) cmd.send(json{{"id", 100 + i}, {"cmd", "update_check"}});
  // Waits for two connections and not six, since the test does not demand that all checks connect
  // at the same time. From here on at least two requests are known to hang.
  ASSERT_TRUE(test_support::wait_until([&] { return service.taken() >= 2; }, std::chrono::seconds(30)));
  for (const char* quick : {"payment_tls_prepare", "session_clear", "client_install_id"}) {
    EXPECT_TRUE(cmd.call(quick).contains("ok")) << quick;
  }
  // No check has answered: the quick answers came while they all waited.
  for (int i = 0; i < kChecks; ++i) {
    // With a limit of zero this only looks whether the answer has already come; "timeout" is the
    // wanted result.
    EXPECT_TRUE(cmd.await_answer(100 + i, std::chrono::milliseconds(0)).contains("timeout")) << i;
  }
  for (int i = 0; i < kChecks; ++i) {
    const auto answer = cmd.await_answer(100 + i);
    // The text names the limit of 5 seconds: each check ends with its own error and does not stay
    // unanswered.
    EXPECT_EQ(answer.value("err", ""), "güncelleme denetlenemedi: istek 5 sn içinde tamamlanmadı") << answer.dump();
  }
}

TEST_F(UpdateProcess, TheCheckSendsTheClientHeaderAndAnswersTheOffer) {
  auto server = serve_release();
  CmdProcess cmd(env_for(*server));
  // This is the first command, so the check after it carries the id 2 that the expected text
  // contains.
  const std::string install_id = cmd.call("client_install_id")["ok"];
  // Compared as text and not as JSON, which also fixes the order of the keys in the answer.
  EXPECT_EQ(cmd.call_text("update_check"), std::string(R"({"id":2,"ok":{"version":"9.0.0","currentVersion":")") +
                                               ORVANE_VERSION_TEXT + R"(","notes":"Yeni sürüm","forced":false}})");
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["target"], release_target());
  EXPECT_EQ(requests[0]["headers"]["x-orvane-client"],
            std::string("desktop/") + ORVANE_VERSION_TEXT + " linux kurulum=" + install_id);
  EXPECT_TRUE(cmd.await_log("güncelleme bulundu"));
}

TEST_F(UpdateProcess, SwitchedOffItAsksNobody) {
  auto server = serve_release();
  auto env = env_for(*server);
  env["ORVANE_UPDATE_CHECK"] = " 0 ";
  CmdProcess cmd(env);
  // Answers null, the same as when there is no update, and not an error.
  EXPECT_EQ(cmd.call("update_check")["ok"], json(nullptr));
  // The install works from an offer found by an earlier check; with the check switched off there
  // is none, so it is refused.
  EXPECT_EQ(cmd.call("update_install")["err"], "kurulacak güncelleme yok");
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(UpdateProcess, TheInstallDownloadsVerifiesStartsTheInstallerAndEnds) {
  auto server = serve_release();
  CmdProcess cmd(env_for(*server));
  // The check has to come first, because it finds the offer that update_install then downloads.
  ASSERT_EQ(cmd.call("update_check")["ok"]["version"], "9.0.0");
  ASSERT_TRUE(fs::exists(cmd.orvane_dir() / "running"));
  // Sent without waiting for an answer: on success the program ends itself, and its exit is what
  // the test waits for.
  cmd.send(json{{"id", 100}, {"cmd", "update_install"}});
  EXPECT_EQ(cmd.wait_exit(std::chrono::seconds(30)), 0) << cmd.stderr_text();

  // The installer is a process of its own and may write its line after the program has gone, so
  // the file is awaited and not read at once.
  EXPECT_EQ(await_line_file(files_ / "args.txt"), "/S /UPDATE /R\n");
  // Ending for an update counts as an orderly exit, so the next start does not report an unclean
  // one.
  EXPECT_FALSE(fs::exists(cmd.orvane_dir() / "running"));
  // Mode 0700 keeps other users from replacing the installer between download and start; the file
  // also needs the execute bit to be started.
  EXPECT_EQ(mode_of(cmd.orvane_dir() / "updates"), 0700u);
  EXPECT_EQ(mode_of(cmd.orvane_dir() / "updates" / "Orvane-9.0.0-installer.run"), 0700u);

  // Progress came while the installer arrived, the last event with the whole size.
  std::vector<json> progress;
  // The events were written before the exit and are still to be read here; the loop ends when no
  // further line comes within 500 ms.
  while (auto line = cmd.next_line(std::chrono::milliseconds(500))) {
    if ((*line)["event"] == "update:progress") progress.push_back((*line)["payload"]);
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (json{{"downloaded", installer_.size()}, {"total", installer_.size()}}));
  const auto requests = server->requests();
  // One request for the check and one for the installer: the install does not ask for the release
  // again.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["target"], "/installer");
  EXPECT_EQ(requests[1]["headers"]["x-orvane-client"], requests[0]["headers"]["x-orvane-client"]);
}

TEST_F(UpdateProcess, AnInstallerOfAnotherSignatureIsRefusedAndNothingIsWritten) {
  // False serves an installer whose bytes do not match the signature in the release.
  auto server = serve_release(false);
  CmdProcess cmd(env_for(*server));
  ASSERT_EQ(cmd.call("update_check")["ok"]["version"], "9.0.0");
  const std::string error = cmd.call("update_install")["err"];
  // Only the beginning is compared, because the reason that follows is left open.
  EXPECT_TRUE(error.starts_with("güncelleme indirilemedi: imza doğrulanamadı: ")) << error;
  EXPECT_FALSE(fs::exists(cmd.orvane_dir() / "updates" / "Orvane-9.0.0-installer.run"));
  EXPECT_FALSE(fs::exists(files_ / "args.txt"));
  // The marker is still there: unlike a successful install, a refused one does not end the
  // program.
  EXPECT_TRUE(fs::exists(cmd.orvane_dir() / "running"));
}

}  // namespace
}  // namespace orvane::cmd::testing
