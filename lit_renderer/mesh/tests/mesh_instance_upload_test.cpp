// The GPU-driven path's per-frame upload of mesh inputs, phase buffers and
// preprocessing metadata.

#include "kelvo/lit_renderer/mesh/mesh_instance_upload.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fw/testing/task_pools.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

struct PhaseA {};
// The two views differ only in their raw entity, which is enough to give each its own work item
// buffers within one phase.
const render::RetainedViewEntity DIRECT{fw::Entity::from_raw(1, 1), std::nullopt, 0};
const render::RetainedViewEntity INDIRECT{fw::Entity::from_raw(2, 1), std::nullopt, 0};

// Keeps the GPU state and the CPU-side lists across several write() calls, so a test can change a
// list and see which buffers are reused. The device and queue are built from gpu, so gpu must stay
// declared before them.
struct Upload : ::testing::Test {
  render::testing::SoftwareGpu gpu;
  render::RenderDevice device{gpu.pair.first};
  render::RenderQueue queue{gpu.pair.second};
  render::PipelineCache cache{device, true};
  MeshInputBuffers inputs;
  render::MeshInstanceBuffers phases;
  render::PreprocessingMetadataBuffers metadata;

  void SetUp() override { fw::testing::init_task_pools(); }
  bool write() { return write_instance_buffers(device, queue, cache, inputs, phases, metadata, {}); }
  std::vector<std::string> created() { return gpu.log_lines({"device_create_buffer"}); }
  bool made(std::string_view label) {
    const auto lines = created();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(label) != std::string::npos; });
  }
};

TEST_F(Upload, before_any_mesh_input_the_previous_inputs_still_get_one_zeroed_record) {
  // With no phases and no inputs yet the previous-input job still uploads
  // its one record, so the buffer is bindable from the first frame.
  EXPECT_EQ(inputs.previous.size(), 1u);
  EXPECT_FALSE(write());
  ASSERT_TRUE(inputs.previous_buffer.has_value());
  EXPECT_EQ(inputs.previous_buffer->object.size(), 48u);
  EXPECT_FALSE(inputs.current.buffer().has_value());  // nothing to upload yet
  // The metadata jobs run too: with a record each, both lists reach the GPU.
  metadata.bin_unpacking_metadata.push({});
  metadata.uniform_allocation_metadata.push({});
  inputs.current.push(MeshInputUniform{});
  // Clears the creations of the first write, so that the matches below come from the second.
  gpu.core().clear_call_log();
  // The result stays false even though this call creates buffers, so it cannot be read as a sign
  // of new buffers.
  EXPECT_FALSE(write());
  EXPECT_TRUE(made("bin unpacking metadata buffer"));
  EXPECT_TRUE(made("uniform allocation metadata buffer"));
  EXPECT_TRUE(made("mesh input uniform buffer"));
}

// Follows one buffer through growth, shrinking and an empty frame. With 48-byte records, 10 used
// give 480 bytes and 11 need a new buffer of 528; 3 and then 0 keep that one, since it is already
// large enough.
TEST_F(Upload, previous_inputs_grow_to_exactly_the_records_written_and_keep_their_buffer) {
  struct Step {
    std::uint32_t used;
    std::uint64_t bytes;
    bool new_buffer;
  };
  inputs.previous.resize(11);
  std::optional<decltype(render::Buffer::id)> last;
  for (const Step s : {Step{10, 480, true}, Step{11, 528, true}, Step{3, 528, false}, Step{0, 528, false}}) {
    SCOPED_TRACE(s.used);
    inputs.previous_used = s.used;
    gpu.core().clear_call_log();
    (void)write();
    ASSERT_TRUE(inputs.previous_buffer);
    EXPECT_EQ(inputs.previous_buffer->object.size(), s.bytes);
    EXPECT_EQ(!last || !(*last == inputs.previous_buffer->id), s.new_buffer);
    last = inputs.previous_buffer->id;
    const auto name = gpu_core::to_string(inputs.previous_buffer->object.id());
    const auto writes = gpu.log_lines({"queue_write_buffer"});
    // The write covers the records in use, not the whole buffer: 3 used write 0..144 of 528 bytes,
    // and 0 used still write one record, 0..48.
    const std::string expected = "queue_write_buffer " + name + " 0.." + std::to_string(48 * std::max(s.used, 1u));
    EXPECT_EQ(std::count(writes.begin(), writes.end(), expected), 1) << expected;
  }
  // The list holds 11 records, so a count of 12 asks for a range past its end and must stop the
  // program rather than upload.
  inputs.previous_used = 12;
  EXPECT_FATAL((void)write(),
               "assertion failed: range.start <= range.end && range.start <= self.values.len() &&\n    range.end <= "
               "self.values.len()");
}

TEST_F(Upload, phase_and_view_buffers_go_up_with_their_own_sizes) {
  render::PhaseInstanceBuffers& phase = phases.phases[fw::TypeId::of<PhaseA>()];
  render::ViewWorkItemBuffers& direct = phase.get_or_create_view_work_item_buffers(DIRECT, true, false);
  render::ViewWorkItemBuffers& indirect = phase.get_or_create_view_work_item_buffers(INDIRECT, false, true);
  phase.init_late_dispatch_records(indirect);
  // Both views take output slots from the same phase: five here and one for the direct view below
  // make the 6 slots of 176 bytes checked later.
  for (std::uint32_t k = 0; k < 5; ++k) indirect.push_work_item(true, k, phase.take_output_slot());
  indirect.indirect()->indexed.reserve_gpu(7);
  direct.push_work_item(false, 9, phase.take_output_slot());
  (void)write();
  const auto& i = *indirect.indirect();
  ASSERT_TRUE(i.indexed.buffer);
  EXPECT_EQ(i.indexed.buffer->object.size(), 96u);  // 5 records and 7 for the GPU
  EXPECT_FALSE(i.non_indexed.buffer);
  ASSERT_TRUE(i.occlusion->late_indexed.buffer());
  // Five 8-byte records, one for each indexed item pushed; the 7 reserved GPU records add nothing
  // here.
  EXPECT_EQ(i.occlusion->late_indexed.buffer()->object.size(), 40u);
  EXPECT_FALSE(i.occlusion->late_non_indexed.buffer());  // empty: no buffer
  ASSERT_TRUE(direct.direct()->items.buffer());
  EXPECT_EQ(direct.direct()->items.buffer()->object.size(), 8u);
  ASSERT_TRUE(phase.output_slots.buffer());
  EXPECT_EQ(phase.output_slots.buffer()->object.size(), 6u * 176);
  ASSERT_TRUE(phase.late_indexed_dispatch.buffer());
  EXPECT_EQ(phase.late_indexed_dispatch.buffer()->object.size(), 32u);
}

TEST(MeshInputLookup, a_released_slot_answers_nothing_though_its_stale_record_stays) {
  MeshInputBuffers inputs;
  MeshInputUniform record;
  record.tag = 5;
  inputs.current.push(record);
  record.tag = 6;
  inputs.current.push(record);
  // Slot 0 is now on the free list and index 2 is past the end, so both answer empty. get does not
  // consult the free list, so it still reads the stale tag 5.
  inputs.free_slots.push_back(0);
  EXPECT_FALSE(inputs.current_input_at(0));
  ASSERT_TRUE(inputs.current_input_at(1));
  EXPECT_EQ(inputs.current_input_at(1)->tag, 6u);
  EXPECT_FALSE(inputs.current_input_at(2));
  EXPECT_EQ(inputs.current.get(0).tag, 5u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
