/*
 * Exercises the main-loop contract of HeadlessApp. Work posted from another thread waits, in
 * order, until run() takes it up, while work posted from the thread that built the app runs inside
 * the call. An exit code requested before run() is kept and becomes its result. Once the loop has
 * ended, a post from another thread fails, yet emit still prints its JSON line to the shared
 * LineOutput.
 */
#include "headless_app.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace orvane::cmd {
namespace {

using namespace std::chrono_literals;

// Rewinds first because the stream's position stands behind what the app has just written.
std::string read_all(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

TEST(HeadlessApp, WorkFromOtherThreadsRunsOnTheMainLoopInOrder) {
  auto out = std::make_shared<LineOutput>(std::tmpfile());
  HeadlessApp app(out);
  std::vector<int> order;
  std::vector<bool> on_main;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(app.post_to_main_thread([&, i] {
                       order.push_back(i);
                       on_main.push_back(app.on_main_thread());
                     })
                      .has_value());
    }
    app.request_exit(3);
  });
  // Joined before run() is called, so a post that waited for its work to finish would hang the
  // test here.
  poster.join();
  // Nothing ran on the posting thread although the loop was not running yet.
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(app.run(), 3);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(on_main, (std::vector<bool>{true, true, true}));
}

TEST(HeadlessApp, MainThreadWorkRunsInsideTheCall) {
  auto out = std::make_shared<LineOutput>(std::tmpfile());
  HeadlessApp app(out);
  bool ran = false;
  EXPECT_TRUE(app.post_to_main_thread([&] { ran = true; }).has_value());
  EXPECT_TRUE(ran);
}

TEST(HeadlessApp, AnExitRequestedBeforeTheLoopRunsIsKept) {
  auto out = std::make_shared<LineOutput>(std::tmpfile());
  HeadlessApp app(out);
  app.request_exit(0);
  EXPECT_EQ(app.run(), 0);
}

TEST(HeadlessApp, AfterTheLoopPostsFailAndEventsArePrintedAsLines) {
  std::FILE* file = std::tmpfile();
  auto out = std::make_shared<LineOutput>(file);
  HeadlessApp app(out);
  app.request_exit(0);
  app.run();
  std::thread poster([&] { EXPECT_FALSE(app.post_to_main_thread([] {}).has_value()); });
  poster.join();
  EXPECT_TRUE(app.emit("stream:capture", true).has_value());
  EXPECT_EQ(app.window("main"), nullptr);
  EXPECT_EQ(read_all(file), "{\"event\":\"stream:capture\",\"payload\":true}\n");
}

}  // namespace
}  // namespace orvane::cmd
