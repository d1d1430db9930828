// The prepass view layouts by device and switch, and the per-frame rebuild
// of both prepass view bind groups once their buffers exist.

#include "kelvo/lit_renderer/prepass/prepass_view_bind_groups.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "fw/testing/fatal.hpp"
#include "kelvo/lit_renderer/material/material_draw_commands.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/core/visibility_range.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "kelvo/render_passes/prepass/previous_view.hpp"

namespace kelvo::lit_renderer {
namespace {

using gpu_core::BindingKind;

// The numbers keep the layout's entry order instead of being sorted, so each comparison checks
// position as well as presence. The checks that index `entries` rely on this.
std::vector<std::uint32_t> bindings(const render::BindGroupLayoutDescriptor& d) {
  std::vector<std::uint32_t> out;
  for (const auto& e : d.entries) out.push_back(e.binding);
  return out;
}

TEST(PrepassViewLayouts, bindings_labels_and_the_visibility_range_kind) {
  const PrepassViewLayouts plain = prepass_view_layouts(BindingKind::ReadOnlyStorageBuffer, GrassSwitches{});
  EXPECT_EQ(plain.motion_view_layout.label, "prepass_view_layout_motion_vectors");
  EXPECT_EQ(bindings(plain.motion_view_layout), (std::vector<std::uint32_t>{0, 1, 2, 14}));
  // Binding 2 is in the motion layout only, so later entries shift by one place: binding 14 is
  // `entries[3]` with motion vectors and `entries[2]` without.
  EXPECT_EQ(bindings(plain.no_motion_view_layout), (std::vector<std::uint32_t>{0, 1, 14}));
  EXPECT_TRUE(plain.empty_layout.entries.empty());
  EXPECT_EQ(plain.empty_layout.label, "prepass_empty_layout");
  EXPECT_TRUE(plain.motion_view_layout.entries[0].has_dynamic_offset);
  EXPECT_TRUE(plain.motion_view_layout.entries[2].has_dynamic_offset);
  EXPECT_FALSE(plain.motion_view_layout.entries[1].has_dynamic_offset);
  EXPECT_EQ(plain.motion_view_layout.entries[3].kind, BindingKind::ReadOnlyStorageBuffer);
  EXPECT_EQ(plain.motion_view_layout.entries[3].visibility, 1u);
  // Fewer than 4 storage buffers per stage: binding 14 is a uniform buffer.
  render::testing::SoftwareGpu gpu;
  render::RenderDevice device{gpu.pair.first};
  // The expected kind is worked out from the device's own limit, so the test holds on any adapter:
  // a limit of 4 expects a storage buffer, a limit of 3 a uniform one. The uniform case is then
  // checked on every machine through the overload that takes the kind directly.
  const bool storage = device.device.limits().max_storage_buffers_per_shader_stage >= 4;
  EXPECT_EQ(prepass_view_layouts(device, GrassSwitches{}).no_motion_view_layout.entries[2].kind,
            storage ? BindingKind::ReadOnlyStorageBuffer : BindingKind::UniformBuffer);
  const PrepassViewLayouts uniform = prepass_view_layouts(BindingKind::UniformBuffer, GrassSwitches{});
  EXPECT_EQ(uniform.no_motion_view_layout.entries[2].kind, BindingKind::UniformBuffer);
  // With the committed grass history: five entries, the trace a sixth;
  // the no-motion layout unchanged.
  const PrepassViewLayouts history = prepass_view_layouts(BindingKind::UniformBuffer, GrassSwitches{true, true, false});
  EXPECT_EQ(history.motion_view_layout.label, "prepass_view_grass_committed_history");
  // Bindings 8 and 9 are appended after 14, so the order is that of insertion and not of the
  // numbers. Binding 8 is therefore `entries[4]` here, and with the trace switch binding 9 is
  // `entries[5]`.
  EXPECT_EQ(bindings(history.motion_view_layout), (std::vector<std::uint32_t>{0, 1, 2, 14, 8}));
  EXPECT_EQ(history.motion_view_layout.entries[4].kind, BindingKind::ReadOnlyStorageBuffer);
  // Both sides were built with UniformBuffer, so the grass switches are the only difference
  // between them and the whole descriptors can be compared.
  EXPECT_EQ(history.no_motion_view_layout, uniform.no_motion_view_layout);
  const PrepassViewLayouts trace = prepass_view_layouts(BindingKind::UniformBuffer, GrassSwitches{true, true, true});
  EXPECT_EQ(bindings(trace.motion_view_layout), (std::vector<std::uint32_t>{0, 1, 2, 14, 8, 9}));
  EXPECT_EQ(trace.motion_view_layout.entries[5].kind, BindingKind::StorageBuffer);
  EXPECT_EQ(trace.motion_view_layout.entries[5].visibility, 2u);
}

TEST(PrepassViewBindGroups, both_groups_are_rebuilt_every_frame_once_their_buffers_exist) {
  render::testing::SoftwareGpu gpu;
  fw::World render;
  render.insert_resource(render::RenderDevice{gpu.pair.first});
  render.insert_resource(render::RenderQueue{gpu.pair.second});
  render.insert_resource(render::PipelineCache::create(gpu.pair.first, true));
  const auto& device = render.resource<render::RenderDevice>();
  const auto& queue = render.resource<render::RenderQueue>();
  render.insert_resource(prepass_view_layouts(device, GrassSwitches{}));
  const render::BindGroupLayout empty =
      render.resource<render::PipelineCache>().get_bind_group_layout(render.resource<PrepassViewLayouts>().empty_layout);
  // The resource starts with a real empty group and both view groups unset, so a group that has a
  // value later can only have come from the build function.
  render.insert_resource(PrepassViewBindGroup{device.create_bind_group({"empty", &empty.object, {}}), std::nullopt, std::nullopt});
  // No buffers yet: nothing is built.
  build_prepass_view_bind_groups(render);
  EXPECT_FALSE(render.resource<PrepassViewBindGroup>().no_motion_bind_group.has_value());
  // View, globals and visibility ranges: the no-motion group only.
  render.insert_resource(render::ViewUniforms::from_world(render));
  {
    auto& views = render.resource_mut<render::ViewUniforms>().write();
    // One default record is enough, because the test asks whether the buffer exists and not what
    // it holds. The inner block ends the writer's life before the bind groups are built from the
    // buffer.
    auto writer = views.uniforms.get_writer(1, device, queue);
    ASSERT_TRUE(writer.has_value());
    (void)writer->write(render::ViewUniform{});
  }
  render::GlobalsBuffer globals;
  globals.write_buffer(device, queue);
  render.insert_resource(std::move(globals));
  render::RenderVisibilityRanges ranges;
  ranges.write(device, queue);
  render.insert_resource(std::move(ranges));
  build_prepass_view_bind_groups(render);
  ASSERT_TRUE(render.resource<PrepassViewBindGroup>().no_motion_bind_group.has_value());
  // The missing previous-view buffer holds back only the group that binds it. The no-motion group
  // must not wait for it.
  EXPECT_FALSE(render.resource<PrepassViewBindGroup>().motion_bind_group.has_value());
  // The previous-view buffer: both, and new groups every frame.
  render.insert_resource(render_passes::PreviousViewUniforms::create());
  {
    auto& previous = render.resource_mut<render_passes::PreviousViewUniforms>().write().uniforms;
    auto writer = previous.get_writer(1, device, queue);
    ASSERT_TRUE(writer.has_value());
    (void)writer->write(render_passes::PreviousViewData{});
  }
  build_prepass_view_bind_groups(render);
  const auto& groups = render.resource<PrepassViewBindGroup>();
  ASSERT_TRUE(groups.motion_bind_group.has_value());
  // The ids are copied out because `groups` refers to the resource itself, which the next build
  // changes. Reading them through the reference afterwards would compare the new ids with
  // themselves.
  const render::BindGroupId motion = groups.motion_bind_group->id, no_motion = groups.no_motion_bind_group->id;
  build_prepass_view_bind_groups(render);
  // The inputs are the same as in the build before, so a different id shows that the group was
  // made again and not reused.
  EXPECT_NE(render.resource<PrepassViewBindGroup>().motion_bind_group->id, motion);
  EXPECT_NE(render.resource<PrepassViewBindGroup>().no_motion_bind_group->id, no_motion);
}

}  // namespace
}  // namespace kelvo::lit_renderer
