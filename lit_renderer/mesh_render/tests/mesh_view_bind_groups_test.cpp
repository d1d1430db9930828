// The mesh view groups' entries against the view layouts of the same key,
// the order of their dynamic offsets, the one-decision rule (a key feature
// without its resource makes no entries) and the core's acceptance of the
// groups made for a view.

#include "kelvo/lit_renderer/mesh_render/mesh_view_bind_groups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "fw/testing/log_capture.hpp"
#include "kelvo/lit_renderer/cluster/view_cluster_buffers.hpp"
#include "kelvo/lit_renderer/fog/fog_uniforms.hpp"
#include "kelvo/lit_renderer/light_probe/light_probe_uniform.hpp"
#include "kelvo/lit_renderer/lights/view_light_offsets.hpp"
#include "kelvo/lit_renderer/mesh/mesh_commands.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/mesh_view_layout.hpp"
#include "kelvo/lit_renderer/mesh/view_key_cache.hpp"
#include "kelvo/lit_renderer/shadows/prepare_lights.hpp"
#include "kelvo/lit_renderer/shadows/shadow_samplers.hpp"
#include "kelvo/lit_renderer/shadows/shadow_views.hpp"
#include "kelvo/lit_renderer/ssr/ssr.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/core/visibility_range.hpp"
#include "kelvo/render/texture/fallback_image.hpp"
#include "kelvo/render/view/view_components.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render_passes/oit/oit_buffers.hpp"

namespace kelvo::lit_renderer {
namespace {

using V = MeshViewLayoutKey;
namespace usage = gpu_core::buffer_usage;

// Resources shared by the tests below. Members are initialised in declaration order, and later
// initialisers call buffer() and texture(), so gpu, device and textures must stay above the
// members built with them.
class MeshViewBindGroupsTest : public ::testing::Test {
protected:
  render::testing::SoftwareGpu gpu;
  render::RenderDevice device{gpu.pair.first};

  // COPY_DST is added whatever the caller passes. The default usage covers both uniform and
  // storage, so one buffer can fill either kind of binding; a caller that names its own usage, as
  // oit_nodes does, gets that plus COPY_DST.
  render::Buffer buffer(std::uint64_t size, std::uint32_t u = usage::UNIFORM | usage::STORAGE) {
    return device.create_buffer({"b", size, u | usage::COPY_DST, false});
  }
  // Makes a one-by-one texture and returns a view of it with the requested dimension. The texture
  // itself goes into the textures member, so the fixture keeps a handle to it for as long as the
  // test runs.
  render::TextureView texture(gpu_core::TextureFormat format, std::uint32_t layers, fw::TextureViewDimension dimension,
                              std::uint32_t depth = 1) {
    gpu_api::TextureDescriptor d;
    d.label = "t";
    // The third extent is a layer count or a depth, never both. The cube array passes 6 layers and
    // gets {1, 1, 6} as a D2 texture; the lookup table passes depth 2 and gets {1, 1, 2} as a D3
    // texture, with layers ignored.
    d.size = {1, 1, depth == 1 ? layers : depth};
    d.dimension = depth > 1 ? gpu_core::TextureDimension::D3 : gpu_core::TextureDimension::D2;
    d.format = format;
    d.usage = gpu_core::texture_usage::TEXTURE_BINDING;
    textures.push_back(device.create_texture(d));
    fw::TextureViewDescriptor v;
    v.dimension = dimension;
    return render::create_view(textures.back(), v);
  }

  // Must be declared before the texture views: their initialisers push into this vector through
  // texture(), which would otherwise touch it before its construction.
  std::vector<render::Texture> textures;
  render::Buffer big = buffer(16384);
  render::Buffer lights = buffer(6656 * 2);
  render::Buffer oit_nodes = buffer(64, usage::STORAGE);
  render::Sampler comparison = device.create_sampler({});
  render::Sampler filtering = device.create_sampler({});
  render::TextureView cube_array_depth =
      texture(gpu_core::TextureFormat::Depth32Float, 6, fw::TextureViewDimension::CubeArray);
  render::TextureView array_depth = texture(gpu_core::TextureFormat::Depth32Float, 1, fw::TextureViewDimension::D2Array);
  render::TextureView color = texture(gpu_core::TextureFormat::Rgba16Float, 1, fw::TextureViewDimension::D2);
  render::TextureView depth = texture(gpu_core::TextureFormat::Depth32Float, 1, fw::TextureViewDimension::D2);
  render::TextureView lut = texture(gpu_core::TextureFormat::Rgba16Float, 1, fw::TextureViewDimension::D3, 2);
  render::TextureView ids = texture(gpu_core::TextureFormat::Rgba32Uint, 1, fw::TextureViewDimension::D2);

  // Only the required parts and the six base buffers.
  MeshViewSources required() {
    // The sources hold pointers to fixture members, so a returned value is usable only while the
    // fixture lives. Tests copy it and then null or add single fields to build their case.
    MeshViewSources s;
    s.view_uniforms = s.clusterable_objects = s.globals = s.light_probes = s.visibility_ranges = &big;
    s.lights = &lights;
    // The three offsets differ from one another, so a swapped pair shows up when the offsets list
    // is compared in order.
    s.view_offset = 256;
    s.lights_offset = 512;
    s.light_probes_offset = 2048;
    s.point_shadows = &cube_array_depth;
    s.directional_shadows = &array_depth;
    s.point_sampler = s.directional_sampler = &comparison;
    s.cluster_index_lists = s.cluster_offsets_and_counts = &big;
    s.dfg = &color;
    s.dfg_sampler = &filtering;
    return s;
  }
  // Every feature's resource, with offsets 1, 2, 3, 4 for fog, reflections,
  // contact shadows and transparency.
  MeshViewSources everything() {
    MeshViewSources s = required();
    // Offsets 1 to 4 are plain markers that tell the features apart. They are only compared as
    // numbers: creating a bind group takes no dynamic offsets, so their alignment plays no part
    // here.
    s.fog_offset = 1;
    s.fog = &big;
    s.reflections_offset = 2;
    s.reflections = &big;
    s.contact_shadows_offset = 3;
    s.contact_shadows = &big;
    s.oit_offset = 4;
    // The first two transparency slots take the general buffer, the last three a buffer with
    // storage but no uniform usage.
    s.oit = {&big, &big, &oit_nodes, &oit_nodes, &oit_nodes};
    s.atmosphere_transmittance = &color;
    s.atmosphere_sampler = &filtering;
    s.atmosphere = &big;
    s.tonemapping_lut = &lut;
    s.tonemapping_sampler = &filtering;
    s.ambient_occlusion = &color;
    s.transmission = &color;
    s.transmission_sampler = &filtering;
    s.prepass = {&depth, &color, &color, &ids};
    // These two live in the fixture because the sources only point at them. A later call, or a
    // test that assigns env itself, therefore changes what previously returned sources refer to.
    env = EnvironmentMapBindings{{&color}, {&color}, &filtering};
    volumes = IrradianceVolumeBindings{{&color}, &filtering};
    s.environment_maps = &env;
    s.irradiance_volumes = &volumes;
    return s;
  }
  EnvironmentMapBindings env;
  IrradianceVolumeBindings volumes;
};

// Reduces entries to their binding numbers so they can be compared with a layout regardless of
// order. Duplicates are kept, so a binding written twice still makes the comparison fail.
std::vector<std::uint32_t> sorted_bindings(const std::vector<gpu_api::BindGroupEntry>& entries) {
  std::vector<std::uint32_t> out;
  for (const auto& e : entries) out.push_back(e.binding);
  std::sort(out.begin(), out.end());
  return out;
}
// The layout's side of the same comparison, reduced to the same sorted form.
std::vector<std::uint32_t> sorted_bindings(const render::BindGroupLayoutDescriptor& layout) {
  std::vector<std::uint32_t> out;
  for (const auto& e : layout.entries) out.push_back(e.binding);
  std::sort(out.begin(), out.end());
  return out;
}

// With every resource present, the key alone decides the outcome, so entries and layout, which are
// built by separate functions, must agree for each key tried.
TEST_F(MeshViewBindGroupsTest, for_random_keys_whose_resources_exist_the_entries_are_the_layouts) {
  const MeshViewSources all = everything();
  // The fixed seed gives the same keys on each run, so a failing label can be reproduced. The
  // generator is not reseeded between the two passes, which makes the second 300 keys a
  // continuation of the sequence.
  std::mt19937 random(86);
  // STBN and the area-light tables never come from a mesh key.
  const std::uint32_t settable = V::ALL & ~V::STBN & ~V::AREA_LIGHT_LUTS;
  for (bool oit_usable : {false, true}) {
    // The same oit_usable value goes to the layout parameters here and to mesh_view_entries below.
    // If they differed, one side would hold the transparency bindings and the other would not.
    const MeshViewLayoutParams params = mesh_view_layout_params(false, oit_usable, 8);
    for (int i = 0; i < 300; ++i) {
      // The mask clears undefined bits as well as the two excluded flags, since V::ALL bounds what
      // may remain.
      const MeshViewLayoutKey key{static_cast<std::uint32_t>(random()) & settable};
      // The result is a variant: either the entries, or the names of the resources the key needed
      // and did not find. With everything() supplied, the second form is a failure.
      auto made = mesh_view_entries(all, key, oit_usable);
      ASSERT_TRUE(std::holds_alternative<MeshViewEntries>(made)) << key.label();
      const MeshViewEntries& e = std::get<MeshViewEntries>(made);
      const MeshViewLayoutSet layouts = build_mesh_view_layout(params, key);
      EXPECT_EQ(sorted_bindings(e.main), sorted_bindings(layouts.main)) << key.label();
      EXPECT_EQ(sorted_bindings(e.binding_array), sorted_bindings(layouts.binding_array)) << key.label();
      // One offset per dynamic entry, in the order view, lights, probes, fog,
      // reflections, contact shadows, transparency.
      std::vector<std::uint32_t> expected{256, 512, 2048};
      // The order of these checks is part of the expectation, because offsets are compared
      // unsorted. A key with fog and contact shadows but no reflections or transparency expects
      // {256, 512, 2048, 1, 3}.
      if (key.contains(V::DISTANCE_FOG)) expected.push_back(1);
      if (key.contains(V::SCREEN_SPACE_REFLECTIONS)) expected.push_back(2);
      if (key.contains(V::CONTACT_SHADOWS)) expected.push_back(3);
      // Transparency needs both the key's flag and a device able to run it; the flag alone adds no
      // offset.
      if (key.contains(V::OIT_ENABLED) && oit_usable) expected.push_back(4);
      EXPECT_EQ(e.offsets, expected) << key.label();
      // Counts the dynamic bindings on the layout's side. Setting a bind group requires exactly
      // one offset per dynamic binding, so the two counts must match; the key with fog and contact
      // shadows gives 5 on both sides.
      const auto dynamic = std::count_if(layouts.main.entries.begin(), layouts.main.entries.end(),
                                         [](const auto& l) { return l.has_dynamic_offset; });
      EXPECT_EQ(static_cast<std::size_t>(dynamic), e.offsets.size()) << key.label();
    }
  }
}

TEST_F(MeshViewBindGroupsTest, a_required_view_has_fourteen_entries_three_offsets_and_no_array_entries) {
  // The multisampled flag must leave the set of binding numbers unchanged, so both keys share one
  // expected list.
  for (const MeshViewLayoutKey key : {MeshViewLayoutKey{0}, MeshViewLayoutKey{V::MULTISAMPLED}}) {
    auto made = mesh_view_entries(required(), key, false);
    ASSERT_TRUE(std::holds_alternative<MeshViewEntries>(made));
    const MeshViewEntries& e = std::get<MeshViewEntries>(made);
    // The numbers have gaps: 4, 7 and 13 are absent, as is everything from 15 to 36. Fourteen
    // entries remain, of which three take a dynamic offset.
    EXPECT_EQ(sorted_bindings(e.main), (std::vector<std::uint32_t>{0, 1, 2, 3, 5, 6, 8, 9, 10, 11, 12, 14, 37, 38}));
    EXPECT_EQ(e.offsets, (std::vector<std::uint32_t>{256, 512, 2048}));
    EXPECT_TRUE(e.binding_array.empty());
  }
  // Environment maps without irradiance volumes: group 1 holds 0, 1, 2.
  MeshViewSources s = required();
  // Eight pointers to the same view are enough, since the test looks at the length of the list and
  // not at distinct textures.
  env = EnvironmentMapBindings{std::vector<const render::TextureView*>(8, &color),
                               std::vector<const render::TextureView*>(8, &color), &filtering};
  s.environment_maps = &env;
  auto made = mesh_view_entries(s, MeshViewLayoutKey{V::ENVIRONMENT_MAP}, false);
  ASSERT_TRUE(std::holds_alternative<MeshViewEntries>(made));
  const MeshViewEntries& e = std::get<MeshViewEntries>(made);
  EXPECT_EQ(sorted_bindings(e.binding_array), (std::vector<std::uint32_t>{0, 1, 2}));
  // Both view lists have eight elements, so the check holds whichever of them comes first. Were
  // the first entry the sampler instead, std::get would throw because the variant holds another
  // type.
  EXPECT_EQ(std::get<std::vector<const gpu_api::TextureView*>>(e.binding_array[0].resource.value).size(), 8u);
}

TEST_F(MeshViewBindGroupsTest, a_key_feature_without_its_resource_makes_no_entries_and_names_it) {
  // One flag and the exact name expected back when that flag's resource is absent.
  struct Row {
    std::uint32_t flag;
    std::string_view name;
  };
  const Row rows[] = {{V::DISTANCE_FOG, "distance fog"},
                      {V::SCREEN_SPACE_REFLECTIONS, "screen-space reflections"},
                      {V::CONTACT_SHADOWS, "contact shadows"},
                      {V::SCREEN_SPACE_AMBIENT_OCCLUSION, "screen-space ambient occlusion"},
                      {V::ATMOSPHERE, "atmosphere"},
                      {V::TONEMAP_IN_SHADER, "tonemapping lookup table"},
                      {V::DEFERRED_PREPASS, "deferred prepass texture"},
                      {V::ENVIRONMENT_MAP, "environment maps"}};
  for (const Row& r : rows) {
    // Each key sets a single flag over the required sources, so exactly one name may come back. An
    // extra name would mean that a feature the key did not ask for had been checked.
    auto made = mesh_view_entries(required(), MeshViewLayoutKey{r.flag}, true);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string_view>>(made)) << r.name;
    EXPECT_EQ(std::get<std::vector<std::string_view>>(made), (std::vector<std::string_view>{r.name}));
  }
  // A fog offset the key does not ask for is not bound: the key decides.
  MeshViewSources fog = required();
  fog.fog_offset = 64;
  fog.fog = &big;
  // The sources carry a complete fog pair, yet the key is 0. If the sources decided, 64 would
  // appear as a fourth offset.
  auto made = mesh_view_entries(fog, MeshViewLayoutKey{0}, false);
  ASSERT_TRUE(std::holds_alternative<MeshViewEntries>(made));
  EXPECT_EQ(std::get<MeshViewEntries>(made).offsets.size(), 3u);
  // Transparency on a device where it cannot run: neither bindings nor offset.
  MeshViewSources oit = everything();
  // The key asks for transparency and all its buffers exist, but the last argument says the device
  // cannot run it. That yields a normal result with the 14 base entries, not a missing resource; a
  // usable device would have 14 + 5 = 19.
  made = mesh_view_entries(oit, MeshViewLayoutKey{V::OIT_ENABLED}, false);
  ASSERT_TRUE(std::holds_alternative<MeshViewEntries>(made));
  EXPECT_EQ(std::get<MeshViewEntries>(made).main.size(), 14u);
  // Cluster bindings without a buffer skip the view.
  MeshViewSources clusters = required();
  // Only one of the two cluster buffers is removed. The pair is reported under a single name, and
  // it is needed even for key 0, unlike the feature resources above.
  clusters.cluster_offsets_and_counts = nullptr;
  made = mesh_view_entries(clusters, MeshViewLayoutKey{0}, false);
  ASSERT_TRUE(std::holds_alternative<std::vector<std::string_view>>(made));
  EXPECT_EQ(std::get<std::vector<std::string_view>>(made), (std::vector<std::string_view>{"cluster bindings"}));
}

// The six base buffers have their own check, which takes no key. The names come back in a fixed
// order, light probes before visibility ranges, and the comparison relies on it.
TEST_F(MeshViewBindGroupsTest, each_missing_base_buffer_is_named) {
  EXPECT_TRUE(missing_base_buffers(required()).empty());
  MeshViewSources s = required();
  s.light_probes = nullptr;
  s.visibility_ranges = nullptr;
  EXPECT_EQ(missing_base_buffers(s), (std::vector<std::string_view>{"light probes", "visibility ranges"}));
}

// The random-key test compares binding numbers only. Here the core also validates what each entry
// holds, so a resource of the wrong kind at a correct number is caught.
TEST_F(MeshViewBindGroupsTest, the_core_accepts_the_groups_made_against_the_layouts_of_their_key) {
  render::PipelineCache cache(device, true);
  const MeshViewLayoutParams params = mesh_view_layout_params(false, false, 8);
  for (const std::uint32_t bits : {0u, V::DISTANCE_FOG | V::TONEMAP_IN_SHADER | V::DEPTH_PREPASS | V::NORMAL_PREPASS,
                                   V::VIEW_TRANSMISSION_TEXTURE | V::ENVIRONMENT_MAP | V::IRRADIANCE_VOLUME}) {
    const MeshViewLayoutKey key{bits};
    MeshViewSources s = everything();
    auto made = mesh_view_entries(s, key, false);
    ASSERT_TRUE(std::holds_alternative<MeshViewEntries>(made));
    MeshViewEntries& e = std::get<MeshViewEntries>(made);
    const MeshViewLayoutSet layouts = build_mesh_view_layout(params, key);
    const render::BindGroupLayout main = cache.get_bind_group_layout(layouts.main);
    const render::BindGroupLayout arrays = cache.get_bind_group_layout(layouts.binding_array);
    // The scope must be open before both groups are created, so that a validation error from
    // either one ends up in it and can be reported with the key's label.
    auto scope = device.device.push_error_scope(gpu_api::ErrorScopeFilter::Validation);
    // The entries are moved out, so e.main must not be read after this call; the same goes for
    // e.binding_array after the next one.
    device.create_bind_group({"mesh_view_bind_group", &main.object, std::move(e.main)});
    device.create_bind_group({"mesh_view_bind_group_binding_array", &arrays.object, std::move(e.binding_array)});
    const auto error = std::move(scope).pop().poll();
    EXPECT_FALSE(error.has_value()) << key.label();
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer

// The system over a render world: views get their groups once the six base
// buffers exist; a view whose key asks for fog without fog uniforms gets
// none (and loses last frame's), warned once; a view with order-independent
// transparency waits for the shared OIT buffers, then binds them at 26 to 30
// with its settings offset as the fourth dynamic offset; a view with
// reflections waits for the reflection records, then binds them at 15 with
// its record's offset.
namespace kelvo::lit_renderer {
namespace {

// Runs the system five times over one world whose contents carry over between runs: without base
// buffers, twice with them, once with a leftover group on the fog view, and once with the
// transparency and reflection buffers added. The steps depend on this order.
TEST(PrepareMeshViewBindGroups, the_key_decides_and_a_view_missing_its_feature_gets_no_group) {
  render::testing::SoftwareGpu gpu;
  fw::World render;
  render.insert_resource(render::RenderDevice{gpu.pair.first});
  render.insert_resource(render::RenderQueue{gpu.pair.second});
  render.insert_resource(render::PipelineCache::create(gpu.pair.first, true));
  const auto& device = render.resource<render::RenderDevice>();
  const auto& queue = render.resource<render::RenderQueue>();
  render.insert_resource(render::RenderAdapter{gpu.adapter});
  auto params = init_mesh_view_layout_params(device, &render.resource<render::RenderAdapter>());
  // The rest of the test needs usable transparency. Without it the transparent view would get a
  // plain group and no warning, so the test stops here instead of failing later for an unclear
  // reason.
  ASSERT_TRUE(params->oit_usable);
  render.insert_resource(MeshPipeline::create(device, {}, params));
  auto make = [&](std::uint64_t size) {
    return device.create_buffer({"b", size, usage::UNIFORM | usage::STORAGE | usage::COPY_DST, false});
  };
  // Maps each view's retained identity to its pipeline key. It has to be filled before it is moved
  // into the world below.
  MeshViewKeyCache keys;
  const fw::Entity plain = render.spawn_empty().id(), foggy = render.spawn_empty().id();
  const fw::Entity transparent = render.spawn_empty().id(), reflective = render.spawn_empty().id();
  // These identities, 100 to 103, are separate from the render-world entities spawned above. Each
  // ExtractedView carries its own, which is what links an entity to its key.
  const render::RetainedViewEntity plain_view{fw::Entity::from_raw(100, 1), std::nullopt, 0};
  const render::RetainedViewEntity foggy_view{fw::Entity::from_raw(101, 1), std::nullopt, 0};
  const render::RetainedViewEntity transparent_view{fw::Entity::from_raw(102, 1), std::nullopt, 0};
  const render::RetainedViewEntity reflective_view{fw::Entity::from_raw(103, 1), std::nullopt, 0};
  keys.keys[plain_view] = MeshPipelineKey{0};
  keys.keys[foggy_view] = MeshPipelineKey{MeshPipelineKey::DISTANCE_FOG};
  keys.keys[transparent_view] = MeshPipelineKey{MeshPipelineKey::OIT_ENABLED};
  keys.keys[reflective_view] = MeshPipelineKey{MeshPipelineKey::SCREEN_SPACE_REFLECTIONS};
  render.insert_resource(std::move(keys));
  // Taken from the layout parameters so that the cluster buffers made below have the binding type
  // the layouts expect.
  const gpu_core::BindingKind cluster_kind = params->cluster_buffer_binding_type;
  // Gives all four views the same shared parts, so that afterwards they differ only in their key
  // and in the feature offset three of them receive.
  for (auto [e, retained] :
       {std::pair{plain, plain_view}, std::pair{foggy, foggy_view}, std::pair{transparent, transparent_view},
        std::pair{reflective, reflective_view}}) {
    render::ExtractedView view;
    view.retained_view_entity = retained;
    ViewClusterBuffers clusters(cluster_kind);
    // Written before the component is moved into the world, because a view without cluster buffers
    // would be skipped for that reason and hide the one under test.
    clusters.write_buffers(device, queue);
    gpu_api::TextureDescriptor cube;
    cube.label = "point";
    // A cube array view needs a multiple of six layers, so the point shadow texture has six. The
    // directional one copies this descriptor and changes only the size, to a single layer.
    cube.size = {1, 1, 6};
    cube.format = gpu_core::TextureFormat::Depth32Float;
    cube.usage = gpu_core::texture_usage::TEXTURE_BINDING;
    render::Texture point = device.create_texture(cube);
    gpu_api::TextureDescriptor flat = cube;
    flat.size = {1, 1, 1};
    render::Texture directional = device.create_texture(flat);
    fw::TextureViewDescriptor cube_array;
    cube_array.dimension = fw::TextureViewDimension::CubeArray;
    fw::TextureViewDescriptor array;
    array.dimension = fw::TextureViewDimension::D2Array;
    render::TextureView point_view = render::create_view(point, cube_array);
    render::TextureView directional_view = render::create_view(directional, array);
    render.insert(e, view, std::move(clusters), render::ViewUniformOffset{0}, ViewLightsUniformOffset{0},
                  ViewLightProbesUniformOffset{0},
                  ViewShadowBindings{render::CachedTexture{point, point_view}, point_view,
                                     render::CachedTexture{directional, directional_view}, directional_view});
  }
  // The fog view has its offset but no fog uniforms are ever inserted, so half of what the feature
  // needs is present and the view must still be refused.
  render.insert(foggy, ViewFogUniformOffset{0});
  // This offset, and the reflections one below, point at the second record of buffers made much
  // later. The pushes and writes there check that the second record really lands at 256.
  render.insert(transparent, render_passes::OrderIndependentTransparencySettingsOffset{256});
  render.insert(reflective, ssr::ViewScreenSpaceReflectionsUniformOffset{256});
  render.insert_resource(ShadowComparisonSamplers{device.create_sampler({}), device.create_sampler({})});
  render.insert_resource(render::DefaultImageSampler{device.create_sampler({})});
  render.insert_resource(render::FallbackImage::from_world(render));
  // Stands for one frame. Nothing is cleared between calls, so a group stays on its entity unless
  // the system removes it.
  auto run = [&] { prepare_mesh_view_bind_groups(render); };
  // No base buffers yet: nobody gets a group.
  run();
  EXPECT_EQ(render.get<MeshViewBindGroup>(plain), nullptr);
  // The six base buffers.
  render::ViewUniforms view_uniforms = render::ViewUniforms::from_world(render);
  view_uniforms.uniforms.push(render::ViewUniform{});
  view_uniforms.uniforms.write_buffer(device, queue);
  render.insert_resource(std::move(view_uniforms));
  LightMeta lights;
  lights.view_gpu_lights.push(LightsBlock{});
  lights.view_gpu_lights.write_buffer(device, queue);
  render.insert_resource(std::move(lights));
  // The flag is true when the cluster binding is not a uniform buffer, which keeps this buffer's
  // kind in step with the layout and the per-view cluster buffers.
  GlobalClusterableObjectMeta clustered(cluster_kind != gpu_core::BindingKind::UniformBuffer);
  for (int i = 0; i < 4080; ++i) clustered.gpu_clustered_lights.push(0u);
  clustered.gpu_clustered_lights.write_buffer(device, queue);
  render.insert_resource(std::move(clustered));
  render::GlobalsBuffer globals;
  globals.buffer = make(16);
  render.insert_resource(std::move(globals));
  render.insert_resource(LightProbeUniformBuffer{make(2048)});
  render::RenderVisibilityRanges ranges;
  for (int i = 0; i < 64; ++i) ranges.ranges.push({0, 0, 0, 0});
  ranges.ranges.write_buffer(device, queue);
  render.insert_resource(std::move(ranges));
  // Capturing starts after the run without base buffers, so the counts below cover just the next
  // two runs. The second run is what shows that a warning is not repeated.
  fw::testing::LogCapture logs;
  run();
  run();
  // Succeeds although the three other views are refused in the same run: a missing feature affects
  // only the view that asks for it.
  const MeshViewBindGroup* bound = render.get<MeshViewBindGroup>(plain);
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->main_offsets, (std::vector<std::uint32_t>{0, 0, 0}));
  // The fog view: its key asks for fog, no fog uniforms exist; one warning
  // over two frames.
  EXPECT_EQ(render.get<MeshViewBindGroup>(foggy), nullptr);
  EXPECT_EQ(logs.count("asks for distance fog"), 1u);
  // The transparent view: no OIT buffers yet, so no group.
  EXPECT_EQ(render.get<MeshViewBindGroup>(transparent), nullptr);
  EXPECT_EQ(logs.count("asks for order-independent transparency"), 1u);
  // The reflective view: no reflection records yet.
  EXPECT_EQ(render.get<MeshViewBindGroup>(reflective), nullptr);
  EXPECT_EQ(logs.count("asks for screen-space reflections"), 1u);
  // A group from an earlier frame does not outlive the decision.
  render.insert(foggy, *bound);
  run();
  EXPECT_EQ(render.get<MeshViewBindGroup>(foggy), nullptr);

  // The shared buffers, two cameras' settings records (offsets 0 and 256):
  // the transparent view's group binds them and the core accepts it.
  render_passes::OitBuffers oit = render_passes::make_oit_buffers(device, queue);
  // push returns the record's byte offset. The second record starts at 256, matching the offset
  // given to the transparent view earlier.
  EXPECT_EQ(oit.settings.push(render_passes::OrderIndependentTransparencySettings{}), 0u);
  EXPECT_EQ(oit.settings.push(render_passes::OrderIndependentTransparencySettings{}), 256u);
  oit.settings.write_buffer(device, queue);
  render.insert_resource(std::move(oit));
  ssr::SsrSettingsBuffer reflections;
  {
    // Reserves room for two records. The enclosing block ends the writer's life before the buffer
    // it writes to is moved into the world.
    auto writer = reflections.buffer.get_writer(2, device, queue);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->write(ssr::ssr_uniform(ScreenSpaceReflections{})), 0u);
    EXPECT_EQ(writer->write(ssr::ssr_uniform(ScreenSpaceReflections{})), 256u);
  }
  render.insert_resource(std::move(reflections));
  // Opened around the whole run, so a validation error raised while making any view's group is
  // caught here.
  auto scope = device.device.push_error_scope(gpu_api::ErrorScopeFilter::Validation);
  run();
  const auto error = std::move(scope).pop().poll();
  EXPECT_FALSE(error.has_value()) << (error ? error->text() : "");
  const MeshViewBindGroup* blended = render.get<MeshViewBindGroup>(transparent);
  ASSERT_NE(blended, nullptr);
  // Three zeros for view, lights and probes, then the settings offset. Without fog, reflections or
  // contact shadows in the key, transparency takes the fourth place.
  EXPECT_EQ(blended->main_offsets, (std::vector<std::uint32_t>{0, 0, 0, 256}));
  const MeshViewBindGroup* reflected = render.get<MeshViewBindGroup>(reflective);
  ASSERT_NE(reflected, nullptr);
  // The same list as the transparent view's, but here 256 is the reflection record's offset: a
  // feature's position depends on which earlier ones are present, not on a fixed slot.
  EXPECT_EQ(reflected->main_offsets, (std::vector<std::uint32_t>{0, 0, 0, 256}));
  // The core refuses a group whose entry count differs from its layout's;
  // the layout of this key holds the five transparency bindings.
  EXPECT_EQ(build_mesh_view_layout(*params, MeshViewLayoutKey{V::OIT_ENABLED}).main.entries.size(), 19u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
