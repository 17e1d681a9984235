/*
 * Feeds made-up times and byte counts to the progress pacer and the transfer watch, so no test
 * waits or touches the network. The pacer picks the chunks worth reporting; the watch tells when a
 * transfer is to be given up, and why. Both remember earlier calls, so each case uses a new object
 * and gives its steps in time order.
 */
#include <gtest/gtest.h>

#include "update/progress_pacer.h"
#include "update/transfer_watch.h"

namespace {

using namespace orvane::update;

struct Chunk {
  std::uint64_t at_ms;
  std::uint64_t length;
  bool reported;
};

// Chunks carry single lengths, but an event must carry the running sum, including the chunks that
// went unreported before it.
void expect_reports(std::optional<std::uint64_t> total, const std::vector<Chunk>& chunks) {
  ProgressPacer pacer(1000);
  std::uint64_t sum = 0;
  for (const auto& c : chunks) {
    sum += c.length;
    auto event = pacer.on_chunk(c.at_ms, c.length, total);
    EXPECT_EQ(event.has_value(), c.reported) << "chunk at " << c.at_ms;
    if (event) {
      EXPECT_EQ(event->downloaded, sum);
      EXPECT_EQ(event->total, total);
    }
  }
}

TEST(ProgressPacing, FirstChunkThenAboutEvery150Ms) {
  // The interval runs from the last reported chunk: 1150 is 150 ms after 1000, 1299 is only 149 ms
  // after 1150, and 1400 is 250 ms after it.
  expect_reports(
      std::nullopt,
      {{1000, 10, true}, {1100, 10, false}, {1149, 10, false}, {1150, 10, true}, {1299, 10, false}, {1400, 10, true}});
}

TEST(ProgressPacing, TheCompletingChunkOfAKnownSizeIsAlwaysReported) {
  // 40 + 40 + 20 reaches the total of 100, so the third chunk is reported only 20 ms after the
  // first.
  expect_reports(100, {{1000, 40, true}, {1010, 40, false}, {1020, 20, true}});
}

TEST(ProgressPacing, WithoutASizeTheLastChunkWaitsForTheInterval) {
  expect_reports(std::nullopt, {{1000, 40, true}, {1010, 40, false}, {1020, 20, false}});
}

TEST(TransferWatch, LimitsOfTheDownload) {
  struct Step {
    std::uint64_t at_ms;
    std::uint64_t received;
    bool aborted;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // A 30 s window has to bring 30 * 1024 = 30720 bytes, so 30719 aborts. Each window counts for
  // itself: 1 MiB in the first does not make up for 100 bytes in the second. At 900'000 ms the
  // transfer ends however fast it is.
  const Case cases[] = {
      {"no first byte within 5 s", {{4999, 0, false}, {5000, 0, true}}},
      {"a first byte in time", {{4999, 1, false}, {5000, 1, false}}},
      {"steady at 1 KiB/s over 30 s", {{30'000, 30 * 1024, false}, {60'000, 60 * 1024, false}}},
      {"one byte short over a window", {{10'000, 10, false}, {30'000, 30 * 1024 - 1, true}}},
      {"a fast start does not excuse a later stall", {{30'000, 1 << 20, false}, {60'000, (1 << 20) + 100, true}}},
      {"15 minutes in all", {{899'999, 900 * 1024 * 1024, false}, {900'000, 901 * 1024 * 1024, true}}},
  };
  for (const auto& c : cases) {
    TransferWatch watch(kDownloadLimits, 0);
    for (const auto& s : c.steps) {
      EXPECT_EQ(watch.check(s.at_ms, s.received).has_value(), s.aborted) << c.name << " at " << s.at_ms;
    }
  }
}

TEST(TransferWatch, TheCheckHasOnlyItsFiveSecondLimit) {
  TransferWatch watch(kCheckLimits, 100);
  // The watch starts at 100, so its 5000 ms run out at 5100.
  EXPECT_FALSE(watch.check(5099, 0).has_value());
  auto reason = watch.check(5100, 0);
  ASSERT_TRUE(reason.has_value());
  EXPECT_EQ(*reason, "istek 5 sn içinde tamamlanmadı");
}

}  // namespace
