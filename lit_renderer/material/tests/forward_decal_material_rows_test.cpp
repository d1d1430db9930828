// The forward-decal material's bind-group rows and pipeline adjustment.

#include "kelvo/lit_renderer/material/forward_decal_material_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fw/testing/fatal.hpp"
#include "kelvo/lit_renderer/material/standard_material_layout.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

// The standard entries come first and in their own order, so the loop can compare by position and
// back() reaches the one added entry. Only binding numbers are compared for the shared part; the
// fade entry is checked field by field.
TEST(ForwardDecalMaterialLayout, is_the_per_material_standard_layout_plus_the_fade_uniform_at_200) {
  const auto standard = standard_material_non_bindless_entries();
  const auto entries = forward_decal_material_layout_entries();
  ASSERT_EQ(entries.size(), standard.size() + 1);
  for (std::size_t i = 0; i < standard.size(); ++i) EXPECT_EQ(entries[i].binding, standard[i].binding);
  const render::BindGroupLayoutEntry& fade = entries.back();
  EXPECT_EQ(fade.binding, 200u);
  EXPECT_EQ(fade.kind, gpu_core::BindingKind::UniformBuffer);
  EXPECT_EQ(fade.visibility,
            render::shader_stage::VERTEX | render::shader_stage::FRAGMENT | render::shader_stage::COMPUTE);
  EXPECT_FALSE(fade.has_dynamic_offset);
  // Four bytes is the size of the single float the fade uniform holds.
  EXPECT_EQ(fade.min_binding_size, std::optional<std::uint64_t>(4));
  EXPECT_FALSE(fade.count);

  // A base that already holds 200 keeps its own entry.
  render::BindGroupLayoutEntry own = render::layout_entry(200, render::shader_stage::FRAGMENT,
                                                          gpu_core::BindingKind::StorageBuffer);
  // Joining drops an extra whose binding number is already taken. The base holds 200 as a storage
  // buffer, the extras offer 200 and 201, so two entries remain: the storage buffer at 200 and the
  // new one at 201.
  const auto joined = join_material_layout_entries({own}, {fade, render::layout_entry(201, 1, gpu_core::BindingKind::UniformBuffer)});
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0].kind, gpu_core::BindingKind::StorageBuffer);
  EXPECT_EQ(joined[1].binding, 201u);
}

TEST(ForwardDecalMaterialLayout, the_fade_uniform_is_the_inverse_factor_floored_at_a_thousandth) {
  struct Case {
    float factor, expected;
  };
  // The floor is applied before the division: 0.5 gives 1 / 0.5 = 2, while 0.0005 is raised to
  // 0.001 and gives 1000. Zero, negative and NaN factors must end at the same 1000, so no
  // infinity, negative value or NaN reaches the uniform.
  const Case cases[] = {{0.5f, 2.0f},
                        {1.0f, 1.0f},
                        {0.0f, 1000.0f},
                        {0.0005f, 1000.0f},
                        {-3.0f, 1000.0f},
                        {std::numeric_limits<float>::quiet_NaN(), 1000.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    EXPECT_FLOAT_EQ(forward_decal_inv_depth_fade_factor(c.factor), c.expected);
  }
  render::testing::SoftwareGpu gpu;
  render::RenderDevice device{gpu.pair.first};
  render::UnpreparedBindGroup group;
  // The argument is the factor itself, not its inverse; the inversion happens on the way into the
  // buffer, which is why 2.0 is read back below.
  forward_decal_material_bind_group_resources(0.5f, device, group);
  ASSERT_EQ(group.bindings.size(), 1u);
  EXPECT_EQ(group.bindings[0].binding, 200u);
  // get_if yields null when the resource holds another alternative, so the assertion has to come
  // before the buffer is dereferenced.
  const auto* buffer = std::get_if<render::Buffer>(&group.bindings[0].resource);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->object.size(), 4u);
  EXPECT_EQ(buffer->object.usage(), gpu_core::buffer_usage::UNIFORM);
  EXPECT_EQ(render::testing::read_as<float>(gpu.core().debug_read_buffer(buffer->object.id())),
            (std::vector<float>{2.0f}));
}

TEST(SpecializeForwardDecalPipeline, always_passes_depth_defines_the_decal_mode_and_prefixes_the_label) {
  render::RenderPipelineDescriptor d;
  d.label = "alpha_blend_mesh_pipeline";
  d.depth_stencil = gpu_core::DepthStencilState{};
  d.fragment = render::FragmentStateDescriptor{};
  // The vertex stage starts with the define already present while the fragment stage starts with
  // none, so the counts of 2 and 1 below show that one define is appended to each without looking
  // for duplicates.
  d.vertex.stage.shader_defs.push_back({"FORWARD_DECAL", gpu_core::shader::ShaderDefValue::boolean(true)});
  specialize_forward_decal_pipeline(d);
  EXPECT_EQ(d.label, "forward_decal_alpha_blend_mesh_pipeline");
  EXPECT_EQ(d.depth_stencil->depth_compare, gpu_core::CompareFunction::Always);
  EXPECT_EQ(static_cast<int>(d.depth_stencil->depth_compare) + 1, 8);  // the API's numbering starts at 1
  ASSERT_EQ(d.vertex.stage.shader_defs.size(), 2u);  // appended even when present
  EXPECT_EQ(d.vertex.stage.shader_defs[1].name, "FORWARD_DECAL");
  EXPECT_TRUE(d.vertex.stage.shader_defs[1].value.b);
  ASSERT_EQ(d.fragment->stage.shader_defs.size(), 1u);
  EXPECT_EQ(d.fragment->stage.shader_defs[0].name, "FORWARD_DECAL");
  // Again: prefixed once per run.
  specialize_forward_decal_pipeline(d);
  EXPECT_EQ(d.label, "forward_decal_forward_decal_alpha_blend_mesh_pipeline");

  // A default descriptor has no label and no fragment stage. The label stays empty instead of
  // becoming a bare prefix, and no fragment stage is created just to carry the define.
  render::RenderPipelineDescriptor vertex_only;
  vertex_only.depth_stencil = gpu_core::DepthStencilState{};
  specialize_forward_decal_pipeline(vertex_only);
  EXPECT_EQ(vertex_only.label, "");
  EXPECT_EQ(vertex_only.vertex.stage.shader_defs.size(), 1u);
  EXPECT_FALSE(vertex_only.fragment);

  // Depth state is a precondition: a descriptor without it is a fatal error, not a pipeline left
  // unchanged.
  render::RenderPipelineDescriptor no_depth;
  EXPECT_FATAL(specialize_forward_decal_pipeline(no_depth), "called `Option::unwrap()` on a `None` value");
}

}  // namespace
}  // namespace kelvo::lit_renderer
