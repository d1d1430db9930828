/*
 * Exercises the vectors that gather records on the CPU and upload them, and those that reserve
 * room for records the GPU writes. The tests push or reserve, then compare buffer ids to see
 * whether a buffer was kept or made anew, along with its size, usage, logged calls and contents.
 * Across the types a buffer is replaced when the data outgrows it or when a label change is
 * pending, and uploads cover only the CPU's records.
 */
#include "kelvo/render/render_resource/buffer_vec.hpp"

#include <array>
#include <string>

#include "kelvo/render/render_resource/indirect_parameters.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using testing::SoftwareGpu;

class BufferVecTest : public ::testing::Test {
protected:
  std::vector<std::uint64_t> held(const Buffer& b) {
    // Flushed first so that queued writes have reached the buffer before it is read. The result
    // covers the whole buffer, including bytes past the vector's current length.
    gpu.flush();
    return testing::read_as<std::uint64_t>(gpu.core().debug_read_buffer(b.object.id()));
  }

  SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  RenderQueue queue{gpu.pair.second};
};

TEST_F(BufferVecTest, raw_vectors_grow_to_exactly_the_needed_size_and_keep_the_buffer_otherwise) {
  RawBufferVec<std::uint64_t> vec(gpu_core::buffer_usage::STORAGE, "records");
  for (std::uint64_t v : {11, 12, 13}) vec.push(v);
  vec.write_buffer(device, queue);
  ASSERT_TRUE(vec.buffer());
  const BufferId first = vec.buffer()->id;
  // Three records of 8 bytes: the size is exact, with no spare room for growth.
  EXPECT_EQ(vec.buffer()->object.size(), 24u);
  // The vector adds COPY_DST to the requested usage, as queue writes need it.
  EXPECT_EQ(vec.buffer()->object.usage(), gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_DST);
  EXPECT_EQ(held(*vec.buffer()), (std::vector<std::uint64_t>{11, 12, 13}));

  // Leaves the first creation out of the log, so the check below proves that the second upload
  // made no buffer.
  gpu.core().clear_call_log();
  vec.clear();
  for (std::uint64_t v : {21, 22}) vec.push(v);
  vec.write_buffer(device, queue);
  EXPECT_EQ(vec.buffer()->id, first);
  const std::string name = gpu_core::to_string(vec.buffer()->object.id());
  EXPECT_EQ(gpu.log_lines({"device_create_buffer", "queue_write_buffer"}),
            std::vector<std::string>{"queue_write_buffer " + name + " 0..16"});
  // Only 16 bytes were written, so the third record still holds 13 from the first upload. Readers
  // of the buffer must go by the vector's length, not the buffer's size.
  EXPECT_EQ(held(*vec.buffer()), (std::vector<std::uint64_t>{21, 22, 13}));

  // The vector now has four records, 32 bytes against the 24 available. The new buffer takes
  // nothing over from the old one, so all four are uploaded again.
  for (std::uint64_t v : {23, 24}) vec.push(v);
  vec.write_buffer(device, queue);
  EXPECT_NE(vec.buffer()->id, first);
  EXPECT_EQ(vec.buffer()->object.size(), 32u);
  EXPECT_EQ(held(*vec.buffer()), (std::vector<std::uint64_t>{21, 22, 23, 24}));
}

TEST_F(BufferVecTest, an_empty_vector_creates_and_writes_nothing) {
  RawBufferVec<std::uint64_t> vec(gpu_core::buffer_usage::STORAGE);
  gpu.core().clear_call_log();
  // Nothing was pushed, so there must be neither a creation nor a write, not even one of zero
  // bytes.
  vec.write_buffer(device, queue);
  EXPECT_FALSE(vec.buffer());
  EXPECT_TRUE(gpu.log_lines({"device_create_buffer", "queue_write_buffer"}).empty());
}

TEST_F(BufferVecTest, a_label_change_recreates_only_a_non_empty_reservation) {
  RawBufferVec<std::uint64_t> vec(gpu_core::buffer_usage::STORAGE, "before");
  vec.reserve(5, device);
  const BufferId first = vec.buffer()->id;
  vec.set_label("after");
  // An empty reservation returns 0 and leaves the new label pending, so the old buffer stays.
  EXPECT_EQ(vec.reserve(0, device), 0u);
  EXPECT_EQ(vec.buffer()->id, first);
  EXPECT_TRUE(vec.label_changed());
  // The size is the same, 5 * 8 = 40 bytes, so only the pending label can be the cause of the new
  // buffer.
  EXPECT_EQ(vec.reserve(5, device), 40u);
  EXPECT_NE(vec.buffer()->id, first);
  EXPECT_FALSE(vec.label_changed());
  // The last creation in the log must bear the new label.
  EXPECT_EQ(gpu.log_lines({"device_create_buffer"}).back().find("'after'") != std::string::npos, true);
}

TEST_F(BufferVecTest, serialising_vectors_recreate_after_a_label_change_even_at_the_same_size) {
  struct Record {
    float v[4];
  };
  BufferVec<Record> vec(gpu_core::buffer_usage::UNIFORM, "globals");
  vec.push(Record{{1, 2, 3, 4}});
  vec.write_buffer(device, queue);
  const BufferId first = vec.buffer()->id;
  // With the same size and label, a second write reuses the buffer.
  vec.write_buffer(device, queue);
  EXPECT_EQ(vec.buffer()->id, first);
  vec.set_label("globals again");
  // The record still takes 16 bytes, so the label alone forces a new buffer, and the contents have
  // to be uploaded to it again.
  vec.write_buffer(device, queue);
  EXPECT_NE(vec.buffer()->id, first);
  EXPECT_EQ(vec.buffer()->object.size(), 16u);
  gpu.flush();
  EXPECT_EQ(testing::read_as<float>(gpu.core().debug_read_buffer(vec.buffer()->object.id())),
            (std::vector<float>{1, 2, 3, 4}));
}

TEST_F(BufferVecTest, metadata_buffers_hold_the_gpu_written_records_and_write_only_the_cpu_ones) {
  PhaseIndirectParametersBuffers buffers;
  auto& metadata = buffers.indexed.metadata;
  // With no values yet, no buffer is made.
  metadata.write_buffer(device, queue);
  EXPECT_FALSE(metadata.buffer);
  metadata.values.resize(3);
  // Five records for the GPU to write after the three from the CPU. The buffer must hold all 8, at
  // 20 bytes each 160.
  metadata.tail = 5;
  gpu.core().clear_call_log();
  metadata.write_buffer(device, queue);
  ASSERT_TRUE(metadata.buffer);
  EXPECT_EQ(metadata.buffer->object.size(), 160u);
  EXPECT_EQ(metadata.buffer->object.usage(), gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_DST);
  const std::string name = gpu_core::to_string(metadata.buffer->object.id());
  const auto lines = gpu.log_lines({"device_create_buffer", "queue_write_buffer"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("'indexed indirect parameters metadata buffer'"), std::string::npos);
  // Only the CPU's part is uploaded, 3 * 20 = 60 bytes; the tail is left to the GPU.
  EXPECT_EQ(lines[1], "queue_write_buffer " + name + " 0..60");
}

TEST_F(BufferVecTest, tail_vectors_size_the_buffer_for_the_gpu_records_and_write_only_the_cpu_ones) {
  struct Case {
    std::uint32_t records, tail;
    std::uint64_t bytes;
    std::size_t writes;
  };
  // Bytes are (records + tail) * 8, so 5 and 7 give 96. With 0 and 4 there is a 32-byte buffer but
  // nothing to upload, and with 0 and 0 there is no buffer at all.
  for (const Case c : {Case{5, 7, 96, 1}, Case{0, 4, 32, 0}, Case{0, 0, 0, 0}, Case{3, 0, 24, 1}}) {
    SCOPED_TRACE(std::to_string(c.records) + " + " + std::to_string(c.tail));
    GpuTailBufferVec<std::array<std::uint32_t, 2>> vec(gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_DST,
                                                       "indexed preprocess work item buffer");
    for (std::uint32_t i = 0; i < c.records; ++i) vec.push({i, 100 + i});
    // Returns the index of the first reserved record, which follows the CPU's records.
    EXPECT_EQ(vec.reserve_gpu(c.tail), c.records);
    gpu.core().clear_call_log();
    vec.write_buffer(device, queue);
    ASSERT_EQ(vec.buffer.has_value(), c.bytes != 0);
    // The rest inspects the buffer, which the case without records or tail doesn't have.
    if (!vec.buffer) continue;
    EXPECT_EQ(vec.buffer->object.size(), c.bytes);
    EXPECT_EQ(vec.buffer->object.usage(), gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_DST);
    const auto writes = gpu.log_lines({"queue_write_buffer"});
    ASSERT_EQ(writes.size(), c.writes);
    if (c.writes) {
      // The write ends where the CPU's records do: for 5 and 7 that is 0..40 of the 96 bytes.
      EXPECT_NE(writes[0].find(" 0.." + std::to_string(c.records * 8)), std::string::npos) << writes[0];
    }
    // Emptied, the same total keeps the buffer.
    const auto id = vec.buffer->id;
    vec.clear();
    // The whole total is now tail, 12 records in the first case, so the required size is unchanged
    // and the reserved range starts at 0.
    EXPECT_EQ(vec.reserve_gpu(c.records + c.tail), 0u);
    vec.write_buffer(device, queue);
    EXPECT_EQ(vec.buffer->id, id);
  }
}

TEST_F(BufferVecTest, allocation_hands_out_slots_per_class) {
  PhaseIndirectParametersBuffers buffers;
  // Returns the first slot of the new range. The indexed class hands out 0 for one slot, then 1
  // for two, which leaves 3 as the next.
  EXPECT_EQ(buffers.allocate(true, 1), 0u);
  EXPECT_EQ(buffers.indexed.metadata.values.size(), 1u);
  EXPECT_EQ(buffers.indexed.metadata.values[0].base_output_index, 0u);
  EXPECT_EQ(buffers.allocate(true, 2), 1u);
  // The other class counts for itself and starts at 0 although the indexed one already has three
  // slots.
  EXPECT_EQ(buffers.allocate(false, 1), 0u);
  // Asking for no slots returns the next free index and takes nothing, so the counts below stay at
  // 3.
  EXPECT_EQ(buffers.allocate(true, 0), 3u);
  EXPECT_EQ(buffers.indexed.metadata.values.size(), 3u);
  EXPECT_EQ(buffers.indexed.slot_count(), 3u);
  EXPECT_EQ(buffers.non_indexed.metadata.label, "non-indexed indirect parameters metadata buffer");
}

}  // namespace
}  // namespace kelvo::render

namespace kelvo::render {
namespace {

TEST_F(BufferVecTest, gpu_only_vectors_make_zeroed_exact_buffers_on_growth_or_a_label_and_never_shrink) {
  // Elements here are given by size alone, 12 bytes each. A label passed at construction counts as
  // a pending change until the first reservation.
  GpuOnlyBufferVec labelled(12, gpu_core::buffer_usage::STORAGE, std::string("nodes"));
  EXPECT_TRUE(labelled.label_changed());
  labelled.reserve(1, device);  // first reservation with a label: always made
  ASSERT_TRUE(labelled.buffer());
  EXPECT_EQ(labelled.buffer()->object.size(), 12u);
  EXPECT_EQ(labelled.buffer()->object.usage(), gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_DST);
  const BufferId first = labelled.buffer()->id;
  // The label is no longer pending and the room is enough, so the buffer is kept.
  labelled.reserve(1, device);
  EXPECT_EQ(labelled.buffer()->id, first);
  labelled.reserve(4, device);
  EXPECT_EQ(labelled.capacity(), 4u);
  // Growth to four elements gives exactly 48 bytes, read here as six 64-bit words. All are zero,
  // so a new buffer starts cleared.
  EXPECT_EQ(held(*labelled.buffer()), std::vector<std::uint64_t>(6, 0));  // 48 zero bytes
  // Asking for less than the capacity changes nothing.
  labelled.reserve(2, device);
  EXPECT_EQ(labelled.capacity(), 4u);

  GpuOnlyBufferVec unlabelled(20, gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::INDIRECT);
  unlabelled.reserve_for_len(device);  // len 0: nothing
  EXPECT_FALSE(unlabelled.buffer());
  // The length is set directly, as no elements are pushed from the CPU; reserve_for_len then makes
  // room for 3 * 20 = 60 bytes.
  unlabelled.len = 3;
  unlabelled.reserve_for_len(device);
  ASSERT_TRUE(unlabelled.buffer());
  EXPECT_EQ(unlabelled.buffer()->object.size(), 60u);
  // Clearing leaves the buffer in place, so the capacity stays at 3 and reserving for the cleared
  // length does not shrink it.
  unlabelled.clear();
  unlabelled.reserve_for_len(device);
  EXPECT_EQ(unlabelled.capacity(), 3u);
}

}  // namespace
}  // namespace kelvo::render
