// The program ends cleanly with a stream live: quit from the page, its window closed as a window
// manager closes it, or the session manager's SIGTERM, in the window and in full screen. The program
// runs in a child process (its ends end the process), with the real page in the real shell, its
// command handlers, stream manager and presenter, its log, running marker, session end and final
// exit; the stream comes from the stand-in hosts on a loopback address of this run's own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/tests/harness.h"
#include "http/client/transport.hpp"
#include "program_parts.h"
#include "screen_reader.h"
#include "session_end/session_end.h"
#include "shell/page_assets/embedded_assets.h"
#include "streaming_host.h"
#include "test_support/temp_dir.h"
#include "test_support/wait_until.h"

namespace orvane::road {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using shell::gtk::testing::Harness;
using test_support::wait_until;

// Every wait is on a condition; the limits only bound a machine that is slow under load.
constexpr int kPageLimitMs = 60000;
constexpr auto kLiveLimit = 150s;
constexpr auto kSeeLimit = 60s;
constexpr auto kExitLimit = 60s;

// Where the page puts the stream in its window: the test pattern's red quadrant is its top left.
const json kSurfaceRect = {{"x", 97}, {"y", 180}, {"width", 640}, {"height", 360}};

enum class Ending { Quit, Close, Sigterm, Sigint };

struct ExitCase {
  const char* name;
  Ending ending;
  bool fullscreen;
};

void PrintTo(const ExitCase& c, std::ostream* out) {
  *out << c.name;
}

bool answers(const std::optional<json>& value, const json& wanted) {
  return value && *value == wanted;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The child's side: the program with a live stream, telling the parent how far it got, one line each.
class ProgramChild {
 public:
  ProgramChild(const ExitCase& c, const StreamingHost& host, int say_fd, int hear_fd)
      : case_(c), host_(host), say_fd_(say_fd), hear_fd_(hear_fd) {}

  [[noreturn]] void run() {
    // The player plays into a file (no sound card here); no session bus, so no tray: the window's
    // close button ends the program; no service either: the page stays on its sign-in screen.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("ORVANE_API_BASE", "http://127.0.0.1:1", 1);
    Harness h;
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (h.home().path() / "no-bus").string()).c_str(), 1);
    h.assets = &page::embedded_assets();
    if (!ProgramParts::begin_as_the_program()) fail("logging did not start");
    ProgramParts program;
    h.before_run = [&](shell::gtk::Shell& shell) { program.install(shell); };
    h.on_run_event = ProgramParts::answer_run_event;
    (void)h.run([&](Harness& h) {
      auto started = program.start_stream_presentation(h.core());
      if (!started.has_value()) fail("presenter: " + started.error().message);
      auto window = h.core()->window("main");
      session_end::install_session_end_hook(*window);
      say("home " + h.home().path().string());
      say("window " + std::to_string(window->x11_window().value().id));
      go_live(h);
      say("live");
      Harness::wait_until([&] { return heard_quit(); }, 24 * 3600 * 1000);
      h.eval("window.__ORVANE_SHELL__.invoke('app_exit'); return true;");
      Harness::wait_until([] { return false; }, kPageLimitMs);  // the program's end comes first
      fail("still running");
    });
    fail("the loop ended without ending the process");
  }

 private:
  void say(const std::string& line) { (void)!::write(say_fd_, (line + "\n").data(), line.size() + 1); }
  [[noreturn]] void fail(const std::string& why) {
    say("error " + why);
    ::_exit(7);
  }
  bool heard_quit() {
    pollfd p{hear_fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  std::optional<json> invoke(Harness& h, const std::string& command, const json& args = json::object()) {
    return h.eval("return await window.__ORVANE_SHELL__.invoke(" + json(command).dump() + ", " + args.dump() + ");");
  }

  // The stream started from the page as its stream screen starts it, the PIN entered on the host
  // when the pairing shows it, until the phase is live; then full screen when the case asks.
  void go_live(Harness& h) {
    const bool page_ready = Harness::wait_until(
        [&] {
          auto ready =
              h.eval("return typeof window.__ORVANE_SHELL__ === 'object' && !!document.querySelector('#root *');");
          return answers(ready, true);
        },
        kPageLimitMs);
    if (!page_ready) fail("the page did not start");
    if (!answers(invoke(h, "stream_set_surface", {{"rect", kSurfaceRect}}), nullptr)) fail("stream_set_surface");
    const json target = {{"host", host_.address()}, {"width", 1280}, {"height", 720}, {"fps", 30}};
    h.eval("window.__ORVANE_SHELL__.invoke('stream_start', " + json{{"target", target}}.dump() +
           ").catch(() => {}); return true;");
    std::string entered;
    std::optional<json> phase;
    const bool live = Harness::wait_until(
        [&] {
          phase = invoke(h, "stream_phase");
          const std::string name = phase && phase->is_object() ? phase->value("phase", "") : "";
          if (name == "pairing" && phase->value("pin", "") != entered) {
            entered = phase->value("pin", "");
            (void)halvex::HostHttpClient().get_body(host_.pin_forward_url() + entered, "control");
          }
          return name == "live" || name == "failed";
        },
        static_cast<int>(std::chrono::milliseconds(kLiveLimit).count()));
    if (!live || phase->value("phase", "") != "live") fail("no live stream: " + (phase ? phase->dump() : "none"));
    if (case_.fullscreen && !answers(invoke(h, "stream_set_fullscreen", {{"active", true}}), true))
      fail("stream_set_fullscreen");
  }

  const ExitCase& case_;
  const StreamingHost& host_;
  int say_fd_;
  int hear_fd_;
};

// The parent's side: the child's lines, signals and end.
class Child {
 public:
  explicit Child(std::function<void(int say_fd, int hear_fd)> body) {
    int says[2], hears[2];
    if (::pipe(says) != 0 || ::pipe(hears) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(says[0]);
      ::close(hears[1]);
      body(says[1], hears[0]);
      ::_exit(7);
    }
    ::close(says[1]);
    ::close(hears[0]);
    from_ = says[0];
    to_ = hears[1];
  }
  ~Child() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) ::close(from_);
    if (to_ >= 0) ::close(to_);
  }
  bool started() const { return pid_ > 0; }
  // The next line, or none when the child said nothing more within the limit.
  std::optional<std::string> next_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) != 1) continue;
      char chunk[512];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void tell() { (void)!::write(to_, "q", 1); }
  void signal(int sig) { ::kill(pid_, sig); }
  // The wait status once the child has ended, none when it did not end within the limit.
  std::optional<int> wait_end(std::chrono::milliseconds limit) {
    std::optional<int> status;
    wait_until(
        [&] {
          int s = 0;
          if (::waitpid(pid_, &s, WNOHANG) != pid_) return false;
          ended_ = true;
          status = s;
          return true;
        },
        limit, 50ms);
    return status;
  }

 private:
  pid_t pid_ = -1;
  int from_ = -1;
  int to_ = -1;
  std::string buffer_;
  bool ended_ = false;
};

class ExitWhileStreaming : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitWhileStreaming, TheProgramEndsAsItShould) {
  if (!shell::gtk::testing::have_display()) GTEST_SKIP() << "no display";
  const ExitCase& c = GetParam();
  ScreenReader screen;
  ASSERT_TRUE(screen.ok());
  StreamingHost host;
  ASSERT_TRUE(host.ok()) << host.start_error();
  test_support::TempDir dir("exit-e2e");
  const fs::path child_stderr = dir / "stderr.txt";

  Child child([&](int say_fd, int hear_fd) {
    // What the program writes to the standard error (its log lines, the toolkit's complaints).
    const int err = ::open(child_stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    ProgramChild(c, host, say_fd, hear_fd).run();
  });
  ASSERT_TRUE(child.started());
  fs::path home;
  unsigned long window = 0;
  std::optional<std::string> line;
  while ((line = child.next_line(kLiveLimit)) && *line != "live") {
    if (line->starts_with("home ")) home = line->substr(5);
    if (line->starts_with("window ")) window = std::stoul(line->substr(7));
    ASSERT_FALSE(line->starts_with("error ")) << *line << "\n" << read_file(child_stderr);
  }
  ASSERT_EQ(line, "live") << read_file(child_stderr);
  const fs::path orvane = home / "Orvane";
  ASSERT_TRUE(fs::exists(orvane / "running"));

  // The picture is on the screen: its red quadrant in the surface over the page, or over the whole
  // screen.
  std::optional<ScreenRect> area;
  const bool shown = wait_until(
      [&] {
        if (c.fullscreen) {
          area = screen.covering_window() ? std::optional(ScreenRect{0, 0, screen.width(), screen.height()})
                                          : std::nullopt;
        } else {
          area = screen.stream_surface();
        }
        return area && near(screen.pixel(area->x + area->width / 4, area->y + area->height / 4), Rgb{255, 0, 0});
      },
      kSeeLimit, 50ms);
  ASSERT_TRUE(shown) << (area ? to_string(*area) : "no surface");

  switch (c.ending) {
    case Ending::Quit: child.tell(); break;
    case Ending::Close: ASSERT_TRUE(screen.ask_to_close(window)); break;
    case Ending::Sigterm: child.signal(SIGTERM); break;
    case Ending::Sigint: child.signal(SIGINT); break;
  }
  const auto status = child.wait_end(kExitLimit);
  const std::string errors = read_file(child_stderr);
  const std::string log = read_file(orvane / "orvane-desktop.log");
  ASSERT_TRUE(status.has_value()) << "the program did not end\n" << errors;
  if (c.ending == Ending::Sigint) {
    // Nothing of the program handles it: it ends the process as it would before any stream.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status << "\n" << errors;
  } else {
    ASSERT_TRUE(WIFEXITED(*status)) << *status << "\n" << errors;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << errors;
    EXPECT_FALSE(fs::exists(orvane / "running"));
    const char* end_line =
        c.ending == Ending::Sigterm ? "masaüstü oturumu kapanıyor — uygulama temiz kapanıyor" : "kapanış hazır";
    const auto ending = log.find(end_line);
    EXPECT_NE(ending, std::string::npos) << log;
    // An orderly exit closes the stream's surface before the main window goes; the session end
    // ends the process at once.
    if (c.ending != Ending::Sigterm) {
      const std::string closed = c.fullscreen ? "yüzey kapandı (Fullscreen)" : "yüzey kapandı (Embedded { surface: 0x";
      EXPECT_NE(log.find(closed, ending), std::string::npos) << log;
    }
  }
  EXPECT_EQ(errors.find("X Window System error"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("ERROR: AddressSanitizer"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("runtime error:"), std::string::npos) << errors;
  std::error_code ignored;
  fs::remove_all(home, ignored);
}

INSTANTIATE_TEST_SUITE_P(Endings, ExitWhileStreaming,
                         ::testing::Values(ExitCase{"quit_in_the_window", Ending::Quit, false},
                                           ExitCase{"quit_in_full_screen", Ending::Quit, true},
                                           ExitCase{"window_closed", Ending::Close, false},
                                           ExitCase{"window_closed_in_full_screen", Ending::Close, true},
                                           ExitCase{"sigterm_in_the_window", Ending::Sigterm, false},
                                           ExitCase{"sigterm_in_full_screen", Ending::Sigterm, true},
                                           ExitCase{"sigint_in_the_window", Ending::Sigint, false}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::road
