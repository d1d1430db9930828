/*
 * Feeds EncoderHostTimingStore with made-up instants and checks its snapshots: totals by label, a
 * ring of the newest samples, and counts of rejected and evicted ones. The record helper fixes the
 * base and the present instant, so each test varies just label, start, elapsed time or identity.
 * The last test records from several threads at once and needs exact sums.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fw/testing/fatal.hpp"
#include "kelvo/render/core/encoder_host_timings.hpp"

namespace kelvo::render {
namespace {

// A start is accepted from 1 ms to 5 ms; the helper's default of 2 ms lies inside and gives an
// offset of 1'000'000 ns from the base.
const fw::Instant BASE = fw::Instant::from_raw_nanos(1'000'000);
const fw::Instant NOW = fw::Instant::from_raw_nanos(5'000'000);

void record(EncoderHostTimingStore& s, const std::string& label, std::int64_t start_ns = 2'000'000,
            std::int64_t elapsed_ns = 100, EncoderIdentity id = {}) {
  s.record(BASE, NOW, label, id, fw::Instant::from_raw_nanos(start_ns), fw::Duration::from_nanos(elapsed_ns));
}

TEST(EncoderHostTimings, labels_up_to_256_bytes_and_64_labels_are_kept) {
  EncoderHostTimingStore s;
  record(s, std::string(256, 'x'));
  record(s, std::string(257, 'x'));
  // An empty label is refused too, which together with the 257-byte one makes the two rejections.
  record(s, "");
  auto st = s.snapshot();
  EXPECT_EQ(st.totals.size(), 1u);
  EXPECT_EQ(st.rejected, 2u);
  EXPECT_EQ(st.samples.size(), 1u);

  EncoderHostTimingStore t;
  for (int i = 0; i < 64; ++i) record(t, "label" + std::to_string(i));
  record(t, "one too many");
  // A full table refuses new labels only. "label7" is known, so its totals go from one record of
  // 100 to a count of 2, a sum of 600 and a maximum of 500.
  record(t, "label7", 2'000'000, 500);
  st = t.snapshot();
  EXPECT_EQ(st.totals.size(), 64u);
  EXPECT_EQ(st.rejected, 1u);
  EXPECT_EQ(st.totals.count("one too many"), 0u);
  EXPECT_EQ(st.totals.at("label7"), (EncoderHostTotals{2, 600, 500}));
  // Byte order of labels: a prefix first.
  EXPECT_EQ(st.totals.begin()->first, "label0");
  EXPECT_EQ(std::next(st.totals.begin())->first, "label1");
  EXPECT_EQ(std::next(st.totals.begin(), 2)->first, "label10");
}

TEST(EncoderHostTimings, the_ring_keeps_the_newest_256_samples) {
  EncoderHostTimingStore s;
  // Sequence numbers start at 1. Of 300 samples the first 44 fall out, so the oldest kept is i =
  // 44 with sequence 45 and start 2'000'044, an offset of 1'000'044.
  for (int i = 0; i < 300; ++i) record(s, "pass", 2'000'000 + i, i, {std::uint32_t(i), std::nullopt});
  auto st = s.snapshot();
  ASSERT_EQ(st.samples.size(), 256u);
  EXPECT_EQ(st.evicted, 44u);
  EXPECT_EQ(st.sequence, 300u);
  EXPECT_EQ(st.samples.front().sequence, 45u);
  EXPECT_EQ(st.samples.front().start_offset_ns, 1'000'044u);
  EXPECT_EQ(st.samples.front().identity.frame, 44u);
  EXPECT_EQ(st.samples.back().elapsed_ns, 299u);
  // Evicted samples still count here: the sum runs over all elapsed times from 0 to 299.
  EXPECT_EQ(st.totals.at("pass"), (EncoderHostTotals{300, 299 * 300 / 2, 299}));
}

TEST(EncoderHostTimings, clock_anomalies_and_overflows_are_rejected_and_counted) {
  struct Case {
    const char* what;
    std::int64_t start_ns;
    std::int64_t elapsed_ns;
  };
  // The first two rows miss the allowed range by a single nanosecond, and the third has the
  // smallest negative duration.
  const std::vector<Case> cases = {
      {"start before the base", 999'999, 10},
      {"start after now", 5'000'001, 10},
      {"negative elapsed", 2'000'000, -1},
  };
  for (const auto& c : cases) {
    EncoderHostTimingStore s;
    record(s, "pass", c.start_ns, c.elapsed_ns);
    auto st = s.snapshot();
    EXPECT_EQ(st.rejected, 1u) << c.what;
    EXPECT_TRUE(st.samples.empty()) << c.what;
    EXPECT_TRUE(st.totals.empty()) << c.what;
  }
  // The total never wraps: the sample that would overflow it is refused and
  // the maximum stays the largest recorded.
  EncoderHostTimingStore s;
  // Twice this value still fits an unsigned 64-bit total, at most 2^64 - 2; the third record would
  // go past it and is refused, leaving count and ring at two.
  const std::int64_t big = fw::Duration::max().as_nanos();
  record(s, "pass", 2'000'000, big);
  record(s, "pass", 2'000'000, big);
  record(s, "pass", 2'000'000, big);
  auto st = s.snapshot();
  EXPECT_EQ(st.rejected, 1u);
  EXPECT_EQ(st.totals.at("pass").count, 2u);
  EXPECT_EQ(st.totals.at("pass").max_ns, std::uint64_t(big));
  EXPECT_EQ(st.samples.size(), 2u);
}

TEST(EncoderHostTimings, concurrent_records_give_exact_totals) {
  EncoderHostTimingStore s;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&s, t] {
      // t % 4 makes two threads share each label, so they compete for the same totals.
      for (int i = 0; i < 10'000; ++i) record(s, "label" + std::to_string(t % 4), 2'000'000, 1 + (i % 3));
    });
  }
  for (auto& t : threads) t.join();
  auto st = s.snapshot();
  EXPECT_EQ(st.sequence, 80'000u);
  EXPECT_EQ(st.evicted, 80'000u - 256u);
  EXPECT_EQ(st.rejected, 0u);
  ASSERT_EQ(st.totals.size(), 4u);
  // Per thread: 3334 ones, 3333 twos, 3333 threes.
  const std::uint64_t per_thread = 3334 * 1 + 3333 * 2 + 3333 * 3;
  for (const auto& [label, totals] : st.totals) {
    EXPECT_EQ(totals.count, 20'000u) << label;
    // One thread adds 3334 + 6666 + 9999 = 19'999 ns, so a label with two threads must show
    // 39'998; a lost update would make it smaller.
    EXPECT_EQ(totals.total_ns, 2 * per_thread) << label;
    EXPECT_EQ(totals.max_ns, 3u) << label;
  }
}

}  // namespace
}  // namespace kelvo::render
