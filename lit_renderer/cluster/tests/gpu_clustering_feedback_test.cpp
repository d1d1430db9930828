// The per-view capacity feedback of GPU clustering: growth to powers of
// two with one warning each, the farthest depth kept across empty frames,
// the staging-buffer pool and the read-back callback's failure paths.

#include "kelvo/lit_renderer/cluster/gpu_clustering_feedback.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <stdexcept>

#include "fw/testing/log_capture.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

// Only the three values the capacity feedback reacts to are parameters. Fields not set here keep
// the defaults of ClusterMetadata.
ClusterMetadata needs(std::uint32_t instances, std::uint32_t indices, std::uint32_t farthest_z) {
  ClusterMetadata m;
  m.index_count = 6;
  m.instance_count = instances;
  m.index_list_size = indices;
  m.farthest_z = farthest_z;
  return m;
}

// Each row starts from given capacities, applies one read-back and checks the result. The two
// capacities are judged separately: 1500 records at 1024 give 2048 and one warning, while 1025
// records with 65537 indices grow both and give two. A need equal to the capacity (2048 at 2048)
// must not grow it, and a need of 0 must not shrink it.
TEST(ClusteringReadBack, capacities_grow_to_powers_of_two_with_one_warning_and_never_shrink) {
  const struct {
    const char* name;
    std::uint32_t z_capacity, index_capacity;
    std::uint32_t instances, indices;
    std::uint32_t z_after, index_after;
    std::size_t warnings;
  } rows[] = {
      {"1500 records at 1024", 1024, 65536, 1500, 10, 2048, 65536, 1},
      {"2048 at 2048", 2048, 65536, 2048, 10, 2048, 65536, 0},
      {"70000 indices at 65536", 1024, 65536, 3, 70000, 1024, 131072, 1},
      {"both", 1024, 65536, 1025, 65537, 2048, 131072, 2},
      {"needs of 0", 1024, 65536, 0, 0, 1024, 65536, 0},
      {"capacity 0, one record", 0, 0, 1, 1, 1, 1, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh capture and a fresh record per row, so that neither warnings nor capacities carry
    // over from the row before.
    fw::testing::LogCapture logs;
    ViewClusteringBufferSizeData d;
    d.z_slice_capacity = row.z_capacity;
    d.index_capacity = row.index_capacity;
    d.apply_read_back(needs(row.instances, row.indices, 0));
    EXPECT_EQ(d.z_slice_capacity, row.z_after);
    EXPECT_EQ(d.index_capacity, row.index_after);
    EXPECT_EQ(logs.count("Resizing the view clustering"), row.warnings);
    EXPECT_TRUE(d.read_back_present);
    EXPECT_EQ(d.index_list_size, row.indices);
  }
  fw::testing::LogCapture logs;
  ViewClusteringBufferSizeData d;
  d.z_slice_capacity = 1024;
  d.index_capacity = 65536;
  d.apply_read_back(needs(1500, 0, 0));
  EXPECT_TRUE(logs.contains("Resizing the view clustering Z slice list from a capacity of 1024 elements to a capacity "
                            "of 2048 elements. The scene lighting may have been corrupted for a few frames. To avoid "
                            "this, set the `initial_z_slice_list_capacity`"));
  // The first call already raised the capacity to 2048, which covers 1500, so the count below
  // stays at one.
  d.apply_read_back(needs(1500, 0, 0));  // the same need again: no second warning
  EXPECT_EQ(logs.count("Resizing"), 1u);
}

TEST(ClusteringReadBack, a_frame_with_no_clustered_object_keeps_the_last_farthest_depth) {
  ViewClusteringBufferSizeData d;
  // The depth travels as a sortable word, and decoding must give back exactly 42.5, hence the
  // exact comparison.
  d.apply_read_back(needs(4, 4, f32_to_sortable_u32(42.5f)));
  EXPECT_EQ(d.farthest_depth, 42.5f);
  // farthest_z word 0: the reset value, nothing recorded. Decoded it would
  // be a NaN.
  EXPECT_TRUE(std::isnan(std::bit_cast<float>(sortable_u32_to_f32_bits(0))));
  d.apply_read_back(needs(0, 0, 0));
  EXPECT_EQ(d.farthest_depth, 42.5f);
  // Only the depth is held back on an empty frame; the index list size is still overwritten with
  // 0.
  EXPECT_EQ(d.index_list_size, 0u);
  // The kept depth is not a running maximum: a later frame that recorded something replaces 42.5
  // even with the smaller -3.
  d.apply_read_back(needs(1, 1, f32_to_sortable_u32(-3.0f)));
  EXPECT_EQ(d.farthest_depth, -3.0f);
}

class StagingPool : public ::testing::Test {
protected:
  render::testing::SoftwareGpu gpu;
  // Initialised from `gpu`, so it must stay declared after it.
  render::RenderDevice device{gpu.pair.first};
  SharedViewClusteringBufferSizeData record = std::make_shared<fw::Mutex<ViewClusteringBufferSizeData>>();

  std::vector<std::byte> bytes_of(const ClusterMetadata& m) {
    std::vector<std::byte> out(CLUSTER_METADATA_SIZE);
    // Copies CLUSTER_METADATA_SIZE bytes out of the struct, so that constant must not exceed the
    // size of ClusterMetadata.
    std::memcpy(out.data(), &m, CLUSTER_METADATA_SIZE);
    return out;
  }
};

TEST_F(StagingPool, buffers_in_flight_are_made_then_reused_last_in_first_out) {
  // The pool function is handed the guarded data, not the mutex, so the caller holds the lock
  // across all the calls.
  auto guard = record->lock().unwrap();
  const render::Buffer a = take_clustering_staging_buffer(*guard, device);
  const render::Buffer b = take_clustering_staging_buffer(*guard, device);
  const render::Buffer c = take_clustering_staging_buffer(*guard, device);
  EXPECT_EQ(a->size(), CLUSTER_METADATA_SIZE);
  EXPECT_EQ(a->usage(), gpu_core::buffer_usage::MAP_READ | gpu_core::buffer_usage::COPY_DST);
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(b.id, c.id);
  // Hands the three buffers back with c at the end; the next two takes must yield c and then b,
  // leaving only a.
  guard->free_staging_buffers = {a, b, c};
  EXPECT_EQ(take_clustering_staging_buffer(*guard, device).id, c.id);
  EXPECT_EQ(take_clustering_staging_buffer(*guard, device).id, b.id);
  EXPECT_EQ(guard->free_staging_buffers.size(), 1u);
}

TEST_F(StagingPool, a_read_back_applies_and_returns_its_buffer_a_failed_one_drops_it) {
  // The lambda limits the guard's life: the lock is released before the read-back callback
  // receives the shared record.
  render::Buffer staging = [&] {
    auto g = record->lock().unwrap();
    g->z_slice_capacity = 1024;
    g->index_capacity = 65536;
    return take_clustering_staging_buffer(*g, device);
  }();
  const auto id = staging.id;
  const std::vector<std::byte> bytes = bytes_of(needs(1500, 7, f32_to_sortable_u32(9.0f)));
  // A mapping that failed: nothing applied, the buffer not pooled.
  on_metadata_read_back(record, staging, std::nullopt);
  // Each guard in these checks is a temporary that dies at the end of its statement, so the next
  // lock does not wait on it.
  EXPECT_TRUE(record->lock().unwrap()->free_staging_buffers.empty());
  EXPECT_FALSE(record->lock().unwrap()->read_back_present);
  // Too few bytes: nothing applied, dropped too.
  on_metadata_read_back(record, staging, std::span<const std::byte>(bytes).first(40));
  EXPECT_TRUE(record->lock().unwrap()->free_staging_buffers.empty());
  // A mapped buffer: applied and returned to the pool.
  staging->whole().map_async(gpu_api::MapMode::Read, [](gpu_api::MapResult) {});
  // map_async only requests the mapping; the flush comes before the callback so that the buffer is
  // mapped when it is handed over.
  gpu.flush();
  on_metadata_read_back(record, staging, std::span<const std::byte>(bytes));
  auto g = record->lock().unwrap();
  EXPECT_TRUE(g->read_back_present);
  // The need of 1500 records lifts 1024 to 2048, which shows that the bytes were really decoded
  // and applied.
  EXPECT_EQ(g->z_slice_capacity, 2048u);
  EXPECT_EQ(g->farthest_depth, 9.0f);
  ASSERT_EQ(g->free_staging_buffers.size(), 1u);
  EXPECT_EQ(g->free_staging_buffers[0].id, id);
}

// The exception unwinds through the live guard, and a guard destroyed that way marks the mutex as
// poisoned. Both the mutex and a later lock() report it; the result is not unwrapped here.
TEST_F(StagingPool, a_holder_that_stopped_with_the_lock_poisons_the_record) {
  try {
    auto g = record->lock().unwrap();
    throw std::runtime_error("stop while holding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(record->is_poisoned());
  EXPECT_TRUE(record->lock().is_poisoned());
}

TEST(ClusteringCapacity, the_smallest_power_of_two_not_below_the_need) {
  EXPECT_EQ(clustering_capacity_for(0), 1u);
  EXPECT_EQ(clustering_capacity_for(1), 1u);
  EXPECT_EQ(clustering_capacity_for(3), 4u);
  EXPECT_EQ(clustering_capacity_for(1500), 2048u);
  EXPECT_EQ(clustering_capacity_for(65537), 131072u);
  // The next power of two above 0x80000001 would be 2^32, which does not fit in 32 bits, so the
  // result stops at 2^31.
  EXPECT_EQ(clustering_capacity_for(0x80000001u), 0x80000000u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
