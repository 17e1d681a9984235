// The host's rumble on its way to the controllers: the queue keeps the newest request per
// controller and kind, delivery finds the open controller of the slot, and a stop silences all.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logging/tests/log_capture.h"
#include "stream/input/rumble_delivery.h"
#include "stream/input/rumble_queue.h"

namespace orvane::stream::input {
namespace {

using orvane::testing::LogCapture;
using Strings = std::vector<std::string>;

PendingRumble motors(std::uint16_t controller, std::uint16_t low, std::uint16_t high) {
  return {RumbleKind::Motors, controller, low, high};
}
PendingRumble triggers(std::uint16_t controller, std::uint16_t left, std::uint16_t right) {
  return {RumbleKind::Triggers, controller, left, right};
}

// Open controllers that write down what their motors are asked; some may refuse a kind.
class RecordingMotors final : public GamepadMotors {
 public:
  std::vector<std::uint32_t> open;
  // Ids whose trigger motors refuse; their main motors still accept.
  std::set<std::uint32_t> without_triggers;
  Strings calls;

  std::vector<std::uint32_t> open_ids() const override { return open; }
  base::Expected<void, std::string> rumble(std::uint32_t id, std::uint16_t low, std::uint16_t high,
                                           std::uint32_t ms) override {
    // The duration is written last, which lets the tests tell a delivered request from a stop.
    calls.push_back("rumble " + std::to_string(id) + " " + std::to_string(low) + " " + std::to_string(high) + " " +
                    std::to_string(ms));
    return {};
  }
  base::Expected<void, std::string> rumble_triggers(std::uint32_t id, std::uint16_t left, std::uint16_t right,
                                                    std::uint32_t ms) override {
    calls.push_back("triggers " + std::to_string(id) + " " + std::to_string(left) + " " + std::to_string(right) + " " +
                    std::to_string(ms));
    // Refused only after the call is written down, so the tests see that it was tried.
    if (without_triggers.count(id) != 0) return base::unexpected(std::string("That operation is not supported"));
    return {};
  }
};

// The second request for controller 0's motors replaces the first and moves to the end, behind
// motors(1, 1, 1). The trigger request of the same controller is another kind and stays.
TEST(RumbleQueue, TheNewestRequestPerControllerAndKindWinsInTheOrderOfTheLatest) {
  RumbleQueue queue;
  queue.queue(motors(0, 100, 200));
  queue.queue(triggers(0, 5, 6));
  queue.queue(motors(1, 1, 1));
  queue.queue(motors(0, 300, 400));
  EXPECT_EQ(queue.take(), (std::vector<PendingRumble>{triggers(0, 5, 6), motors(1, 1, 1), motors(0, 300, 400)}));
  // Taking empties the queue, so a request is delivered once.
  EXPECT_TRUE(queue.take().empty());
}

TEST(RumbleQueue, RequestsFromAnotherThreadArriveWhole) {
  RumbleQueue queue;
  std::thread control([&] {
    // Controllers 0 to 3 take turns, so the last request of controller c carries 996 + c: 996 for
    // 0 and 999 for 3.
    for (std::uint16_t i = 0; i < 1000; ++i) queue.queue(motors(i % 4, i, i));
  });
  std::vector<PendingRumble> taken;
  // Ends once each of the four controllers has been seen. That is sure to happen, because the
  // queue keeps the newest request per controller however late it is taken.
  while (taken.size() < 4) {
    for (const auto& r : queue.take()) {
      // A later request replaces the earlier one of its controller, which keeps the list at one
      // entry each.
      std::erase_if(taken, [&](const auto& t) { return t.controller == r.controller; });
      taken.push_back(r);
    }
    if (taken.size() < 4) std::this_thread::yield();
  }
  // Joined before the last take; only then is it certain that the final four requests are in the
  // queue or already taken.
  control.join();
  for (const auto& r : queue.take()) {
    std::erase_if(taken, [&](const auto& t) { return t.controller == r.controller; });
    taken.push_back(r);
  }
  // The last request of each controller is the one that stays.
  for (const auto& r : taken) EXPECT_EQ(r.low, 996 + r.controller) << r.controller;
}

// A request names a slot, and the slot's id finds the open controller: controller 1 is slot 1 with
// id 31. Of the six requests four arrive. Slot 2's id 32 is not open, and controller 3 has no
// slot.
TEST(RumbleDelivery, EachRequestReachesTheOpenControllerOfItsSlot) {
  auto& log = LogCapture::install();
  log.clear();
  const std::vector<GamepadSlot> slots = {GamepadSlot{.id = 30}, GamepadSlot{.id = 31}, GamepadSlot{.id = 32}};
  RecordingMotors pads;
  // Id 99 is open but belongs to no slot, so no call may reach it. The order differs from the
  // slots to show that ids are matched, not places.
  pads.open = {31, 30, 99};  // slot 2's controller failed to open
  pads.without_triggers = {31};
  const std::vector<PendingRumble> requests = {motors(1, 1000, 2000), triggers(0, 7, 8), motors(2, 5, 5),
                                               motors(3, 9, 9),       triggers(1, 3, 4), motors(0, 0, 0)};
  deliver_rumble(requests, slots, pads);
  // Calls keep the order of the requests and last 30000 ms. The refused triggers of 31 do not hold
  // up the request after them, and a request with both strengths at zero is passed on like the
  // others.
  EXPECT_EQ(pads.calls, (Strings{"rumble 31 1000 2000 30000", "triggers 30 7 8 30000", "triggers 31 3 4 30000",
                                 "rumble 30 0 0 30000"}));
  // The log names the slot, 1, and not the controller's id 31.
  EXPECT_TRUE(log.contains(logging::Level::Debug, "stream.input",
                           "titreşim uygulanamadı (slot 1): That operation is not supported"));
}

// Each open controller gets strength 0 and duration 0 for its main motors and its triggers, with
// no slots needed. Controller 4 refuses the trigger call, and 9 must still be silenced after it.
TEST(RumbleDelivery, AStopSilencesBothMotorsOfEveryOpenController) {
  RecordingMotors pads;
  pads.open = {4, 9};
  pads.without_triggers = {4};
  stop_rumble(pads);
  EXPECT_EQ(pads.calls, (Strings{"rumble 4 0 0 0", "triggers 4 0 0 0", "rumble 9 0 0 0", "triggers 9 0 0 0"}));
}

}  // namespace
}  // namespace orvane::stream::input
