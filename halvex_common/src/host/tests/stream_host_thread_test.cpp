// One paired handle shared by several threads: every operation succeeds, refreshes never
// interleave their requests, and the cached reads add none.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <test_support/temp_dir.h>

#include "crypto/openssl.hpp"
#include "host/stream_host.hpp"
#include "python_host.hpp"

namespace halvex::host {
namespace {

// Starts a Python host that trusts a newly generated client certificate, records the pairing on
// one StreamHost by hand, and lets four threads run the same seven calls five times each. The
// threads only count failures in an atomic. After they have joined, the host's request log is
// checked in groups of three, so a request from another thread inside a group shows up as a wrong
// path or a changed UUID.
TEST(StreamHostThreadTest, SharedHandleServesThreadsOneRequestAtATime) {
  auto identity = OpenSslCrypto().generate_client_identity();
  ASSERT_TRUE(identity.has_value());
  const test_support::TempDir dir("host-threads");
  const std::string cert_file = (dir / "client.crt").string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the host is given its path.
  std::ofstream(cert_file, std::ios::binary) << identity->certificate.to_pem();
  halvex::testing::PythonHost host({"--trust-client", cert_file});
  ASSERT_TRUE(host.ok()) << host.start_error();
  auto client = HostHttpClient::with_certificates(identity->private_key, identity->certificate, host.certificate());
  ASSERT_TRUE(client.has_value());
  StreamHost handle("0123456789ABCDEF", "127.0.0.1", host.http_port(), *client);
  handle.record_pairing(
      PairedClient{identity->certificate, identity->private_key, ServerIdentifier{host.certificate()}});

  constexpr int kThreads = 4;
  constexpr int kRounds = 5;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (!handle.refresh().has_value()) ++failures;
        if (!handle.app_version().has_value()) ++failures;
        if (!handle.https_address().has_value()) ++failures;
        if (!handle.current_game().has_value()) ++failures;
        if (!handle.app_list().has_value()) ++failures;
        if (!handle.apollo_permissions().has_value()) ++failures;
        if (!handle.paired_client().has_value()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  // Only the refreshes sent anything, and each refresh's three requests came together, in order,
  // under its own UUID: no other request got in between.
  auto log = host.requests();
  // 3 requests x 4 threads x 5 rounds make 60 entries; a request sent by any of the other six
  // calls would raise the count.
  ASSERT_EQ(log.size(), static_cast<size_t>(3 * kThreads * kRounds));
  std::set<std::string> uuids;
  const char* order[] = {"http /serverinfo", "https /serverinfo", "https /applist"};
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].value("scheme", "") + " " + log[i].value("path", ""), order[i % 3]);
    const std::string uuid = halvex::testing::query_value(log[i].value("query", ""), "uuid");
    // Entries 0, 3, 6 and so on open a refresh, and insert reports false for a UUID seen before.
    if (i % 3 == 0) {
      EXPECT_TRUE(uuids.insert(uuid).second);
    } else {
      // Comparing with the entry before is enough: entry 5 must equal 4, and 4 must equal 3.
      EXPECT_EQ(uuid, halvex::testing::query_value(log[i - 1].value("query", ""), "uuid"));
    }
  }
}

}  // namespace
}  // namespace halvex::host
