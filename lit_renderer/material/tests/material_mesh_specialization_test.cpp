/*
 * Checks which visible entities get a material pipeline specialised, when that work is repeated,
 * parked or dropped, and how a mesh pipeline key is composed. A fixture holds a render world, and
 * its frame() runs the specialisation and then empties the per-frame lists, so state that must
 * last has to live in the pipeline cache or the pending queues. The prepared material points at a
 * fake entry that records each key in a list shared by the tests, and the length of that list
 * shows how often specialisation ran. Key composition is tested apart, as a table of inputs and
 * expected bits.
 */
#include "kelvo/lit_renderer/material/material_mesh_specialization.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "fw/testing/log_capture.hpp"
#include "kelvo/lit_renderer/lightmap/lightmap.hpp"
#include "kelvo/lit_renderer/material/material_instances.hpp"
#include "kelvo/lit_renderer/mesh/gpu_culled_entities.hpp"
#include "kelvo/lit_renderer/mesh/view_key_cache.hpp"
#include "kelvo/render/core/erased_render_asset.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/visibility_range.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/render_passes/core_3d/phase_items.hpp"

namespace kelvo::lit_renderer {
namespace {

using K = MeshPipelineKey;

// Every call of the fake specialise entry: the key it was given.
std::vector<MaterialMeshPipelineKey>& calls() {
  // The list outlives a single test, so the fixture clears it on construction; without that,
  // counts would include calls from earlier tests.
  static std::vector<MaterialMeshPipelineKey> c;
  return c;
}
// Makes the next call of fake_entry fail, once; the entry resets it.
bool fail_next = false;

fw::Expected<render::CachedRenderPipelineId, render::MissingVertexAttributeError> fake_entry(
    fw::World&, const MaterialMeshPipelineKey& key, const fw::MeshVertexBufferLayoutRef&,
    const std::shared_ptr<const MaterialRenderProperties>&) {
  // Recorded before the failure check, so a failed attempt is counted too.
  calls().push_back(key);
  if (fail_next) {
    fail_next = false;
    return fw::unexpected(render::MissingVertexAttributeError{std::nullopt, {}, "Vertex_Tangent"});
  }
  // The id is the number of calls so far, so ids start at 1 and differ from call to call within a
  // test.
  return render::CachedRenderPipelineId{calls().size()};
}

fw::Entity main_entity(std::uint32_t i) { return fw::Entity::from_raw(i, 1); }
render::MeshId mesh(std::uint32_t i) { return render::MeshId::from_index(i, 0); }
fw::UntypedAssetId material(std::uint32_t i) { return fw::UntypedAssetId(fw::TypeId(77), fw::AssetIndex{i, 0}); }

struct Fixture {
  fw::World world;
  MaterialSpecializationState state;
  render::RetainedViewEntity view;
  std::map<std::uint32_t, fw::Entity> views;

  // Sets up one view with phases and a key, and one prepared mesh. The material is left out, so a
  // test decides with prepare_material() when it becomes available. The resources must be in place
  // before add_view, which writes to two of them.
  Fixture() {
    calls().clear();
    world.insert_resource(render::RenderAssets<render::RenderMesh>{});
    world.insert_resource(RenderMeshInstances::cpu());
    world.insert_resource(RenderMaterialInstances{});
    world.insert_resource(render::ErasedRenderAssets<PreparedMaterial>{});
    world.insert_resource(MeshViewKeyCache{});
    world.insert_resource(render::DirtySpecializations{});
    world.insert_resource(SpecializedMaterialPipelineCache{});
    world.insert_resource(PendingMeshMaterialQueues{});
    world.insert_resource(MaterialSpecializationCounts{});
    world.insert_resource(render::ViewBinnedRenderPhases<render_passes::Opaque3d>{});
    view = add_view(1);
    // Only mesh 1 is prepared; an instance that uses another index stands for a mesh that is not
    // ready.
    world.resource_mut<render::RenderAssets<render::RenderMesh>>().write().assets[mesh(1)] = render::RenderMesh{};
  }

  // Either flag can be turned off to make a view that lacks binned phases or a cached view key,
  // the two things a view needs before its entities are specialised.
  render::RetainedViewEntity add_view(std::uint32_t id, bool phases = true, bool key = true) {
    // View ids are shifted by 1000 to keep their main entities apart from the small numbers used
    // for mesh entities.
    const render::RetainedViewEntity v{main_entity(1000 + id), std::nullopt, 0};
    render::ExtractedView extracted;
    extracted.retained_view_entity = v;
    render::RenderVisibleEntities visible;
    // Indexing creates the empty class entry, so the mesh class is present even before anything is
    // shown.
    visible.classes[mesh_visibility_class()];
    views[id] = world.spawn(extracted, std::move(visible)).id();
    if (phases)
      world.resource_mut<render::ViewBinnedRenderPhases<render_passes::Opaque3d>>().write().prepare_for_new_frame(
          v, render::GpuPreprocessingLevel::Off);
    if (key) world.resource_mut<MeshViewKeyCache>().write().keys[v] = K{0};
    return v;
  }
  render::RenderVisibleEntitiesClass& cls(std::uint32_t view_id = 1) {
    return world.get_mut<render::RenderVisibleEntities>(views.at(view_id))->write().classes[mesh_visibility_class()];
  }
  // The entity becomes visible this frame in view 1 (and stays in the list).
  void show(std::uint32_t e, std::uint32_t view_id = 1) {
    const render::VisibleEntityPair p{fw::Entity::PLACEHOLDER, fw::MainEntity{main_entity(e)}};
    // The entity goes into two lists with different lifetimes: frame() clears added_entities,
    // while entities_cpu_culling keeps it visible in later frames.
    cls(view_id).added_entities.push_back(p);
    cls(view_id).entities_cpu_culling.push_back(p);
  }
  void add_instance(std::uint32_t e, std::uint32_t mesh_index = 1) {
    CpuMeshInstance i;
    i.shared.mesh_asset_id = mesh(mesh_index);
    (*world.resource_mut<RenderMeshInstances>().write().cpu_map())[main_entity(e)] = i;
    // Every instance uses material 1, so one prepare_material() call serves all entities of a
    // test.
    world.resource_mut<RenderMaterialInstances>().write().instances[main_entity(e)] = {material(1), 0};
  }
  void prepare_material(AlphaMode mode = AlphaMode::opaque()) {
    auto props = std::make_shared<MaterialRenderProperties>();
    props->main_pass_specialize = &fake_entry;
    props->alpha_mode = mode;
    // Assigning under the same id replaces a material that was prepared earlier.
    world.resource_mut<render::ErasedRenderAssets<PreparedMaterial>>().write().assets[material(1)] =
        PreparedMaterial{{}, props};
  }
  // One frame: run, then the frame's lists are emptied as the next frame's
  // visibility update and bookkeeping clear do.
  void frame() {
    // The lists are cleared only after the run, because the run reads them; clearing first would
    // hide every change a test has just made.
    specialize_material_meshes(world, state);
    for (auto& [id, e] : views) {
      if (auto v = world.get_mut<render::RenderVisibleEntities>(e)) {
        for (auto& [c, list] : v->write().classes) {
          list.added_entities.clear();
          list.removed_entities.clear();
        }
      }
    }
    // Changed entities and views to wipe last for one frame, so a test has to set them again for
    // each frame that should see them.
    world.resource_mut<render::DirtySpecializations>().write().clear();
  }
  // Zero stands both for a view without an entry and for one with an empty entry, so tests that
  // care about the entry itself ask the map directly.
  std::size_t cached(const render::RetainedViewEntity& v) {
    const auto& c = world.resource<SpecializedMaterialPipelineCache>().views;
    auto it = c.find(v);
    return it == c.end() ? 0 : it->second.size();
  }
  std::size_t pending(const render::RetainedViewEntity& v) {
    // Same convention as cached(): an absent view counts as zero.
    const auto& p = world.resource<PendingMeshMaterialQueues>().views;
    auto it = p.find(v);
    return it == p.end() ? 0 : it->second.pending.size();
  }
};

TEST(MaterialMeshSpecialization, an_unchanged_second_frame_queues_nothing_and_visits_nobody) {
  Fixture f;
  f.prepare_material();
  for (std::uint32_t e = 1; e <= 3; ++e) {
    f.add_instance(e);
    f.show(e);
  }
  f.frame();
  EXPECT_EQ(calls().size(), 3u);
  EXPECT_EQ(f.cached(f.view), 3u);
  f.frame();
  EXPECT_EQ(calls().size(), 3u);
  // Visited counts the entities looked at, so zero says more than an unchanged call count: the
  // cached ones were not even examined.
  EXPECT_EQ(f.state.visited, 0u);
  // Newly visible again while cached: not specialised again.
  f.show(2);
  f.frame();
  EXPECT_EQ(calls().size(), 3u);
}

TEST(MaterialMeshSpecialization, parked_until_the_material_is_prepared_and_missing_meshes_are_not_parked) {
  Fixture f;
  f.add_instance(1);
  f.add_instance(2, 9);  // its render mesh is not prepared
  f.show(1);
  f.show(2);
  f.frame();
  // The material is looked up before the mesh, so entity 2 is parked as well even though its mesh
  // is also absent.
  EXPECT_EQ(f.pending(f.view), 2u);  // no prepared material yet: both wait
  f.prepare_material();
  // Nothing is newly visible or marked changed in this frame, so both entities can only come from
  // the pending queue.
  f.frame();  // no other change
  EXPECT_EQ(f.cached(f.view), 1u);
  EXPECT_EQ(f.pending(f.view), 0u);  // the mesh-less one is passed over, not parked
  f.frame();
  EXPECT_EQ(f.state.visited, 0u);
  // Once its mesh exists it waits for a change to be selected again.
  f.world.resource_mut<render::RenderAssets<render::RenderMesh>>().write().assets[mesh(9)] = render::RenderMesh{};
  // A mesh becoming available does not select the entity by itself; it is left out until it is
  // listed as changed.
  f.frame();
  EXPECT_EQ(f.cached(f.view), 1u);
  f.world.resource_mut<render::DirtySpecializations>().write().changed.insert(main_entity(2));
  f.frame();
  EXPECT_EQ(f.cached(f.view), 2u);
}

TEST(MaterialMeshSpecialization, views_without_phases_or_keys_and_views_that_go_away) {
  Fixture f;
  f.prepare_material();
  f.add_instance(1);
  f.show(1);
  f.frame();
  ASSERT_EQ(f.cached(f.view), 1u);
  // Phases gone: still seen, so its cache survives.
  f.world.resource_mut<render::ViewBinnedRenderPhases<render_passes::Opaque3d>>().write().phases.clear();
  // The view entity still exists, and that is what keeps its cache; the absence of phases only
  // stops new work for the frame.
  f.frame();
  EXPECT_EQ(f.cached(f.view), 1u);
  // A view with phases and no key: nothing specialised, no pending entry.
  const auto keyless = f.add_view(2, true, false);
  // Entity 1 is shown in the second view too, so there is work to do there and only the absent key
  // holds it back.
  f.show(1, 2);
  f.frame();
  EXPECT_EQ(f.cached(keyless), 0u);
  EXPECT_FALSE(f.world.resource<PendingMeshMaterialQueues>().views.contains(keyless));
  // The first view despawned: its cache and pending entry go.
  f.world.despawn(f.views.at(1));
  // Removed from the fixture's map as well, so that later calls do not use the despawned entity.
  f.views.erase(1);
  f.frame();
  EXPECT_FALSE(f.world.resource<SpecializedMaterialPipelineCache>().views.contains(f.view));
  EXPECT_FALSE(f.world.resource<PendingMeshMaterialQueues>().views.contains(f.view));
}

TEST(MaterialMeshSpecialization, wiping_respecializes_and_failures_are_logged_not_retried) {
  Fixture f;
  f.prepare_material();
  f.add_instance(1);
  f.add_instance(2);
  f.show(1);
  f.show(2);
  f.frame();
  ASSERT_EQ(calls().size(), 2u);
  f.world.resource_mut<render::DirtySpecializations>().write().views_to_wipe.insert(f.view);
  f.frame();
  // Both entities are specialised again, 2 + 2 = 4, although neither is newly added in this frame.
  EXPECT_EQ(calls().size(), 4u);
  // A failing specialisation: one error line, no cache entry, no retry.
  f.world.resource_mut<render::DirtySpecializations>().write().changed.insert(main_entity(1));
  fail_next = true;
  {
    fw::testing::LogCapture logs;
    f.frame();
    EXPECT_TRUE(logs.contains("Vertex_Tangent"));
  }
  // The failure leaves entity 1 without its earlier pipeline, so only entity 2 remains cached.
  EXPECT_EQ(f.cached(f.view), 1u);
  f.frame();
  // Four earlier calls plus the failed one make five; the extra frame adds none, so the failed
  // entity is not parked for another try.
  EXPECT_EQ(calls().size(), 5u);
}

TEST(MaterialMeshKey, composition_rows) {
  struct Row {
    const char* what;
    MaterialMeshKeyInputs in;
    std::uint64_t bits;
  };
  // Each row starts from default inputs and changes only what its name mentions, so the expected
  // bits come from that change alone.
  auto with = [](auto f) {
    MaterialMeshKeyInputs in;
    f(in);
    return in;
  };
  // The sample count is part of the view key, so the rows that use it expect those bits to be kept
  // and the alpha bits to be added to them.
  const K msaa4 = K::from_msaa_samples(4);
  const Row rows[] = {
      {"opaque", with([](auto&) {}), 0},
      {"mask", with([](auto& i) { i.alpha_mode = AlphaMode::mask(0.5f); }), K::MAY_DISCARD},
      {"blend", with([](auto& i) { i.alpha_mode = AlphaMode::of(AlphaMode::Kind::Blend); }), 0x30000000},
      {"premultiplied", with([](auto& i) { i.alpha_mode = AlphaMode::of(AlphaMode::Kind::Premultiplied); }), 0x10000000},
      {"additive", with([](auto& i) { i.alpha_mode = AlphaMode::of(AlphaMode::Kind::Add); }), 0x10000000},
      {"multiply", with([](auto& i) { i.alpha_mode = AlphaMode::of(AlphaMode::Kind::Multiply); }), 0x20000000},
      {"coverage, 1 sample", with([](auto& i) { i.alpha_mode = AlphaMode::of(AlphaMode::Kind::AlphaToCoverage); }),
       K::MAY_DISCARD},
      {"coverage, 4 samples",
       with([&](auto& i) {
         // Alpha to coverage depends on the sample count: with one sample it falls back to the
         // discard bit used for masks, and with four it gets its own value, 0x40000000.
         i.alpha_mode = AlphaMode::of(AlphaMode::Kind::AlphaToCoverage);
         i.view_key = msaa4;
       }),
       msaa4.bits | 0x40000000},
      {"blend, 4 samples",
       with([&](auto& i) {
         // Blending does not depend on the sample count; its 0x30000000 is the same as in the row
         // without multisampling.
         i.alpha_mode = AlphaMode::of(AlphaMode::Kind::Blend);
         i.view_key = msaa4;
       }),
       msaa4.bits | 0x30000000},
      {"lightmap", with([](auto& i) { i.lightmap = true; }), K::LIGHTMAPPED},
      {"bicubic lightmap",
       with([](auto& i) {
         i.lightmap = true;
         i.lightmap_bicubic = true;
       }),
       K::LIGHTMAPPED | K::LIGHTMAP_BICUBIC_SAMPLING},
      {"cross-fading range", with([](auto& i) { i.cross_fading_visibility_range = true; }), K::VISIBILITY_RANGE_DITHER},
      {"previous skin and morph, no motion prepass", with([](auto& i) { i.instance_flags = 24; }), 0},
      {"previous skin and morph, motion prepass",
       with([](auto& i) {
         // 24 is 16 + 8, so two flags are set. The same value gives no bits in the row above,
         // because the previous-frame bits are added only when the view key has the motion-vector
         // prepass.
         i.instance_flags = 24;
         i.view_key = K{K::MOTION_VECTOR_PREPASS};
       }),
       K::MOTION_VECTOR_PREPASS | K::HAS_PREVIOUS_SKIN | K::HAS_PREVIOUS_MORPH},
      {"material and mesh bits", with([](auto& i) {
         // Material and mesh bits are merged into the result unchanged, with neither replacing the
         // other.
         i.material_bits = K{K::DEPTH_PREPASS};
         i.mesh_bits = K::MORPH_TARGETS;
       }),
       K::DEPTH_PREPASS | K::MORPH_TARGETS},
  };
  // The row name is printed on a mismatch, since all rows share this one expectation.
  for (const Row& r : rows) EXPECT_EQ(compose_material_mesh_key(r.in).bits, r.bits) << r.what;
}

}  // namespace
}  // namespace kelvo::lit_renderer

namespace kelvo::lit_renderer {
namespace {

// Two entities share mesh, material and view and differ only in the lightmap store, so a
// difference between their keys must come from there.
TEST(MaterialMeshSpecialization, a_lightmapped_entity_gets_the_lightmap_bits_from_the_store) {
  Fixture f;
  f.prepare_material();
  f.add_instance(1);
  f.add_instance(2);
  RenderLightmaps store;
  store.entity_lightmaps[main_entity(1)] = LightmapAllocation{{0, 0, 1, 1}, 0, 0, true, {}};
  // The fixture does not insert this resource, so the other tests also show that specialisation
  // runs without a lightmap store.
  f.world.insert_resource(std::move(store));
  f.show(1);
  f.show(2);
  f.frame();
  ASSERT_EQ(calls().size(), 2u);
  const auto bits = [](const MaterialMeshPipelineKey& k) { return k.mesh_key.downcast(); };
  // The order in which the two entities are specialised is not assumed; the lit key is found by
  // its bit and the other call is taken as the plain one. If neither key had the bit, the check on
  // lit would fail.
  const bool first_is_lit = bits(calls()[0]).contains(K::LIGHTMAPPED);
  const MeshPipelineKey lit = bits(calls()[first_is_lit ? 0 : 1]), plain = bits(calls()[first_is_lit ? 1 : 0]);
  EXPECT_TRUE(lit.contains(K::LIGHTMAPPED | K::LIGHTMAP_BICUBIC_SAMPLING));
  EXPECT_FALSE(plain.contains(K::LIGHTMAPPED));
}

}  // namespace
}  // namespace kelvo::lit_renderer
