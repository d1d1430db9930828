/*
 * Checks which clustering features are chosen from the device's compute support and storage buffer
 * count, using a table of devices with their expected results.
 */
#include "kelvo/lit_renderer/lights/cluster_settings.hpp"

#include <gtest/gtest.h>

#include "fw/testing/log_capture.hpp"

namespace kelvo::lit_renderer {
namespace {

TEST(ClusterSettings, storage_lists_need_three_storage_buffers_and_gpu_clustering_six) {
  struct Row {
    bool compute;
    std::uint32_t storage_buffers;
    bool storage, gpu;
  };
  // The rows sit on both sides of the thresholds: 2 and 3 buffers for storage lists, 5 and 6 for
  // GPU clustering. The last row has 8 buffers but no compute shaders, so it gets storage lists
  // without GPU clustering.
  const Row rows[] = {
      {true, 0, false, false}, {true, 1, false, false}, {true, 2, false, false}, {true, 3, true, false},
      {true, 5, true, false},  {true, 6, true, true},   {true, 8, true, true},
      {false, 0, false, false}, {false, 1, false, false}, {false, 2, false, false}, {false, 3, true, false},
      {false, 8, true, false},
  };
  for (const Row& r : rows) {
    // A fresh capture per row keeps a message logged for an earlier row from satisfying this one.
    fw::testing::LogCapture log;
    const auto s = make_cluster_settings({.compute_shaders = r.compute, .max_storage_buffers_per_shader_stage = r.storage_buffers});
    EXPECT_EQ(s.supports_storage_buffers, r.storage) << r.compute << r.storage_buffers;
    EXPECT_EQ(s.gpu_clustering.has_value(), r.gpu) << r.compute << r.storage_buffers;
    // These limits are expected to be the same for every row, whatever the device offers.
    EXPECT_EQ(s.max_uniform_buffer_clusterable_objects, 204u);
    EXPECT_EQ(s.view_cluster_bindings_max_indices, 16384u);
    EXPECT_FALSE(s.clustered_decals_are_usable);
    if (r.gpu) {
      EXPECT_EQ(s.gpu_clustering->initial_z_slice_list_capacity, 1024u);
      EXPECT_EQ(s.gpu_clustering->initial_index_list_capacity, 65536u);
      EXPECT_TRUE(log.contains("GPU clustering is supported on this device."));
    } else {
      EXPECT_TRUE(log.contains("GPU clustering isn't supported on this device; falling back to CPU clustering."));
    }
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer
