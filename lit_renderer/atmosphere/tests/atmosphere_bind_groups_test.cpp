// The atmosphere's view bind groups and sky pipeline as described to the
// device: the failure messages and their order, the sky layouts, the sky
// pipeline per (samples, dual-source) key, the entries of the five groups
// and the depth view each depth format gives, the sky probe's layout; the
// per-frame system on a world with one atmosphere view.

#include "kelvo/lit_renderer/atmosphere/atmosphere_bind_groups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fw/ecs/schedule.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_luts.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_passes.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_plugin.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_probe.hpp"
#include "kelvo/lit_renderer/lights/gpu_light_records.hpp"
#include "kelvo/lit_renderer/medium/scattering_medium_sampler.hpp"
#include "kelvo/lit_renderer/shadows/prepare_lights.hpp"
#include "kelvo/render/core/uniform_component.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/view_depth_texture.hpp"
#include "kelvo/render/view/view_uniforms.hpp"

namespace kelvo::lit_renderer {
namespace {

using render::testing::PipelineTestGpu;

// Compares the whole text, shared prefix and tail together, so spacing and punctuation are pinned
// as well.
TEST(AtmosphereBindGroupError, each_missing_buffer_has_its_message) {
  const std::pair<AtmosphereBindGroupError, const char*> cases[] = {
      {AtmosphereBindGroupError::Atmosphere, "Atmosphere uniform buffer missing"},
      {AtmosphereBindGroupError::Transforms, "AtmosphereTransforms uniform buffer missing"},
      {AtmosphereBindGroupError::Settings, "AtmosphereSettings uniform buffer missing"},
      {AtmosphereBindGroupError::ViewUniforms, "View uniform buffer missing"},
      {AtmosphereBindGroupError::LightUniforms, "Light uniform buffer missing"},
  };
  for (const auto& [error, tail] : cases)
    EXPECT_EQ(display(error), std::string("Failed to prepare atmosphere bind groups. ") + tail);
}

// Walks both layouts side by side and relies on entry i having binding i, which the first check in
// the loop confirms. The branches split the 14 entries into uniforms 0 to 4, samplers 7 and 12,
// depth at 13 and sampled textures for the rest.
TEST(RenderSkyLayouts, fourteen_fragment_entries_with_a_multisampled_depth_only_in_the_second) {
  const render::BindGroupLayoutDescriptor one = render_sky_layout(false), many = render_sky_layout(true);
  EXPECT_EQ(one.label, "render_sky_bind_group_layout");
  EXPECT_EQ(many.label, "render_sky_msaa_bind_group_layout");
  ASSERT_EQ(one.entries.size(), 14u);
  ASSERT_EQ(many.entries.size(), 14u);
  // Bytes per uniform in binding order: atmosphere, settings, transforms, view, lights. They are
  // written out as numbers, so a changed size constant fails here instead of moving the
  // expectation along.
  const std::uint64_t sizes[5] = {96, 80, 128, 784, 6656};
  for (std::uint32_t i = 0; i < 14; ++i) {
    SCOPED_TRACE(i);
    const render::BindGroupLayoutEntry &a = one.entries[i], &b = many.entries[i];
    EXPECT_EQ(a.binding, i);
    EXPECT_EQ(a.visibility, render::shader_stage::FRAGMENT);
    if (i < 5) {
      EXPECT_EQ(a.kind, gpu_core::BindingKind::UniformBuffer);
      EXPECT_TRUE(a.has_dynamic_offset);
      EXPECT_EQ(a.min_binding_size, sizes[i]);
    } else if (i == 7 || i == 12) {
      EXPECT_EQ(a.kind, gpu_core::BindingKind::Sampler);
      EXPECT_EQ(a.sampler_type, render::SamplerBindingType::Filtering);
    } else if (i < 13) {
      EXPECT_EQ(a.kind, gpu_core::BindingKind::Texture);
      EXPECT_EQ(a.sample_type, render::TextureSampleType::FloatFilterable);
      // Binding 11 is the aerial table, the one 3D texture among the inputs.
      EXPECT_EQ(a.view_dimension, i == 11 ? gpu_core::TextureViewDimension::D3 : gpu_core::TextureViewDimension::D2);
      EXPECT_FALSE(a.multisampled);
    } else {
      EXPECT_EQ(a.sample_type, render::TextureSampleType::Depth);
      EXPECT_FALSE(a.multisampled);
      EXPECT_TRUE(b.multisampled);
    }
    // Up to 12 the two layouts must agree on this flag; at 13 they differ on purpose, as a
    // multisampled view has multisampled depth.
    if (i < 13) {
      EXPECT_EQ(a.multisampled, b.multisampled);
    }
  }
}

// specialize is called directly, so no device is needed. The cases cross the sample count with
// dual-source blending: the first picks the label, the layout and MULTISAMPLED, the second picks
// the blend factor and its own define.
TEST(RenderSkyPipeline, labels_definitions_layouts_and_blend_per_key) {
  RenderSkyLayouts layouts;
  // Two different asset ids, so a swap of the vertex and the sky shader would show up in the id
  // checks.
  layouts.vertex_shader = fw::Handle<render::Shader>::weak(fw::AssetId<render::Shader>::from_index(1, 0));
  layouts.sky_shader = fw::Handle<render::Shader>::weak(fw::AssetId<render::Shader>::from_index(2, 0));
  using F = fw::BlendFactor;
  struct Case {
    RenderSkyPipelineKey key;
    const char* label;
    std::vector<std::string> defs;
    const char* layout;
    F destination;
  };
  // The label carries the sample count alone, so both blending modes share it; the trace below
  // adds "dual" to tell them apart. Defines are compared in order, MULTISAMPLED first.
  const Case cases[] = {
      {{1, false}, "render_sky_pipeline_1", {}, "render_sky_bind_group_layout", F::SrcAlpha},
      {{4, false}, "render_sky_pipeline_4", {"MULTISAMPLED"}, "render_sky_msaa_bind_group_layout", F::SrcAlpha},
      {{1, true}, "render_sky_pipeline_1", {"DUAL_SOURCE_BLENDING"}, "render_sky_bind_group_layout", F::Src1},
      {{4, true}, "render_sky_pipeline_4", {"MULTISAMPLED", "DUAL_SOURCE_BLENDING"}, "render_sky_msaa_bind_group_layout", F::Src1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + std::string(c.key.dual_source_blending ? " dual" : ""));
    const render::RenderPipelineDescriptor d = layouts.specialize(c.key);
    EXPECT_EQ(d.label, c.label);
    ASSERT_EQ(d.layout.size(), 1u);
    EXPECT_EQ(d.layout[0].label, c.layout);
    EXPECT_EQ(d.immediate_size, 0u);
    EXPECT_EQ(d.vertex.stage.shader.id(), layouts.vertex_shader.id());
    EXPECT_EQ(d.vertex.stage.entry_point, "fullscreen_vertex_shader");
    EXPECT_TRUE(d.vertex.stage.shader_defs.empty());
    EXPECT_TRUE(d.vertex.buffers.empty());
    // The sky pipeline has no depth attachment: the view's depth comes in as a texture at binding
    // 13 instead.
    EXPECT_FALSE(d.depth_stencil.has_value());
    EXPECT_EQ(d.sample_count, c.key.msaa_samples);
    EXPECT_FALSE(d.alpha_to_coverage);
    ASSERT_TRUE(d.fragment.has_value());
    EXPECT_EQ(d.fragment->stage.shader.id(), layouts.sky_shader.id());
    std::vector<std::string> names;
    for (const auto& def : d.fragment->stage.shader_defs) {
      names.push_back(def.name);
      EXPECT_EQ(def.value, gpu_core::shader::ShaderDefValue::boolean(true));
    }
    EXPECT_EQ(names, c.defs);
    ASSERT_EQ(d.fragment->targets.size(), 1u);
    const gpu_core::ColorTargetState& t = *d.fragment->targets[0];
    EXPECT_EQ(t.format, gpu_core::TextureFormat::Rgba16Float);
    EXPECT_EQ(t.write_mask, 0xFu);
    ASSERT_TRUE(t.blend.has_value());
    // Colour becomes source + background * factor. With source 0.2, background 0.4 and source
    // alpha 0.75 that is 0.2 + 0.3 = 0.5, so alpha acts as the share of the background let
    // through. Src1 takes the factor from the fragment shader's second output, per colour channel.
    EXPECT_EQ(t.blend->color, (fw::BlendComponent{F::One, c.destination, fw::BlendOperation::Add}));
    // Zero and One keep the target's alpha as it was, so the alpha the shader emits serves the
    // colour equation alone.
    EXPECT_EQ(t.blend->alpha, (fw::BlendComponent{F::Zero, F::One, fw::BlendOperation::Add}));
  }
}

// Bindings 5 to 7, which the sky layout uses for two textures and a sampler, must be absent here.
TEST(ProbeEnvironmentLayout, the_five_uniforms_four_tables_sampler_and_a_2d_array_output_without_the_medium) {
  const render::BindGroupLayoutDescriptor d = probe_environment_layout();
  EXPECT_EQ(d.label, "environment_bind_group_layout");
  std::vector<std::uint32_t> bindings;
  for (const auto& e : d.entries) {
    bindings.push_back(e.binding);
    EXPECT_EQ(e.visibility, render::shader_stage::COMPUTE);
  }
  EXPECT_EQ(bindings, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 13}));
  EXPECT_EQ(d.entries.back().kind, gpu_core::BindingKind::StorageTexture);
  EXPECT_EQ(d.entries.back().view_dimension, gpu_core::TextureViewDimension::D2Array);
  // Index 8 is binding 11, the aerial table, because the list skips 5 to 7.
  EXPECT_EQ(d.entries[8].view_dimension, gpu_core::TextureViewDimension::D3);
  // An empty shader handle is enough, as the checks look at the label, entry point and defines.
  const render::ComputePipelineDescriptor p = probe_environment_pipeline_descriptor({d}, {});
  EXPECT_EQ(p.label, "environment_pipeline");
  EXPECT_EQ(p.stage.entry_point, "main");
  EXPECT_TRUE(p.stage.shader_defs.empty());
}

// Small real objects for the entries to point at.
struct Objects {
  // Declared first: the buffer and sampler initialisers use gpu.device, and members are built in
  // declaration order and destroyed in reverse.
  PipelineTestGpu gpu{"atmosphere bind groups"};
  // 6656 bytes is the largest of the five uniform sizes, so this one buffer can back each uniform
  // binding.
  render::Buffer buffer = gpu.device.create_buffer_with_data(
      "record", std::vector<std::byte>(6656), gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::COPY_DST);
  render::Sampler sampler = gpu.device.create_sampler(gpu_api::SamplerDescriptor{});
  render::CachedTexture texture(gpu_core::TextureFormat format, std::uint32_t usage) {
    gpu_api::TextureDescriptor d;
    d.label = "t";
    d.size = {4, 4, 1};
    d.format = format;
    d.usage = usage;
    render::Texture t = gpu.device.create_texture(d);
    // Made before t is moved from in the return.
    render::TextureView v = render::create_view(t);
    return {std::move(t), std::move(v)};
  }
  render::CachedTexture table() {
    return texture(gpu_core::TextureFormat::Rgba16Float,
                   gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::STORAGE_BINDING);
  }
  // Depth formats cannot have storage usage, so these textures get RENDER_ATTACHMENT in its place.
  render::CachedTexture depth(gpu_core::TextureFormat format) {
    return texture(format, gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::RENDER_ATTACHMENT);
  }
};

// No bind group is created on the device here. The entry lists are inspected before that step, for
// their binding numbers, buffer ranges and the object behind binding 13.
TEST(AtmosphereBindGroupEntries, five_groups_of_6_8_12_11_and_14_entries) {
  Objects o;
  const AtmosphereTextures luts{o.table(), o.table(), o.table(), o.table()};
  const render::CachedTexture medium = o.table();
  const render::CachedTexture depth = o.depth(gpu_core::TextureFormat::Depth32Float);
  // One buffer serves all five uniforms, so the checks tell them apart by binding size and not by
  // object.
  const AtmosphereSharedBindings shared{&o.buffer, &o.buffer, &o.buffer, &o.buffer, &o.buffer, &o.sampler, &o.sampler};
  const auto groups =
      atmosphere_bind_group_entries(shared, {&medium.default_view, &medium.default_view, &luts, &depth.default_view});
  // Groups in the order transmittance, multiscattering, sky view, aerial view, sky. A table turns
  // up as an input only after the group that writes it: 8 from group 1 on, 9 from group 2 on, 10
  // and 11 in group 4. Reading a table in the pass that has it as storage output would be a usage
  // conflict in WebGPU.
  const std::vector<std::uint32_t> want[5] = {
      {0, 1, 5, 6, 7, 13},
      {0, 1, 5, 6, 7, 8, 12, 13},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13},
      {0, 1, 3, 4, 5, 6, 7, 8, 9, 12, 13},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
  };
  const std::uint64_t sizes[5] = {96, 80, 128, 784, 6656};
  for (std::size_t g = 0; g < 5; ++g) {
    SCOPED_TRACE(g);
    std::vector<std::uint32_t> bindings;
    for (const gpu_api::BindGroupEntry& e : groups[g]) {
      bindings.push_back(e.binding);
      if (e.binding < 5) {
        const auto* b = std::get_if<gpu_api::BufferBinding>(&e.resource.value);
        ASSERT_NE(b, nullptr);
        // The offset stays 0 because the dynamic offset chooses the record when the group is set.
        EXPECT_EQ(b->offset, 0u);
        EXPECT_EQ(b->size, sizes[e.binding]);
      }
    }
    // Sorted first, since the order of entries inside a group carries no meaning.
    std::sort(bindings.begin(), bindings.end());
    EXPECT_EQ(bindings, want[g]);
  }
  // Binding 13: each table its own output, the sky the view's depth.
  auto view_at_13 = [&](std::size_t g) {
    // A group without binding 13 yields null below, which then fails the comparison with a real
    // view's address.
    for (const auto& e : groups[g])
      if (e.binding == 13) return *std::get_if<const gpu_api::TextureView*>(&e.resource.value);
    return static_cast<const gpu_api::TextureView*>(nullptr);
  };
  EXPECT_EQ(view_at_13(0), &luts.transmittance_lut.default_view.object);
  EXPECT_EQ(view_at_13(1), &luts.multiscattering_lut.default_view.object);
  EXPECT_EQ(view_at_13(2), &luts.sky_view_lut.default_view.object);
  EXPECT_EQ(view_at_13(3), &luts.aerial_view_lut.default_view.object);
  EXPECT_EQ(view_at_13(4), &depth.default_view.object);
}

// A depth-only format gives one view and a combined format three. The size checks are ASSERTs
// because the lines after them index into views.
TEST(AtmosphereDepthView, depth_formats_give_their_depth_view_and_stencil_only_none) {
  Objects o;
  const render::DepthStencilViews depth = render::create_depth_stencil_views(o.depth(gpu_core::TextureFormat::Depth32Float));
  ASSERT_EQ(depth.views.size(), 1u);
  EXPECT_EQ(atmosphere_depth_view(depth), &depth.views[0]);
  const render::DepthStencilViews combined =
      render::create_depth_stencil_views(o.depth(gpu_core::TextureFormat::Depth24PlusStencil8));
  ASSERT_EQ(combined.views.size(), 3u);
  EXPECT_EQ(atmosphere_depth_view(combined), &combined.views[1]);  // the depth-only view
  const render::DepthStencilViews stencil = render::create_depth_stencil_views(o.depth(gpu_core::TextureFormat::Stencil8));
  EXPECT_EQ(atmosphere_depth_view(stencil), nullptr);
}

// One atmosphere camera whose buffers are added one by one.
struct OneView {
  // o comes before world, so the device objects outlive the resources and components held in the
  // world.
  Objects o;
  fw::World world;
  fw::Entity view;
  OneView() {
    world.insert_resource(render::RenderDevice{o.gpu.device});
    world.insert_resource(render::RenderQueue{o.gpu.queue});
    view = world.spawn_empty().id();
    world.insert(view, fw::Camera3d{});
    // The medium behind this default value is never prepared, and the tests below rely on that.
    world.insert(view, ExtractedAtmosphere{});
    world.insert(view, AtmosphereTextures{o.table(), o.table(), o.table(), o.table()});
    world.insert(view, render::ViewDepthStencilTexture::create(o.depth(gpu_core::TextureFormat::Depth32Float), 0.0f,
                                                               std::nullopt));
    world.insert(view, render::Msaa::Off);
  }
  // Empty text means success, so one string comparison covers both the outcome and the message.
  std::string run() {
    const fw::SystemResult r = prepare_atmosphere_bind_groups(world);
    return r ? std::string() : r.error().message;
  }
  // Gives each of the five uniform buffers one default record, written through a real writer, so
  // that the system gets past its buffer lookups.
  void add_every_buffer() {
    world.insert_resource(LightMeta{});
    write_one(world.resource_mut<LightMeta>().write().view_gpu_lights, LightsBlock{});
    world.insert_resource(render::ComponentUniforms<GpuAtmosphere>::create());
    write_one(world.resource_mut<render::ComponentUniforms<GpuAtmosphere>>().write().uniforms, GpuAtmosphere{});
    world.insert_resource(AtmosphereTransformsBuffer{});
    write_one(world.resource_mut<AtmosphereTransformsBuffer>().write().buffer, AtmosphereTransforms{});
    world.insert_resource(render::ComponentUniforms<GpuAtmosphereSettings>::create());
    write_one(world.resource_mut<render::ComponentUniforms<GpuAtmosphereSettings>>().write().uniforms,
              GpuAtmosphereSettings{});
    world.insert_resource(render::ViewUniforms::from_device(world.resource<render::RenderDevice>()));
    write_one(world.resource_mut<render::ViewUniforms>().write().uniforms, render::ViewUniform{});
  }
  // Kept apart from the buffers, since the missing-buffer checks run without any of these
  // resources.
  void add_layouts_and_samplers() {
    world.insert_resource(AtmosphereLutLayouts::create());
    world.insert_resource(RenderSkyLayouts{});
    world.insert_resource(render::PipelineCache(o.gpu.device, true, nullptr));
    world.insert_resource(AtmosphereLutSampler{o.sampler});
    world.insert_resource(ScatteringMediumLutSampler{o.sampler});
  }
  template <class T>
  void write_one(render::DynamicUniformBuffer<T>& b, const T& value) {
    // Room for one record. The writer is destroyed at the end of the function, which is when its
    // staged bytes go to the queue.
    auto w = b.get_writer(1, world.resource<render::RenderDevice>(), world.resource<render::RenderQueue>());
    // A fatal assertion returns from this helper alone, before w is dereferenced; the calling test
    // goes on.
    ASSERT_TRUE(w);
    (void)w->write(value);
  }
};

// Adds one buffer at a time and reruns the system, so each new message proves that the earlier
// lookups now succeed. The order is atmosphere, transforms, settings, view.
TEST(PrepareAtmosphereBindGroups, no_view_succeeds_and_missing_buffers_are_reported_in_order) {
  {
    fw::World empty;
    EXPECT_TRUE(prepare_atmosphere_bind_groups(empty));  // nothing looked up at all
  }
  OneView v;
  const std::string prefix = "Failed to prepare atmosphere bind groups. ";
  // Lights first: being present changes nothing while earlier ones miss.
  v.world.insert_resource(LightMeta{});
  v.write_one(v.world.resource_mut<LightMeta>().write().view_gpu_lights, LightsBlock{});
  EXPECT_EQ(v.run(), prefix + "Atmosphere uniform buffer missing");
  v.world.insert_resource(render::ComponentUniforms<GpuAtmosphere>::create());
  v.write_one(v.world.resource_mut<render::ComponentUniforms<GpuAtmosphere>>().write().uniforms, GpuAtmosphere{});
  EXPECT_EQ(v.run(), prefix + "AtmosphereTransforms uniform buffer missing");
  v.world.insert_resource(AtmosphereTransformsBuffer{});
  v.write_one(v.world.resource_mut<AtmosphereTransformsBuffer>().write().buffer, AtmosphereTransforms{});
  EXPECT_EQ(v.run(), prefix + "AtmosphereSettings uniform buffer missing");
  v.world.insert_resource(render::ComponentUniforms<GpuAtmosphereSettings>::create());
  v.write_one(v.world.resource_mut<render::ComponentUniforms<GpuAtmosphereSettings>>().write().uniforms,
              GpuAtmosphereSettings{});
  EXPECT_EQ(v.run(), prefix + "View uniform buffer missing");
  v.world.insert_resource(render::ViewUniforms::from_device(v.world.resource<render::RenderDevice>()));
  v.write_one(v.world.resource_mut<render::ViewUniforms>().write().uniforms, render::ViewUniform{});
  // Every buffer there, but the view's medium was never prepared.
  v.add_layouts_and_samplers();
  // With all buffers found, the next failure is the medium. Its id is printed between the two
  // fragments checked here, and rfind with position 0 serves as a starts-with test.
  const std::string missing = v.run();
  EXPECT_EQ(missing.rfind("ScatteringMedium missing with id ", 0), 0u) << missing;
  EXPECT_NE(missing.find(": make sure the asset was not removed."), std::string::npos) << missing;
  // A failed run must leave no bind groups on the view.
  EXPECT_FALSE(v.world.get<AtmosphereBindGroups>(v.view));
}

// A view without depth to read is not an error: the system leaves it without bind groups and
// reports success.
TEST(PrepareAtmosphereBindGroups, a_stencil_only_view_is_skipped_without_an_error) {
  OneView v;
  // Inserting again replaces the depth texture that OneView set up.
  v.world.insert(v.view, render::ViewDepthStencilTexture::create(v.o.depth(gpu_core::TextureFormat::Stencil8),
                                                                 std::nullopt, 0u));
  // Without the buffers the run would end in a missing-buffer error, and the skip would not be
  // what is tested.
  v.add_every_buffer();
  v.add_layouts_and_samplers();
  // No medium is prepared either: the view is skipped before it is looked up.
  EXPECT_EQ(v.run(), "");
  EXPECT_FALSE(v.world.get<AtmosphereBindGroups>(v.view));
}

}  // namespace
}  // namespace kelvo::lit_renderer
