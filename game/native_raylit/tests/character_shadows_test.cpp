// The shadow proxies: the joint slots, a proxy's transform, the switch and
// visibility, lost joints, untouched proxies and forward materials.

#include "kelvo/game/native_raylit/character_shadows.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "kelvo/game/scene_look/lighting_flags.hpp"
#include "kelvo/render/raylit/raylit.hpp"

namespace kelvo::game::character_shadows {
namespace {

namespace sc = digitaltwin::scan_character;
using render::raylit::RaytracingMesh3d;

// Pins the slot order that segments and joint lookup both index into. Moving a joint to another
// slot would attach the wrong proxy without any type error, so the order is spelled out once more
// in the table here.
TEST(CharacterShadowSlots, each_slot_names_its_rig_joint) {
  const std::pair<std::size_t, BodyJoint> table[] = {
      {0, BodyJoint::pelvis},          {1, BodyJoint::chest},         {2, BodyJoint::neck},
      {3, BodyJoint::head},            {4, BodyJoint::shoulder_right}, {5, BodyJoint::elbow_right},
      {6, BodyJoint::wrist_right},     {7, BodyJoint::shoulder_left}, {8, BodyJoint::elbow_left},
      {9, BodyJoint::wrist_left},      {10, BodyJoint::hip_right},    {11, BodyJoint::knee_right},
      {12, BodyJoint::ankle_right},    {13, BodyJoint::toe_right},    {14, BodyJoint::hip_left},
      {15, BodyJoint::knee_left},      {16, BodyJoint::ankle_left},   {17, BodyJoint::toe_left}};
  sc::Rig rig;
  // The joints are bare ids that no world ever spawned; slot_joint only has to pick the right one.
  // Ids are distinct, so a slot that reads the wrong rig index yields a different id and fails.
  for (std::size_t i = 0; i < rig.joints.size(); ++i) rig.joints[i] = fw::Entity::from_bits(100 + i);
  for (const auto& [slot, joint] : table) {
    EXPECT_EQ(JOINT_SLOTS[slot], joint) << slot;
    EXPECT_EQ(slot_joint(rig, slot), rig.joints[static_cast<std::size_t>(joint)]) << slot;
  }
  // Segments join consecutive slots of one chain only.
  for (const ProxySegment& s : PROXY_SEGMENTS) EXPECT_EQ(s.second, s.first + 1);
}

// Checks the pure placement maths without an app: the degenerate segment, an ordinary one, and the
// comparison that decides whether a transform counts as moved.
TEST(CharacterShadowTransform, coinciding_joints_stand_upright_and_a_segment_is_covered) {
  // With both joints at one point a - b is zero and has no direction to turn +Y onto, so the
  // result must fall back to the identity rotation instead of normalising a zero vector.
  const fw::Transform same = proxy_transform({1, 2, 3}, {1, 2, 3}, 0.1f);
  EXPECT_EQ(same.rotation, fw::Quat::IDENTITY);
  EXPECT_EQ(same.translation, (fw::Vec3{1, 2, 3}));
  EXPECT_NEAR(same.scale.x, 0.1f, 1e-7f);
  // The y scale is 0.64 times the radius plus half the segment length: 0.64 * 0.1 + 0 = 0.064
  // here.
  EXPECT_NEAR(same.scale.y, 0.064f, 1e-7f);
  EXPECT_NEAR(same.scale.z, 0.1f, 1e-7f);
  // Along -X, 2 long: +Y is turned onto the direction a - b.
  const fw::Transform t = proxy_transform({1, 0, 0}, {-1, 0, 0}, 0.05f);
  const fw::Vec3 axis = t.rotation * fw::Vec3{0, 1, 0};
  EXPECT_NEAR(axis.x, 1.0f, 1e-6f);
  // Same rule with a real length: 0.64 * 0.05 = 0.032, plus half of the length 2.
  EXPECT_NEAR(t.scale.y, 0.032f + 1.0f, 1e-6f);
  EXPECT_TRUE(transform_differs(t, proxy_transform({1, 0, 0}, {-1, 0.5f, 0}, 0.05f)));
  fw::Transform nan = t;
  nan.scale.x = std::nanf("");
  // A NaN must count as a difference even against itself, so a broken transform is never taken for
  // a still one and kept.
  EXPECT_TRUE(transform_differs(nan, nan));
  EXPECT_FALSE(transform_differs(t, t));
}

// Holds the number of proxies whose Transform changed in the latest update. It is overwritten
// every frame, not summed.
struct ProxyWrites {
  std::size_t changed = 0;
};

// One visible character with a full set of joint children, run through the real install, so the
// tests drive the systems only by editing components and the scene switches.
struct CharacterApp {
  fw::App app = testing::asset_app();
  fw::Entity character;
  std::array<fw::Entity, sc::JOINT_COUNT> joints{};
  CharacterApp() {
    app.insert_resource(NativeRaylit{});
    graphics::SceneGraphics scene;
    // This switch and effective.shadows both start on, since proxies are traced only while both
    // hold; the tests then turn off one at a time.
    scene.ray_traced_reflections = true;
    scene.effective.shadows = true;
    app.insert_resource(scene);
    app.init_resource<ProxyWrites>();
    install(app);
    // Runs in Last so that it sees what the earlier schedules of the same frame wrote to the
    // proxies.
    app.add_systems(fw::Last{}, fw::system("count", [](fw::ResMut<ProxyWrites> w,
                                                        fw::Query<fw::Entity, std::tuple<fw::With<CharacterShadow>,
                                                                                         fw::Changed<fw::Transform>>> q) {
                      std::size_t n = 0;
                      for (fw::Entity e : q) (void)e, ++n;
                      w.write().changed = n;
                    }));
    // The character comes before its joints because each joint names it as parent; the rig is
    // inserted last because it stores the joints' ids.
    character = app.world().spawn(fw::Transform::IDENTITY, fw::InheritedVisibility::VISIBLE).id();
    sc::Rig rig;
    for (std::size_t i = 0; i < joints.size(); ++i) {
      // Joint i stands at height i * 0.1, so no two joints coincide and every segment has a
      // length.
      joints[i] = app.world()
                      .spawn(fw::Transform::from_translation({0.0f, static_cast<float>(i) * 0.1f, 0.0f}),
                             sc::ScanPoseJoints{}, fw::ChildOf{character})
                      .id();
      rig.joints[i] = joints[i];
    }
    app.world().entity(character).insert(std::move(rig), sc::ScanPoseJoints{});
  }
  // Looked up anew on each call, so it reflects the latest update; null while the character has no
  // ShadowPose.
  const ShadowPose* pose() { return app.world().get<ShadowPose>(character); }
  std::size_t traced() {
    std::size_t n = 0;
    // An empty slot counts as 0, as does a proxy that exists but has no ray-tracing mesh. The pose
    // must be present when this is called.
    for (const auto& p : pose()->proxies) n += p && app.world().get<RaytracingMesh3d>(*p) != nullptr;
    return n;
  }
  graphics::SceneGraphics& scene() { return app.world().resource_mut<graphics::SceneGraphics>().write(); }
};

TEST(CharacterShadowProxies, the_switches_and_visibility_set_all_thirteen_in_one_frame) {
  CharacterApp t;
  // Off before the very first update, which shows that proxies are spawned regardless of the
  // switch and only their ray-tracing mesh depends on it.
  t.scene().effective.shadows = false;
  t.app.update();
  ASSERT_NE(t.pose(), nullptr);
  EXPECT_TRUE(t.app.world().contains_resource<ShadowProxyAssets>());
  for (const auto& p : t.pose()->proxies) {
    ASSERT_TRUE(p.has_value());
    EXPECT_NE(t.app.world().get<CharacterShadow>(*p), nullptr);
    EXPECT_EQ(t.app.world().get<fw::Mesh3d>(*p), nullptr);  // never rasterised
  }
  t.app.update();
  EXPECT_EQ(t.traced(), 0u);
  t.scene().effective.shadows = true;
  t.app.update();
  // Trunk, two arms and two legs give 3 + 2 + 2 + 3 + 3 = 13 segments, and all of them must turn
  // on in the single update since the switch.
  EXPECT_EQ(t.traced(), PROXY_COUNT);
  EXPECT_TRUE(t.pose()->shown);
  t.app.world().entity(t.character).insert(fw::InheritedVisibility::HIDDEN);
  t.app.update();
  EXPECT_EQ(t.traced(), 0u);
  t.app.world().entity(t.character).insert(fw::InheritedVisibility::VISIBLE);
  // Visibility is restored in the same step, so only this switch can explain the zero below.
  t.scene().ray_traced_reflections = false;
  t.app.update();
  EXPECT_EQ(t.traced(), 0u);
}

TEST(CharacterShadowProxies, proxies_follow_joints_untouched_when_still_and_go_with_lost_joints) {
  CharacterApp t;
  t.app.update();  // proxies spawned
  t.app.update();  // shown and placed
  ASSERT_EQ(t.traced(), PROXY_COUNT);
  const fw::Entity first = *t.pose()->proxies[0];
  const fw::Transform placed = *t.app.world().get<fw::Transform>(first);
  const fw::Vec3 pelvis = t.app.world().get<fw::Transform>(t.joints[0])->translation;
  const fw::Vec3 chest = t.app.world().get<fw::Transform>(t.joints[1])->translation;
  // A proxy sits at the midpoint: heights 0 and 0.1 give 0.05. The character is at identity, so
  // local joint positions equal world positions.
  EXPECT_EQ(placed.translation, (pelvis + chest) * 0.5f);
  // Nothing moved, so no proxy Transform may be written; a rewrite with equal values would still
  // be flagged as changed and fail the check.
  t.app.update();
  EXPECT_EQ(t.app.world().resource<ProxyWrites>().changed, 0u);
  t.app.world().entity(t.joints[static_cast<std::size_t>(BodyJoint::chest)])
      .insert(fw::Transform::from_translation({0.0f, 0.5f, 0.2f}));
  t.app.update();
  EXPECT_EQ(t.app.world().resource<ProxyWrites>().changed, 2u);  // the two trunk segments at the chest
  // Joints gone: proxies and ShadowPose go in the same frame.
  std::array<fw::Entity, PROXY_COUNT> proxies{};
  // Ids are copied out first because the next update removes the ShadowPose that holds them.
  for (std::size_t i = 0; i < PROXY_COUNT; ++i) proxies[i] = *t.pose()->proxies[i];
  t.app.world().entity(t.character).remove<sc::ScanPoseJoints>();
  t.app.update();
  EXPECT_EQ(t.pose(), nullptr);
  for (fw::Entity p : proxies) EXPECT_FALSE(t.app.world().get_entity(p).has_value());
  // Back: new proxies.
  t.app.world().entity(t.character).insert(sc::ScanPoseJoints{});
  t.app.update();
  ASSERT_NE(t.pose(), nullptr);
  EXPECT_NE(*t.pose()->proxies[0], proxies[0]);
}

// The render method belongs to the material asset, not to the entity, so forcing it for a
// character also changes every other user of the same handle.
TEST(CharacterShadowMaterials, a_material_shared_with_a_character_is_forced_forward_for_both) {
  CharacterApp t;
  t.app.world().entity(t.character).insert(sc::ScanCharacter{});
  lit_renderer::StandardMaterial m;
  m.opaque_render_method = lit_renderer::OpaqueRendererMethod::Deferred;
  const auto shared = t.app.world().resource_mut<fw::Assets<lit_renderer::StandardMaterial>>().write().add(m);
  const auto mesh = t.app.world().resource_mut<fw::Assets<fw::Mesh>>().write().add(testing::triangle_mesh());
  const fw::Entity body =
      t.app.world().spawn(fw::Mesh3d{mesh}, lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{shared}).id();
  const fw::Entity skin = t.app.world().spawn(fw::ChildOf{body}).id();
  (void)skin;
  // The body joins the character only after it has its own child, so the material is found on a
  // descendant and not on the character entity itself.
  t.app.world().entity(body).insert(fw::ChildOf{t.character});
  const fw::Entity prop =
      t.app.world().spawn(fw::Mesh3d{mesh}, lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{shared}).id();
  (void)prop;
  t.app.update();
  EXPECT_EQ(t.app.world().resource<fw::Assets<lit_renderer::StandardMaterial>>().get(shared.id())->opaque_render_method,
            lit_renderer::OpaqueRendererMethod::Forward);
}

}  // namespace
}  // namespace kelvo::game::character_shadows
