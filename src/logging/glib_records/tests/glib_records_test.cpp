// The GLib-based libraries' records as events of the program's log.
#include <gtest/gtest.h>

#include <glib.h>

#include <string>

#include "logging/glib_records/glib_records.h"
#include "logging/tests/log_capture.h"

namespace orvane::logging {
namespace {

// Sends records through both g_log and g_log_structured and compares the captured events in order,
// covering five levels and a record without a domain.
TEST(GlibRecords, EachRecordIsLoggedAtItsLevelUnderItsDomain) {
  auto& capture = orvane::testing::LogCapture::install();
  forward_glib_records();
  forward_glib_records();  // a second call must not set the writer again, which GLib would end the process for
  // Empties the capture so that the count below covers only the records sent from here on.
  capture.clear();
  // GLib fills in the arguments before the writer runs, so the event must hold the finished text
  // and not the pattern.
  g_log("Gtk", G_LOG_LEVEL_MESSAGE, "Failed to load module \"%s\"", "nosuchmodule");
  g_log("GLib-GIO", G_LOG_LEVEL_CRITICAL, "g_object_unref: assertion '%s' failed", "G_IS_OBJECT (object)");
  g_log("WebKit", G_LOG_LEVEL_WARNING, "kare %d", 3);
  g_log("WebKit", G_LOG_LEVEL_DEBUG, "ayrıntı");
  // With a null domain, write_record must keep its initial "default".
  g_log(nullptr, G_LOG_LEVEL_INFO, "alansız");
  // In a structured call the MESSAGE key comes last and is followed by a printf format and its
  // arguments.
  g_log_structured("Soup", G_LOG_LEVEL_WARNING, "MESSAGE", "yapılı %s", "kayıt");
  const struct {
    Level level;
    const char* target;
    const char* message;
  } expected[] = {
      {Level::Info, "glib::Gtk", "Failed to load module \"nosuchmodule\""},
      {Level::Error, "glib::GLib-GIO", "g_object_unref: assertion 'G_IS_OBJECT (object)' failed"},
      {Level::Warn, "glib::WebKit", "kare 3"},
      {Level::Debug, "glib::WebKit", "ayrıntı"},
      {Level::Info, "glib::default", "alansız"},
      {Level::Warn, "glib::Soup", "yapılı kayıt"},
  };
  const auto events = capture.events();
  // Ends the test on a wrong count, since the loop uses the event's index to read expected.
  ASSERT_EQ(events.size(), std::size(expected));
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].level, expected[i].level) << i;
    EXPECT_EQ(events[i].target, expected[i].target) << i;
    EXPECT_EQ(events[i].message, expected[i].message) << i;
  }
}

}  // namespace
}  // namespace orvane::logging
