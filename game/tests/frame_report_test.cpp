// The frame report's figures: the per-frame CPU statistics leave the
// start-up frames out and take the nearest-rank 95th percentile; the
// dearest passes are ranked by GPU time where measured, by CPU time
// otherwise, from the means of their diagnostics' histories.

#include "frame_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::game_main {
namespace {

TEST(FrameReport, statistics_leave_out_the_start_up_frames_and_take_the_nearest_rank) {
  struct Case {
    const char* what;
    std::vector<float> ms;
    FrameStatistics want;
  };
  // 60 start-up frames far dearer than the rest, then 1..100 ms.
  std::vector<float> long_run(FRAME_REPORT_WARM_UP, 1000.0f);
  for (int i = 1; i <= 100; ++i) long_run.push_back(static_cast<float>(i));
  const Case cases[] = {
      {"no frames", {}, {0, 0, 0.0, 0.0}},
      {"a short run counts every frame", {3.0f, 1.0f, 2.0f}, {0, 3, 2.0, 3.0}},
      {"an even count takes the mean of the middle two", {4.0f, 1.0f, 2.0f, 3.0f}, {0, 4, 2.5, 4.0}},
      {"a long run starts after the warm-up", long_run, {FRAME_REPORT_WARM_UP, 100, 50.5, 95.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FrameStatistics f = frame_statistics(c.ms);
    EXPECT_EQ(f.first_frame, c.want.first_frame);
    EXPECT_EQ(f.frames, c.want.frames);
    EXPECT_DOUBLE_EQ(f.median_ms, c.want.median_ms);
    EXPECT_DOUBLE_EQ(f.p95_ms, c.want.p95_ms);
  }
}

fw::DiagnosticsStore store_of(const std::vector<std::pair<std::string, std::vector<double>>>& series) {
  fw::DiagnosticsStore store;
  std::int64_t t = 0;
  for (const auto& [path, values] : series) {
    store.add(fw::Diagnostic(fw::DiagnosticPath(path), "ms"));
    for (double v : values) store.add_measurement(fw::DiagnosticPath(path), {fw::Instant::from_raw_nanos(++t), v});
  }
  return store;
}

TEST(FrameReport, dearest_passes_rank_by_gpu_time_where_measured_and_cpu_time_otherwise) {
  const fw::DiagnosticsStore store = store_of({
      {"render/shadows/elapsed_cpu", {0.2, 0.4}},
      {"render/shadows/elapsed_gpu", {5.0, 7.0}},  // mean 6: first
      {"render/upload/elapsed_cpu", {3.0}},        // no GPU time: ranked by CPU, third
      {"render/main/opaque/elapsed_cpu", {1.0}},
      {"render/main/opaque/elapsed_gpu", {4.0}},   // second
      {"render/main/opaque/vertex_shader_invocations", {1e9}},  // a counter, not a time
      {"render/fog/elapsed_gpu", {0.5}},           // fourth, no CPU time recorded
      {"frame_time/elapsed_cpu", {99.0}},          // not a render diagnostic
  });
  const std::vector<PassCost> all = dearest_passes(store, 10);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].pass, "shadows");
  EXPECT_DOUBLE_EQ(all[0].gpu_ms, 6.0);
  EXPECT_NEAR(all[0].cpu_ms, 0.3, 1e-12);
  EXPECT_EQ(all[1].pass, "main/opaque");
  EXPECT_EQ(all[2].pass, "upload");
  EXPECT_LT(all[2].gpu_ms, 0.0);
  EXPECT_EQ(all[3].pass, "fog");
  EXPECT_DOUBLE_EQ(all[3].cpu_ms, 0.0);

  const std::vector<PassCost> two = dearest_passes(store, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].pass, "main/opaque");
}

}  // namespace
}  // namespace kelvo::game_main
