// The stage driver on its own: refusals before the first stage, and a failed stage that undoes
// exactly the stages before it. Whole connections are tested against the stand-in host.
#include "core_connection.h"
#include "core_instance.h"
#include "test_support.h"

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_calls;

void on_begin(int stage) {
  g_calls.push_back("begin " + std::to_string(stage));
}
void on_done(int stage) {
  g_calls.push_back("done " + std::to_string(stage));
}
void on_error(int stage, int code) {
  g_calls.push_back("error " + std::to_string(stage) + " " + std::to_string(code));
}
void on_connected() {
  g_calls.push_back("connected");
}

class StageDriver : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    g_calls.clear();
    listener_.onStageBegin = on_begin;
    listener_.onStageDone = on_done;
    listener_.onStageError = on_error;
    listener_.onConnected = on_connected;
    listener_.onLogLine = &CoreLog::line;
    settings_.videoWidth = 1280;
    settings_.videoHeight = 720;
    settings_.frameRate = 60;
    settings_.videoBitrateKbps = 10000;
    settings_.maxPacketBytes = 1024;
    settings_.audioConfig = CORE_MAKE_AUDIO_CONFIG(2, 0x3);
    settings_.videoFormatMask = CORE_VIDEO_FORMAT_H264;
  }
  int start() { return HvStartConnection(&server_, &settings_, &listener_, nullptr, nullptr, nullptr, 0, nullptr, 0); }
  static std::vector<std::string> stop_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
      if (l.rfind("Stopping ", 0) == 0 || l.rfind("Cleaning up ", 0) == 0) out.push_back(l);
    }
    return out;
  }

  SERVER_INFORMATION server_{"127.0.0.1", "7.1.431.0", nullptr, "rtsp://127.0.0.1:48010", 0x1};
  CORE_STREAM_SETTINGS settings_{};
  CORE_LISTENER_TABLE listener_{};
};

TEST_F(StageDriver, RefusedStartMakesNoStageCallback) {
  server_.serverCodecModeSupport = 0;
  EXPECT_EQ(-1, start());
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(0, core_instance.stageReached.load());
  EXPECT_EQ(nullptr, core_instance.connection.hostAddress);
  EXPECT_TRUE(stop_lines(CoreLog::take()).empty());

  server_.serverCodecModeSupport = 1;
  settings_.maxPacketBytes = 8;
  EXPECT_EQ(-1, start());
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(nullptr, core_instance.connection.hostAddress);
}

TEST_F(StageDriver, FailedStageUndoesOnlyTheStagesBeforeIt) {
  // Nothing resolves this name, so stage 2 fails after stage 1 has been done.
  server_.hostAddressText = "no-such-host.invalid";
  const int rc = start();
  EXPECT_NE(0, rc);
  EXPECT_EQ((std::vector<std::string>{"begin 1", "done 1", "begin 2", "error 2 " + std::to_string(rc)}), g_calls);
  std::vector<std::string> lines = CoreLog::take();
  EXPECT_EQ((std::vector<std::string>{"Cleaning up platform..."}), stop_lines(lines));
  bool failed = false;
  for (const std::string& l : lines) failed = failed || l == "failed: " + std::to_string(rc) + "\n";
  EXPECT_TRUE(failed);
  EXPECT_EQ(0, core_instance.stageReached.load());
  EXPECT_EQ(nullptr, core_instance.connection.hostAddress);

  // A stop after that finds nothing left to undo.
  core_stop_connection();
  EXPECT_TRUE(stop_lines(CoreLog::take()).empty());
}

}  // namespace
