// update_hair_cards in a headless app: the card level from the camera, the
// request and the engine's tier; which meshes show; the materials' colour
// and sheen; and the throttled rewrites that bend the cards along the
// guides and restore them once.

#include <gtest/gtest.h>

#include "fw/scene/camera.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/visibility.hpp"
#include "hair_cards_fixture.hpp"
#include "kelvo/digitaltwin/hair_physics/settings.hpp"

namespace kelvo::digitaltwin::hair {
namespace {

using hair_physics::HairGuideMotion;
using hair_physics::HairGuideRest;
using hair_physics::HairGuideStatus;
using hair_physics::HairQuality;
using testing::HairApp;
using testing::supported_human;

// What a character displays after a step. The card pairs are kept sorted, so two results compare
// equal whatever order the visuals were listed in.
struct Shown {
  bool shell = false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> cards;  // (group, lod) shown
};

// Counts a visual when its own Visibility equals Visible; Inherited is skipped like Hidden. Both
// component pointers are dereferenced unchecked, so each entity listed by visuals() must carry a
// Visibility and a HairVisual.
Shown shown(HairApp& h, fw::Entity c) {
  Shown out;
  for (fw::Entity e : h.visuals(c)) {
    if (*h.world().get<fw::Visibility>(e) != fw::Visibility::Visible) continue;
    const HairVisual& v = *h.world().get<HairVisual>(e);
    if (v.kind == HairVisualKind::Shell) {
      out.shell = true;
    } else {
      out.cards.emplace_back(v.group, v.lod);
    }
  }
  std::sort(out.cards.begin(), out.cards.end());
  return out;
}

// Written in ascending group order because the result is compared with the sorted list from
// shown().
std::vector<std::pair<std::uint64_t, std::uint64_t>> all_groups_at(std::uint64_t lod) {
  return {{0, lod}, {1, lod}, {2, lod}, {3, lod}};
}

// Spawns an active camera with the marker the level choice looks for. The position goes straight
// into GlobalTransform, since that is the value the distance is meant to be measured from.
fw::Entity eye_camera(HairApp& h, fw::Vec3 at) {
  return h.world()
      .spawn(fw::Camera{}, fw::Camera3d{}, scan_character::EyeLodCamera{}, fw::GlobalTransform::from_translation(at))
      .id();
}

// Needs a character that has been stepped, as HairAttached and the asset are dereferenced
// unchecked. The reference points into the asset store, so use it before the world changes again.
const HairMaterial& card_material(HairApp& h, fw::Entity c) {
  return *h.world().resource<fw::Assets<HairMaterial>>().get(h.world().get<HairAttached>(c)->card_material.id());
}

TEST(UpdateHairCards, level_comes_from_distance_request_and_engine_tier) {
  // No camera gives the closest class, 3, so a scene without a marked camera is limited by the
  // quality cap alone.
  EXPECT_EQ(distance_class(std::nullopt, fw::Vec3(0.0f, 0.0f, 0.0f), 3.0f), 3);
  // With lod distance d the class is 3 up to and including d, 1 up to and including 2d, and 0
  // beyond. For d = 3, a distance of 6 still gives 1 and 7 gives 0. The clamps decide two rows:
  // 0.9 lies between 0.5 and 1.0, so it gives 1, and 41 lies beyond 2 x 20, so it gives 0. The NaN
  // rows agree with d = 3.
  struct Case {
    float distance, lod_distance;
    std::uint8_t want;
  } distances[] = {{7.0f, 3.0f, 0}, {6.0f, 3.0f, 1}, {3.5f, 3.0f, 1}, {3.0f, 3.0f, 3},
                   {0.9f, 0.1f, 1},  // clamped to 0.5 m
                   {41.0f, 50.0f, 0},  // clamped to 20 m
                   {7.0f, std::nanf(""), 0}, {5.0f, std::nanf(""), 1}};
  for (const Case& k : distances) {
    EXPECT_EQ(distance_class(fw::Vec3(k.distance, 0.0f, 0.0f), fw::Vec3(0.0f, 0.0f, 0.0f), k.lod_distance), k.want)
        << k.distance << " / " << k.lod_distance;
  }
  // A missing controller caps the level at 1, which is why the tests below that insert none expect
  // card mesh 1 at close range.
  EXPECT_EQ(engine_level_cap(nullptr), 1);
  engine::DynamicQualityController ultra(engine::QualityProfile::Ultra, engine::QualityProfile::Auto, 60.0f);
  EXPECT_EQ(engine_level_cap(&ultra), 3);
  // Auto passes the engine's cap through. A named quality replaces it in both directions: Eco
  // lowers 3 to 0, and Ultra raises 0 to 3.
  EXPECT_EQ(quality_level_cap(HairQuality::Auto, 2), 2);
  EXPECT_EQ(quality_level_cap(HairQuality::Eco, 3), 0);
  EXPECT_EQ(quality_level_cap(HairQuality::Balanced, 3), 1);
  EXPECT_EQ(quality_level_cap(HairQuality::Power, 3), 2);
  EXPECT_EQ(quality_level_cap(HairQuality::Ultra, 0), 3);
  // A value outside the enumerators falls to the lowest cap, 0.
  EXPECT_EQ(quality_level_cap(static_cast<HairQuality>(9), 3), 0);
  // Levels run from 0 to 3 but card meshes from 0 to 2, so level 3 shares the finest mesh and
  // differs from level 2 in its sheen.
  EXPECT_EQ(card_mesh_level(0), 0u);
  EXPECT_EQ(card_mesh_level(1), 1u);
  EXPECT_EQ(card_mesh_level(3), 2u);
  // Sheen targets: A and C scaled by the sheen scale (A capped at 0.95), B
  // by the secondary scale.
  EXPECT_EQ(card_sheen(0, 1.0f, 1.0f), fw::Vec4(0.01f, 0.0f, 0.001f, 0.6f));
  // The second component follows the sheen scale and the third the secondary scale, while w stays
  // 0.6.
  EXPECT_EQ(card_sheen(3, 2.0f, 0.5f), fw::Vec4(0.95f, 0.11f, 0.0425f, 0.6f));
  // A NaN sheen scale still yields finite values, and a negative secondary scale ends at 0 instead
  // of going below it.
  EXPECT_EQ(card_sheen(2, std::nanf(""), -1.0f), fw::Vec4(0.40f, 0.04f, 0.0f, 0.6f));
}

// Each expected mesh follows from the smaller of the distance class and the quality cap, mapped
// through card_mesh_level. Eco at 0.5 m is min(3, 0) = 0; Power there is min(3, 2) = 2.
TEST(UpdateHairCards, shows_the_shell_and_one_mesh_per_group_at_the_level) {
  struct Case {
    const char* what;
    bool camera;
    float distance;
    HairQuality quality;
    std::optional<engine::QualityProfile> engine;
    std::uint64_t lod;
  } cases[] = {
      {"no camera: class 3, engine cap 1", false, 0.0f, HairQuality::Auto, std::nullopt, 1},
      {"no camera, Ultra request, engine Ultra", false, 0.0f, HairQuality::Ultra, engine::QualityProfile::Ultra, 2},
      {"7 m with lod distance 3", true, 7.0f, HairQuality::Ultra, engine::QualityProfile::Ultra, 0},
      {"4 m with lod distance 3", true, 4.0f, HairQuality::Ultra, engine::QualityProfile::Ultra, 1},
      {"Eco with the engine at Ultra, close", true, 0.5f, HairQuality::Eco, engine::QualityProfile::Ultra, 0},
      {"Power close", true, 0.5f, HairQuality::Power, engine::QualityProfile::Ultra, 2},
  };
  for (const Case& k : cases) {
    // A fresh app per case keeps the camera and controller of one row from affecting the next.
    HairApp h;
    // Rows without an engine profile insert no controller, which exercises the null path of
    // engine_level_cap.
    if (k.engine) {
      h.world().insert_resource(engine::DynamicQualityController(*k.engine, engine::QualityProfile::Auto, 60.0f));
    }
    // The hair point stands 1.55 m above the character.
    if (k.camera) eye_camera(h, fw::Vec3(0.0f, 1.55f, k.distance));
    hair_physics::HairAttachment request;
    request.quality = k.quality;
    const fw::Entity c = h.character(supported_human(), request);
    h.step(0.016);
    const Shown s = shown(h, c);
    EXPECT_TRUE(s.shell) << k.what;
    EXPECT_EQ(s.cards, all_groups_at(k.lod)) << k.what;
  }
}

// At 7 m the class is 0, below the cap of 1 that applies without a controller, so distance decides
// here. The secondary scale is left at its default, which must act as 1.
TEST(UpdateHairCards, level_zero_far_away_uses_the_coarsest_sheen) {
  HairApp h;
  eye_camera(h, fw::Vec3(0.0f, 1.55f, 7.0f));
  HairAppearance look;
  look.sheen_scale = 1.5f;
  const fw::Entity c = h.character(supported_human());
  h.world().insert(c, look);
  h.step(0.016);
  EXPECT_EQ(card_material(h, c).extension.sheen, card_sheen(0, 1.5f, 1.0f));
  EXPECT_EQ(shown(h, c).cards, all_groups_at(0));
}

// Either camera, if counted, would put the character 9 m away and give mesh 0. Mesh 1 therefore
// shows that both were ignored and the no-camera class was capped at 1.
TEST(UpdateHairCards, cameras_without_the_marker_or_inactive_do_not_count) {
  HairApp h;
  h.world().spawn(fw::Camera{}, fw::Camera3d{}, fw::GlobalTransform::from_translation(fw::Vec3(0.0f, 1.55f, 9.0f)));
  fw::Camera off;
  off.is_active = false;
  h.world().spawn(off, fw::Camera3d{}, scan_character::EyeLodCamera{},
                  fw::GlobalTransform::from_translation(fw::Vec3(0.0f, 1.55f, 9.0f)));
  const fw::Entity c = h.character(supported_human());
  h.step(0.016);
  EXPECT_EQ(shown(h, c).cards, all_groups_at(1));
}

TEST(UpdateHairCards, hidden_groups_and_hidden_requests) {
  HairApp h;
  const fw::Entity c = h.character(supported_human());
  HairAppearance look;
  // Switching off one group removes its cards at the current level and leaves the shell and the
  // other groups showing.
  look.groups[3] = false;
  h.world().insert(c, look);
  h.step(0.016);
  Shown s = shown(h, c);
  EXPECT_TRUE(s.shell);
  EXPECT_EQ(s.cards, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {1, 1}, {2, 1}}));

  // Invisible: nothing shown, the materials still follow the tint.
  hair_physics::HairAttachment hidden;
  hidden.visible = false;
  // These factors lie within the tint limits, so the expected colour carries the tint unclamped.
  hidden.tint = {0.5f, 0.5f, 2.0f};
  h.world().insert(c, hidden);
  h.step(0.016);
  s = shown(h, c);
  EXPECT_FALSE(s.shell);
  EXPECT_TRUE(s.cards.empty());
  const fw::Color want = hair_base_colour(supported_human().hair_color, hidden.tint);
  EXPECT_EQ(card_material(h, c).base.base_color, want);
  const HairAttached& attached = *h.world().get<HairAttached>(c);
  // Shell and cards use separate materials, and both have to receive the same colour or the scalp
  // would stand out from the hair.
  EXPECT_EQ(h.world().resource<fw::Assets<HairMaterial>>().get(attached.shell_material.id())->base.base_color, want);
}

// A white colour is unchanged by any exponent, so the first two rows isolate the tint, limited to
// 0.2 to 2. One NaN makes the whole tint neutral: the 0 and 3 beside it give 1, not 0.2 and 2. In
// the colour a NaN affects its own channel, which takes the default directly, while 0 is raised to
// 0.001 before the exponent.
TEST(UpdateHairCards, base_colour_clamps_tint_and_colour) {
  struct Case {
    std::array<float, 3> colour, tint;
    std::array<float, 3> want;
  } cases[] = {
      {{1.0f, 1.0f, 1.0f}, {5.0f, 0.0f, 1.0f}, {2.0f, 0.2f, 1.0f}},
      {{1.0f, 1.0f, 1.0f}, {std::nanf(""), 0.0f, 3.0f}, {1.0f, 1.0f, 1.0f}},
      {{std::nanf(""), 2.0f, 0.0f}, {1.0f, 1.0f, 1.0f},
       {HAIR_COLOUR_DEFAULTS[0], 1.0f, std::pow(0.001f, HAIR_COLOUR_EXPONENT)}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(hair_base_colour(k.colour, k.tint), fw::Color::linear_rgba(k.want[0], k.want[1], k.want[2], 1.0f));
  }
}

// Card mesh positions of the shown crown mesh of `c`.
std::vector<fw::Vec3> shown_positions(HairApp& h, fw::Entity c, std::uint64_t group, std::uint64_t lod) {
  // The match is on kind, group and level, not on Visibility, so hidden levels can be read too.
  // The positions are returned as a copy that later rewrites leave alone; no match gives an empty
  // list.
  for (fw::Entity e : h.visuals(c)) {
    const HairVisual& v = *h.world().get<HairVisual>(e);
    if (v.kind != HairVisualKind::Cards || v.group != group || v.lod != lod) continue;
    const fw::Mesh& mesh = *h.world().resource<fw::Assets<fw::Mesh>>().get(h.world().get<fw::Mesh3d>(e)->handle.id());
    return *mesh.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
  }
  return {};
}

// The reference points into component storage, so the tests fetch it again after a step or an
// insert.
const HairVisual& visual_of(HairApp& h, fw::Entity c, std::uint64_t group, std::uint64_t lod) {
  for (fw::Entity e : h.visuals(c)) {
    const HairVisual& v = *h.world().get<HairVisual>(e);
    if (v.kind == HairVisualKind::Cards && v.group == group && v.lod == lod) return v;
  }
  throw std::runtime_error("no such card mesh");
}

// A motion of the rest guides with every tip moved 5 mm along +x.
HairGuideMotion moved_motion(const HairGuideRest& rest, std::uint64_t revision) {
  // Starting from the rest pose with an identity transform leaves the tips as the sole difference.
  // The caller picks the revision, because motion is applied when it matches the one in
  // HairGuideRest.
  HairGuideMotion m = HairGuideMotion::from_rest(rest, fw::Mat4::IDENTITY, HairGuideStatus::Cpu);
  for (auto& g : m.guides) g.back() = g.back() + fw::Vec3(0.005f, 0.0f, 0.0f);
  m.revision = revision;
  return m;
}

TEST(UpdateHairCards, cards_bend_with_the_guides_and_return_to_rest_once) {
  HairApp h;
  const fw::Entity c = h.character(supported_human());
  // The first step attaches the hair, so HairGuideRest and the visuals exist from here on.
  h.step(0.016);
  const HairGuideRest rest = *h.world().get<HairGuideRest>(c);
  const std::vector<fw::Vec3> at_rest = shown_positions(h, c, 2, 1);
  ASSERT_FALSE(at_rest.empty());
  EXPECT_EQ(at_rest, visual_of(h, c, 2, 1).rest_positions);

  h.world().insert(c, moved_motion(rest, rest.revision));
  // 0.06 s exceeds the 50 ms rewrite interval, so this step is due to write.
  h.step(0.06);
  const std::vector<fw::Vec3> bent = shown_positions(h, c, 2, 1);
  EXPECT_NE(bent, at_rest);
  EXPECT_TRUE(visual_of(h, c, 2, 1).deformed);
  // A tip vertex moved by 5 mm along +x (the fit has no rotation here).
  const HairVisual& v = visual_of(h, c, 2, 1);
  // A binding with along equal to 1 sits at the guide's tip and takes the full 5 mm; vertices
  // nearer the root would move less. The first such vertex is enough for the check.
  for (std::size_t i = 0; i < v.bindings.size(); ++i) {
    if (v.bindings[i].along != 1.0f) continue;
    EXPECT_NEAR(bent[i].x - at_rest[i].x, 0.005f, 1e-5f);
    break;
  }
  // A hidden level keeps its rest data.
  EXPECT_EQ(shown_positions(h, c, 2, 0), visual_of(h, c, 2, 0).rest_positions);
  EXPECT_FALSE(visual_of(h, c, 2, 0).deformed);

  // Motion of another revision counts as none: the next due run restores
  // the rest data once, later runs leave the mesh alone.
  h.world().insert(c, moved_motion(rest, rest.revision + 1));
  // The revision is off by one, so the offsets in this motion must be ignored although they are
  // the same as before.
  h.step(0.06);
  EXPECT_EQ(shown_positions(h, c, 2, 1), at_rest);
  EXPECT_FALSE(visual_of(h, c, 2, 1).deformed);
}

TEST(UpdateHairCards, rewrites_at_most_every_fifty_milliseconds) {
  HairApp h;
  const fw::Entity c = h.character(supported_human());
  h.step(0.016);
  const HairGuideRest rest = *h.world().get<HairGuideRest>(c);
  h.world().insert(c, moved_motion(rest, rest.revision));
  h.step(0.06);  // rewrite
  const std::vector<fw::Vec3> first = shown_positions(h, c, 0, 1);
  // Move the guides further; 0.03 s after the rewrite nothing is written,
  // 0.06 s after it the cards follow.
  HairGuideMotion further = moved_motion(rest, rest.revision);
  // Another 4 mm along +z makes the new target differ from the positions already written, so an
  // early rewrite would be noticed.
  for (auto& g : further.guides) g.back() = g.back() + fw::Vec3(0.0f, 0.0f, 0.004f);
  h.world().insert(c, std::move(further));
  h.step(0.03);
  EXPECT_EQ(shown_positions(h, c, 0, 1), first);
  // The two 0.03 s steps add up: the skipped run must not restart the interval.
  h.step(0.03);
  EXPECT_NE(shown_positions(h, c, 0, 1), first);
}

TEST(UpdateHairCards, motion_below_a_hundredth_of_a_millimetre_is_rest) {
  HairApp h;
  const fw::Entity c = h.character(supported_human());
  h.step(0.016);
  const HairGuideRest rest = *h.world().get<HairGuideRest>(c);
  HairGuideMotion still = HairGuideMotion::from_rest(rest, fw::Mat4::IDENTITY, HairGuideStatus::Cpu);
  // 0.000009 m is 0.009 mm, just under the limit. The 0.06 s step makes a rewrite due, so the
  // untouched mesh comes from the small motion and not from the throttle.
  for (auto& g : still.guides) g.back() = g.back() + fw::Vec3(0.000009f, 0.0f, 0.0f);
  h.world().insert(c, std::move(still));
  h.step(0.06);
  EXPECT_FALSE(visual_of(h, c, 1, 1).deformed);
  EXPECT_EQ(shown_positions(h, c, 1, 1), visual_of(h, c, 1, 1).rest_positions);
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair
