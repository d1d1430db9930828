/*
 * Checks how typed records and lists become GPU buffer bytes: their sizes, the offsets handed back
 * to the caller, and when a buffer is reused or replaced. Two small record types supply a layout
 * and a writer, and the buffer classes use these to pack values. A test pushes or assigns values,
 * calls write_buffer or fills a writer, then flushes and reads the bytes back, with the call log
 * showing which creations and writes took place. Throughout, a buffer is kept while the new
 * contents fit and replaced when they don't.
 */
#include "kelvo/render/render_resource/uniform_buffer.hpp"

#include <cstring>

#include "kelvo/render/render_resource/batched_uniform_buffer.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using gpu_core::layout::LayoutSet;
using gpu_core::layout::RecordWriter;
using testing::SoftwareGpu;

// An 80-byte record: a tint at 0 and a matrix at 16.
struct Tinted {
  fw::Vec4 tint{};
  // The identity default puts 1.0 at byte 16 of a record, which the tests use to see that the
  // matrix was written at the right place.
  fw::Mat4 clip = fw::Mat4::IDENTITY;

  // Both statics are built once, on the first call, and the set comes first because the returned
  // type is made by it and must stay valid for later callers.
  static const gpu_core::layout::Type* gpu_layout() {
    static LayoutSet set;
    static const auto* t = set.record("Tinted", {{"tint", set.vec(4, set.f32())}, {"clip", set.mat(4, 4, set.f32())}});
    return t;
  }
  // The offsets are given by hand and must agree with gpu_layout: the tint takes 16 bytes, so the
  // matrix starts at 16 and its 64 bytes end the record at 80.
  void write_gpu(RecordWriter out) const {
    out.put_vec4(0, tint);
    out.put_mat4(16, clip);
  }
};

// A 176-byte record of which only the first word is written (the rest is
// the member's @size padding), the size of the mesh instance record.
struct Instance176 {
  std::uint32_t id = 0;

  static const gpu_core::layout::Type* gpu_layout() {
    static LayoutSet set;
    // The explicit size of 176 stretches a 4-byte member over the whole record.
    static const auto* t = set.record("Instance176", {{"id", set.u32(), 0, 176}});
    return t;
  }
  void write_gpu(RecordWriter out) const { out.put_u32(0, id); }
};

// Copies the bytes out because the offset need not suit a pointer cast. There is no bounds check:
// at + 4 must not exceed the size of the vector.
std::uint32_t u32_at(const std::vector<std::byte>& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}
float f32_at(const std::vector<std::byte>& bytes, std::size_t at) {
  float v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

class UniformBufferTest : public ::testing::Test {
protected:
  // The flush must come first, or writes still waiting in the queue would be missing from the
  // bytes.
  std::vector<std::byte> held(const Buffer& b) {
    gpu.flush();
    return gpu.core().debug_read_buffer(b.object.id());
  }
  std::vector<std::string> uploads() { return gpu.log_lines({"device_create_buffer", "queue_write_buffer"}); }

  SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  RenderQueue queue{gpu.pair.second};
};

TEST(GpuRecord, sizes_come_from_the_host_layout_and_lists_never_upload_nothing) {
  EXPECT_EQ(gpu_size<Tinted>(), 80u);
  EXPECT_EQ(gpu_align<Tinted>(), 16u);
  EXPECT_EQ(gpu_size<Instance176>(), 176u);
  // An empty list counts as one element, here 16 bytes, since a zero-sized binding is not allowed;
  // lists with contents take their exact size.
  EXPECT_EQ(gpu_value_size(std::vector<fw::UVec4>{}), 16u);
  EXPECT_EQ(gpu_value_size(std::vector<std::uint32_t>(3)), 12u);
  EXPECT_EQ(gpu_value_size(std::array<fw::UVec4, 1024>{}), 16384u);
}

TEST_F(UniformBufferTest, pushed_records_sit_at_aligned_offsets_with_zero_padding) {
  DynamicUniformBuffer<Tinted> buffer;  // made without a device: alignment 256
  EXPECT_EQ(buffer.alignment(), 256u);
  std::vector<std::uint32_t> offsets;
  for (int i = 0; i < 3; ++i) offsets.push_back(buffer.push(Tinted{{float(i), 0, 0, 1}}));
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 256, 512}));
  // The last record is not padded to the stride: 512 + 80 = 592.
  ASSERT_EQ(buffer.scratch().size(), 592u);
  buffer.write_buffer(device, queue);
  ASSERT_TRUE(buffer.buffer());
  EXPECT_EQ(buffer.buffer()->object.size(), 592u);
  const auto bytes = held(*buffer.buffer());
  EXPECT_EQ(f32_at(bytes, 256), 1.0f);
  EXPECT_EQ(f32_at(bytes, 512), 2.0f);
  EXPECT_EQ(f32_at(bytes, 512 + 16), 1.0f);  // clip[0][0]
  // The gap between the first record's end and the next aligned offset must be zeroed, not left
  // with old memory.
  for (std::size_t i = 80; i < 256; ++i) ASSERT_EQ(bytes[i], std::byte{0}) << i;

  // Fewer records the next frame: the same buffer, overwritten through the
  // queue with the shorter copy.
  const BufferId first = buffer.buffer()->id;
  buffer.clear();
  buffer.push(Tinted{});
  gpu.core().clear_call_log();
  buffer.write_buffer(device, queue);
  EXPECT_EQ(buffer.buffer()->id, first);
  // One write of 80 bytes and no creation line: the 592-byte buffer is kept though a single record
  // is left.
  EXPECT_EQ(uploads(), std::vector<std::string>{"queue_write_buffer " + gpu_core::to_string(buffer.buffer()->object.id()) +
                                                " 0..80"});
}

TEST_F(UniformBufferTest, a_writer_sizes_the_buffer_exactly_and_keeps_it_when_fewer_records_come) {
  DynamicUniformBuffer<Tinted> buffer;
  buffer.set_label("tints");
  {
    // The writer lives in its own scope, so it is gone before the buffer is inspected.
    auto writer = buffer.get_writer(3, device, queue);
    ASSERT_TRUE(writer);
    // Unlike the pushed form, room is reserved in full strides: 3 * 256 = 768, including the
    // padding after the last record.
    EXPECT_EQ(writer->capacity(), 768u);
    EXPECT_EQ(writer->write(Tinted{{7, 0, 0, 0}}), 0u);
    EXPECT_EQ(writer->write(Tinted{{8, 0, 0, 0}}), 256u);
    EXPECT_EQ(writer->write(Tinted{{9, 0, 0, 0}}), 512u);
  }
  ASSERT_TRUE(buffer.buffer());
  EXPECT_EQ(buffer.buffer()->object.size(), 768u);
  // Records written this way do not pass through the scratch bytes that push fills.
  EXPECT_TRUE(buffer.scratch().empty());
  auto bytes = held(*buffer.buffer());
  EXPECT_EQ(f32_at(bytes, 0), 7.0f);
  EXPECT_EQ(f32_at(bytes, 256), 8.0f);
  EXPECT_EQ(f32_at(bytes, 512), 9.0f);
  EXPECT_EQ(f32_at(bytes, 512 + 16), 1.0f);

  const BufferId three = buffer.buffer()->id;
  {
    auto writer = buffer.get_writer(4, device, queue);
    ASSERT_TRUE(writer);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(writer->write(Tinted{}), std::uint32_t(256 * i));
    // Four strides use up all 1024 bytes, so a fifth record finds no room. The writer does not
    // grow; the count given to get_writer is a hard limit.
    EXPECT_FATAL(writer->write(Tinted{}), "Dynamic uniform buffer too small: a record of 80 bytes, 0 bytes left");
  }
  // 1024 bytes don't fit in 768, so the buffer was replaced. The request for two records below
  // needs 512 and keeps the larger one.
  EXPECT_NE(buffer.buffer()->id, three);
  EXPECT_EQ(buffer.buffer()->object.size(), 1024u);
  const BufferId four = buffer.buffer()->id;
  { ASSERT_TRUE(buffer.get_writer(2, device, queue)); }
  EXPECT_EQ(buffer.buffer()->id, four);
  EXPECT_EQ(buffer.buffer()->object.size(), 1024u);
}

TEST_F(UniformBufferTest, a_writer_for_no_records_and_no_buffer_is_none) {
  DynamicUniformBuffer<Tinted> buffer;
  buffer.set_label("nothing yet");
  gpu.core().clear_call_log();
  // Callers must be ready for an empty result when they ask for zero records and no buffer exists
  // yet.
  EXPECT_FALSE(buffer.get_writer(0, device, queue));
  EXPECT_FALSE(buffer.buffer());
  EXPECT_TRUE(uploads().empty());
}

TEST_F(UniformBufferTest, a_uniform_buffer_is_created_by_its_first_upload_and_written_after) {
  UniformBuffer<Tinted> buffer(Tinted{{1, 2, 3, 4}});
  // There is no buffer before the first write, so asking for the binding too early stops the
  // program.
  EXPECT_FATAL((void)buffer.binding(), "Failed to get buffer");
  buffer.write_buffer(device, queue);
  ASSERT_TRUE(buffer.buffer());
  const BufferId first = buffer.buffer()->id;
  EXPECT_EQ(buffer.buffer()->object.usage(), gpu_core::buffer_usage::COPY_DST | gpu_core::buffer_usage::UNIFORM);
  buffer.value.tint = {5, 6, 7, 8};
  buffer.write_buffer(device, queue);
  EXPECT_EQ(buffer.buffer()->id, first);
  EXPECT_EQ(f32_at(held(*buffer.buffer()), 0), 5.0f);
  buffer.set_label("renamed");
  buffer.write_buffer(device, queue);
  // The size is unchanged, but a new label makes the next write create a new buffer. Bind groups
  // made with the old one would have to be rebuilt.
  EXPECT_NE(buffer.buffer()->id, first);
}

TEST_F(UniformBufferTest, storage_lists_upload_one_zeroed_element_when_empty_and_never_shorten) {
  StorageBuffer<std::vector<std::uint32_t>> indices;
  indices.write_buffer(device, queue);
  ASSERT_TRUE(indices.buffer());
  // One zeroed 4-byte element stands in for the empty list so that there is something to bind.
  EXPECT_EQ(indices.buffer()->object.size(), 4u);
  EXPECT_EQ(held(*indices.buffer()), std::vector<std::byte>(4, std::byte{0}));
  EXPECT_EQ(indices.last_written_size(), std::optional<std::uint64_t>(4));

  StorageBuffer<std::vector<fw::UVec4>> pairs;
  pairs.write_buffer(device, queue);
  EXPECT_EQ(pairs.buffer()->object.size(), 16u);

  for (std::uint32_t i = 0; i < 10; ++i) indices.value.push_back(100 + i);
  indices.write_buffer(device, queue);
  const BufferId ten = indices.buffer()->id;
  indices.value = {1, 2};
  indices.write_buffer(device, queue);
  EXPECT_EQ(indices.buffer()->id, ten);
  // The value now takes 8 bytes, yet the reported size stays at 40, so a binding keeps covering
  // the whole buffer.
  EXPECT_EQ(indices.last_written_size(), std::optional<std::uint64_t>(40));
  const auto words = testing::read_as<std::uint32_t>(held(*indices.buffer()));
  // The first two words are overwritten and the old values 102 to 109 remain behind them. Whoever
  // reads the list needs its length from elsewhere.
  EXPECT_EQ(words, (std::vector<std::uint32_t>{1, 2, 102, 103, 104, 105, 106, 107, 108, 109}));
}

TEST_F(UniformBufferTest, batches_of_mesh_sized_records_start_at_the_next_aligned_offset) {
  gpu_core::Limits limits;
  limits.max_uniform_buffer_binding_size = 65536;
  limits.min_uniform_buffer_offset_alignment = 256;
  BatchedUniformBuffer<Instance176> batched(limits);
  // 65536 / 176 is 372.4, rounded down to 372 records in one binding.
  EXPECT_EQ(batched.batch_capacity(), 372u);
  for (std::uint32_t i = 0; i < 371; ++i) ASSERT_EQ(batched.push(Instance176{i}), (ElementArrayIndex{i, 0u}));
  // This push completes the batch, but the index it returns still belongs to that batch, at offset
  // 0.
  EXPECT_EQ(batched.push(Instance176{371}), (ElementArrayIndex{371, 0u}));
  EXPECT_EQ(batched.batch_len(), 0u);  // the 372nd push flushed
  // The full batch is 372 * 176 = 65472 bytes; the next multiple of 256 is 65536, and the element
  // index starts over at 0.
  EXPECT_EQ(batched.push(Instance176{372}), (ElementArrayIndex{0, 65536u}));
  for (std::uint32_t i = 1; i < 10; ++i) batched.push(Instance176{372 + i});
  batched.write_buffer(device, queue);
  ASSERT_TRUE(batched.buffer());
  // The second batch holds 10 records but is padded to full capacity: 65536 + 65472 = 131008. A
  // binding of the full batch size therefore stays inside the buffer.
  EXPECT_EQ(batched.buffer()->object.size(), 131008u);
  const auto bytes = held(*batched.buffer());
  EXPECT_EQ(u32_at(bytes, 176 * 371), 371u);
  EXPECT_EQ(u32_at(bytes, 65536), 372u);
  EXPECT_EQ(u32_at(bytes, 65536 + 176 * 9), 381u);
  EXPECT_EQ(u32_at(bytes, 65536 + 176 * 10), 0u);  // the unfilled tail

  batched.clear();
  EXPECT_EQ(batched.current_offset(), 0u);
  EXPECT_EQ(batched.push(Instance176{1}), (ElementArrayIndex{0, 0u}));
}

TEST_F(UniformBufferTest, element_arrays_choose_their_form_from_the_storage_limit) {
  gpu_core::Limits limits;
  ElementArrayBuffer<Instance176> storage(limits);
  EXPECT_FALSE(storage.is_batched());
  // The storage form has no dynamic offset, which is why the second part is empty and not zero.
  EXPECT_EQ(storage.push(Instance176{5}), (ElementArrayIndex{0, std::nullopt}));
  EXPECT_EQ(storage.push(Instance176{6}), (ElementArrayIndex{1, std::nullopt}));
  storage.write_buffer(device, queue);
  ASSERT_TRUE(storage.buffer());
  // Records are packed without alignment gaps: 2 * 176 = 352, with the second one at byte 176.
  EXPECT_EQ(storage.buffer()->object.size(), 352u);
  EXPECT_EQ(storage.buffer()->object.usage(), gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_DST);
  EXPECT_EQ(u32_at(held(*storage.buffer()), 176), 6u);

  // With no storage buffers allowed in a shader stage, the same type falls back to uniform
  // batches, and pushes then report an offset.
  limits.max_storage_buffers_per_shader_stage = 0;
  ElementArrayBuffer<Instance176> batched(limits);
  EXPECT_TRUE(batched.is_batched());
  EXPECT_EQ(batched.push(Instance176{5}), (ElementArrayIndex{0, 0u}));
}

TEST(BatchedUniformBuffer, an_alignment_below_32_stops_the_program) {
  gpu_core::Limits limits;
  // 16 is a power of two and fails on the minimum alone; 96 is above the minimum and fails on the
  // power-of-two rule alone, so the two checks are tested apart.
  limits.min_uniform_buffer_offset_alignment = 16;
  EXPECT_FATAL(BatchedUniformBuffer<Instance176>{limits},
               "The minimum uniform buffer offset alignment 16 is below 32");
  limits.min_uniform_buffer_offset_alignment = 96;
  EXPECT_FATAL(BatchedUniformBuffer<Instance176>{limits},
               "The minimum uniform buffer offset alignment 96 is not a power of two");
}

}  // namespace
}  // namespace kelvo::render
