/*
 * Pins down when the update check is on: the marker must name one of five packaged kinds, and the
 * switch must not be a "0" after trimming. Both are passed as plain texts, with null for an unset
 * switch, so no packaged build is needed. The marker compiled into the test binary itself counts
 * as unknown.
 */
#include "update/installer_kind.h"

#include <gtest/gtest.h>

#include "update/installer_kind_marker.h"

namespace {

using namespace orvane::update;

TEST(InstallerKind, TheUnpackedBuildCarriesTheUnknownMarker) {
  EXPECT_EQ(installer_kind_marker(), "__ORVANE_INSTALLER_KIND_UNK");
  EXPECT_FALSE(update_check_enabled(nullptr, installer_kind_marker()));
}

TEST(InstallerKind, TheSwitchAndTheMarkerDecideTheCheck) {
  struct Case {
    const char* switch_value;
    const char* marker;
    bool enabled;
  };
  // Markers must match whole and in upper case: "deb" and "DEBX" both fail. A "1" does not turn
  // the check on for the unknown marker, and "00", "false" and the empty text do not turn it off.
  const Case cases[] = {
      {nullptr, "__ORVANE_INSTALLER_KIND_DEB", true},  {nullptr, "__ORVANE_INSTALLER_KIND_RPM", true},
      {nullptr, "__ORVANE_INSTALLER_KIND_APP", true},  {nullptr, "__ORVANE_INSTALLER_KIND_MSI", true},
      {nullptr, "__ORVANE_INSTALLER_KIND_NSI", true},  {nullptr, "__ORVANE_INSTALLER_KIND_UNK", false},
      {nullptr, "__ORVANE_INSTALLER_KIND_deb", false}, {nullptr, "__ORVANE_INSTALLER_KIND_DEBX", false},
      {nullptr, "__ORVANE_INSTALLER_KINDDEB", false},  {nullptr, "__ORVANE_INSTALLER_TYPE_DEB", false},
      {" 0 ", "__ORVANE_INSTALLER_KIND_DEB", false},   {"0", "__ORVANE_INSTALLER_KIND_DEB", false},
      {"\t0\n", "__ORVANE_INSTALLER_KIND_DEB", false}, {"00", "__ORVANE_INSTALLER_KIND_DEB", true},
      {"false", "__ORVANE_INSTALLER_KIND_DEB", true},  {"", "__ORVANE_INSTALLER_KIND_DEB", true},
      {"1", "__ORVANE_INSTALLER_KIND_UNK", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_check_enabled(c.switch_value, c.marker), c.enabled)
        << (c.switch_value ? c.switch_value : "(unset)") << " " << c.marker;
  }
}

TEST(InstallerKind, TheSwitchTrimsUnicodeWhiteSpaceAndIgnoresBytesThatAreNoText) {
  constexpr const char* kPacked = "__ORVANE_INSTALLER_KIND_DEB";
  // No-break and ideographic spaces, an em space and the line separator around the "0".
  EXPECT_FALSE(update_check_enabled("\u00A00\u3000", kPacked));
  EXPECT_FALSE(update_check_enabled("\u20030\u2028", kPacked));
  // Bytes that are no UTF-8 never switch the check off.
  EXPECT_TRUE(update_check_enabled("0\xFF", kPacked));
  // 0xC2 opens a two-byte UTF-8 sequence, but 0x30 cannot continue one, so the text is invalid
  // although its last byte is a "0".
  EXPECT_TRUE(update_check_enabled("\xC2\x30", kPacked));
}

}  // namespace
