/*
 * Parses complete server info replies and checks the fields, the warnings and the kind of host
 * that is deduced from them. Nearly every body comes from one helper that starts with a valid
 * reply and applies a few changes, so a case names only what differs. Warnings are collected
 * through the global log sink for as long as the collecting object lives. The last tests address
 * flag texts and version parsing directly, without XML.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "http/server_info.hpp"
#include "log.hpp"

namespace halvex {
namespace {

// Collects the warnings of the reader.
struct Warnings {
  std::vector<std::string> lines;
  Warnings() {
    // The sink keeps a pointer to this object, so the object must stay in place and its destructor
    // must clear the sink. Only one collector can be active at a time, as a second would replace
    // the first.
    log::set_sink([this](const log::Record& r) {
      if (r.level != log::Level::Warn) return;
      std::string line(r.message);
      for (const auto& f : r.fields) line += " " + f.name + "=" + f.value;
      lines.push_back(line);
    });
  }
  ~Warnings() { log::set_sink({}); }
};

// A complete reply; entries map element names to texts, a missing text (nullptr) drops it.
std::string reply(std::map<std::string, const char*> changes = {}) {
  // A vector keeps the elements in the written order, with additions at the end.
  std::vector<std::pair<std::string, const char*>> fields = {
      {"hostname", "host"},
      {"appversion", "7.1.431.-1"},
      {"GfeVersion", "3.23.0.74"},
      {"uniqueid", "0123456789abcdef0123456789ABCDEF"},
      {"HttpsPort", "47984"},
      {"ExternalPort", "47989"},
      {"MaxLumaPixelsHEVC", "1869449984"},
      {"mac", "00:11:22:33:44:55"},
      {"LocalIP", "192.168.1.2"},
      {"ServerCodecModeSupport", "65793"},
      {"PairStatus", "1"},
      {"currentgame", "0"},
      {"state", "SUNSHINE_SERVER_FREE"},
  };
  for (auto& [k, v] : changes) {
    bool found = false;
    for (auto& f : fields)
      if (f.first == k) {
        // A known name keeps its place and gets the new text, which may be nullptr.
        f.second = v;
        found = true;
      }
    // Names outside the defaults, such as Permission, are appended as extra elements.
    if (!found) fields.push_back({k, v});
  }
  std::string body = R"(<?xml version="1.0"?><root status_code="200">)";
  for (auto& [k, v] : fields) {
    if (!v) continue;
    // Texts are inserted without escaping, so a case that contains markup characters would change
    // the XML itself.
    body += "<" + k + ">" + v + "</" + k + ">";
  }
  return body + "</root>";
}

TEST(ServerInfo, ReadsAFullReply) {
  auto r = parse_server_info(reply());
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->host_name, "host");
  EXPECT_EQ(r->app_version.to_text(), "7.1.431.-1");
  // The negative last part of the version is what marks this host as Sunshine; with 0 there it
  // would be NvidiaGameStream.
  EXPECT_EQ(r->app_version.server_type, ServerType::Sunshine);
  // The input is 32 hex digits without hyphens and in mixed case, while the text form is
  // hyphenated and lower case.
  EXPECT_EQ(r->unique_id.to_text(), "01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ(r->https_port, 47984);
  EXPECT_EQ(r->external_port, 47989);
  EXPECT_EQ(r->mac->to_text(), "00:11:22:33:44:55");
  EXPECT_EQ(r->local_ip.to_text(), "192.168.1.2");
  // 65793 is 0x10101, that is 0x10000 + 0x100 + 0x1, one bit for each of the three names.
  EXPECT_EQ(r->server_codec_mode_support.to_text(), "H264 | HEVC | AV1_MAIN8");
  EXPECT_TRUE(r->paired);
  EXPECT_EQ(r->state, ServerState::Free);
  EXPECT_FALSE(r->apollo_permissions);
  EXPECT_FALSE(r->apollo_game_uuid);
}

TEST(ServerInfo, OptionalElementsAndWarnings) {
  {
    Warnings w;
    // Both elements are optional: leaving them out costs a warning each, and the parse still
    // succeeds.
    auto r = parse_server_info(reply({{"mac", nullptr}, {"ExternalPort", nullptr}}));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->mac);
    EXPECT_FALSE(r->external_port);
    EXPECT_EQ(w.lines, (std::vector<std::string>{
                           "failed to get mac from host response",
                           "failed to get external port from host response error=detail was not found: ExternalPort"}));
  }
  {
    Warnings w;
    // An all-zero address counts as having none, and unlike a missing element it gives no warning.
    auto r = parse_server_info(reply({{"mac", "00:00:00:00:00:00"}}));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->mac);
    EXPECT_TRUE(w.lines.empty());
  }
  for (const char* mac : {"AA:BB:CC:DD:EE:FF", "aa:bb:cc:dd:ee:ff", "Aa:bB:cC:Dd:eE:Ff"}) {
    auto r = parse_server_info(reply({{"mac", mac}}));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->mac->to_text(), "aa:bb:cc:dd:ee:ff");
  }
}

TEST(ServerInfo, Failures) {
  // Optional does not mean lenient: a mac that is present but malformed fails the whole reply. The
  // last piece of a split takes all that remains, so a seventh group leaves "ff:00", five
  // characters and hence an odd count, and "7.1.431.0.5" fails on the digits of "0.5" instead of
  // the pattern. "aabb" is valid hex but two bytes where one is wanted.
  const std::pair<std::map<std::string, const char*>, const char*> cases[] = {
      {{{"mac", "aa:bb:cc"}}, "mac: the mac address is too short"},
      {{{"mac", "aa:bb:cc:dd:ee:ff:00"}}, "mac: hex: Odd number of digits"},
      {{{"mac", "a:bb:cc:dd:ee:ff"}}, "mac: hex: Odd number of digits"},
      {{{"mac", "zz:bb:cc:dd:ee:ff"}}, "mac: hex: Invalid character 'z' at position 0"},
      {{{"mac", "aabb:cc:dd:ee:ff"}}, "mac: hex: Invalid string length"},
      {{{"appversion", "7.1.431"}}, "invalid version pattern"},
      {{{"appversion", "7.1.431.0.5"}}, "invalid digit found in string"},
      {{{"appversion", "7..431.0"}}, "cannot parse integer from empty string"},
      {{{"HttpsPort", "65536"}}, "int: number too large to fit in target type"},
      {{{"PairStatus", " 1"}}, "int: invalid digit found in string"},
      {{{"state", "SUNSHINE_SERVER_free"}}, "failed to parse the state of the server"},
      {{{"state", "FRE"}}, "failed to parse the state of the server"},
      {{{"LocalIP", "::1"}}, "addr: invalid IPv4 address syntax"},
      {{{"LocalIP", "1.2.3.4.5"}}, "addr: invalid IPv4 address syntax"},
      {{{"uniqueid", "nope"}}, nullptr},
      {{{"hostname", nullptr}}, "detail was not found: hostname"},
      {{{"hostname", ""}}, "the text contents of an xml node aren't present: hostname"},
      {{{"Permission", "x"}}, "int: invalid digit found in string"},
  };
  for (const auto& [changes, expected] : cases) {
    auto r = parse_server_info(reply(changes));
    ASSERT_FALSE(r.has_value()) << changes.begin()->first;
    // A null expectation means the exact wording is not pinned and only the error kind is
    // compared.
    if (expected)
      EXPECT_EQ(r.error().text(), expected) << changes.begin()->first;
    else
      EXPECT_EQ(r.error().kind, ResponseError::Kind::ParseUuidError);
  }
  EXPECT_EQ(parse_server_info(R"(<root status_code="500"/>)").error().kind, ResponseError::Kind::InvalidXmlStatusCode);
}

TEST(ServerInfo, HostKind) {
  const char* both =
      "Got a \"/serverinfo\" response that could both match an Apollo host and Sunshine Foundation host. This could "
      "lead to incorrect feature detection.";
  struct Case {
    std::map<std::string, const char*> changes;
    ServerType kind;
    bool warns;
  };
  // A negative last version part means Sunshine. A readable Permission or a currentgameuuid
  // element, even an empty one, turns that into Apollo, while an empty Permission is ignored.
  // SunshineVersion or appListEtag outranks both, and the table expects the warning for
  // SunshineVersion with Permission but not for appListEtag with currentgameuuid. "Mjolnir" in the
  // state gives NvidiaGameStream in spite of the negative version and SunshineVersion.
  const Case cases[] = {
      {{}, ServerType::Sunshine, false},
      {{{"appversion", "7.1.431.0"}}, ServerType::NvidiaGameStream, false},
      {{{"Permission", "4294967295"}}, ServerType::Apollo, false},
      {{{"Permission", ""}}, ServerType::Sunshine, false},
      {{{"currentgameuuid", ""}}, ServerType::Apollo, false},
      {{{"SunshineVersion", "1"}, {"Permission", "1"}}, ServerType::FoundationSunshine, true},
      {{{"appListEtag", "e"}, {"currentgameuuid", ""}}, ServerType::FoundationSunshine, false},
      {{{"SunshineVersion", "1"}, {"state", "Mjolnir_FREE"}}, ServerType::NvidiaGameStream, false},
  };
  for (const auto& c : cases) {
    Warnings w;
    auto r = parse_server_info(reply(c.changes));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->app_version.server_type, c.kind) << server_type_name(r->app_version.server_type);
    bool warned = false;
    // Other warnings are tolerated; only the exact text about the ambiguous host counts.
    for (auto& l : w.lines) warned |= l == both;
    EXPECT_EQ(warned, c.warns);
  }
  auto r = parse_server_info(reply({{"currentgameuuid", ""}}));
  // The optional is nested: the outer level says the element was present, the inner one whether it
  // held a UUID. An empty element therefore gives a set outer value with an empty inner one.
  ASSERT_TRUE(r->apollo_game_uuid.has_value());
  EXPECT_FALSE(r->apollo_game_uuid->has_value());
  // Braces and, in the next case, a "urn:uuid:" prefix are accepted around a UUID and dropped from
  // its text form.
  r = parse_server_info(reply({{"currentgameuuid", "{01234567-89AB-cdef-0123-456789abcdef}"}}));
  EXPECT_EQ((*r->apollo_game_uuid)->to_text(), "01234567-89ab-cdef-0123-456789abcdef");
  r = parse_server_info(reply({{"uniqueid", "urn:uuid:01234567-89ab-cdef-0123-456789abcdef"}}));
  EXPECT_EQ(r->unique_id.to_text(), "01234567-89ab-cdef-0123-456789abcdef");
  // PairStatus 2 counts as paired, although the pair reply parser treats 2 as false. The state is
  // recognised by its ending, so any prefix before FREE will do, but the case must match.
  r = parse_server_info(reply({{"PairStatus", "2"}, {"HttpsPort", "+443"}, {"state", "xyzFREE"}}));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->paired);
  EXPECT_EQ(r->https_port, 443);
  EXPECT_EQ(r->state, ServerState::Free);
}

TEST(FlagText, NamesInTableOrderThenTheRest) {
  // Masking with KNOWN removes undefined bits, so the text consists of names alone and lists each
  // one in table order.
  EXPECT_EQ(ApolloPermissions{4294967295u & ApolloPermissions::KNOWN}.to_text(),
            "_RESERVED | _INPUT | INPUT_TOUCH | INPUT_PEN | INPUT_MOUSE | INPUT_KEYBOARD | _OPERATION | "
            "CLIPBOARD_READ | FILE_UPLOAD | FILE_DOWNLOAD | SERVER_COMMAND | _ACTION | VIEW | LAUNCH");
  EXPECT_EQ(ServerCodecModeSupport{0x10101}.to_text(), "H264 | HEVC | AV1_MAIN8");
  // Bits without a name are gathered into one hex number after the names. With no named bit that
  // number stands alone, and zero gives an empty text.
  EXPECT_EQ(ServerCodecModeSupport{0x80000001}.to_text(), "H264 | 0x80000000");
  EXPECT_EQ(ServerCodecModeSupport{0x80000000}.to_text(), "0x80000000");
  EXPECT_EQ(ServerCodecModeSupport{0}.to_text(), "");
  EXPECT_EQ(to_string(ServerCodecModeSupport{0}), "ServerCodecModeSupport(0x0)");
  // 0x180300 is 0x100 + 0x200 + 0x80000 + 0x100000, four bits for four names.
  EXPECT_EQ(ServerCodecModeSupport{0x180300}.to_text(), "HEVC | HEVC_MAIN10 | HEVC_REXT8_444 | HEVC_REXT10_444");
}

TEST(ServerVersion, ParseAndText) {
  // Any part may be negative, but only the last decides the server type, so -431 in third place
  // has no say.
  auto v = parse_server_version("7.1.-431.-1");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->to_text(), "7.1.-431.-1");
  EXPECT_EQ(v->server_type, ServerType::Sunshine);
  EXPECT_EQ(parse_server_version("+7.1.2.0")->server_type, ServerType::NvidiaGameStream);
  // Too few parts is reported as a pattern error, before any number is looked at; the next case
  // has four parts and fails on the size of the last.
  EXPECT_EQ(parse_server_version("1.2").error().text(), "invalid version pattern");
  EXPECT_EQ(parse_server_version("1.2.3.99999999999").error().text(), "number too large to fit in target type");
  // The word may stand anywhere in the text, but the match is case-sensitive.
  EXPECT_TRUE(mentions_mjolnir("xMjolnirx"));
  EXPECT_FALSE(mentions_mjolnir("mjolnir"));
}

}  // namespace
}  // namespace halvex
