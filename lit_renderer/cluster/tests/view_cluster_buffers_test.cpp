// A view's cluster buffers in both forms, list space reserved for GPU
// clustering, the byte images of the metadata record and of one offsets and
// counts entry, and the farthest-Z code's round trip and order.

#include "kelvo/lit_renderer/cluster/view_cluster_buffers.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "fw/testing/log_capture.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

using render::testing::SoftwareGpu;

// Fixture with a software GPU. `gpu` has to be declared before `device` and `queue`, since members
// are initialised in declaration order and both initialisers read `gpu.pair`.
class ClusterBuffers : public ::testing::Test {
protected:
  // Reads a buffer's bytes back; the flush comes first so that writes still queued are part of
  // what is read.
  std::vector<std::byte> held(const render::Buffer& b) {
    gpu.flush();
    return gpu.core().debug_read_buffer(b.object.id());
  }
  SoftwareGpu gpu;
  render::RenderDevice device{gpu.pair.first};
  render::RenderQueue queue{gpu.pair.second};
};

// Nothing is put into the blocks before write_buffers, so the upload must have the full fixed size
// and hold zeros throughout, whatever the number of clusters in use.
TEST_F(ClusterBuffers, the_uniform_form_is_two_zeroed_16384_byte_uniform_blocks) {
  ViewClusterBuffers buffers(gpu_core::BindingKind::UniformBuffer);
  ASSERT_EQ(buffers.mode(), ClusterBufferMode::Uniform);
  ASSERT_TRUE(buffers.uniform());
  buffers.write_buffers(device, queue);
  for (const auto* block : {&buffers.uniform()->clusterable_object_index_lists, &buffers.uniform()->cluster_offsets_and_counts}) {
    ASSERT_TRUE(block->buffer());
    EXPECT_EQ(block->buffer()->object.size(), 16384u);
    EXPECT_EQ(block->buffer()->object.usage(), gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::COPY_DST);
    EXPECT_EQ(held(*block->buffer()), std::vector<std::byte>(16384, std::byte{0}));
  }
}

// Both storage kinds select the same form. The lists are empty on the CPU side, yet each buffer
// gets room for one element: 4 bytes for one index, 32 for one offsets and counts entry. WebGPU
// does not accept a buffer binding of size zero.
TEST_F(ClusterBuffers, storage_forms_start_empty_and_upload_one_zeroed_element_each) {
  for (const auto kind : {gpu_core::BindingKind::StorageBuffer, gpu_core::BindingKind::ReadOnlyStorageBuffer}) {
    ViewClusterBuffers buffers(kind);
    ASSERT_EQ(buffers.mode(), ClusterBufferMode::Storage);
    ViewClusterBuffers::Storage& s = *buffers.storage();
    EXPECT_TRUE(s.clusterable_object_index_lists.value.empty());
    EXPECT_TRUE(s.cluster_offsets_and_counts.value.empty());
    EXPECT_EQ(s.reserved_indices, 0u);
    EXPECT_EQ(s.reserved_clusters, 0u);
    buffers.write_buffers(device, queue);
    EXPECT_EQ(s.clusterable_object_index_lists.buffer()->object.size(), 4u);
    EXPECT_EQ(s.cluster_offsets_and_counts.buffer()->object.size(), 32u);
    EXPECT_EQ(s.cluster_offsets_and_counts.buffer()->object.usage(),
              gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_DST);
  }
}

// Reserving adds to what is already there. One entry is pushed first, so reserving 3 clusters
// gives 4 entries with the pushed one still at index 0, while `reserved_clusters` counts the 3
// reserved ones alone. Two index reservations of 10 and 2 add up to 12.
TEST_F(ClusterBuffers, reserving_appends_zero_entries_in_storage_form_and_is_refused_in_uniform_form) {
  ViewClusterBuffers storage(gpu_core::BindingKind::StorageBuffer);
  storage.storage()->cluster_offsets_and_counts.value.push_back({5, {1, 2, 3, 4, 5, 6}, 0});
  storage.reserve_clusters(3);
  storage.reserve_indices(10);
  storage.reserve_indices(2);
  const ViewClusterBuffers::Storage& s = *storage.storage();
  ASSERT_EQ(s.cluster_offsets_and_counts.value.size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(s.cluster_offsets_and_counts.value[i].offset, 0u);
    EXPECT_EQ(s.cluster_offsets_and_counts.value[i].counts, (std::array<std::uint32_t, 6>{}));
  }
  EXPECT_EQ(s.reserved_clusters, 3u);
  EXPECT_EQ(s.clusterable_object_index_lists.value, std::vector<std::uint32_t>(12, 0u));
  EXPECT_EQ(s.reserved_indices, 12u);
  storage.write_buffers(device, queue);
  // The reserved entries are uploaded with the pushed one: 4 entries of 32 bytes are 128.
  EXPECT_EQ(s.cluster_offsets_and_counts.buffer()->object.size(), 128u);

  ViewClusterBuffers uniform(gpu_core::BindingKind::UniformBuffer);
  // The capture has to exist before the calls whose messages it collects. Each refused call logs
  // one error, hence exactly two, and the buffers stay in uniform form.
  fw::testing::LogCapture logs(fw::LogLevel::Error);
  uniform.reserve_clusters(3);
  uniform.reserve_indices(3);
  EXPECT_TRUE(logs.contains("`reserve_clusters` should only be called in GPU clustering, which requires a storage buffer"));
  EXPECT_TRUE(logs.contains("`reserve_indices` should only be called in GPU clustering, which requires a storage buffer"));
  EXPECT_EQ(logs.messages().size(), 2u);
  EXPECT_EQ(uniform.mode(), ClusterBufferMode::Uniform);
}

// The entry is eight 32-bit words: the offset, the six counts and a closing zero. As two vectors
// of four that is (100, 1, 2, 3) and (4, 5, 6, 0), so the counts run across the vector boundary.
TEST(ClusterRecords, an_offsets_and_counts_entry_is_two_vectors_in_shader_order) {
  EXPECT_EQ(render::gpu_size<ClusterOffsetsAndCounts>(), 32u);
  std::vector<std::byte> bytes(32);
  const ClusterOffsetsAndCounts entry{100, {1, 2, 3, 4, 5, 6}, 0};
  render::GpuRecordTraits<ClusterOffsetsAndCounts>::write(entry, gpu_core::layout::RecordWriter(bytes));
  EXPECT_EQ(render::testing::read_as<std::uint32_t>(bytes), (std::vector<std::uint32_t>{100, 1, 2, 3, 4, 5, 6, 0}));
}

// The fields get different values so that two swapped words would show in the image. Twelve words
// of 4 bytes make 48, and `farthest_z` travels as its sortable code, not as a float.
TEST(ClusterRecords, the_metadata_byte_image_is_twelve_words_in_order_and_reads_back) {
  EXPECT_EQ(render::gpu_size<ClusterMetadata>(), CLUSTER_METADATA_SIZE);
  ClusterMetadata m;
  m.index_count = 6;
  m.instance_count = 1000;
  m.first_index = 3;
  m.base_vertex = 4;
  m.first_instance = 5;
  m.clustered_light_count = 7;
  m.reflection_probe_count = 8;
  m.irradiance_volume_count = 9;
  m.decal_count = 10;
  m.z_slice_list_capacity = 512;
  m.index_list_size = 77;
  m.farthest_z = f32_to_sortable_u32(-12.5f);
  std::vector<std::byte> bytes(CLUSTER_METADATA_SIZE);
  m.write_gpu(gpu_core::layout::RecordWriter(bytes));
  EXPECT_EQ(render::testing::read_as<std::uint32_t>(bytes),
            (std::vector<std::uint32_t>{6, 1000, 3, 4, 5, 7, 8, 9, 10, 512, 77, m.farthest_z}));
  EXPECT_EQ(ClusterMetadata::from_bytes(bytes), m);
  EXPECT_EQ(sortable_u32_to_f32(ClusterMetadata::from_bytes(bytes).farthest_z), -12.5f);
  // One byte less than a full record is fatal, so a short read-back cannot be turned into a partly
  // filled record.
  EXPECT_FATAL((void)ClusterMetadata::from_bytes(std::span(bytes).first(47)),
               "A clustering metadata read-back of 47 bytes, 48 needed");
}

TEST(FarthestZ, codes_round_trip_every_bit_pattern_kind_and_keep_the_float_order) {
  const float values[] = {1.0f, -1.0f, 0.0f, -0.0f, 1e-30f, -3.5e20f, std::numeric_limits<float>::max(),
                          -std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::infinity()};
  for (float v : values) {
    SCOPED_TRACE(v);
    // Bits are compared, not floats, because -0.0f == 0.0f holds and a lost sign would go
    // unnoticed.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(sortable_u32_to_f32(f32_to_sortable_u32(v))), std::bit_cast<std::uint32_t>(v));
  }
  // The codes must order as unsigned integers the way the floats do, which lets integer comparison
  // stand in for float comparison.
  const std::uint32_t ordered[] = {f32_to_sortable_u32(-2.0f), f32_to_sortable_u32(-1.0f), f32_to_sortable_u32(0.0f),
                                   f32_to_sortable_u32(1.0f)};
  for (std::size_t i = 1; i < std::size(ordered); ++i) EXPECT_LT(ordered[i - 1], ordered[i]);
  // The two zeros are equal as floats but have different codes, the negative one lower. Positive
  // zero sits at 0x80000000, the middle of the unsigned range, with the negative values tested
  // here below it.
  EXPECT_LT(f32_to_sortable_u32(-0.0f), f32_to_sortable_u32(0.0f));
  EXPECT_EQ(f32_to_sortable_u32(0.0f), 0x80000000u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
