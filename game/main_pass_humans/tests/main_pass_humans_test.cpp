// The digital humans of a view's main pass, counted from the render
// world's retained phases: what is filed in the view's own main phases
// counts (a deferred entity the phase knows without a bin, another view's
// items and entities that are not parts do not), and a hair item's alpha to
// coverage is the descriptor of the pipeline its item names.

#include <gtest/gtest.h>

#include "fw/testing/task_pools.hpp"
#include "kelvo/game/main_pass_humans/main_pass_humans.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/render_phase/sorted_render_phase.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render_passes/prepass/phase_items.hpp"

namespace kelvo::game::main_pass_humans {
namespace {

using render_passes::AlphaMask3d;
using render_passes::Opaque3d;
using render_passes::Transmissive3d;
using render_passes::Transparent3d;

// Equal numbers give equal entities, so a test can name the same one in the part map and in a
// phase.
fw::Entity entity(std::uint32_t i) { return fw::Entity::from_raw(i, 1); }

// A pipeline whose shader never arrives: the cache keeps its descriptor.
std::uint64_t pipeline(render::PipelineCache& cache, bool coverage) {
  render::RenderPipelineDescriptor d;
  d.label = coverage ? "hair with coverage" : "plain";
  d.vertex.stage.shader = fw::Handle<render::Shader>::weak(fw::AssetId<render::Shader>::from_index(7, 0));
  d.vertex.stage.entry_point = "vs";
  // Alpha to coverage turns alpha into a sample mask, so it goes with a multisampled target.
  d.sample_count = coverage ? 4 : 1;
  d.alpha_to_coverage = coverage;
  return cache.queue_render_pipeline(std::move(d)).id;
}

render::PhaseBatchSetKey mask_key(std::uint64_t p) {
  render::PhaseBatchSetKey k;
  k.pipeline = p;
  return k;
}
// The opaque key nests the pipeline id one level deeper than the mask key, so the tests cover the
// id's look-up through both key types.
render::OpaquePhaseBatchSetKey opaque_key(std::uint64_t p) {
  render::OpaquePhaseBatchSetKey k;
  k.base = mask_key(p);
  return k;
}

template <class P>
P sorted(fw::Entity main, std::uint64_t p) {
  P item;
  // The second entity of the pair is the main-world one, the only one the tally looks up; the
  // render-world half can stay a placeholder.
  item.entity_pair = {fw::Entity::PLACEHOLDER, main};
  item.pipeline = p;
  return item;
}

// A render world with a pipeline cache and empty stores for all four phase types; a view has no
// phase until one of the helpers below prepares it. gpu is declared before the world, so it is
// destroyed after the cache that was created from its device.
struct MainPassHumansTest : ::testing::Test {
  render::testing::SoftwareGpu gpu;
  fw::World render;
  // The two views differ only in their main entity. Their other fields match the key
  // MainPassHumansRecord::count builds from a camera, which the record test relies on.
  render::RetainedViewEntity view{entity(100), std::nullopt, 0};
  render::RetainedViewEntity other_view{entity(101), std::nullopt, 0};
  HumanParts parts;

  void SetUp() override {
    fw::testing::init_task_pools();
    render.insert_resource(render::PipelineCache::create(gpu.pair.first, true));
    render.insert_resource(render::ViewBinnedRenderPhases<Opaque3d>{});
    render.insert_resource(render::ViewBinnedRenderPhases<AlphaMask3d>{});
    render.insert_resource(render::ViewSortedRenderPhases<Transmissive3d>{});
    render.insert_resource(render::ViewSortedRenderPhases<Transparent3d>{});
  }
  render::PipelineCache& cache() { return render.resource_mut<render::PipelineCache>().write(); }
  // Creates the view's phase on first use. Later calls prepare it again, yet the tests file
  // several entities through separate calls and expect all of them to count, so earlier placements
  // have to survive this.
  render::BinnedRenderPhase<render::OpaquePhaseBatchSetKey>& opaque(const render::RetainedViewEntity& v) {
    return render.resource_mut<render::ViewBinnedRenderPhases<Opaque3d>>().write().prepare_for_new_frame(
        v, render::GpuPreprocessingLevel::Off);
  }
  render::BinnedRenderPhase<render::PhaseBatchSetKey>& mask(const render::RetainedViewEntity& v) {
    return render.resource_mut<render::ViewBinnedRenderPhases<AlphaMask3d>>().write().prepare_for_new_frame(
        v, render::GpuPreprocessingLevel::Off);
  }
  template <class P>
  render::SortedRenderPhase<P>& sorted_phase(const render::RetainedViewEntity& v) {
    return render.resource_mut<render::ViewSortedRenderPhases<P>>().write().prepare_for_new_frame(v);
  }
};

// Files as unbatched, while file_mask files as batched: the count must find entities of both kinds
// among the placements.
void file_opaque(render::BinnedRenderPhase<render::OpaquePhaseBatchSetKey>& phase, fw::Entity e, std::uint64_t p) {
  phase.add(opaque_key(p), {}, {fw::Entity::PLACEHOLDER, e}, 0, render::BinKind::Unbatched);
}
void file_mask(render::BinnedRenderPhase<render::PhaseBatchSetKey>& phase, fw::Entity e, std::uint64_t p) {
  phase.add(mask_key(p), {}, {fw::Entity::PLACEHOLDER, e}, 0, render::BinKind::Batched);
}

TEST_F(MainPassHumansTest, only_parts_filed_in_the_views_own_main_phases_count_and_coverage_is_the_pipelines) {
  const std::uint64_t plain = pipeline(cache(), false), covered = pipeline(cache(), true);
  cache().process_queue();
  // Each entity stands for one case. street is left out of the part map, unqueued_body and
  // far_cards are filed only in the other view, and lost names a pipeline the cache lacks.
  const fw::Entity body = entity(1), eyes = entity(2), top = entity(3), deferred_coat = entity(4), fibres = entity(5),
                   scalp = entity(6), cards = entity(7), far_cards = entity(8), unqueued_body = entity(9),
                   street = entity(10), lost = entity(11), glass_shoe = entity(12);
  // The two cards carry different levels, so that level 0 would show up in card_levels if the
  // other view's items leaked in.
  parts = {{body, {HumanPart::Body}},        {eyes, {HumanPart::Eyes}},          {top, {HumanPart::Garment}},
           {deferred_coat, {HumanPart::Garment}}, {fibres, {HumanPart::Haircut}}, {scalp, {HumanPart::Scalp}},
           {cards, {HumanPart::Cards, 2}},    {far_cards, {HumanPart::Cards, 0}}, {unqueued_body, {HumanPart::Body}},
           {lost, {HumanPart::Haircut}},      {glass_shoe, {HumanPart::Garment}}};
  file_opaque(opaque(view), body, plain);
  file_opaque(opaque(view), eyes, plain);
  file_opaque(opaque(view), street, plain);
  // Scalp hair in the opaque phase with the plain pipeline is the one item that counts as coverage
  // off.
  file_opaque(opaque(view), scalp, plain);
  opaque(view).record_without_bin(deferred_coat);
  file_mask(mask(view), top, plain);
  file_mask(mask(view), fibres, covered);
  // A pipeline id the cache never handed out.
  file_mask(mask(view), lost, 999);
  sorted_phase<Transparent3d>(view).insert(sorted<Transparent3d>(cards, covered));
  // A garment's pipeline is never looked up, so this adds to the garments and leaves the coverage
  // counters alone.
  sorted_phase<Transmissive3d>(view).insert(sorted<Transmissive3d>(glass_shoe, plain));
  // Another view's items are not this view's main pass.
  file_opaque(opaque(other_view), unqueued_body, plain);
  sorted_phase<Transparent3d>(other_view).insert(sorted<Transparent3d>(far_cards, covered));

  // Eight items of this view are parts: body, eyes, top, shoe, fibres, lost, scalp and cards. The
  // last four are hair and split into 2 on, 1 off and 1 unknown, which gives the "2 of 4" in the
  // text below.
  const MainPassHumans m = count_main_pass_humans(render, view, parts);
  EXPECT_TRUE(m.view_found);
  EXPECT_EQ(m.count(HumanPart::Body), 1u);
  EXPECT_EQ(m.count(HumanPart::Eyes), 1u);
  EXPECT_EQ(m.count(HumanPart::Garment), 2u) << "the top and the transmissive shoe; the deferred coat has no bin";
  EXPECT_EQ(m.count(HumanPart::Haircut), 2u);
  EXPECT_EQ(m.count(HumanPart::Scalp), 1u);
  EXPECT_EQ(m.count(HumanPart::Cards), 1u);
  EXPECT_EQ(m.card_levels, (std::set<std::uint64_t>{2}));
  EXPECT_EQ(m.hair_coverage_on, 2u) << "the fibres and the cards";
  EXPECT_EQ(m.hair_coverage_off, 1u) << "the scalp";
  EXPECT_EQ(m.hair_pipeline_unknown, 1u);
  EXPECT_EQ(describe_main_pass_humans(m),
            "1 body and 1 eye parts, 2 garments, 2 haircut and 1 scalp coverage meshes, 1 hair cards at level 2; alpha to "
            "coverage on 2 of 4 hair items (1 with a pipeline not in the cache)");

  // Taken out of the phase, an item no longer counts.
  mask(view).remove(fibres);
  // With the fibres gone, lost is the one haircut left and the cards are the one item with
  // coverage on, so both counts fall from 2 to 1.
  opaque(view).remove(body);
  const MainPassHumans after = count_main_pass_humans(render, view, parts);
  EXPECT_EQ(after.count(HumanPart::Body), 0u);
  EXPECT_EQ(after.count(HumanPart::Haircut), 1u);
  EXPECT_EQ(after.hair_coverage_on, 1u);
}

// Covers the ways a phase can be missing: stores without an entry for the view, a world without
// any stores, and a world with just one of the four.
TEST_F(MainPassHumansTest, a_view_without_main_phases_or_a_world_without_them_says_so) {
  parts = {{entity(1), {HumanPart::Body}}};
  // Filed in the other view only. The id 0 does not matter, since a body's pipeline is not looked
  // up.
  file_opaque(opaque(other_view), entity(1), 0);
  const MainPassHumans m = count_main_pass_humans(render, view, parts);
  EXPECT_FALSE(m.view_found);
  EXPECT_EQ(m.count(HumanPart::Body), 0u);
  EXPECT_EQ(describe_main_pass_humans(m), "the game camera has no main phases");
  const fw::World bare;
  EXPECT_FALSE(count_main_pass_humans(bare, other_view, parts).view_found);

  // Without a pipeline cache every hair item's state is unknown, none is
  // taken for off.
  fw::World no_cache;
  // One phase type is enough for view_found; the three absent stores just add nothing.
  no_cache.insert_resource(render::ViewBinnedRenderPhases<Opaque3d>{});
  no_cache.resource_mut<render::ViewBinnedRenderPhases<Opaque3d>>().write().prepare_for_new_frame(
      view, render::GpuPreprocessingLevel::Off);
  // The fixture's helpers work on its own world, so the phase prepared above is fetched directly
  // here.
  file_opaque(no_cache.resource_mut<render::ViewBinnedRenderPhases<Opaque3d>>().write().phases.at(view), entity(2), 0);
  const MainPassHumans hair = count_main_pass_humans(no_cache, view, {{entity(2), {HumanPart::Scalp}}});
  EXPECT_EQ(hair.count(HumanPart::Scalp), 1u);
  EXPECT_EQ(hair.hair_coverage_off, 0u);
  EXPECT_EQ(hair.hair_pipeline_unknown, 1u);
  // With no cards filed the level set is empty and reads "none"; the unknown item still counts
  // among the hair items.
  EXPECT_EQ(describe_main_pass_humans(hair),
            "0 body and 0 eye parts, 0 garments, 0 haircut and 1 scalp coverage meshes, 0 hair cards at level none; "
            "alpha to coverage on 0 of 1 hair items (1 with a pipeline not in the cache)");
}

// Plays both worlds with two copies of one record: what one copy records or counts, the other must
// see, although both are const, because the state sits behind a shared pointer.
TEST_F(MainPassHumansTest, the_shared_record_counts_the_recorded_camera_and_forgets_a_count_of_another) {
  const MainPassHumansRecord main_side;
  const MainPassHumansRecord render_side = main_side;  // the same record in the render world
  file_opaque(opaque(view), entity(1), 0);
  file_opaque(opaque(other_view), entity(2), 0);
  EXPECT_FALSE(main_side.counted().has_value()) << "nothing is counted before a camera is recorded";
  // Without a camera this returns early and must leave no count behind, not even an empty one.
  render_side.count(render);
  EXPECT_FALSE(main_side.counted().has_value());

  // Both bodies are recorded as parts, but entity 2 is filed in the other view, so the count is 1
  // and not 2.
  main_side.record_parts(view.main_entity, {{entity(1), {HumanPart::Body}}, {entity(2), {HumanPart::Body}}});
  render_side.count(render);
  ASSERT_TRUE(main_side.counted().has_value());
  EXPECT_EQ(main_side.counted()->count(HumanPart::Body), 1u);

  // Another camera: the old count is not shown for it.
  main_side.record_parts(other_view.main_entity, {{entity(2), {HumanPart::Body}}});
  EXPECT_FALSE(main_side.counted().has_value());
  // The new count reads the other view, where entity 2 is filed, and gives 1 again; the empty
  // result just before shows that this is not the old count.
  render_side.count(render);
  EXPECT_EQ(main_side.counted()->count(HumanPart::Body), 1u);
}

}  // namespace
}  // namespace kelvo::game::main_pass_humans
