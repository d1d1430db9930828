/*
 * Checks the buffers that hold indirect draw parameters for one phase, using a software GPU whose
 * buffers can be read back. A frame runs in a fixed order: clear, allocate slots and set their CPU
 * values, upload, then inspect. The indexed and non-indexed classes are kept apart, each with draw
 * data, metadata and batch sets. The tests follow sizes, usages and buffer ids from frame to
 * frame, because buffers and range lists are meant to be reused after a clear.
 */
#include "kelvo/render/render_resource/indirect_parameters.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using testing::SoftwareGpu;
namespace usage = gpu_core::buffer_usage;

class IndirectParametersTest : public ::testing::Test {
protected:
  // What the per-frame upload does for one class (one task each).
  void upload(MeshClassIndirectBuffers& c) {
    // The draw data is only given room, which is why no queue is passed; metadata and batch sets
    // carry CPU values that must be written.
    c.data.reserve_for_len(device);
    c.metadata.write_buffer(device, queue);
    c.batch_sets.write_buffer(device, queue);
  }
  // One frame of the batching code: `cpu` CPU-written slots, `gpu` slots
  // only the GPU writes, `sets` batch sets.
  void fill(PhaseIndirectParametersBuffers& p, std::uint32_t cpu, std::uint32_t gpu_slots, std::uint32_t sets) {
    // Without the clear, the new slots would follow those of the previous frame and the counts
    // would add up.
    p.clear();
    const std::uint32_t first = p.allocate(true, cpu);
    for (std::uint32_t k = 0; k < cpu; ++k) p.indexed.metadata.values[first + k].base_output_index = 100 + k;
    // Slots written by the GPU have no CPU values, so just the metadata tail and the data length
    // grow. With 2 CPU and 1 GPU slots there are 2 metadata values, a tail of 1 and 3 slots in
    // total.
    p.indexed.metadata.tail = gpu_slots;
    p.indexed.data.len += gpu_slots;
    for (std::uint32_t s = 0; s < sets; ++s) p.indexed.batch_sets.push(IndirectBatchSet{0, s * 7});
  }
  // Flushes first, so that the queued writes have reached the buffer before its bytes are read.
  std::vector<std::uint32_t> words(const Buffer& b) {
    gpu.flush();
    return testing::read_as<std::uint32_t>(gpu.core().debug_read_buffer(b.object.id()));
  }

  // Must stay declared before device and queue, which are initialised from it.
  SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  RenderQueue queue{gpu.pair.second};
};

TEST_F(IndirectParametersTest, buffers_are_made_at_exactly_the_size_of_a_new_largest_count) {
  struct Frame {
    std::uint32_t cpu, gpu_slots, sets;
    std::uint64_t data_bytes, metadata_bytes, batch_bytes;
    bool new_data, new_metadata;
  };
  // Indexed records take 20 bytes, so 3 slots need 60 and 4 need 80; a batch set is two 32-bit
  // words, 8 bytes.
  const Frame frames[] = {
      {2, 1, 1, 60, 60, 8, true, true},    // from empty vectors
      {2, 0, 1, 60, 60, 8, false, false},  // fewer slots: the buffers stay
      {3, 1, 1, 80, 80, 8, true, true},    // 4 slots: new, larger buffers
  };
  PhaseIndirectParametersBuffers p;
  std::optional<BufferId> data_id, metadata_id;
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.data_bytes);
    fill(p, f.cpu, f.gpu_slots, f.sets);
    upload(p.indexed);
    upload(p.non_indexed);
    ASSERT_TRUE(p.indexed.data.buffer() && p.indexed.metadata.buffer && p.indexed.batch_sets.buffer());
    EXPECT_EQ(p.indexed.slot_count(), f.cpu + f.gpu_slots);
    EXPECT_EQ(p.indexed.data.buffer()->object.size(), f.data_bytes);
    EXPECT_EQ(p.indexed.metadata.buffer->object.size(), f.metadata_bytes);
    EXPECT_EQ(p.indexed.batch_sets.buffer()->object.size(), f.batch_bytes);
    // The first frame has no earlier id, which counts as a new buffer. Comparing ids also catches
    // a buffer remade at the same size, which the size checks would miss.
    EXPECT_EQ(!data_id || *data_id != p.indexed.data.buffer()->id, f.new_data);
    EXPECT_EQ(!metadata_id || *metadata_id != p.indexed.metadata.buffer->id, f.new_metadata);
    data_id = p.indexed.data.buffer()->id;
    metadata_id = p.indexed.metadata.buffer->id;
    // The CPU-written metadata records and the batch sets, read back.
    const std::vector<std::uint32_t> metadata = words(*p.indexed.metadata.buffer);
    // A record is five words with base_output_index first, so slot 1 starts at word 5 and reads
    // 101.
    for (std::uint32_t k = 0; k < f.cpu; ++k) EXPECT_EQ(metadata[k * 5], 100 + k);
    EXPECT_EQ(words(*p.indexed.batch_sets.buffer()), (std::vector<std::uint32_t>{0, 0}));
    // The non-indexed class had no draws: nothing made.
    EXPECT_FALSE(p.non_indexed.data.buffer());
    EXPECT_FALSE(p.non_indexed.metadata.buffer);
    EXPECT_FALSE(p.non_indexed.batch_sets.buffer());
  }
}

TEST_F(IndirectParametersTest, record_sizes_and_usages_follow_the_class_and_the_copyable_switch) {
  struct Row {
    bool copyable;
    bool indexed;
    std::uint64_t item_size;
    std::uint32_t data_usage;
  };
  const Row rows[] = {
      {false, true, 20, usage::STORAGE | usage::INDIRECT | usage::COPY_DST},                  // 392 made
      {false, false, 16, usage::STORAGE | usage::INDIRECT | usage::COPY_DST},
      {true, true, 20, usage::STORAGE | usage::INDIRECT | usage::COPY_SRC | usage::COPY_DST},  // 396
      {true, false, 16, usage::STORAGE | usage::INDIRECT | usage::COPY_SRC | usage::COPY_DST},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.copyable << row.indexed);
    PhaseIndirectParametersBuffers p(row.copyable);
    MeshClassIndirectBuffers& c = row.indexed ? p.indexed : p.non_indexed;
    EXPECT_EQ(c.data.item_size(), row.item_size);
    EXPECT_EQ(p.allocate(row.indexed, 2), 0u);
    // An empty batch set list would make no buffer, and the usage check below needs one.
    c.batch_sets.push(IndirectBatchSet{0, 0});
    upload(c);
    EXPECT_EQ(c.data.buffer()->object.usage(), row.data_usage);
    EXPECT_EQ(c.data.buffer()->object.size(), 2 * row.item_size);
    EXPECT_EQ(c.batch_sets.buffer()->object.usage(), row.data_usage);
    EXPECT_EQ(c.metadata.buffer->object.usage(), usage::STORAGE | usage::COPY_DST);  // never COPY_SRC
    EXPECT_EQ(c.metadata.buffer->object.size(), 40u);  // 20-byte records in both classes
  }
}

TEST_F(IndirectParametersTest, clear_empties_counts_and_ranges_and_keeps_the_buffers) {
  PhaseIndirectParametersBuffers p;
  // Gives 2 + 3 = 5 slots, the capacity that must still be there after the clear.
  fill(p, 2, 3, 1);
  p.indexed.ranges[RetainedViewEntity{}].push_back({0, 4});
  upload(p.indexed);
  const BufferId data = p.indexed.data.buffer()->id;
  p.clear();
  EXPECT_EQ(p.indexed.slot_count(), 0u);
  EXPECT_TRUE(p.indexed.metadata.values.empty());
  EXPECT_EQ(p.indexed.metadata.tail, 0u);
  EXPECT_EQ(p.indexed.batch_sets.size(), 0u);
  for (const auto& [view, list] : p.indexed.ranges) EXPECT_TRUE(list.empty());
  EXPECT_EQ(p.indexed.data.buffer()->id, data);
  EXPECT_EQ(p.indexed.data.capacity(), 5u);
  // Asking for no slots returns the next free index, which is 0 again after the clear.
  EXPECT_EQ(p.allocate(true, 0), 0u);
}

// A frame's clear keeps a view's range list (and its storage) for the next
// frame's jobs; a view that had no job through a whole frame is dropped at
// the clear after it, so views that stop batching do not pile up.
TEST_F(IndirectParametersTest, clear_keeps_a_view_s_range_storage_and_drops_views_idle_for_a_frame) {
  PhaseIndirectParametersBuffers p;
  const RetainedViewEntity busy{fw::Entity::from_raw(1, 1), std::nullopt, 0};
  const RetainedViewEntity gone{fw::Entity::from_raw(2, 1), std::nullopt, 0};
  for (std::uint32_t i = 0; i < 100; ++i) p.add_build_job(true, busy, i, i + 1);
  p.add_build_job(true, gone, 0, 1);
  // Taken after all 100 jobs, since a growing vector moves its storage; the next 100 jobs must
  // then fit without moving it.
  const IndirectBatchRange* storage = p.indexed.ranges.at(busy).data();
  p.clear();
  ASSERT_EQ(p.indexed.ranges.size(), 2u);
  EXPECT_TRUE(p.indexed.ranges.at(busy).empty());
  EXPECT_TRUE(p.indexed.ranges.at(gone).empty());
  for (std::uint32_t i = 0; i < 100; ++i) p.add_build_job(true, busy, i, i + 1);
  EXPECT_EQ(p.indexed.ranges.at(busy).data(), storage);  // no regrowth
  // The second view had no job since the last clear, so it is dropped here, while the busy one had
  // 100 and stays.
  p.clear();
  EXPECT_EQ(p.indexed.ranges.size(), 1u);
  EXPECT_TRUE(p.indexed.ranges.contains(busy));
  // Now the busy view has been idle for a frame as well, so it goes too.
  p.clear();
  EXPECT_TRUE(p.indexed.ranges.empty());
}

}  // namespace
}  // namespace kelvo::render
