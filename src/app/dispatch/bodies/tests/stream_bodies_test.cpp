#include "app/dispatch/bodies/stream_bodies.h"

#include <gtest/gtest.h>

#include "app/dispatch/bodies/stream_command_bodies.h"

namespace orvane::stream {
namespace {

// The manager is made during the main window's set-up; a metrics command before that answers the
// empty metrics, as after a start that never ran.
TEST(StreamCommands, MetricsBeforeTheManagerExistsAreTheEmptyOnes) {
  auto commands = make_stream_commands();
  auto metrics = commands->metrics(dispatch::CallContext{nullptr, std::make_shared<shell::ManagedState>(), nullptr});
  ASSERT_TRUE(metrics.has_value()) << metrics.error();
  EXPECT_EQ((*metrics)["duration_s"], 0.0);
  EXPECT_EQ((*metrics)["pipeline"], nullptr);
  EXPECT_EQ((*metrics)["first_frame_ms"], nullptr);
  EXPECT_EQ((*metrics)["frames"]["decoded"], 0);
  EXPECT_EQ((*metrics)["stages_ms"]["decode"]["n"], 0);
}

}  // namespace
}  // namespace orvane::stream
