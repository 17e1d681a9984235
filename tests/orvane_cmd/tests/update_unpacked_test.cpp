// An unpacked build (the installer-kind marker as the build leaves it) never checks for updates.

#include <gtest/gtest.h>

#include "cmd_process.h"
#include "update/tests/release_server.h"

namespace orvane::cmd::testing {
namespace {

using nlohmann::json;

TEST(UpdateUnpacked, TheCheckAnswersNullWithoutAnyRequest) {
  const json release = {{"version", "9.0.0"}, {"url", "@SERVER@/installer"}, {"signature", "c2ln"}};
  update::testing::ReleaseServer server(
      json{{"/api/v1/releases/desktop/linux-x86_64?channel=stable", {{"body", release.dump()}}}});
  // The service logs every request it gets, whatever its target.
  for (const char* switch_value : {"", "1", "false"}) {
    CmdProcess cmd({{"ORVANE_API_BASE", server.base()}, {"ORVANE_UPDATE_CHECK", switch_value}});
    EXPECT_EQ(cmd.call("update_check")["ok"], json(nullptr)) << switch_value;
    EXPECT_EQ(cmd.call("update_install")["err"], "kurulacak güncelleme yok") << switch_value;
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace orvane::cmd::testing
