// The prepass view keys over frames: a new view and a view gaining motion
// vectors are wiped; an unchanged view asks for nothing.

#include "kelvo/lit_renderer/prepass/prepass_view_keys.hpp"

#include <gtest/gtest.h>

#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/specialization_bookkeeping.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::lit_renderer {
namespace {

using K = MeshPipelineKey;

TEST(PrepassViewKeys, the_view_part_holds_the_sample_exponent_and_three_prepass_bits) {
  // The flags after the sample count are depth, normal and motion vectors, in that order. Four
  // samples give exponent 2, since 2 to the power of 2 is 4.
  const MeshPipelineKey k = prepass_view_key(4, true, false, true);
  EXPECT_EQ(k.msaa_exponent(), 2u);
  EXPECT_TRUE(k.contains(K::DEPTH_PREPASS | K::MOTION_VECTOR_PREPASS));
  EXPECT_FALSE(k.contains(K::NORMAL_PREPASS));
  EXPECT_FALSE(k.contains(K::DEFERRED_PREPASS));
  // One sample has exponent 0, so with no prepass the whole key is zero.
  EXPECT_EQ(prepass_view_key(1, false, false, false).bits, 0u);
}

TEST(PrepassViewKeys, a_view_gaining_motion_vectors_is_wiped_and_an_unchanged_one_is_not) {
  fw::World render;
  render.insert_resource(render::DirtySpecializations{});
  render::ExtractedView extracted;
  extracted.retained_view_entity = render::RetainedViewEntity{fw::Entity::from_raw(7, 1), std::nullopt, 0};
  const fw::Entity view = render.spawn(extracted, render::Msaa::Sample4, render_passes::DepthPrepass{}).id();
  // Each call reads the answer and then empties the wipe set, so it reports only on the update
  // just before it. Without the clearing, the first frame's wipe would still show in the second
  // check.
  auto wiped = [&] {
    auto& dirty = render.resource_mut<render::DirtySpecializations>().write();
    const bool out = dirty.must_wipe_specializations_for_view(extracted.retained_view_entity);
    dirty.views_to_wipe.clear();  // the render core clears it each frame
    return out;
  };
  update_prepass_view_keys(render);
  EXPECT_TRUE(wiped()) << "a new view";
  update_prepass_view_keys(render);
  EXPECT_FALSE(wiped()) << "nothing changed";
  render.entity(view).insert(render_passes::MotionVectorPrepass{});
  update_prepass_view_keys(render);
  EXPECT_TRUE(wiped()) << "motion vectors added";
  // The cache must already hold the new key, or the next update would find a difference again and
  // wipe the view every frame.
  EXPECT_TRUE(render.resource<PrepassViewKeyCache>()
                  .keys.at(extracted.retained_view_entity)
                  .contains(K::MOTION_VECTOR_PREPASS));
  update_prepass_view_keys(render);
  EXPECT_FALSE(wiped());
}

}  // namespace
}  // namespace kelvo::lit_renderer
