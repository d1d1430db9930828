/*
 * Checks how a standard material's values become the properties that rendering uses, and how
 * extracted materials are prepared, retried, removed and asked for again. PreparationWorld stands
 * in for the render world: extract() queues materials as a frame's extraction would, prepare()
 * runs one preparation pass and returns its counts, and prepared() looks up the result. The
 * queues, bindings and allocator stay in the world between calls, so successive prepare() calls
 * behave like successive frames. The other tests call the property, draw-function and specialise
 * functions directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/lit_renderer/material/material_preparation.hpp"
#include "kelvo/lit_renderer/material/standard_material_key.hpp"
#include "kelvo/lit_renderer/material/standard_material_type.hpp"
#include "kelvo/render/core/erased_render_asset.hpp"
#include "kelvo/render/texture/fallback_image.hpp"
#include "kelvo/render/texture/gpu_image.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

// Nine phase item types and the three command sequences, as the phases
// register them.
template <int N>
struct Phase {};
// These tags are empty because just their type ids matter: a draw function is stored and found
// under the id of its command type.
struct DrawMaterialCommand {};
struct DrawPrepassCommand {};
struct DrawDepthOnlyPrepassCommand {};
// Draws nothing. The tests need draw functions that can be registered and get an id, not ones that
// run.
template <class P>
struct NoDraw : render::DrawFunction<P> {
  void prepare(fw::World&) override {}
  render::DrawResult draw(fw::World&, render::TrackedRenderPass&, fw::Entity, const P&) override { return {}; }
};
template <class P, class C>
void register_draw(fw::World& w, MaterialDrawFunctionLabel label) {
  // The registry is made once per phase type. A phase registered with a second command must add to
  // the existing registry; inserting a new one would throw away the first function.
  if (!w.contains_resource<render::DrawFunctions<P>>()) w.insert_resource(render::DrawFunctions<P>{});
  w.resource<render::DrawFunctions<P>>().write()->add(fw::TypeId::of<C>(), std::make_unique<NoDraw<P>>());
  register_material_draw_function<P, C>(w, label);
}
void register_all_draw_functions(fw::World& w) {
  using L = MaterialDrawFunctionLabel;
  register_draw<Phase<0>, DrawMaterialCommand>(w, L::MainPassOpaqueDrawFunction);
  register_draw<Phase<1>, DrawMaterialCommand>(w, L::MainPassAlphaMaskDrawFunction);
  register_draw<Phase<2>, DrawMaterialCommand>(w, L::MainPassTransmissiveDrawFunction);
  register_draw<Phase<3>, DrawMaterialCommand>(w, L::MainPassTransparentDrawFunction);
  register_draw<Phase<4>, DrawPrepassCommand>(w, L::PrepassOpaqueDrawFunction);
  register_draw<Phase<5>, DrawPrepassCommand>(w, L::PrepassAlphaMaskDrawFunction);
  // The same phase type as the opaque prepass, with the depth-only command. The shadow phase is
  // also used twice, so the eleven labels are spread over nine registries.
  register_draw<Phase<4>, DrawDepthOnlyPrepassCommand>(w, L::PrepassOpaqueDepthOnlyDrawFunction);
  register_draw<Phase<7>, DrawPrepassCommand>(w, L::DeferredOpaqueDrawFunction);
  register_draw<Phase<8>, DrawPrepassCommand>(w, L::DeferredAlphaMaskDrawFunction);
  register_draw<Phase<9>, DrawPrepassCommand>(w, L::ShadowsDrawFunction);
  register_draw<Phase<9>, DrawDepthOnlyPrepassCommand>(w, L::ShadowsDepthOnlyDrawFunction);
}

using Standard = MaterialTypeTraits<StandardMaterial>;
using Preparation = MaterialPreparation<StandardMaterial>;

// A render world with everything the standard material's preparation reads,
// on the software device (which offers binding arrays: the bindless form).
struct PreparationWorld {
  // Declaration order matters: the device and queue are made from the gpu, and the sampler from
  // the device.
  render::testing::SoftwareGpu gpu;
  fw::World world;
  render::RenderDevice device{gpu.pair.first};
  render::RenderQueue queue{gpu.pair.second};
  render::DefaultImageSampler sampler{device.create_sampler({})};

  PreparationWorld() {
    world.insert_resource(render::RenderDevice{device});
    world.insert_resource(render::RenderQueue{queue});
    // One white image fills all six fallback slots, as the tests do not depend on what a fallback
    // looks like.
    const render::GpuImage white = image(fw::TextureFormat::Rgba8UnormSrgb, 255);
    world.insert_resource(render::FallbackImage{white, white, white, white, white, white});
    world.insert_resource(render::RenderAssets<render::GpuImage>{});
    world.insert_resource(render::MaterialBindGroupAllocators{});
    // Runs after the allocator map is inserted, because it puts this material type's allocator
    // into that map.
    fw::run_system_once(world, fw::system("allocator", &create_material_bind_group_allocator<StandardMaterial>));
    world.insert_resource(MaterialBindingIds<StandardMaterial>{});
    world.insert_resource(MaterialShaders<StandardMaterial>{});
    world.insert_resource(render::ErasedRenderAssets<PreparedMaterial>{});
    world.insert_resource(render::ErasedExtractedAssets<StandardMaterial>{});
    world.insert_resource(render::ErasedPrepareNextFrame<StandardMaterial>{});
    world.insert_resource(render::ErasedPrepareReport<StandardMaterial>{});
    register_all_draw_functions(world);
  }
  // Reuses the fallback image maker to get a real image of a chosen format. Tests also use it to
  // play the part of a texture that has finished loading.
  render::GpuImage image(fw::TextureFormat format, std::uint8_t fill = 0) {
    return render::fallback_image_new(device, queue, sampler, format, gpu_core::TextureViewDimension::D2, 1, fill);
  }
  // This frame's extraction: copies handed over as added.
  void extract(std::vector<std::pair<fw::AssetId<StandardMaterial>, StandardMaterial>> copies,
               std::vector<fw::AssetId<StandardMaterial>> removed = {}) {
    // Appends to what is already queued and bypasses change detection. A changed material is
    // handed over as added too, so a second copy with the same id stands for a newer version.
    auto& e = world.resource_mut<render::ErasedExtractedAssets<StandardMaterial>>().bypass_change_detection();
    for (auto& [id, m] : copies) {
      e.added.insert(id);
      e.extracted.emplace_back(id, std::move(m));
    }
    for (auto id : removed) e.removed.insert(id);
  }
  render::ErasedPrepareCounts prepare() {
    render::detail::prepare_erased_assets<Preparation>(world);
    auto& e = world.resource_mut<render::ErasedExtractedAssets<StandardMaterial>>().bypass_change_detection();
    // Cleared after the pass so that the next one sees just the ids its own extract() call adds. A
    // pass without extract() then has nothing but waiting retries to work on.
    e.added.clear();
    e.modified.clear();
    return world.resource<render::ErasedPrepareReport<StandardMaterial>>().last;
  }
  // Null means there is no prepared material for the id, whether it is still waiting for a
  // texture, failed or was removed.
  const PreparedMaterial* prepared(fw::AssetId<StandardMaterial> id) const {
    return world.resource<render::ErasedRenderAssets<PreparedMaterial>>().get(fw::UntypedAssetId(id));
  }
};

// The fixed first half keeps the id ranges apart: 70 for materials here, 71 for images below.
fw::AssetId<StandardMaterial> material_id(std::uint64_t n) {
  return fw::AssetId<StandardMaterial>(fw::Uuid::from_u64_pair(70, n));
}
fw::Handle<fw::Image> image_handle(std::uint64_t n) { return fw::Handle<fw::Image>::from_uuid(fw::Uuid::from_u64_pair(71, n)); }

TEST(MaterialRenderProperties, phase_method_and_bias_follow_the_material) {
  using K = AlphaMode::Kind;
  struct Case {
    const char* what;
    StandardMaterial m;
    // The method used when the material itself says Auto; an explicit choice in the material takes
    // precedence over it.
    OpaqueRendererMethod renderer_default;
    MaterialRenderPhaseType phase;
    MaterialRenderMethod method;
  };
  // Starts from a default material and applies the edit, so a row shows just the fields that
  // decide its outcome.
  auto with = [](auto edit) {
    StandardMaterial m;
    edit(m);
    return m;
  };
  const Case cases[] = {
      {"blended with specular transmission",
       with([](StandardMaterial& m) {
         // Two fields point to different phases. Specular transmission above zero must win over
         // the alpha mode, giving Transmissive.
         m.alpha_mode = AlphaMode::of(K::Blend);
         m.specular_transmission = 0.5f;
       }),
       OpaqueRendererMethod::Forward, MaterialRenderPhaseType::Transmissive, MaterialRenderMethod::Forward},
      {"alpha to coverage", with([](StandardMaterial& m) { m.alpha_mode = AlphaMode::of(K::AlphaToCoverage); }),
       OpaqueRendererMethod::Forward, MaterialRenderPhaseType::Opaque, MaterialRenderMethod::Forward},
      {"mask", with([](StandardMaterial& m) { m.alpha_mode = AlphaMode::mask(0.3f); }), OpaqueRendererMethod::Forward,
       MaterialRenderPhaseType::AlphaMask, MaterialRenderMethod::Forward},
      {"multiply", with([](StandardMaterial& m) { m.alpha_mode = AlphaMode::of(K::Multiply); }),
       OpaqueRendererMethod::Forward, MaterialRenderPhaseType::Transparent, MaterialRenderMethod::Forward},
      {"auto with diffuse transmission under a deferred default",
       with([](StandardMaterial& m) {
         // Auto would follow the deferred default, as in the last row, but diffuse transmission
         // forces the forward method.
         m.opaque_render_method = OpaqueRendererMethod::Auto;
         m.diffuse_transmission = 0.1f;
       }),
       OpaqueRendererMethod::Deferred, MaterialRenderPhaseType::Opaque, MaterialRenderMethod::Forward},
      {"explicit deferred with diffuse transmission",
       with([](StandardMaterial& m) {
         // The same transmission as in the row before, but the method is chosen explicitly, so it
         // is kept even though the default is Forward.
         m.opaque_render_method = OpaqueRendererMethod::Deferred;
         m.diffuse_transmission = 0.1f;
       }),
       OpaqueRendererMethod::Forward, MaterialRenderPhaseType::Opaque, MaterialRenderMethod::Deferred},
      {"auto under a deferred default",
       with([](StandardMaterial& m) { m.opaque_render_method = OpaqueRendererMethod::Auto; }),
       OpaqueRendererMethod::Deferred, MaterialRenderPhaseType::Opaque, MaterialRenderMethod::Deferred},
  };
  for (const Case& c : cases) {
    const MaterialRenderProperties in = standard_material_properties(c.m, c.renderer_default, false);
    EXPECT_EQ(in.render_phase_type, c.phase) << c.what;
    EXPECT_EQ(in.render_method, c.method) << c.what;
    // Worked out from the row's own input instead of being listed: 0.5 in the first row must give
    // true.
    EXPECT_EQ(in.reads_view_transmission_texture, c.m.specular_transmission > 0.0f) << c.what;
    EXPECT_TRUE(in.shadows_enabled && in.prepass_enabled && in.supports_oit) << c.what;
  }
  StandardMaterial biased;
  biased.depth_bias = 2.0f;
  biased.sort_bias = 3.0f;
  const MaterialRenderProperties in = standard_material_properties(biased, OpaqueRendererMethod::Forward, false);
  // The two biases are added, 2 + 3 = 5, for the value kept in the properties. The pipeline key,
  // checked next, takes the depth bias of 2 alone, so the sort bias does not lead to another
  // pipeline.
  EXPECT_EQ(in.depth_bias, 5.0f);
  EXPECT_EQ(key_depth_bias(in.material_key.downcast<StandardMaterial>()), depth_bias_to_key_int(2.0f));
  EXPECT_EQ(in.material_key.type, fw::TypeId::of<StandardMaterial>());
}

TEST(MaterialRenderProperties, eleven_draw_functions_in_record_order_and_a_missing_one_stops) {
  PreparationWorld p;
  const auto ids = material_draw_functions(p.world);
  const auto rows = material_draw_function_rows();
  // Both sequences are in the same order, so position i must carry the same label in each.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i].first, rows[i].label) << i;
  // Rows 6 and 10 are the depth-only entries of the prepass and of the shadows; they share a
  // command but belong to different phases.
  EXPECT_EQ(rows[6].sequence, "DrawDepthOnlyPrepass");
  EXPECT_EQ(rows[10].sequence, "DrawDepthOnlyPrepass");
  // Entries 4 and 6 share the prepass registry: different ids.
  EXPECT_NE(ids[4].second, ids[6].second);
  // With no registry at all the lookup stops at the first row, the opaque main pass, and the
  // message names its command and phase.
  fw::World bare;
  EXPECT_FATAL(material_draw_functions(bare), "Draw function DrawMaterial not found for Opaque3d");
}

TEST(MaterialPreparation, a_material_prepares_into_the_bindless_allocator_with_a_matching_layout) {
  PreparationWorld p;
  // A precondition for the rest: if the allocator were not bindless, the layout below would
  // rightly have other entries and the comparison would mean nothing.
  ASSERT_TRUE(p.world.resource<render::MaterialBindGroupAllocators>()
                  .by_type.at(fw::TypeId::of<StandardMaterial>())
                  .is_bindless());
  p.extract({{material_id(1), StandardMaterial{}}});
  const auto counts = p.prepare();
  EXPECT_EQ(counts.written, 1u);
  const PreparedMaterial* m = p.prepared(material_id(1));
  ASSERT_NE(m, nullptr);
  const MaterialRenderProperties& props = *m->properties;
  EXPECT_TRUE(props.bindless);
  ASSERT_TRUE(props.material_layout.has_value());
  EXPECT_EQ(props.material_layout->label, "StandardMaterial");
  // The pipelines' layout is the one the allocator's slabs are made for.
  EXPECT_EQ(props.material_layout->entries, standard_material_bindless_entries());
  // The properties carry plain function pointers, so later stages can specialise without knowing
  // the material type. Comparing addresses shows that the standard material's own step was chosen.
  EXPECT_EQ(props.main_pass_specialize, &specialize_main_pass_material_pipeline);
  EXPECT_EQ(props.specialize, &specialize_standard_material_erased);
  // The binding is recorded under the material's id. The removal test below checks that this same
  // map is emptied again.
  EXPECT_EQ(p.world.resource<MaterialBindingIds<StandardMaterial>>().bindings.count(material_id(1)), 1u);
}

TEST(MaterialPreparation, a_texture_still_loading_is_retried_until_its_image_is_prepared) {
  PreparationWorld p;
  StandardMaterial textured;
  // The handle names an image that has no prepared counterpart in the world yet, which is what
  // makes the material wait.
  textured.base_color_texture = image_handle(1);
  p.extract({{material_id(1), textured}});
  EXPECT_EQ(p.prepare().retried, 1u);
  EXPECT_EQ(p.prepared(material_id(1)), nullptr);
  // Nothing was extracted for this pass, so the material must come from the retry queue and go
  // back into it.
  EXPECT_EQ(p.prepare().retried, 1u);  // still waiting
  // The image becomes available under the same id, so the next pass can finish the material
  // without a new extraction.
  p.world.resource_mut<render::RenderAssets<render::GpuImage>>().write().assets.emplace(
      image_handle(1).id(), p.image(fw::TextureFormat::Rgba8UnormSrgb));
  const auto counts = p.prepare();
  EXPECT_EQ(counts.written, 1u);
  EXPECT_EQ(counts.retried, 0u);
  EXPECT_NE(p.prepared(material_id(1)), nullptr);
}

TEST(MaterialPreparation, a_newer_copy_or_a_removal_supersedes_a_waiting_retry) {
  PreparationWorld p;
  StandardMaterial textured;
  textured.base_color_texture = image_handle(9);
  // Both materials need image 9, which this test does not supply, so neither copy could ever leave
  // the retry queue by being prepared.
  p.extract({{material_id(1), textured}, {material_id(2), textured}});
  EXPECT_EQ(p.prepare().retried, 2u);
  // Material 1 changed to one without the texture; material 2 is no longer used.
  p.extract({{material_id(1), StandardMaterial{}}}, {material_id(2)});
  const auto counts = p.prepare();
  // One written and none retried shows that the old copy of material 1 was dropped in favour of
  // the new one and that material 2 was not tried again. Had the old copies stayed, they would be
  // counted as retried.
  EXPECT_EQ(counts.written, 1u);
  EXPECT_EQ(counts.retried, 0u);
  EXPECT_EQ(counts.removed, 1u);
  EXPECT_NE(p.prepared(material_id(1)), nullptr);
  EXPECT_TRUE(p.world.resource<render::ErasedPrepareNextFrame<StandardMaterial>>().assets.empty());
}

TEST(MaterialPreparation, removal_frees_the_slot_and_the_prepared_material) {
  PreparationWorld p;
  p.extract({{material_id(1), StandardMaterial{}}});
  p.prepare();
  ASSERT_NE(p.prepared(material_id(1)), nullptr);
  // A frame with a removal and no copies: freeing the material must not depend on something else
  // being prepared.
  p.extract({}, {material_id(1)});
  p.prepare();
  EXPECT_EQ(p.prepared(material_id(1)), nullptr);
  EXPECT_TRUE(p.world.resource<MaterialBindingIds<StandardMaterial>>().bindings.empty());
  // A later material reuses the freed slot.
  p.extract({{material_id(2), StandardMaterial{}}});
  p.prepare();
  EXPECT_NE(p.prepared(material_id(2)), nullptr);
}

TEST(MaterialPreparation, a_restarted_render_world_drops_this_types_materials_and_asks_for_them_again) {
  PreparationWorld p;
  p.extract({{material_id(1), StandardMaterial{}}, {material_id(2), StandardMaterial{}}});
  p.prepare();
  // Another type's prepared material stays.
  const fw::UntypedAssetId other(fw::AssetId<int>(fw::Uuid::from_u64_pair(72, 1)));
  // Prepared materials of different types share one map with untyped ids, so a restart has to pick
  // out its own type's entries and not clear the map.
  p.world.resource_mut<render::ErasedRenderAssets<PreparedMaterial>>().write().assets.emplace(other, PreparedMaterial{});
  render::detail::restart_erased_assets<Preparation>(p.world);
  EXPECT_EQ(p.prepared(material_id(1)), nullptr);
  EXPECT_EQ(p.prepared(material_id(2)), nullptr);
  EXPECT_NE(p.world.resource<render::ErasedRenderAssets<PreparedMaterial>>().get(other), nullptr);
  ASSERT_TRUE(p.world.contains_resource<render::ErasedReextract<StandardMaterial>>());
  // Copied and sorted before the comparison, since the order in which the dropped ids are
  // collected is not part of the check.
  auto ids = p.world.resource<render::ErasedReextract<StandardMaterial>>().ids;
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector{material_id(1), material_id(2)}));
}

TEST(MaterialPreparation, a_uint_texture_logs_the_bind_group_failure_with_the_component_path) {
  // Set up before the world and the passes, so that the error is captured when it is logged.
  fw::testing::LogCapture logs(fw::LogLevel::Error);
  PreparationWorld p;
  // The image is already present, so the material does not wait for it. Its unsigned integer
  // format does not fit the binding, and the pass must count a failure, not a retry.
  p.world.resource_mut<render::RenderAssets<render::GpuImage>>().write().assets.emplace(
      image_handle(2).id(), p.image(fw::TextureFormat::R8Uint));
  StandardMaterial m;
  m.base_color_texture = image_handle(2);
  p.extract({{material_id(1), m}});
  EXPECT_EQ(p.prepare().failed, 1u);
  EXPECT_EQ(p.prepared(material_id(1)), nullptr);
  const std::string prefix =
      "volmar_pbr::mesh_material::MeshMaterial3d<volmar_pbr::pbr_material::StandardMaterial> Bind group construction "
      "failed: Binding 2 expects";
  int hits = 0;
  // Searching backwards from position 0 can match just at the start of the message, so this is a
  // test for the prefix. The text after it is left open.
  for (const auto& r : logs.records())
    if (r.message.rfind(prefix, 0) == 0) ++hits;
  EXPECT_EQ(hits, 1);
  // It is not retried.
  EXPECT_EQ(p.prepare().failed, 0u);
}

TEST(MaterialPreparation, wrong_erased_types_stop_the_program) {
  render::RenderPipelineDescriptor d;
  // A default layout and, below, a default pipeline are enough, as the successful call at the end
  // uses the same ones.
  const fw::MeshVertexBufferLayoutRef layout;
  MaterialMeshPipelineKey key{ErasedMeshPipelineKey::of(MeshPipelineKey{0}), ErasedMaterialKey::of<StandardMaterial>(0),
                              fw::TypeId::of<StandardMaterial>()};
  const MaterialPipeline pipeline{};
  const int not_a_pipeline = 0;
  EXPECT_FATAL((void)specialize_standard_material_erased(ErasedPipeline::of(not_a_pipeline), d, layout, key),
               "internal error: a standard material specialises the material pipeline only");
  // Each wrong key is a copy of the good one with one part replaced, so the message that appears
  // belongs to that part's check.
  MaterialMeshPipelineKey other_material = key;
  other_material.material_key = ErasedMaterialKey::of<int>(0);
  EXPECT_FATAL((void)specialize_standard_material_erased(ErasedPipeline::of(pipeline), d, layout, other_material),
               "internal error: the material key is not of the material's key type");
  MaterialMeshPipelineKey other_mesh = key;
  other_mesh.mesh_key.type = fw::TypeId::of<int>();
  EXPECT_FATAL((void)specialize_standard_material_erased(ErasedPipeline::of(pipeline), d, layout, other_mesh),
               "ErasedMeshPipelineKey::downcast called with wrong type");
  // The right types specialise: the standard material's label prefix.
  d.label = "mesh_pipeline";
  ASSERT_TRUE(specialize_standard_material_erased(ErasedPipeline::of(pipeline), d, layout, key).has_value());
  EXPECT_EQ(d.label, "pbr_mesh_pipeline");
}

}  // namespace
}  // namespace kelvo::lit_renderer
