// The desktop bodies hand exactly the tray and updater methods on, and keep the rest for themselves.
#include "app/dispatch/bodies/desktop_bodies.h"

#include <gtest/gtest.h>

#include "app/dispatch/tests/fake_app.h"
#include "app/dispatch/tests/recording_handlers.h"

namespace orvane::dispatch {
namespace {

using nlohmann::json;

TEST(DesktopBodies, TrayAndUpdaterGoToTheRestAndNothingElseDoes) {
  auto app = std::make_shared<testing::FakeApp>();
  auto recorder = std::make_shared<testing::Recorder>(app);
  auto bodies = make_desktop_commands(std::make_shared<testing::RecordingDesktop>(recorder));
  const CallContext ctx{app, std::make_shared<shell::ManagedState>(), nullptr};

  EXPECT_TRUE(
      bodies->tray_sync(ctx, {TrayLease{"m1", "Makine"}}, TrayLabels{"Göster", "Çık", "ipucu", {}, {}}).has_value());
  EXPECT_EQ(bodies->tray_active(ctx).value(), true);
  EXPECT_TRUE(bodies->tray_quit_ack(ctx).has_value());
  EXPECT_EQ(bodies->update_check(ctx).value(), json(nullptr));
  EXPECT_TRUE(bodies->begin_update_install(ctx).work);
  std::vector<std::string> forwarded;
  for (const auto& call : recorder->calls()) forwarded.push_back(call.value("call", ""));
  EXPECT_EQ(forwarded, (std::vector<std::string>{"tray_sync", "tray_active", "tray_quit_ack", "update_check",
                                                 "begin_update_install"}));
  EXPECT_EQ(recorder->calls()[0]["leases"], json::array({json::array({"m1", "Makine"})}));

  recorder->clear();
  // Every other method is answered here (without running any blocking work).
  EXPECT_TRUE(bodies->begin_session_get(ctx).work);
  EXPECT_TRUE(bodies->begin_session_set(ctx, "v").work);
  EXPECT_TRUE(bodies->begin_session_clear(ctx).work);
  auto refused_sign_in = bodies->begin_oauth_open(ctx, "https://elsewhere.test/");
  ASSERT_TRUE(refused_sign_in.immediate && !refused_sign_in.work);
  EXPECT_EQ(refused_sign_in.immediate->error(), "beklenmeyen giriş adresi");
  EXPECT_TRUE(bodies->begin_oauth_open(ctx, "https://accounts.google.com/o").work);
  EXPECT_TRUE(bodies->begin_oauth_finish(ctx, std::nullopt).work);
  auto refused_payment = bodies->begin_open_payment_page(ctx, "http://pay.test/");
  ASSERT_TRUE(refused_payment.immediate && !refused_payment.work);
  EXPECT_EQ(refused_payment.immediate->error(), "beklenmeyen ödeme adresi");
  EXPECT_TRUE(bodies->oauth_confirm_expect(ctx, "s1").has_value());
  EXPECT_EQ(bodies->oauth_confirm_take(ctx, "s1").value(), std::nullopt);  // not the recorder's "kod"
  EXPECT_TRUE(bodies->oauth_confirm_stop(ctx).has_value());
  EXPECT_TRUE(bodies->payment_tls_prepare(ctx).has_value());
  EXPECT_EQ(bodies->display_monitors(ctx).error(), "ana pencere yok");
  EXPECT_TRUE(recorder->calls().empty());
}

}  // namespace
}  // namespace orvane::dispatch
