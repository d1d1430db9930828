/*
 * Checks that BindGroupReuse answers an equal descriptor with the group it made before, makes a
 * new group for a differing one, and releases groups that go two frames unused. The tests start
 * from the fixture's descriptor(), vary it, and compare group ids, the made() and kept() counts
 * and the software GPU's call log. end_frame() marks the frame boundaries by which unused groups
 * age.
 */
#include "kelvo/render/render_resource/bind_group_reuse.hpp"

#include <functional>

#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using testing::SoftwareGpu;

// Member order matters: the device, layouts and buffers are built from the members above them, and
// reuse, declared last, is destroyed first, before the objects its groups were made from.
class BindGroupReuseTest : public ::testing::Test {
protected:
  SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  gpu_api::BindGroupLayout layout = gpu.pair.first.create_bind_group_layout(
      {"two_uniforms",
       {gpu_core::BindGroupLayoutEntry{0, shader_stage::COMPUTE, gpu_core::BindingKind::UniformBuffer},
        gpu_core::BindGroupLayoutEntry{1, shader_stage::COMPUTE, gpu_core::BindingKind::UniformBuffer}}});
  // Same label and entries as layout but a separate object, which lets a test show that layouts
  // are told apart by identity and not by content.
  gpu_api::BindGroupLayout other_layout = gpu.pair.first.create_bind_group_layout(
      {"two_uniforms",
       {gpu_core::BindGroupLayoutEntry{0, shader_stage::COMPUTE, gpu_core::BindingKind::UniformBuffer},
        gpu_core::BindGroupLayoutEntry{1, shader_stage::COMPUTE, gpu_core::BindingKind::UniformBuffer}}});
  // At 512 bytes, a 256-byte binding also fits at offset 256, which the offset case needs.
  Buffer a = device.create_buffer({"a", 512, gpu_core::buffer_usage::UNIFORM, false});
  Buffer b = device.create_buffer({"b", 512, gpu_core::buffer_usage::UNIFORM, false});
  BindGroupReuse reuse;

  // The result points at the fixture's own handles, so it is valid only while the fixture lives.
  // Binding 0 names a size and binding 1 leaves it out, so both forms take part in the comparison.
  gpu_api::BindGroupDescriptor descriptor() const {
    gpu_api::BindGroupDescriptor d;
    d.label = "group";
    d.layout = &layout;
    d.entries = {{0, {gpu_api::BufferBinding{&a.object, 0, 256}}}, {1, {gpu_api::BufferBinding{&b.object, 0, std::nullopt}}}};
    return d;
  }
};

TEST_F(BindGroupReuseTest, an_equal_descriptor_is_answered_with_the_group_made_before_across_frames) {
  const BindGroup first = reuse.get(device, descriptor());
  // The second request comes in a later frame, so the kept group has to survive this call.
  reuse.end_frame();
  // A copy of the descriptor's handles, not the same handle objects: the
  // key is the GPU objects, not where their handles live.
  const Buffer a_again = a;
  gpu_api::BindGroupDescriptor d = descriptor();
  d.entries[0].resource = {gpu_api::BufferBinding{&a_again.object, 0, 256}};
  const BindGroup second = reuse.get(device, d);
  EXPECT_EQ(second.object.id(), first.object.id());
  EXPECT_EQ(reuse.made(), 1u);
  // The log confirms the count from the device's side. The trailing space in the prefix keeps out
  // the layout creations the fixture makes.
  EXPECT_EQ(gpu.log_lines({"device_create_bind_group "}).size(), 1u);
}

TEST_F(BindGroupReuseTest, any_difference_in_the_descriptor_makes_a_new_group) {
  const BindGroup base = reuse.get(device, descriptor());
  struct Case {
    const char* what;
    std::function<void(gpu_api::BindGroupDescriptor&)> change;
  };
  const Buffer c = device.create_buffer({"c", 512, gpu_core::buffer_usage::UNIFORM, false});
  // Each case alters one aspect of the base. Two are easy to miss: 512 spells out what an absent
  // size already covers in the 512-byte buffer b, yet counts as different, and swapped buffers
  // show that the key ties each buffer to its binding.
  const Case cases[] = {
      {"label", [](auto& d) { d.label = "other"; }},
      {"an equal layout made apart", [&](auto& d) { d.layout = &other_layout; }},
      {"another buffer", [&](auto& d) { d.entries[0].resource = {gpu_api::BufferBinding{&c.object, 0, 256}}; }},
      {"offset", [&](auto& d) { d.entries[0].resource = {gpu_api::BufferBinding{&a.object, 256, 256}}; }},
      {"size", [&](auto& d) { d.entries[0].resource = {gpu_api::BufferBinding{&a.object, 0, 128}}; }},
      {"the rest of the buffer for a size", [&](auto& d) { d.entries[1].resource = {gpu_api::BufferBinding{&b.object, 0, 512}}; }},
      {"buffers swapped between bindings",
       [&](auto& d) {
         d.entries[0].resource = {gpu_api::BufferBinding{&b.object, 0, 256}};
         d.entries[1].resource = {gpu_api::BufferBinding{&a.object, 0, std::nullopt}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built afresh each turn so that the changes don't add up.
    gpu_api::BindGroupDescriptor d = descriptor();
    c.change(d);
    const BindGroup changed = reuse.get(device, d);
    EXPECT_NE(changed.object.id(), base.object.id());
    // Asked again, the changed descriptor has its own kept group.
    EXPECT_EQ(reuse.get(device, d).object.id(), changed.object.id());
  }
  // One base plus seven cases makes 8. The second requests in the loop add none, and no case was
  // answered with another case's group.
  EXPECT_EQ(reuse.made(), 1u + std::size(cases));
}

TEST_F(BindGroupReuseTest, a_group_is_released_after_two_frames_without_being_asked_for) {
  gpu_api::BindGroupDescriptor other = descriptor();
  // The label alone is enough to make this a second group.
  other.label = "other";
  const auto first_id = reuse.get(device, descriptor()).object.id();
  const auto other_id = reuse.get(device, other).object.id();
  reuse.end_frame();
  // Frames 2 and 3 ask for the first only: the other goes at the end of 3.
  for (int frame = 2; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(reuse.get(device, descriptor()).object.id(), first_id);
    // Checked before the frame ends. In frame 3 it shows that the other group outlived the end of
    // frame 2, when it had been unused for one frame only.
    EXPECT_EQ(gpu.log_lines({"bind_group_drop"}).size(), 0u);
    reuse.end_frame();
  }
  EXPECT_EQ(reuse.kept(), 1u);
  // Frames 2 and 3 have now both passed without the other group, so exactly one group is dropped.
  EXPECT_EQ(gpu.log_lines({"bind_group_drop"}).size(), 1u);
  // Asked for again after its release, it is made anew.
  EXPECT_NE(reuse.get(device, other).object.id(), other_id);
  // The first group, the other one, and the other one made again.
  EXPECT_EQ(reuse.made(), 3u);
}

TEST_F(BindGroupReuseTest, groups_asked_for_every_other_frame_are_made_once) {
  // Two buffer sets swapped every frame, as the batching's phase buffers are.
  gpu_api::BindGroupDescriptor swapped = descriptor();
  swapped.entries[0].resource = {gpu_api::BufferBinding{&b.object, 0, 256}};
  // Each descriptor is asked for in three of the six frames and is never idle for more than one
  // frame in a row, which stays below the limit of two.
  for (int frame = 0; frame < 6; ++frame) {
    (void)reuse.get(device, frame % 2 == 0 ? descriptor() : swapped);
    reuse.end_frame();
  }
  EXPECT_EQ(reuse.made(), 2u);
  // Both are still held after the last frame, although the first was not asked for in it.
  EXPECT_EQ(reuse.kept(), 2u);
}

}  // namespace
}  // namespace kelvo::render
