// Shadow specialisation frame by frame, with the light keys before it and
// shadow queueing after it as the materials plugin runs them: a loading
// material waits pending and is specialised and queued once prepared; a
// changed light key wipes the view once; the key and draw function of each
// kind of caster; a view without a phase keeps its bookkeeping, a vanished
// view loses it; a failing material logs and gets no entry.

#include "kelvo/lit_renderer/shadows/shadow_specialization.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fw/ecs/function_system.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/lit_renderer/lightmap/lightmap.hpp"
#include "kelvo/lit_renderer/mesh/gpu_culled_entities.hpp"
#include "kelvo/lit_renderer/prepass/prepass_pipeline.hpp"
#include "kelvo/lit_renderer/shadows/shadow_queueing.hpp"
#include "kelvo/render/core/erased_render_asset.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

using K = MeshPipelineKey;
using L = MaterialDrawFunctionLabel;
using render::RetainedViewEntity;

// Stored as the key bits of the fixture's one render mesh, so finding it in a recorded key shows
// that the mesh's own bits were merged with the view's.
constexpr std::uint64_t MESH_BITS = 1ull << 61;  // a topology bit of the render mesh

struct Call {
  std::uint64_t key;
};
// One list for the whole process, since fake_entry is a plain function without a fixture to write
// to. The ShadowFrames constructor empties it, so counts start at zero for each fixture.
std::vector<Call>& calls() {
  static std::vector<Call> c;
  return c;
}
// One-shot switch: fake_entry turns it off again as it fails, so only the next specialisation is
// affected.
bool& fail_next() {
  static bool f = false;
  return f;
}

// Stands in for a material's specialisation function. It builds no pipeline: it records the mesh
// key it was asked for and hands out a made-up id. A failing call returns before the recording, so
// calls() counts successes only.
fw::Expected<render::CachedRenderPipelineId, render::MissingVertexAttributeError> fake_entry(
    fw::World&, const MaterialMeshPipelineKey& key, const fw::MeshVertexBufferLayoutRef&,
    const std::shared_ptr<const MaterialRenderProperties>&) {
  if (fail_next()) {
    fail_next() = false;
    return fw::unexpected(render::MissingVertexAttributeError{std::nullopt, {}, "Vertex_Uv"});
  }
  calls().push_back({key.mesh_key.downcast().bits});
  // The call is already in the list here, so the first id after a clear is 501, the second 502.
  return render::CachedRenderPipelineId{500 + calls().size()};
}

fw::Entity id(std::uint32_t i) { return fw::Entity::from_raw(i, 1); }
fw::UntypedAssetId material_id(std::uint32_t i) { return fw::UntypedAssetId(fw::TypeId(77), fw::AssetIndex{i, 0}); }
// Gives each label its own index, so a test can tell from an entry's draw function which label was
// looked up.
render::DrawFunctionIndex draw_id(L label) { return 10 + static_cast<render::DrawFunctionIndex>(label); }

// Builds properties that cast shadows through fake_entry, with one draw function per label. For
// `without`, the slot stays filled but is filed under the main pass label, so a lookup of the
// missing label finds nothing.
std::shared_ptr<MaterialRenderProperties> material(AlphaMode mode, bool prepass_shader = false,
                                                   std::optional<L> without = std::nullopt) {
  auto props = std::make_shared<MaterialRenderProperties>();
  props->prepass_specialize = &fake_entry;
  props->shadows_enabled = true;
  props->alpha_mode = mode;
  for (std::size_t i = 0; i < MATERIAL_DRAW_FUNCTION_COUNT; ++i) {
    const L label = static_cast<L>(i);
    props->draw_functions[i] = {without == label ? L::MainPassOpaqueDrawFunction : label, draw_id(label)};
  }
  // The handle is empty because fake_entry ignores the properties; the presence of the label is
  // what sets the prepass shader bit in the key.
  if (prepass_shader) props->shaders.emplace_back(MaterialShaderLabel::PrepassFragmentShader, fw::Handle<render::Shader>{});
  return props;
}

// One shadow view (a point face or a cascade) of one light, in a render
// world with the three systems in the order the plugin gives them.
struct ShadowFrames {
  // Declared first because the device and the queue below are initialised from its pair, and
  // members are initialised in declaration order.
  render::testing::SoftwareGpu gpu;
  render::RenderDevice device{gpu.pair.first};
  render::RenderQueue queue{gpu.pair.second};
  fw::World world;
  fw::Schedule schedule{fw::label<render::Render>()};
  // Shared with the lambda that runs specialisation, so tests can read the counters of the last
  // run, such as work_items and failed.
  std::shared_ptr<ShadowSpecializationState> state = std::make_shared<ShadowSpecializationState>();
  const render::MeshId mesh = render::MeshId::from_index(1, 1);
  const fw::Entity light_main = id(9000);
  RetainedViewEntity key;
  fw::Entity light;
  fw::Entity view;

  explicit ShadowFrames(LightEntity::Kind kind = LightEntity::Kind::Point, bool depth_clip_control = true) {
    // Both are process-wide and may hold values from an earlier test or table row. A test that
    // wants a failure must therefore set fail_next() after it has built the fixture.
    calls().clear();
    fail_next() = false;
    // A directional light's view also names a second entity, id(8000); point and spot views have
    // none. The same key finds the view's phase, cached entries, pending set and light key.
    key = kind == LightEntity::Kind::Directional ? RetainedViewEntity{light_main, id(8000), 0}
                                                 : RetainedViewEntity{light_main, std::nullopt, 0};
    render::MeshAllocator allocator(true, 0);
    render::MeshLayouts layouts;
    const std::vector<std::pair<render::MeshId, fw::Mesh>> meshes = {{mesh, fw::Cuboid{}.mesh()}};
    allocator.allocate_meshes(meshes, render::MeshAllocatorSettings{}, device, queue, layouts);
    world.insert_resource(std::move(allocator));
    render::RenderAssets<render::RenderMesh> render_meshes;
    render::RenderMesh render_mesh;
    render_mesh.key_bits = MESH_BITS;
    render_meshes.assets[mesh] = render_mesh;
    world.insert_resource(std::move(render_meshes));
    world.insert_resource(RenderMeshInstances::cpu());
    world.insert_resource(RenderMaterialInstances{});
    world.insert_resource(render::ErasedRenderAssets<PreparedMaterial>{});
    world.insert_resource(RenderLightmaps{});
    world.insert_resource(ShadowPhases{});
    world.insert_resource(LightKeyCache{});
    world.insert_resource(SpecializedShadowMaterialPipelineCache{});
    world.insert_resource(PendingShadowQueues{});
    world.insert_resource(render::DirtySpecializations{});
    world.insert_resource(render::GpuPreprocessingSupport{0});
    PrepassPipeline prepass;
    prepass.depth_clip_control_supported = depth_clip_control;
    world.insert_resource(std::move(prepass));
    std::vector<fw::SystemConfigs> v;
    v.emplace_back(fw::system("keys", &update_light_keys));
    v.emplace_back(fw::system("specialize", [s = state](fw::World& w) { specialize_shadows(w, *s); }));
    v.emplace_back(fw::system("queue", &queue_shadows));
    // Chained, so queueing sees the entries made in the same run: a mesh can be specialised and
    // queued within one frame.
    schedule.add_systems(fw::SystemConfigs::group(std::move(v), fw::SystemConfigs::Chain::Chained));
    render::RenderShadowMapVisibleEntities visibility;
    const RetainedViewEntity subview = kind == LightEntity::Kind::Directional ? key : RetainedViewEntity{light_main, std::nullopt, 0};
    // Indexing creates the empty class record, so the view has a visibility list before anything
    // is shown and cls() has a first subview to return.
    visibility.subviews[subview].classes[mesh_visibility_class()];
    light = world.spawn(std::move(visibility)).id();
    render::ExtractedView extracted;
    extracted.retained_view_entity = key;
    view = world.spawn(LightEntity{kind, light, 0, 0}, std::move(extracted), fw::RenderLayers{}).id();
    // Done once here and not in frame(), so the phase and its cached placements last from frame to
    // frame.
    world.resource_mut<ShadowPhases>().write().prepare_for_new_frame(key, render::GpuPreprocessingLevel::Off);
  }
  // Takes the first subview without a check, so it must not be called once the subviews have been
  // cleared.
  render::RenderVisibleEntitiesClass& cls() {
    return world.get_mut<render::RenderShadowMapVisibleEntities>(light)->write().subviews.begin()->second.classes[mesh_visibility_class()];
  }
  // Runs the systems, then clears what describes a single frame: the dirty set and the added and
  // removed lists. The list of visible entities stays, so a mesh shown once remains visible until
  // hide().
  void frame() {
    schedule.run(world);
    world.resource_mut<render::DirtySpecializations>().write().clear();
    cls().added_entities.clear();
    cls().removed_entities.clear();
  }
  // Enters the mesh both as a change of this frame and in the lasting visible list. The same id
  // serves as render entity and main entity.
  void show(std::uint32_t e) {
    const render::VisibleEntityPair pair{id(e), fw::MainEntity{id(e)}};
    cls().added_entities.push_back(pair);
    cls().entities_cpu_culling.push_back(pair);
  }
  void hide(std::uint32_t e) {
    std::erase_if(cls().entities_cpu_culling, [&](const auto& p) { return p.second.entity == id(e); });
    cls().removed_entities.push_back({id(e), fw::MainEntity{id(e)}});
  }
  // Replaces an existing instance, so a second call with casts = false turns a caster into a
  // non-caster. It does not mark the entity as changed; a test does that itself through
  // DirtySpecializations.
  void caster(std::uint32_t e, std::uint32_t mat, bool casts = true) {
    CpuMeshInstance instance;
    instance.shared.mesh_asset_id = mesh;
    instance.shared.flags = (casts ? mesh_instance_flags::SHADOW_CASTER : 0) | mesh_instance_flags::AUTOMATIC_BATCHING;
    world.resource_mut<RenderMeshInstances>().write().cpu_map()->insert_or_assign(id(e), instance);
    world.resource_mut<RenderMaterialInstances>().write().instances[id(e)] = RenderMaterialInstance{material_id(mat), 0};
  }
  // Puts the material in place without marking anything changed, so a waiting mesh can pick it up
  // only by being retried from the pending set.
  void prepare(std::uint32_t mat, std::shared_ptr<MaterialRenderProperties> props) {
    world.resource_mut<render::ErasedRenderAssets<PreparedMaterial>>().write().assets[material_id(mat)] =
        PreparedMaterial{{4, 0}, std::move(props)};
  }
  // Null both when the view has no record and when the view has one without this entity.
  const SpecializedShadowMaterialPipelineCache::Entry* entry(std::uint32_t e) {
    const auto& views = world.resource<SpecializedShadowMaterialPipelineCache>().views;
    auto v = views.find(key);
    if (v == views.end()) return nullptr;
    auto it = v->second.find(id(e));
    return it == v->second.end() ? nullptr : &it->second;
  }
  std::size_t pending() {
    const auto& views = world.resource<PendingShadowQueues>().queues.views;
    auto it = views.find(key);
    return it == views.end() ? 0 : it->second.pending.size();
  }
  // Needs the view's phase to exist. A placement may be recorded but empty, and that counts as not
  // queued.
  bool queued(std::uint32_t e) {
    const auto* phase = world.resource_mut<ShadowPhases>().write().get(key);
    auto it = phase->cached_placements.find(id(e));
    return it != phase->cached_placements.end() && it->second.has_value();
  }
};

TEST(ShadowSpecialization, a_loading_material_waits_pending_then_is_specialised_and_queued) {
  ShadowFrames f;
  f.caster(1, 1);
  f.show(1);
  // frame | material prepared | entry | pending | queued | pipelines made
  f.frame();  // 1: not prepared
  EXPECT_EQ(f.entry(1), nullptr);
  EXPECT_EQ(f.pending(), 1u);
  EXPECT_FALSE(f.queued(1));
  EXPECT_TRUE(calls().empty());
  f.prepare(1, material(AlphaMode::opaque()));
  f.frame();  // 2: prepared, not marked changed: retried from the pending set
  ASSERT_NE(f.entry(1), nullptr);
  EXPECT_EQ(f.pending(), 0u);
  EXPECT_TRUE(f.queued(1));
  EXPECT_EQ(calls().size(), 1u);
  f.frame();  // 3: nothing new, nothing specialised
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_EQ(f.state->work_items, 0u);
  EXPECT_TRUE(f.queued(1));
  // Shown again without a change: still not specialised again.
  f.cls().added_entities.push_back({id(1), fw::MainEntity{id(1)}});
  // The mesh is in the added list again but already has an entry, so the count stays at 1. The
  // push above leaves out the visible list, where show() would have entered the mesh twice.
  f.frame();
  EXPECT_EQ(calls().size(), 1u);
}

TEST(ShadowSpecialization, a_pending_mesh_that_leaves_the_view_is_dropped) {
  ShadowFrames f;
  f.caster(1, 1);
  f.show(1);
  f.frame();
  EXPECT_EQ(f.pending(), 1u);
  f.hide(1);
  // The material becomes ready in the very frame the mesh leaves. Without the drop, the retry
  // would now succeed and calls() would hold one key.
  f.prepare(1, material(AlphaMode::opaque()));
  f.frame();
  EXPECT_EQ(f.pending(), 0u);
  EXPECT_EQ(f.entry(1), nullptr);
  EXPECT_TRUE(calls().empty());
}

TEST(ShadowSpecialization, a_changed_light_key_wipes_the_view_once_and_respecialises_every_visible_mesh) {
  ShadowFrames f;
  f.prepare(1, material(AlphaMode::opaque()));
  for (std::uint32_t e : {1u, 2u}) {
    f.caster(e, 1);
    f.show(e);
  }
  f.frame();
  // Both meshes share one mesh asset and one material, yet there are two calls: specialisation
  // runs per entity.
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0].key, PUNCTUAL_SHADOW_VIEW_KEY | MESH_BITS);
  // A stale key: the refresh writes the view's key and asks for one wipe.
  f.world.resource_mut<LightKeyCache>().write().keys[f.key] = 0x4;
  // Nothing was added or marked changed for this frame, so the two further calls, 2 + 2 = 4, come
  // from the wipe alone.
  f.frame();
  EXPECT_EQ(calls().size(), 4u) << "both visible meshes again, with the view's key";
  EXPECT_EQ(calls()[3].key, PUNCTUAL_SHADOW_VIEW_KEY | MESH_BITS);
  EXPECT_TRUE(f.queued(1));
  EXPECT_TRUE(f.queued(2));
  f.frame();
  EXPECT_EQ(calls().size(), 4u) << "the wipe happens once";
}

TEST(ShadowSpecialization, a_changed_mesh_is_specialised_again_and_a_non_caster_loses_its_entry) {
  ShadowFrames f;
  f.prepare(1, material(AlphaMode::opaque()));
  f.caster(1, 1);
  f.show(1);
  f.frame();
  ASSERT_NE(f.entry(1), nullptr);
  f.caster(1, 1, false);
  // Without this mark nothing would tell specialisation to look at the mesh again, as it is
  // neither newly visible nor pending.
  f.world.resource_mut<render::DirtySpecializations>().write().changed.insert(id(1));
  f.frame();
  EXPECT_EQ(f.entry(1), nullptr);
  EXPECT_EQ(f.pending(), 0u) << "a non-caster is not retried";
  EXPECT_FALSE(f.queued(1));
}

// One row: the light and material set-up, then the full mesh key and the draw function label
// expected from it.
struct KeyCase {
  const char* name;
  LightEntity::Kind kind;
  bool depth_clip_control;
  AlphaMode alpha;
  bool prepass_shader;
  bool lightmapped;
  std::uint64_t key;
  L draw;
};

TEST(ShadowSpecialization, each_caster_gets_its_key_and_draw_function) {
  const std::uint64_t point = PUNCTUAL_SHADOW_VIEW_KEY | MESH_BITS;
  const std::uint64_t sun = DIRECTIONAL_SHADOW_VIEW_KEY | MESH_BITS;
  // The key and the draw function vary separately. Missing depth-clip control leaves a sun's key
  // alone but moves it to the full draw function, while a point light stays depth-only. A
  // discarding material or a prepass shader changes both, a lightmap only the key.
  const KeyCase cases[] = {
      {"opaque on a point light", LightEntity::Kind::Point, false, AlphaMode::opaque(), false, false, point,
       L::ShadowsDepthOnlyDrawFunction},
      {"opaque on a sun with depth-clip control", LightEntity::Kind::Directional, true, AlphaMode::opaque(), false,
       false, sun, L::ShadowsDepthOnlyDrawFunction},
      {"opaque on a sun without depth-clip control", LightEntity::Kind::Directional, false, AlphaMode::opaque(),
       false, false, sun, L::ShadowsDrawFunction},
      {"mask on a spot light", LightEntity::Kind::Spot, true, AlphaMode::mask(0.5f), false, false,
       point | K::MAY_DISCARD, L::ShadowsDrawFunction},
      {"blend on a sun", LightEntity::Kind::Directional, true, AlphaMode::of(AlphaMode::Kind::Blend), false, false,
       sun | K::MAY_DISCARD, L::ShadowsDrawFunction},
      {"multiply does not discard", LightEntity::Kind::Point, true, AlphaMode::of(AlphaMode::Kind::Multiply), false,
       false, point, L::ShadowsDepthOnlyDrawFunction},
      {"prepass shaders", LightEntity::Kind::Point, true, AlphaMode::opaque(), true, false,
       point | K::MATERIAL_PREPASS_SHADER, L::ShadowsDrawFunction},
      {"lightmapped", LightEntity::Kind::Point, true, AlphaMode::opaque(), false, true, point | K::LIGHTMAPPED,
       L::ShadowsDepthOnlyDrawFunction},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ShadowFrames f(c.kind, c.depth_clip_control);
    f.prepare(1, material(c.alpha, c.prepass_shader));
    f.caster(1, 1);
    if (c.lightmapped) f.world.resource_mut<RenderLightmaps>().write().entity_lightmaps[id(1)] = LightmapAllocation{};
    f.show(1);
    f.frame();
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].key, c.key);
    const auto* e = f.entry(1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->draw_function, draw_id(c.draw));
    EXPECT_EQ(e->depth_only, c.draw == L::ShadowsDepthOnlyDrawFunction);
    // Each row builds a new fixture, which empties calls(), so the single call gives 500 + 1.
    EXPECT_EQ(e->pipeline_id, 501u);
    EXPECT_TRUE(f.queued(1));
  }
}

TEST(ShadowSpecialization, no_shadows_no_caster_or_no_draw_function_give_no_entry_and_no_pending_pair) {
  ShadowFrames f;
  auto off = material(AlphaMode::opaque());
  off->shadows_enabled = false;
  f.prepare(1, off);
  // An opaque caster on a point light wants the depth-only draw function, which is the one taken
  // away here.
  f.prepare(2, material(AlphaMode::opaque(), false, L::ShadowsDepthOnlyDrawFunction));
  f.prepare(3, material(AlphaMode::opaque()));
  f.caster(1, 1);
  f.caster(2, 2);
  f.caster(3, 3, false);
  for (std::uint32_t e : {1u, 2u, 3u}) f.show(e);
  f.frame();
  for (std::uint32_t e : {1u, 2u, 3u}) EXPECT_EQ(f.entry(e), nullptr) << e;
  EXPECT_EQ(f.pending(), 0u);
  // The material without the draw function is not specialised either, so the lookup comes before
  // the call to fake_entry.
  EXPECT_TRUE(calls().empty());
}

TEST(ShadowSpecialization, a_failing_material_logs_its_error_and_gets_no_entry) {
  fw::testing::LogCapture logs(fw::LogLevel::Error);
  ShadowFrames f;
  f.prepare(1, material(AlphaMode::opaque()));
  f.caster(1, 1);
  f.show(1);
  fail_next() = true;
  f.frame();
  EXPECT_EQ(f.entry(1), nullptr);
  // A failure is not kept for a retry, unlike a material that is still loading.
  EXPECT_EQ(f.pending(), 0u);
  EXPECT_EQ(f.state->failed, 1u);
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_NE(logs.records()[0].message.find("Mesh is missing requested attribute: Vertex_Uv"), std::string::npos);
}

TEST(ShadowSpecialization, a_view_without_phase_keeps_its_bookkeeping_and_a_vanished_view_loses_it) {
  ShadowFrames f;
  f.prepare(1, material(AlphaMode::opaque()));
  f.caster(1, 1);
  f.caster(2, 2);  // material 2 never prepared: stays pending
  f.show(1);
  f.show(2);
  f.frame();
  ASSERT_NE(f.entry(1), nullptr);
  ASSERT_EQ(f.pending(), 1u);
  // The view entity and its light stay; only the phase goes. queued() cannot be used from here on,
  // since it reads the phase.
  f.world.resource_mut<ShadowPhases>().write().phases.erase(f.key);
  f.frame();
  EXPECT_NE(f.entry(1), nullptr);
  EXPECT_EQ(f.pending(), 1u) << "the pair is neither rotated nor dropped";
  // Now the view itself is gone, and its cached entries and pending set go in the next run,
  // although the light and both casters still exist.
  f.world.despawn(f.view);
  f.frame();
  EXPECT_TRUE(f.world.resource<SpecializedShadowMaterialPipelineCache>().views.empty());
  EXPECT_TRUE(f.world.resource<PendingShadowQueues>().queues.views.empty());
}

TEST(ShadowSpecialization, a_view_whose_light_lost_its_visibility_record_stops) {
  ShadowFrames f;
  f.world.get_mut<render::RenderShadowMapVisibleEntities>(f.light)->write().subviews.clear();
  // Runs the schedule directly because frame() would go on to clear lists through cls(), which
  // needs a subview.
  EXPECT_FATAL(f.schedule.run(f.world), "Failed to get point light visible entity for face");
}

}  // namespace
}  // namespace kelvo::lit_renderer
