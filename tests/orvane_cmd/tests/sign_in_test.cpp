// The sign-in commands through the dispatcher, as the page drives them.
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "cmd_process.h"
#include "test_support/loopback_tcp.h"

namespace orvane::cmd::testing {
namespace {

using nlohmann::json;

// Sends one request line to the port and answers the status line of the reply.
std::string status_line(std::uint16_t port, const std::string& target) {
  // A failed connection gives "refused", which no HTTP status line can equal, so an assertion
  // tells it apart from a reply.
  const int fd = test_support::connect_loopback_tcp(port);
  if (fd < 0) return "refused";
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char piece[1024];
  // Reads until the other side closes or recv fails. There is no time limit, so a listener that
  // kept the connection open after its reply would hold the test here.
  for (ssize_t n; (n = ::recv(fd, piece, sizeof piece, 0)) > 0;) reply.append(piece, static_cast<std::size_t>(n));
  ::close(fd);
  // Without a line end find gives npos and the whole reply is returned; an empty reply gives an
  // empty string.
  return reply.substr(0, reply.find("\r\n"));
}

TEST(SignInCommands, ListenExpectTakeStop) {
  CmdProcess cmd;
  const json port = cmd.call("oauth_confirm_listen")["ok"];
  ASSERT_TRUE(port.is_number_unsigned()) << port;
  const auto p = port.get<std::uint16_t>();
  EXPECT_EQ(status_line(p, "/confirm?code=C1&state=ST"), "HTTP/1.1 404 Not Found");  // nothing registered yet
  EXPECT_EQ(cmd.call("oauth_confirm_expect", json{{"state", "ST"}})["ok"], nullptr);
  // The same request as before now gets a redirect, because its state has been registered in
  // between.
  EXPECT_EQ(status_line(p, "/confirm?code=C1&state=ST"), "HTTP/1.1 302 Found");
  // Asking with another state answers null and does not use up the stored code, as the next line
  // shows.
  EXPECT_EQ(cmd.call("oauth_confirm_take", json{{"state", "other"}})["ok"], nullptr);
  // A code is handed out once: the first take gives C1, the second with the same state gives null.
  EXPECT_EQ(cmd.call("oauth_confirm_take", json{{"state", "ST"}})["ok"], "C1");
  EXPECT_EQ(cmd.call("oauth_confirm_take", json{{"state", "ST"}})["ok"], nullptr);
  EXPECT_EQ(cmd.call("oauth_confirm_stop")["ok"], nullptr);
  EXPECT_EQ(cmd.call("payment_tls_prepare")["ok"], nullptr);
}

TEST(SignInCommands, OpenersRefuseForeignAddressesAndHandTheRestToTheUrlHandler) {
  test_support::TempDir desk("orvane-desk");
  std::filesystem::create_directories(desk / "bin");
  const auto handler = desk / "bin/xdg-open";
  // Stands in for the desktop's URL handler and writes one line for each argument it gets. The
  // stream is a temporary, closed at the end of this statement, so the script is complete before
  // anything runs it. It needs no other program from PATH, since printf is built into the shell.
  std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (desk / "opened").string() << "'\n";
  ::chmod(handler.c_str(), 0700);
  // PATH holds nothing but the script's directory, and the XDG paths name directories the test
  // never creates, so the desktop settings found there on the machine do not choose the handler.
  CmdProcess cmd(std::map<std::string, std::string>{{"PATH", (desk / "bin").string()},
                                                    {"XDG_CONFIG_HOME", (desk / "config").string()},
                                                    {"XDG_CONFIG_DIRS", (desk / "etc").string()},
                                                    {"XDG_DATA_DIRS", (desk / "share").string()}});
  // The host is a leading part of accounts.google.com, so a check that compared only the beginning
  // of the name would let it through.
  EXPECT_EQ(cmd.call("oauth_open", json{{"authUrl", "https://accounts.google.co/x"}})["err"],
            "beklenmeyen giriş adresi");
  // The right host is not enough: a blank inside the address is refused too.
  EXPECT_EQ(cmd.call("oauth_open", json{{"authUrl", "https://accounts.google.com/x y"}})["err"],
            "beklenmeyen giriş adresi");
  EXPECT_EQ(cmd.call("open_payment_page", json{{"url", "http://pay.test/"}})["err"], "beklenmeyen ödeme adresi");
  // The line feed at the end is the only thing wrong with this address.
  EXPECT_EQ(cmd.call("open_payment_page", json{{"url", "https://pay.test/\n"}})["err"], "beklenmeyen ödeme adresi");
  EXPECT_FALSE(std::filesystem::exists(desk / "opened"));  // a refused address starts nothing

  EXPECT_EQ(cmd.call("oauth_open", json{{"authUrl", "https://accounts.google.com/o?s=1"}})["ok"], false);
  EXPECT_EQ(cmd.call("open_payment_page", json{{"url", "https://pay.test/c?id=1&x=2"}})["ok"], nullptr);
  // Read without waiting, so both handler runs must have written their lines by the time the
  // commands answer.
  std::ifstream opened(desk / "opened");
  const std::string text((std::istreambuf_iterator<char>(opened)), std::istreambuf_iterator<char>());
  // Two lines for two calls: each address arrived as a single argument, with its ? and & neither
  // split nor interpreted by a shell.
  EXPECT_EQ(text, "https://accounts.google.com/o?s=1\nhttps://pay.test/c?id=1&x=2\n");
}

TEST(SignInCommands, FinishClosesOnlyByAWellFormedTitleAndAlwaysAnswersNull) {
  CmdProcess cmd(std::map<std::string, std::string>{{"DISPLAY", ":9999"}});  // no X server: no windows
  EXPECT_EQ(cmd.call("oauth_finish", json{{"windowTitle", nullptr}})["ok"], nullptr);
  EXPECT_EQ(cmd.call("oauth_finish", json{{"windowTitle", "Orvane \u00b7 bad-title"}})["ok"], nullptr);
  EXPECT_EQ(cmd.log_text().find("giriş penceresi"), std::string::npos);  // a malformed title is not even looked for
  // Sent under an id of its own instead of through call, so that the test can set the 60 seconds
  // it gives the search for a window.
  cmd.send(json{{"id", 50}, {"cmd", "oauth_finish"}, {"args", {{"windowTitle", "Orvane \u00b7 a1b2c3"}}}});
  EXPECT_EQ(cmd.await_answer(50, std::chrono::seconds(60)), (json{{"id", 50}, {"ok", nullptr}}));
  EXPECT_TRUE(cmd.await_log("giriş penceresi bulunamadı"));
}

TEST(SessionCommands, WithoutASecretServiceTheValueLivesInThePrivateFile) {
  // No bus listens at this path, so the secret service cannot be reached and the session falls
  // back to the file.
  CmdProcess cmd(std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  const auto file = cmd.data_home() / "com.orvane.desktop/session.json";
  EXPECT_EQ(cmd.call("session_get")["ok"], nullptr);
  EXPECT_EQ(cmd.call("session_set", json{{"value", R"({"token":"abc"})"}})["ok"], nullptr);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(cmd.await_log("oturum sır deposuna yazılamadı; dosyaya düşülüyor"));
  // The value comes back as the string that was stored, not as a parsed JSON object.
  EXPECT_EQ(cmd.call("session_get")["ok"], R"({"token":"abc"})");
  EXPECT_EQ(cmd.call("session_clear")["ok"], nullptr);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(cmd.call("session_get")["ok"], nullptr);
}

}  // namespace
}  // namespace orvane::cmd::testing
