// The desktop bodies answer their commands themselves, refusing outside addresses before any work.
#include "app/dispatch/bodies/desktop_bodies.h"

#include <gtest/gtest.h>

#include "app/dispatch/tests/fake_app.h"
#include "config/version.h"
#include "test_support/temp_dir.h"

namespace orvane::dispatch {
namespace {

using nlohmann::json;

TEST(DesktopBodies, AnswerWithoutRunningBlockingWorkAndRefuseOutsideAddresses) {
  auto app = std::make_shared<testing::FakeApp>();
  auto bodies = make_desktop_commands();
  const CallContext ctx{app, std::make_shared<shell::ManagedState>(), nullptr};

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
  EXPECT_EQ(bodies->oauth_confirm_take(ctx, "s1").value(), std::nullopt);
  EXPECT_TRUE(bodies->oauth_confirm_stop(ctx).has_value());
  EXPECT_TRUE(bodies->payment_tls_prepare(ctx).has_value());
  EXPECT_EQ(bodies->display_monitors(ctx).error(), "ana pencere yok");
}

// A development build pointed at a local stand-in service signs in on that service's own page, and
// on no other page of a host outside the provider's.
TEST(DesktopBodies, ADevelopmentBuildSignsInOnItsLocalServicesOwnPage) {
  if (!config::is_dev_build()) GTEST_SKIP() << "only development builds take the service from the environment";
  auto app = std::make_shared<testing::FakeApp>();
  auto bodies = make_desktop_commands();
  const CallContext ctx{app, std::make_shared<shell::ManagedState>(), nullptr};
  const std::string page = "http://127.0.0.1:8787/standin/sign-in?state=ab12";
  {
    test_support::ScopedEnv local("ORVANE_API_BASE", "http://127.0.0.1:8787");
    EXPECT_TRUE(bodies->begin_oauth_open(ctx, page).work);
    EXPECT_TRUE(bodies->begin_oauth_open(ctx, "https://accounts.google.com/o").work);
    EXPECT_FALSE(bodies->begin_oauth_open(ctx, "http://127.0.0.2:8787/standin/sign-in").work);
  }
  {
    // The built-in production address: its pages are no sign-in pages.
    test_support::ScopedEnv unset("ORVANE_API_BASE", std::nullopt);
    auto refused = bodies->begin_oauth_open(ctx, page);
    ASSERT_TRUE(refused.immediate && !refused.work);
    EXPECT_EQ(refused.immediate->error(), "beklenmeyen giriş adresi");
  }
}

}  // namespace
}  // namespace orvane::dispatch
