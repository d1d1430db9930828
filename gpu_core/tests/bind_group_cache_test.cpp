// A bind group made again from an equal descriptor is the group made
// before, when nothing holds that one any more; never one that an id or
// recorded work still holds, never one whose objects are gone, and idle
// groups release what they bind.

#include "core_fixture.hpp"

namespace kelvo::gpu_core::testing {
namespace {

using Op = PassCommand::Op;

class BindGroupCacheTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    layout = core->device_create_bind_group_layout(device, {"counter", {BindGroupLayoutEntry{0, 4, BindingKind::StorageBuffer}}}).id;
    storage = buffer(16, buffer_usage::STORAGE | buffer_usage::COPY_DST);
  }

  BindGroupDescriptor descriptor(BufferId b, std::string label = "counter") const {
    BindGroupDescriptor d{std::move(label), layout, {}};
    d.entries.push_back(BindGroupEntry{0, BindingResource{BindingResource::Kind::Buffer, {BufferBinding{b, 0, std::nullopt}}, {}, {}, {}}});
    return d;
  }

  BindGroupId group(const BindGroupDescriptor& d) {
    auto r = core->device_create_bind_group(device, d);
    EXPECT_FALSE(r.error) << r.error->message;
    return r.id;
  }

  // Submits an empty command buffer and waits: groups held by nothing age.
  void empty_submission() {
    submit({finish(encoder())});
    poll();
  }

  BindGroupLayoutId layout;
  BufferId storage;
};

TEST_F(BindGroupCacheTest, a_dropped_group_is_handed_out_again_under_a_new_id_for_an_equal_descriptor) {
  BindGroupId first = group(descriptor(storage));
  core->bind_group_drop(first);
  BindGroupId second = group(descriptor(storage));
  EXPECT_NE(first, second);
  EXPECT_FALSE(core->is_valid(ObjectKind::BindGroup, first.raw));
  EXPECT_TRUE(core->is_valid(ObjectKind::BindGroup, second.raw));
  EXPECT_EQ(core->live_objects(ObjectKind::BindGroup), 1u);  // the same object
}

// Each pair differs in one part of the descriptor, or the first group is
// still named by its id: the second is a group of its own. Each case binds
// buffers of its own, so no group of an earlier case can match.
TEST_F(BindGroupCacheTest, a_group_still_held_or_of_another_descriptor_is_not_handed_out) {
  enum class Second { Equal, OtherBuffer, OtherLabel, OtherSize };
  struct Case {
    const char* name;
    Second second;
    bool drop_first;
  };
  const Case cases[] = {
      {"equal, the first still held", Second::Equal, false},
      {"another buffer", Second::OtherBuffer, true},
      {"another label", Second::OtherLabel, true},
      {"another size", Second::OtherSize, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BufferId mine = buffer(16, buffer_usage::STORAGE);
    BufferId other = buffer(16, buffer_usage::STORAGE);
    BindGroupDescriptor second = descriptor(mine);
    if (c.second == Second::OtherBuffer) second = descriptor(other);
    if (c.second == Second::OtherLabel) second.label = "other";
    if (c.second == Second::OtherSize) second.entries[0].resource.buffers[0].size = 8;
    const std::size_t before = core->live_objects(ObjectKind::BindGroup);
    BindGroupId first = group(descriptor(mine));
    if (c.drop_first) core->bind_group_drop(first);
    BindGroupId made = group(second);
    EXPECT_EQ(core->live_objects(ObjectKind::BindGroup), before + 2);
    core->bind_group_drop(made);
    if (!c.drop_first) core->bind_group_drop(first);
  }
}

// A command buffer recorded with the group keeps it: an equal descriptor
// made meanwhile gets a group of its own, and the buffer still runs with
// the group it recorded.
TEST_F(BindGroupCacheTest, recorded_work_keeps_its_group_from_being_handed_out) {
  auto m = core->device_create_shader_module(device, ShaderModuleDescriptor{"tick", R"(
    @group(0) @binding(0) var<storage, read_write> counter: array<u32, 4>;
    @compute @workgroup_size(1) fn tick() { counter[0] = counter[0] + 1u; }
  )", {}});
  ASSERT_FALSE(m.error);
  auto pl = core->device_create_pipeline_layout(device, PipelineLayoutDescriptor{"tick", {layout}, 0});
  auto p = core->device_create_compute_pipeline(device, ComputePipelineDescriptor{"tick", pl.id, ProgrammableStage{m.id}, std::nullopt});
  ASSERT_FALSE(p.error) << p.error->message;

  BindGroupId recorded = group(descriptor(storage));
  CommandEncoderId e = encoder();
  auto [pass, err] = core->command_encoder_begin_compute_pass(e, ComputePassDescriptor{"ticks"});
  ASSERT_FALSE(err);
  ASSERT_FALSE(core->compute_pass_record(pass, PassCommand{Op::SetPipeline, p.id.raw}));
  ASSERT_FALSE(core->compute_pass_record(pass, PassCommand{Op::SetBindGroup, recorded.raw, 0, {0}}));
  ASSERT_FALSE(core->compute_pass_record(pass, PassCommand{Op::Dispatch, 0, 0, {1, 1, 1}}));
  ASSERT_FALSE(core->compute_pass_end(pass));
  CommandBufferId cb = finish(e);
  core->bind_group_drop(recorded);

  BindGroupId made_meanwhile = group(descriptor(storage));
  EXPECT_EQ(core->live_objects(ObjectKind::BindGroup), 2u);
  submit({cb});
  poll();
  if (vulkan_requested()) {
    // The software core runs no shaders; on the device the dispatch ran
    // with the group it recorded.
    std::uint32_t counter = 0;
    std::memcpy(&counter, core->debug_read_buffer(storage).data(), 4);
    EXPECT_EQ(counter, 1u);
  }
  core->bind_group_drop(made_meanwhile);
}

TEST_F(BindGroupCacheTest, a_group_over_a_dropped_buffer_is_not_handed_out) {
  BufferId doomed = buffer(16, buffer_usage::STORAGE);
  core->bind_group_drop(group(descriptor(doomed)));
  core->buffer_drop(doomed);
  auto r = core->device_create_bind_group(device, descriptor(doomed));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, ErrorKind::InvalidId);
}

TEST_F(BindGroupCacheTest, an_idle_group_goes_after_some_submissions_and_frees_what_it_binds) {
  BufferId bound = buffer(16, buffer_usage::STORAGE);
  core->bind_group_drop(group(descriptor(bound)));
  core->buffer_drop(bound);
  EXPECT_EQ(core->live_objects(ObjectKind::Buffer), 2u);  // `storage` and the cached group's
  for (int i = 0; i < 16 && core->live_objects(ObjectKind::Buffer) == 2; ++i) empty_submission();
  EXPECT_EQ(core->live_objects(ObjectKind::BindGroup), 0u);
  EXPECT_EQ(core->live_objects(ObjectKind::Buffer), 1u);
}

}  // namespace
}  // namespace kelvo::gpu_core::testing
