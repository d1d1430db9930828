/*
 * Runs the character systems through whole app frames and checks the components they leave: which
 * tier and sex is resident, how the parts bind to the rig, and what a camera move, an outfit edit,
 * a failed file or a removed component changes. A typical test spawns a ScanCharacter, steps three
 * frames and reads its status, residency and rig; the tests that need no app call the tier, blink
 * and seed functions directly. Entities, handle ids and change ticks are copied out before a
 * change so that the state after it can be compared with them.
 */
#include <gtest/gtest.h>

#include "character_app_fixture.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/render_layers.hpp"
#include "kelvo/digitaltwin/apparel/catalog/wardrobe_outfit.hpp"
#include "kelvo/digitaltwin/scan_character/character_system.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"
#include "kelvo/digitaltwin/scan_character/residency_systems.hpp"
#include "kelvo/digitaltwin/scan_character/rig_setup.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"

namespace scan_test {
namespace {

using kelvo::engine::DynamicQualityController;
using kelvo::engine::QualityProfile;

// Inserted before the first frame so that the engine's cap does not hold characters below Ultra
// and distance decides the tier; engine_tier_cap gives Eco for a null controller.
void ultra_engine(fw::App& app) {
  app.world().insert_resource(DynamicQualityController(QualityProfile::Ultra, QualityProfile::Auto, 60.0f));
}

// Counts just the children that carry a Name, as the spawned parts do; a character without a
// Children component gives an empty list.
std::vector<fw::Entity> parts_of(fw::App& app, fw::Entity character) {
  std::vector<fw::Entity> out;
  if (const auto* children = app.world().get<fw::Children>(character))
    for (fw::Entity c : *children)
      if (app.world().get<fw::Name>(c)) out.push_back(c);
  return out;
}

TEST_F(CharacterApp, parts_bind_to_the_rig_and_the_status_names_tier_and_sex) {
  ultra_engine(app);
  spawn_camera({0.0f, 1.0f, 2.0f});
  const fw::Entity c = app.world()
                           .spawn(sc::ScanCharacter{.sex = sc::BodySex::Female, .tier = sc::QualityTier::Ultra},
                                  sc::ScanLocomotion{})
                           .id();
  // With inline loading three frames are enough for the files to arrive, the parts to spawn and
  // the skins to bind, without waiting on real time.
  frames(3);
  const sc::CharacterAssetStatus& s = status(c);
  // Tiers run from 0 for Eco to 3 for Ultra, and 255 means that nothing is resident yet. Sex 1 is
  // female.
  EXPECT_EQ(s.resident_tier, 3);
  EXPECT_EQ(s.resident_sex, 1);
  EXPECT_EQ(s.target_tier, 3);
  EXPECT_FALSE(s.failed);
  EXPECT_GT(s.body_triangles, 0u);
  EXPECT_GT(s.resident_bytes, 0u);
  const sc::Rig* rig = app.world().get<sc::Rig>(c);
  ASSERT_NE(rig, nullptr);
  EXPECT_EQ(rig->sex, sc::BodySex::Female);
  EXPECT_TRUE(app.world().get<sc::ScanPoseJoints>(c));
  const sc::CharacterResidency* r = residency(c);
  ASSERT_TRUE(r && r->body_part && r->eyes_part);
  for (fw::Entity part : {*r->body_part, *r->eyes_part}) {
    const auto* skin = app.world().get<fw::SkinnedMesh>(part);
    ASSERT_NE(skin, nullptr);
    // Body and eyes share the rig's one inverse bind pose asset and its joint list in the same
    // order, so one set of joint transforms moves both.
    EXPECT_EQ(skin->inverse_bindposes.id(), rig->inverse_bindposes.id());
    EXPECT_EQ(skin->joints, std::vector<fw::Entity>(rig->joints.begin(), rig->joints.end()));
    EXPECT_EQ(*app.world().get<fw::Visibility>(part), fw::Visibility::Inherited);
    EXPECT_EQ(app.world().get<sc::ScanSkin>(part)->sex, sc::BodySex::Female);
    EXPECT_TRUE(app.world().get<fw::DynamicSkinnedMeshBounds>(part));
    // The single morph target is the eyelid closure, which the blink writes to both parts.
    EXPECT_EQ(app.world().get<fw::MorphWeights>(part)->weights.size(), 1u);
  }
  EXPECT_EQ(app.world().get<fw::Name>(*r->body_part)->as_str(), "Scan body");
  // The eyes carry the occluder tag that first person uses to take them out of view, and the body
  // does not.
  EXPECT_EQ(app.world().get<sc::ScanViewOccluder>(*r->eyes_part)->owner, c);
  EXPECT_FALSE(app.world().get<sc::ScanViewOccluder>(*r->body_part));
  for (fw::Entity joint : rig->joints) EXPECT_TRUE(app.world().get<sc::ScanPoseJoints>(joint));
}

TEST_F(CharacterApp, freshly_spawned_skinned_parts_are_hidden) {
  fw::World& world = app.world();
  const fw::Entity character = world.spawn(fw::Transform{}).id();
  // No frame runs in this test: the queue is applied by hand, so the checks see the part exactly
  // as spawn_scan_part leaves it, before a system can bind it and make it visible.
  fw::CommandQueue queue;
  fw::Commands commands(queue, world.entities());
  auto& materials = world.resource_mut<fw::Assets<kelvo::lit_renderer::StandardMaterial>>().write();
  const fw::Entity part = sc::spawn_scan_part(commands, materials, sc::eyes_part({}, {}), character, true,
                                              sc::BodySex::Male);
  world.apply_commands(queue);
  EXPECT_EQ(*world.get<fw::Visibility>(part), fw::Visibility::Hidden);
  EXPECT_EQ(world.get<sc::ScanSkin>(part)->sex, sc::BodySex::Male);
  EXPECT_EQ(world.get<fw::ChildOf>(part)->parent, character);
  EXPECT_EQ(world.get<fw::Name>(part)->as_str(), "Scan eyes");
}

TEST_F(CharacterApp, the_outfit_shapes_the_body_variant_and_an_edit_rebuilds_it) {
  spawn_camera({0.0f, 1.0f, 2.0f});
  kelvo::apparel::WardrobeOutfit outfit;
  outfit.equip("TOP-01");
  outfit.equip("TRS-01");
  const fw::Entity c = app.world().spawn(sc::ScanCharacter{}, outfit).id();
  frames(3);
  ASSERT_TRUE(residency(c)->resident);
  const sc::VariantFlags dressed = residency(c)->flags;
  EXPECT_TRUE(dressed.covers_arm_20 && dressed.covers_arm_30 && dressed.covers_arm_43);
  EXPECT_EQ(dressed.hem_class, 1);  // hem 0.08 + 0.075 hides the legs from 0.16 m up
  // Computing the flags directly from the two worn specs ties the value in the residency to the
  // outfit.
  EXPECT_EQ(dressed, sc::variant_flags(outfit.equipped_spec(kelvo::garments::GarmentSlot::Top), nullptr,
                                       outfit.equipped_spec(kelvo::garments::GarmentSlot::Trousers), false));
  const std::uint64_t covered_triangles = status(c).body_triangles;
  const fw::Entity body = *residency(c)->body_part;
  const auto mesh_before = app.world().get<fw::Mesh3d>(body)->handle.id();

  // Taking the trousers and top off shows the whole body again.
  auto& worn = app.world().get_mut<kelvo::apparel::WardrobeOutfit>(c)->write();
  // Entries 0 and 2 are the top and the trousers equipped above. Tier and sex stay as they were,
  // so one frame is enough to recompute the flags and swap in another mesh.
  worn.equipped[0].reset();
  worn.equipped[2].reset();
  frame();
  EXPECT_EQ(residency(c)->flags, sc::VariantFlags{});
  EXPECT_NE(app.world().get<fw::Mesh3d>(*residency(c)->body_part)->handle.id(), mesh_before);
  EXPECT_EQ(status(c).body_triangles, covered_triangles);
}

TEST(ChooseTier, thresholds_climb_at_085_of_the_drop_back_distance) {
  using T = sc::QualityTier;
  // The previous field is the tier held before the call, which decides whether the drop or the
  // climb distance applies; 255 stands for none yet.
  struct Case {
    float d;
    std::uint8_t previous;
    T expected;
  };
  // The same distance gives different tiers depending on the one held before. At 9 m a character
  // at 0 stays there, because climbing needs 0.85 × 10 = 8.5 m, while one at 1 keeps it until it
  // passes 10 m; 8.4 m is just inside the climb and 10.5 m just past the drop. Likewise 2.8 m
  // holds tier 3, which drops beyond 3.0 m, but is too far to climb from 2, which takes 0.85 × 3.0
  // = 2.55 m.
  const Case cases[] = {{0.0f, 255, T::Ultra}, {9.0f, 0, T::Eco},     {9.0f, 1, T::Balanced}, {10.5f, 1, T::Eco},
                        {8.4f, 0, T::Balanced}, {4.5f, 1, T::Balanced}, {4.5f, 2, T::Power},   {2.8f, 3, T::Ultra},
                        {2.8f, 2, T::Power},    {3.1f, 3, T::Power}};
  for (const Case& c : cases)
    EXPECT_EQ(sc::choose_tier(T::Ultra, T::Ultra, c.d, c.previous), c.expected) << c.d << " " << int(c.previous);
  // The lower of the two tiers wins however close the camera is: even at 0 m the Balanced argument
  // holds the result below Ultra.
  EXPECT_EQ(sc::choose_tier(T::Ultra, T::Balanced, 0.0f, 255), T::Balanced);
  EXPECT_EQ(sc::engine_tier_cap(nullptr), T::Eco);
}

TEST_F(CharacterApp, moving_the_camera_from_2_to_12_metres_follows_the_hysteresis) {
  ultra_engine(app);
  const fw::Entity camera = spawn_camera({0.0f, 1.0f, 2.0f});
  const fw::Entity c = app.world().spawn(sc::ScanCharacter{.sex = sc::BodySex::Male}).id();
  frames(3);
  EXPECT_EQ(status(c).resident_tier, 3);
  // Inserting replaces the camera's Transform; the three frames let the new tier load and its
  // parts take over before the next check.
  const auto move_to = [&](float z) {
    app.world().entity(camera).insert(fw::Transform::from_xyz(0.0f, 1.0f, z));
    frames(3);
  };
  move_to(4.0f);  // beyond 3.0 (dropping from 3): power
  EXPECT_EQ(status(c).resident_tier, 2);
  // 9 m is past the range of tier 2 but within the 10 m at which tier 1 drops, so the fall stops
  // at 1.
  move_to(9.0f);
  EXPECT_EQ(status(c).resident_tier, 1);
  move_to(12.0f);
  EXPECT_EQ(status(c).resident_tier, 0);
  move_to(9.0f);  // climbing back needs 8.5 m
  EXPECT_EQ(status(c).resident_tier, 0);
  move_to(8.0f);
  EXPECT_EQ(status(c).resident_tier, 1);
  // 2 m is inside each climb distance, so the tier rises from 1 to 3 without the camera having to
  // stop in the range of tier 2.
  move_to(2.0f);
  EXPECT_EQ(status(c).resident_tier, 3);
}

TEST_F(CharacterApp, a_failed_eye_texture_sets_failed_and_keeps_the_old_parts) {
  ultra_engine(app);
  const fw::Entity camera = spawn_camera({0.0f, 1.0f, 2.0f});
  const fw::Entity c = app.world().spawn(sc::ScanCharacter{.sex = sc::BodySex::Male}).id();
  frames(3);
  // A copy, since later frames may change the component in place.
  const sc::CharacterResidency before = *residency(c);
  ASSERT_TRUE(before.body_part);
  // The file goes and the cache notices it: the eye texture fails to reload.
  std::filesystem::remove(dir / "scan-game" / "eye.jpg");
  app.world().resource<fw::AssetServer>().reload(std::string("scan-game/eye.jpg"));
  // Lets the failed reload register before the camera move asks for another tier.
  frame();
  app.world().entity(camera).insert(fw::Transform::from_xyz(0.0f, 1.0f, 12.0f));
  frames(3);
  EXPECT_TRUE(status(c).failed);
  // The target moves to 0 while the resident tier stays 3: old parts are replaced only once the
  // new set is complete, so a failed load leaves the former character standing instead of nothing.
  EXPECT_EQ(status(c).target_tier, 0);
  EXPECT_EQ(status(c).resident_tier, 3);
  EXPECT_EQ(residency(c)->body_part, before.body_part);
  EXPECT_TRUE(app.world().is_alive(*before.body_part));
  // The failed request is kept as pending; dropping it would let the next frame ask for the same
  // files again.
  EXPECT_TRUE(residency(c)->pending);
}

TEST_F(CharacterApp, missing_files_fail_without_repeated_requests) {
  // Removed before the first request, so there is no earlier set to fall back on and the resident
  // tier stays at 255.
  std::filesystem::remove(dir / "scan-game" / "eye.jpg");
  const fw::Entity c = app.world().spawn(sc::ScanCharacter{}).id();
  frames(3);
  EXPECT_TRUE(status(c).failed);
  EXPECT_EQ(status(c).resident_tier, 255);
  const auto pending_id = residency(c)->pending->body_geometry.id();
  frames(3);
  // The same handle id three frames later shows that the failed request was held, not issued anew.
  EXPECT_EQ(residency(c)->pending->body_geometry.id(), pending_id);
  EXPECT_TRUE(parts_of(app, c).empty());
}

TEST(Blink, a_03_second_jump_ends_a_running_blink_at_once) {
  sc::BlinkState b;
  const std::uint32_t seed = 12345u ^ 2654435769u;
  // A step of zero length only sets the state up: started becomes 1, the first wait is drawn
  // between 1.0 and 2.5 s, and the lid is open.
  float w = sc::step_blink(b, seed, 0.0f);
  EXPECT_EQ(b.started, 1u);
  EXPECT_GE(b.timer, 1.0f);
  EXPECT_LE(b.timer, 2.5f);
  EXPECT_EQ(w, 0.0f);
  // Into the closed phase.
  w = sc::step_blink(b, seed, b.timer + 0.1f);
  EXPECT_EQ(w, 1.0f);
  // 0.3 s later the blink is over: the next one is scheduled in the same
  // step and the lid is open.
  w = sc::step_blink(b, seed, 0.3f);
  EXPECT_EQ(w, 0.0f);
  // The count rises when a blink ends, and a new positive wait takes the place of the negative
  // timer, which would otherwise have reached -0.4.
  EXPECT_EQ(b.count, 1u);
  EXPECT_GE(b.timer, 0.25f);
  EXPECT_LE(b.timer, 5.8f);
  // A new seed restarts the clock.
  sc::step_blink(b, seed + 1, 0.0f);
  EXPECT_EQ(b.count, 0u);
  EXPECT_EQ(sc::eyelid_closure(-0.1f), 1.0f);
  // 37.5 ms into the blink the lid is still partly open: sin(0.25π) is about 0.707. At 100 ms it
  // is fully shut.
  EXPECT_NEAR(sc::eyelid_closure(-0.0375f), std::sin(0.25f * 3.14159265f), 1e-6f);
  EXPECT_EQ(sc::blink_hash(0u), 0u);
  // The largest hash has to map below 1. As a float 0xffffffff rounds up to 2^32, so a plain
  // division by 2^32 would give exactly 1.
  EXPECT_LT(sc::blink_unit(0xffffffffu), 1.0f);
}

TEST_F(CharacterApp, blink_drives_status_and_both_morph_weights) {
  const fw::Entity c = app.world().spawn(sc::ScanCharacter{}).id();
  frames(3);
  const sc::CharacterResidency* r = residency(c);
  ASSERT_TRUE(r && r->body_part);
  // The wait is drawn from a seed, so it is read from the state instead of being written as a
  // number. Passing it by 0.1 s in a single frame puts the timer at about -0.1.
  const float wait = r->blink.timer;
  frame(wait + 0.1f);  // inside the closed 50 ms
  EXPECT_EQ(status(c).eyelid, 1.0f);
  EXPECT_EQ(app.world().get<fw::MorphWeights>(*r->body_part)->weights[0], 1.0f);
  // Body and eyes are separate meshes, so the closure has to reach both of them.
  EXPECT_EQ(app.world().get<fw::MorphWeights>(*r->eyes_part)->weights[0], 1.0f);
  frame(0.3f);
  EXPECT_EQ(status(c).eyelid, 0.0f);
  EXPECT_EQ(app.world().get<fw::MorphWeights>(*r->eyes_part)->weights[0], 0.0f);
}

TEST_F(CharacterApp, the_blink_reaches_the_weights_the_renderer_draws_both_parts_with) {
  const fw::Entity c = app.world().spawn(sc::ScanCharacter{}).id();
  frames(3);
  const sc::CharacterResidency* r = residency(c);
  ASSERT_TRUE(r && r->body_part && r->eyes_part);
  // Reads MeshMorphWeights, the component drawn from, where the test above reads the MorphWeights
  // that the blink sets. The -1 marks a missing component or a wrong number of weights; no closure
  // has that value, so neither can pass for an open lid.
  const auto drawn = [&](fw::Entity part) {
    const fw::MeshMorphWeights* m = app.world().get<fw::MeshMorphWeights>(part);
    return m != nullptr && m->weights.size() == 1 ? m->weights[0] : -1.0f;
  };
  // 0 and not -1 shows that the drawn weights exist before the first blink.
  EXPECT_EQ(drawn(*r->body_part), 0.0f);
  frame(r->blink.timer + 0.1f);  // inside the closed 50 ms
  EXPECT_EQ(drawn(*r->body_part), 1.0f);
  EXPECT_EQ(drawn(*r->eyes_part), 1.0f);
  frame(0.3f);
  EXPECT_EQ(drawn(*r->body_part), 0.0f);
  EXPECT_EQ(drawn(*r->eyes_part), 0.0f);
}

TEST_F(CharacterApp, first_person_layers_are_saved_and_restored) {
  const fw::Entity c = app.world().spawn(sc::ScanCharacter{}).id();
  frames(3);
  const fw::Entity eyes = *residency(c)->eyes_part;
  // This occluder has layers of its own while the eyes have none, and the two cases are restored
  // differently.
  const fw::Entity layered = app.world().spawn(sc::ScanViewOccluder{c}, fw::RenderLayers::layer(3)).id();
  app.world().entity(c).insert(sc::ScanFirstPerson{});
  frame();
  EXPECT_EQ(*app.world().get<fw::RenderLayers>(eyes), fw::RenderLayers::none());
  // The saved component is there but holds no layers, which records that the eyes had no
  // RenderLayers. Leaving first person then removes the component instead of writing some default
  // into it.
  EXPECT_FALSE(app.world().get<sc::SavedViewLayers>(eyes)->layers);
  EXPECT_EQ(*app.world().get<sc::SavedViewLayers>(layered)->layers, fw::RenderLayers::layer(3));
  app.world().entity(c).remove<sc::ScanFirstPerson>();
  // One frame after the marker goes, both the layers and the saved copy are settled; a leftover
  // copy would look like an occluder that is still hidden.
  frame();
  EXPECT_FALSE(app.world().get<fw::RenderLayers>(eyes));
  EXPECT_FALSE(app.world().get<sc::SavedViewLayers>(eyes));
  EXPECT_EQ(*app.world().get<fw::RenderLayers>(layered), fw::RenderLayers::layer(3));

  // An owner despawned while its occluder is hidden gives the layers back.
  const fw::Entity other = app.world().spawn(sc::ScanFirstPerson{}).id();
  const fw::Entity orphan = app.world().spawn(sc::ScanViewOccluder{other}).id();
  frame();
  EXPECT_TRUE(app.world().get<sc::SavedViewLayers>(orphan));
  app.world().despawn(other);
  frame();
  EXPECT_FALSE(app.world().get<sc::SavedViewLayers>(orphan));
  EXPECT_FALSE(app.world().get<fw::RenderLayers>(orphan));
}

TEST_F(CharacterApp, removing_scan_character_cleans_up_parts_rig_and_joints) {
  const fw::Entity c = app.world().spawn(sc::ScanCharacter{}, sc::ScanLocomotion{}).id();
  frames(3);
  // Residency and rig are copied because both components leave the character along with
  // ScanCharacter, and the checks need the old entity ids.
  const sc::CharacterResidency before = *residency(c);
  const sc::Rig rig = *app.world().get<sc::Rig>(c);
  // The head joint doubles as the hair's head shape; the chest shape is a
  // separate entity.
  const fw::Entity chest_shape = app.world().spawn(fw::Transform{}).id();
  // The head shape is the rig's own joint 2, so cleanup has to spare that entity while it despawns
  // the other joints.
  app.world().entity(c).insert(
      sc::HairPhysicsRig{.head = rig.joints[2], .chest = chest_shape, .neck = {}, .upper_arm_left = {},
                         .upper_arm_right = {}});
  app.world().entity(c).remove<sc::ScanCharacter>();
  frames(2);
  EXPECT_FALSE(residency(c));
  EXPECT_FALSE(app.world().is_alive(*before.body_part));
  EXPECT_FALSE(app.world().is_alive(*before.eyes_part));
  EXPECT_FALSE(app.world().get<sc::Rig>(c));
  EXPECT_FALSE(app.world().get<sc::ScanPoseJoints>(c));
  EXPECT_TRUE(app.world().is_alive(rig.joints[2]));
  // The spared head joint loses its tag, so it no longer counts as a joint that the pose drives.
  EXPECT_FALSE(app.world().get<sc::ScanPoseJoints>(rig.joints[2]));
  for (std::size_t j = 0; j < rig.joints.size(); ++j)
    if (j != 2) { EXPECT_FALSE(app.world().is_alive(rig.joints[j])) << j; }
  const fw::Vec3 head = rig.head_point();
  // The chest shape returns to its rest point, 0.36 below the removed rig's head point and 0.01
  // along z, instead of staying where the last pose put it.
  EXPECT_EQ(app.world().get<fw::Transform>(chest_shape)->translation, fw::Vec3(0.0f, head.y - 0.36f, 0.01f));

  // Coming back starts from an empty residency with new parts and joints.
  app.world().entity(c).insert(sc::ScanCharacter{});
  frames(3);
  ASSERT_TRUE(residency(c) && residency(c)->body_part);
  EXPECT_NE(residency(c)->body_part, before.body_part);
  EXPECT_NE(app.world().get<sc::Rig>(c)->joints[0], rig.joints[0]);
}

TEST_F(CharacterApp, male_to_female_keeps_joints_and_phase_and_rebinds) {
  const fw::Entity c = app.world().spawn(sc::ScanCharacter{.sex = sc::BodySex::Male}, sc::ScanLocomotion{}).id();
  frames(3);
  sc::Rig male = *app.world().get<sc::Rig>(c);
  // 0.375 is exact as a float and a standing character does not advance its phase, so finding the
  // same value after the switch shows that it was carried over and not reset.
  app.world().get_mut<sc::Rig>(c)->write().phase = 0.375f;
  const fw::Entity male_body = *residency(c)->body_part;
  app.world().entity(c).insert(sc::ScanCharacter{.sex = sc::BodySex::Female});
  // The female set loads while the male parts stay; once it is resident the
  // rig is rebuilt in place and the female skins bind.
  frames(3);
  const sc::Rig& female = *app.world().get<sc::Rig>(c);
  EXPECT_EQ(female.sex, sc::BodySex::Female);
  // The joint entities stay the same, so references to them hold across the switch. The rest
  // points and inverse bind poses belong to the body's sex, so those are replaced, the latter by a
  // new asset.
  EXPECT_EQ(female.joints, male.joints);
  EXPECT_EQ(female.phase, 0.375f);
  EXPECT_EQ(female.fidget_offset, male.fidget_offset);
  EXPECT_NE(female.inverse_bindposes.id(), male.inverse_bindposes.id());
  EXPECT_EQ(female.rest, sc::body_contact_proxies(sc::BodySex::Female));
  // The male parts go once the female ones are resident.
  EXPECT_FALSE(app.world().is_alive(male_body));
  const fw::Entity female_body = *residency(c)->body_part;
  EXPECT_EQ(app.world().get<fw::SkinnedMesh>(female_body)->inverse_bindposes.id(), female.inverse_bindposes.id());
  EXPECT_EQ(*app.world().get<fw::Visibility>(female_body), fw::Visibility::Inherited);
}

TEST_F(CharacterApp, a_male_skin_under_a_female_rig_hides_once) {
  const fw::Entity c = app.world().spawn(sc::ScanCharacter{.sex = sc::BodySex::Female}, sc::ScanLocomotion{}).id();
  frames(3);
  // Two skins that must not be shown: one whose parent has a rig of the other sex, and one whose
  // parent has no rig at all. Binding the first would combine a male mesh with female bind poses.
  const fw::Entity stray =
      app.world().spawn(sc::ScanSkin{sc::BodySex::Male}, fw::Visibility::Inherited, fw::ChildOf{c}).id();
  const fw::Entity lonely_parent = app.world().spawn(fw::Transform{}).id();
  const fw::Entity orphan_skin =
      app.world().spawn(sc::ScanSkin{sc::BodySex::Male}, fw::Visibility::Visible, fw::ChildOf{lonely_parent}).id();
  frame();
  EXPECT_EQ(*app.world().get<fw::Visibility>(stray), fw::Visibility::Hidden);
  EXPECT_EQ(*app.world().get<fw::Visibility>(orphan_skin), fw::Visibility::Hidden);
  // Going through get_mut without calling write reads the tick and leaves it unmarked, so the
  // check does not disturb what it measures. An equal tick later means that Hidden was written
  // once and not again each frame.
  const fw::Tick changed = app.world().get_mut<fw::Visibility>(orphan_skin)->last_changed();
  frames(3);
  EXPECT_EQ(app.world().get_mut<fw::Visibility>(orphan_skin)->last_changed(), changed);
  EXPECT_FALSE(app.world().get<fw::SkinnedMesh>(orphan_skin));
}

TEST_F(CharacterApp, rig_joints_are_human_bones_and_the_rig_describes_a_digital_human) {
  const fw::Entity c = app.world().spawn(sc::ScanCharacter{.sex = sc::BodySex::Male}, sc::ScanLocomotion{}).id();
  frames(3);
  const sc::Rig& rig = *app.world().get<sc::Rig>(c);
  for (std::size_t j = 0; j < rig.joints.size(); ++j) {
    const sc::HumanBone* bone = app.world().get<sc::HumanBone>(rig.joints[j]);
    ASSERT_NE(bone, nullptr) << j;
    // Each joint records its index and its character, and the same index is used for the bones of
    // the description below.
    EXPECT_EQ(*bone, (sc::HumanBone{j, c}));
  }
  // The path given here comes back as the name of mesh source 0.
  const sc::DigitalHuman d = sc::describe_digital_human(rig, {"scan-game/male-ultra.drscan", std::string(64, 'a')});
  EXPECT_NE(d.description, 0u);
  EXPECT_EQ(d.rig_asset_id, sc::SCANNED_RIG_ID);
  EXPECT_EQ(d.skin_asset_id, sc::SCANNED_SKIN_ID);
  ASSERT_EQ(d.bones.size(), sc::JOINT_COUNT);
  EXPECT_EQ(d.bones[2].name, "head");
  EXPECT_EQ(d.bones[17].name, "neck");
  EXPECT_EQ(d.bones[21].name, "fingers_left");
  for (std::size_t j = 0; j < d.bones.size(); ++j) {
    // Bones are listed flat, with no parent: each rest translation is the rig's own rest point and
    // not an offset from another bone.
    EXPECT_FALSE(d.bones[j].parent.has_value()) << j;
    EXPECT_EQ(d.bones[j].rest_translation, rig.rest.joints[j]) << j;
  }
  ASSERT_NE(d.mesh_source(0), nullptr);
  EXPECT_EQ(d.mesh_source(0)->name, "scan-game/male-ultra.drscan");
  // Results come in the order of the names asked for, so entry 0 answers for the head, which is
  // bone 2.
  EXPECT_EQ(d.bone_indices(std::array<std::string_view, 2>{"head", "chest"})[0], std::optional<std::uint64_t>(2));
}

TEST(RigSeed, equal_identifier_halves_add_one) {
  const fw::Entity equal = fw::Entity::from_raw(7, 7);
  // 7 ^ 7 is 0 and its product with the multiplier is still 0, yet the seed comes out as 1, so a
  // rig does not start from a zero seed.
  EXPECT_EQ(sc::rig_seed(equal), 1u);
  const fw::Entity a = fw::Entity::from_raw(5, 1);
  const fw::Entity b = fw::Entity::from_raw(6, 1);
  // The two halves are combined and then multiplied with 32-bit wraparound. 5 ^ 1 is 4 and 6 ^ 1
  // is 7, so neighbouring entities end up with different seeds.
  EXPECT_EQ(sc::rig_seed(a), (5u ^ 1u) * 2654435769u);
  const sc::Rig ra = sc::new_rig(sc::BodySex::Male, a);
  const sc::Rig rb = sc::new_rig(sc::BodySex::Male, b);
  EXPECT_NE(ra.fidget_offset, rb.fidget_offset);
  // The low ten bits over 1024 give an offset from 0 up to but not including 1. The remainder by
  // 1200, taken as milliseconds and added to 0.85, gives a first wait between 0.85 and 2.049 s.
  EXPECT_EQ(ra.fidget_offset, static_cast<float>(ra.rng & 1023u) / 1024.0f);
  EXPECT_EQ(ra.fidget_wait, static_cast<float>(ra.rng % 1200u) * 0.001f + 0.85f);
  // -1 means that no fidget is running.
  EXPECT_EQ(ra.fidget_progress, -1.0f);
  EXPECT_EQ(ra.idle_clock, 0.0f);
  EXPECT_EQ(sc::new_rig(sc::BodySex::Male, equal).rng, 1u);
}

TEST_F(CharacterApp, twenty_resident_characters_standing_still_mark_nothing_changed) {
  std::vector<fw::Entity> characters;
  for (int i = 0; i < 20; ++i)
    characters.push_back(app.world()
                             .spawn(sc::ScanCharacter{.sex = i % 2 ? sc::BodySex::Female : sc::BodySex::Male},
                                    sc::ScanLocomotion{}, fw::Transform::from_xyz(float(i), 0.0f, 0.0f))
                             .id());
  frames(4);
  // The rig itself is marked changed on every visit of the pose system (the
  // cloth reads it each frame), so it is not among these.
  struct Ticks {
    fw::Tick status, residency, body_mesh, body_visibility, body_skin, body_morph;
  };
  // Collects the change ticks without writing, so two snapshots differ only when a system wrote to
  // the component in between.
  const auto ticks = [&](fw::Entity c) {
    fw::World& w = app.world();
    const fw::Entity body = *w.get<sc::CharacterResidency>(c)->body_part;
    return Ticks{w.get_mut<sc::CharacterAssetStatus>(c)->last_changed(),
                 w.get_mut<sc::CharacterResidency>(c)->last_changed(),
                 w.get_mut<fw::Mesh3d>(body)->last_changed(),
                 w.get_mut<fw::Visibility>(body)->last_changed(),
                 w.get_mut<fw::SkinnedMesh>(body)->last_changed(),
                 w.get_mut<fw::MorphWeights>(body)->last_changed()};
  };
  std::vector<Ticks> before;
  std::vector<float> lids;
  for (fw::Entity c : characters) {
    before.push_back(ticks(c));
    lids.push_back(status(c).eyelid);
  }
  // A 1 ms frame lets time pass but leaves little room for a blink to begin.
  frame(0.001f);
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const Ticks after = ticks(characters[i]);
    const bool blinked = status(characters[i]).eyelid != lids[i];
    EXPECT_EQ(after.residency, before[i].residency) << i;
    EXPECT_EQ(after.body_mesh, before[i].body_mesh) << i;
    EXPECT_EQ(after.body_visibility, before[i].body_visibility) << i;
    EXPECT_EQ(after.body_skin, before[i].body_skin) << i;
    // The status holds the eyelid value and the morph weights follow it, so these two may change
    // in a frame where the lid moved. The components checked above have no such excuse: a write
    // without a new value would make change detection fire for each character in each frame.
    if (!blinked) {
      EXPECT_EQ(after.status, before[i].status) << i;
      EXPECT_EQ(after.body_morph, before[i].body_morph) << i;
    }
  }
  // Standing characters breathe and fidget while time runs; a frame in which
  // no time passes leaves every joint transform unmarked.
  const auto joint_ticks = [&](fw::Entity c) {
    std::vector<fw::Tick> out;
    for (fw::Entity j : app.world().get<sc::Rig>(c)->joints) out.push_back(app.world().get_mut<fw::Transform>(j)->last_changed());
    return out;
  };
  std::vector<std::vector<fw::Tick>> joints_before;
  for (fw::Entity c : characters) joints_before.push_back(joint_ticks(c));
  frame(0.0f);
  for (std::size_t i = 0; i < characters.size(); ++i) EXPECT_EQ(joint_ticks(characters[i]), joints_before[i]) << i;
}

}  // namespace
}  // namespace scan_test
