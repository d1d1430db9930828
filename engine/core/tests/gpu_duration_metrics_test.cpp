/*
 * Feeds hand-made diagnostic entries and device records into collect_gpu_durations_step and checks
 * the support, status and pass list that come back. The device, the store and the collection time
 * are all arguments, so one store can be asked about at several moments. Times are written as
 * seconds and nanoseconds, so the ages follow from the literals and no clock is read here.
 */
#include "kelvo/engine/core/gpu_duration_metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kelvo::engine {
namespace {

// Both records carry the plain timestamp query in the second word. Only this one also has queries
// inside passes in the first, and that bit decides between measuring and Unsupported.
const RenderDevice TIMED{{}, DeviceFeatures{DeviceFeatures::TIMESTAMP_QUERY_INSIDE_PASSES, DeviceFeatures::TIMESTAMP_QUERY}};
const RenderDevice NO_INNER{{}, DeviceFeatures{0, DeviceFeatures::TIMESTAMP_QUERY}};

DiagnosticEntry entry(std::string_view path, double value, DiagnosticTime at) {
  return DiagnosticEntry{path, DiagnosticEntry::Measurement{value, at}};
}

TEST(GpuDurationMetrics, no_device_and_unsupported) {
  std::vector<DiagnosticEntry> store{entry("render/main/elapsed_gpu", 1.0, {10, 0})};
  auto none = collect_gpu_durations_step(nullptr, &store, {10, 0});
  EXPECT_EQ(none.support, GpuTimingSupport::NoDevice);
  EXPECT_EQ(none.status, GpuMetricsStatus::NoData);
  EXPECT_TRUE(none.passes.empty());
  auto unsupported = collect_gpu_durations_step(&NO_INNER, &store, {10, 0});
  EXPECT_EQ(unsupported.support, GpuTimingSupport::Unsupported);
  EXPECT_EQ(unsupported.status, GpuMetricsStatus::Unsupported);
  EXPECT_TRUE(unsupported.passes.empty());
  auto no_store = collect_gpu_durations_step(&TIMED, nullptr, {10, 0});
  EXPECT_EQ(no_store.status, GpuMetricsStatus::NoData);
}

TEST(GpuDurationMetrics, lists_newest_frame_only_and_filters_paths) {
  // Two of the seven entries survive, in store order. The newest time is 10.5 s, so the entry at
  // 10.4 s is out; a CPU path, a NaN, a negative value and a missing measurement rule out the
  // rest. Collected at 10.75 s, the age is 250 ms.
  std::vector<DiagnosticEntry> store{
      entry("render/shadow/elapsed_gpu", 0.5, {10, 500'000'000}),
      entry("render/old/elapsed_gpu", 0.7, {10, 400'000'000}),  // older frame
      entry("render/main/elapsed_cpu", 0.9, {10, 500'000'000}),
      entry("render/nan/elapsed_gpu", std::nan(""), {10, 500'000'000}),
      entry("render/neg/elapsed_gpu", -1.0, {10, 500'000'000}),
      entry("render/main/elapsed_gpu", 2.25, {10, 500'000'000}),
      DiagnosticEntry{"render/empty/elapsed_gpu", std::nullopt},
  };
  auto m = collect_gpu_durations_step(&TIMED, &store, {10, 750'000'000});
  EXPECT_EQ(m.status, GpuMetricsStatus::Measured);
  ASSERT_EQ(m.passes.size(), 2u);
  EXPECT_EQ(m.passes[0].path, "render/shadow/elapsed_gpu");
  EXPECT_EQ(m.passes[0].gpu_ms, 0.5);
  EXPECT_EQ(m.passes[0].age_ms, 250.0);
  EXPECT_EQ(m.passes[1].path, "render/main/elapsed_gpu");
  EXPECT_FALSE(m.truncated);
  EXPECT_FALSE(m.spare_value.has_value());
}

TEST(GpuDurationMetrics, ages_into_stale) {
  std::vector<DiagnosticEntry> store{entry("render/main/elapsed_gpu", 1.0, {10, 0})};
  // The limit is inclusive: one millisecond more, in the next call, is already stale and empties
  // the list.
  EXPECT_EQ(collect_gpu_durations_step(&TIMED, &store, {12, 0}).status, GpuMetricsStatus::Measured);  // 2000 ms exactly
  auto stale = collect_gpu_durations_step(&TIMED, &store, {12, 1'000'000});
  EXPECT_EQ(stale.status, GpuMetricsStatus::Stale);
  EXPECT_TRUE(stale.passes.empty());
  // A measurement later than the collection time has age 0.
  auto future = collect_gpu_durations_step(&TIMED, &store, {9, 0});
  ASSERT_EQ(future.passes.size(), 1u);
  EXPECT_EQ(future.passes[0].age_ms, 0.0);
}

TEST(GpuDurationMetrics, caps_at_128_passes) {
  // Filled completely before any entry views its strings, and declared first so that it outlives
  // them: growth could move the strings and leave views dangling.
  std::vector<std::string> paths;
  for (int i = 0; i < 130; ++i) paths.push_back("render/pass" + std::to_string(i) + "/elapsed_gpu");
  std::vector<DiagnosticEntry> store;
  for (const auto& p : paths) store.push_back(entry(p, 1.0, {5, 0}));
  auto m = collect_gpu_durations_step(&TIMED, &store, {5, 0});
  EXPECT_EQ(m.passes.size(), 128u);
  EXPECT_TRUE(m.truncated);
  EXPECT_EQ(m.passes.back().path, "render/pass127/elapsed_gpu");
}

}  // namespace
}  // namespace kelvo::engine
