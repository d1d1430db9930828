/*
 * Tests what a camera can see: frustum culling, render layers, inherited visibility, and the
 * per-camera list of visible entities, along with light, cascade and camera defaults. The frustum
 * and layer tests call the types directly. The visibility tests spawn entities in an app, and
 * their results are current only after app.update(), so each change is followed by an update
 * before it is read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fw/app.hpp"
#include "fw/scene.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/transform.hpp"

namespace {

// An empty tag: only its TypeId is used, as the class under which visible entities are listed.
struct MeshClass {};

// A camera at the origin looking down -Z: 90 deg vertical fov, aspect 1,
// near 0.1, far 100 (the side planes are x = +-(-z), y = +-(-z)).
fw::Frustum perspective_frustum(fw::Transform camera = fw::Transform::IDENTITY) {
  fw::Projection p{fw::PerspectiveProjection{.fov = std::numbers::pi_v<float> / 2, .aspect_ratio = 1.0f,
                                             .near = 0.1f, .far = 100.0f}};
  const fw::GlobalTransform g = fw::GlobalTransform::from(camera);
  // The inverse of the camera's global matrix takes world space to view space, so the product is
  // clip from world. The far distance is passed separately, with the camera's position and
  // backward direction to place that plane.
  return fw::Frustum::from_clip_from_world_custom_far(p.clip_from_view() * g.to_matrix().inverse(), g.translation(),
                                                      g.back(), p.far());
}

TEST(Frustum, inside_outside_table) {
  struct Case {
    const char* what;
    fw::Vec3 center;
    fw::Vec3 half;
    bool inside;
  };
  // The row at 11.2 tells a box test from a sphere test. The box's nearest corner is at x = 10.7,
  // z = -10.5, beyond the plane x = -z, yet its centre is only 1.2 / sqrt(2) = 0.849 from that
  // plane, less than the bounding sphere's radius of 0.866.
  const Case cases[] = {
      {"ahead", {0, 0, -10}, {0.5f, 0.5f, 0.5f}, true},
      {"behind", {0, 0, 10}, {0.5f, 0.5f, 0.5f}, false},
      {"before near", {0, 0, -0.05f}, {0.01f, 0.01f, 0.01f}, false},
      {"straddles near", {0, 0, -0.1f}, {0.05f, 0.05f, 0.05f}, true},
      {"beyond far", {0, 0, -150}, {1, 1, 1}, false},
      {"straddles far", {0, 0, -100.5f}, {1, 1, 1}, true},
      {"right of view", {20, 0, -10}, {1, 1, 1}, false},
      {"inside right edge", {9, 0, -10}, {0.5f, 0.5f, 0.5f}, true},
      {"across right edge", {10.5f, 0, -10}, {1, 1, 1}, true},
      {"outside the right edge, its bounding sphere across", {11.2f, 0, -10}, {0.5f, 0.5f, 0.5f}, false},
      {"above view", {0, 13, -10}, {1, 1, 1}, false},
      {"below view", {0, -13, -10}, {1, 1, 1}, false},
      {"large box around camera", {0, 0, 0}, {50, 50, 50}, true},
  };
  const fw::Frustum f = perspective_frustum();
  for (const Case& c : cases) {
    const fw::Aabb box = fw::Aabb::from_min_max(c.center - c.half, c.center + c.half);
    EXPECT_EQ(f.intersects_obb(box, fw::Affine3A::IDENTITY, true, true), c.inside) << c.what;
  }
  // The same box moved by its transform: rotated half a turn it lies behind.
  const fw::Aabb ahead = fw::Aabb::from_min_max({-0.5f, -0.5f, -10.5f}, {0.5f, 0.5f, -9.5f});
  // The box itself stays ahead; only the transform takes its centre from z = -10 to z = 10, so
  // this fails if the transform is ignored.
  EXPECT_FALSE(f.intersects_obb(ahead, fw::Affine3A::from_quat(fw::Quat::from_rotation_y(std::numbers::pi_v<float>)),
                                true, true));
  // Points: strictly inside only.
  EXPECT_TRUE(f.contains_point(fw::Vec3A(0, 0, -1)));
  // z = -0.099 lies just short of the near plane at -0.1.
  EXPECT_FALSE(f.contains_point(fw::Vec3A(0, 0, -0.1f + 1e-3f)));
  EXPECT_FALSE(f.contains_point(fw::Vec3A(0, 0, 1)));
  // A turned camera sees what is on its left.
  const fw::Frustum turned = perspective_frustum(fw::Transform::IDENTITY.looking_to({-1, 0, 0}, fw::Vec3::Y));
  // The camera now looks along -X, so the box around x = -10 is ahead, and the one around z = -10
  // is out to the side.
  EXPECT_TRUE(turned.intersects_obb(fw::Aabb::from_min_max({-11, -1, -1}, {-9, 1, 1}), fw::Affine3A::IDENTITY, true, true));
  EXPECT_FALSE(turned.intersects_obb(fw::Aabb::from_min_max({-1, -1, -11}, {1, 1, -9}), fw::Affine3A::IDENTITY, true, true));
}

TEST(Frustum, orthographic_table) {
  fw::OrthographicProjection o;  // FixedVertical 2: a 2-unit-high view
  o.update(200, 100);            // aspect 2: x in -2..2, y in -1..1
  EXPECT_EQ(o.area, (fw::Rect{{-2, -1}, {2, 1}}));
  // The camera sits at the origin unrotated, so view space equals world space and the projection
  // alone serves as clip from world.
  const fw::Frustum f = fw::Frustum::from_clip_from_world(o.clip_from_view());
  struct Case {
    fw::Vec3 p;
    bool inside;
  };
  // The view does not widen with depth: x = 1.9 is inside even at z = -500. The far plane lies
  // between -500 and -1001.
  const Case cases[] = {{{0, 0, -1}, true},   {{1.9f, 0.9f, -500}, true}, {{2.1f, 0, -1}, false},
                        {{0, -1.1f, -1}, false}, {{0, 0, 1}, false},        {{0, 0, -1001}, false}};
  for (const Case& c : cases) EXPECT_EQ(f.contains_point(fw::Vec3A(c.p)), c.inside) << c.p.x << "," << c.p.y << "," << c.p.z;
}

TEST(RenderLayers, default_and_empty) {
  const fw::RenderLayers def;
  EXPECT_TRUE(def.contains(0));
  EXPECT_EQ(def.iter(), std::vector<std::size_t>{0});
  // Sharing one layer is enough. Number 70 would not fit in a single 64-bit mask, so these lines
  // cover high layers too.
  EXPECT_TRUE(def.intersects(fw::RenderLayers::layer(0).with(70)));
  EXPECT_FALSE(def.intersects(fw::RenderLayers::layer(70)));
  EXPECT_FALSE(fw::RenderLayers::none().intersects(def));
  EXPECT_TRUE(fw::RenderLayers::none().is_empty());
  // A set emptied again must equal one that never held a layer, whatever room layer 70 took.
  EXPECT_EQ(fw::RenderLayers::layer(70).without(70), fw::RenderLayers::none());
}

fw::App scene_app() {
  fw::App app;
  app.add_plugins(fw::TransformPlugin{}, fw::ScenePlugin{});
  return app;
}

TEST(Visibility, inheritance_table) {
  using V = fw::Visibility;
  struct Case {
    V root, mid, leaf;
    bool root_vis, mid_vis, leaf_vis;
  };
  // Hidden and Visible decide for themselves, and Inherited takes the parent's result, or true at
  // a root. In the third row mid is Visible under a Hidden root, so mid shows, and leaf takes its
  // value from mid, not from the root.
  const Case cases[] = {
      {V::Inherited, V::Inherited, V::Inherited, true, true, true},
      {V::Hidden, V::Inherited, V::Inherited, false, false, false},
      {V::Hidden, V::Visible, V::Inherited, false, true, true},
      {V::Visible, V::Hidden, V::Inherited, true, false, false},
      {V::Inherited, V::Hidden, V::Visible, true, false, true},
  };
  for (const Case& c : cases) {
    fw::App app = scene_app();
    fw::World& w = app.world();
    const fw::Entity root = w.spawn(fw::Transform{}, c.root).id();
    const fw::Entity mid = w.spawn(fw::Transform{}, c.mid, fw::ChildOf{root}).id();
    const fw::Entity leaf = w.spawn(fw::Transform{}, c.leaf, fw::ChildOf{mid}).id();
    app.update();
    EXPECT_EQ(w.get<fw::InheritedVisibility>(root)->get(), c.root_vis);
    EXPECT_EQ(w.get<fw::InheritedVisibility>(mid)->get(), c.mid_vis);
    EXPECT_EQ(w.get<fw::InheritedVisibility>(leaf)->get(), c.leaf_vis);
  }
}

TEST(Visibility, changes_and_reparenting_update_the_subtree) {
  fw::App app = scene_app();
  fw::World& w = app.world();
  const fw::Entity hidden_root = w.spawn(fw::Transform{}, fw::Visibility::Hidden).id();
  const fw::Entity root = w.spawn(fw::Transform{}, fw::Visibility::Inherited).id();
  const fw::Entity child = w.spawn(fw::Transform{}, fw::Visibility::Inherited, fw::ChildOf{root}).id();
  const fw::Entity grandchild = w.spawn(fw::Transform{}, fw::Visibility::Inherited, fw::ChildOf{child}).id();
  app.update();
  EXPECT_TRUE(w.get<fw::InheritedVisibility>(grandchild)->get());
  *w.get_mut<fw::Visibility>(root)->value_ptr() = fw::Visibility::Hidden;
  // The write through value_ptr is paired with an explicit change mark, which the write() calls
  // further down do without.
  w.get_mut<fw::Visibility>(root)->set_changed();
  app.update();
  EXPECT_FALSE(w.get<fw::InheritedVisibility>(grandchild)->get());
  // The old root is shown again in the same step, so only the move under hidden_root can keep the
  // grandchild hidden.
  w.get_mut<fw::Visibility>(root)->write() = fw::Visibility::Inherited;
  w.insert(child, fw::ChildOf{hidden_root});  // moves under the hidden root
  app.update();
  EXPECT_TRUE(w.get<fw::InheritedVisibility>(root)->get());
  EXPECT_FALSE(w.get<fw::InheritedVisibility>(grandchild)->get());
  w.remove<fw::ChildOf>(child);  // a root of its own, visible again
  app.update();
  EXPECT_TRUE(w.get<fw::InheritedVisibility>(grandchild)->get());

  // Under a parent without Visibility (a plain grouping entity) a subtree
  // still gets its values, as if it were a root.
  const fw::Entity group = w.spawn(fw::Transform{}).id();
  const fw::Entity grouped = w.spawn(fw::Transform{}, fw::Visibility::Inherited, fw::ChildOf{group}).id();
  app.update();
  EXPECT_TRUE(w.get<fw::InheritedVisibility>(grouped)->get());
}

TEST(Visibility, camera_sees_by_layers_inheritance_and_frustum) {
  fw::App app = scene_app();
  fw::World& w = app.world();
  const fw::TypeId mesh_class = fw::TypeId::of<MeshClass>();
  const fw::Entity cam = w.spawn(fw::Camera{}, fw::Projection{fw::PerspectiveProjection{.far = 100.0f}}).id();
  const fw::Aabb unit = fw::Aabb::from_min_max({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
  auto spawn = [&](fw::Vec3 at) {
    return w.spawn(fw::Transform::from_translation(at), fw::Visibility::Inherited, unit,
                   fw::VisibilityClass{{mesh_class}})
        .id();
  };
  // Without a RenderLayers component an entity counts as being on layer 0, like the camera. That
  // differs from no_layers below, whose empty set matches no camera.
  const fw::Entity seen = spawn({0, 0, -5});
  const fw::Entity behind = spawn({0, 0, 5});
  const fw::Entity other_layer = spawn({0, 0, -5});
  w.insert(other_layer, fw::RenderLayers::layer(3));
  const fw::Entity no_layers = spawn({0, 0, -5});
  w.insert(no_layers, fw::RenderLayers::none());
  const fw::Entity hidden = spawn({0, 0, -5});
  w.get_mut<fw::Visibility>(hidden)->write() = fw::Visibility::Hidden;
  const fw::Entity unculled = spawn({0, 0, 5});
  w.insert(unculled, fw::NoFrustumCulling{});
  app.update();
  const auto& visible = w.get<fw::VisibleEntities>(cam)->get(mesh_class);
  // Comparing vectors pins the order as well as the members: seen was spawned before unculled. The
  // latter lies behind the camera and is listed only because it skips the frustum test.
  EXPECT_EQ(visible, (std::vector<fw::Entity>{seen, unculled}));
  EXPECT_TRUE(w.get<fw::ViewVisibility>(seen)->get());
  for (fw::Entity e : {behind, other_layer, no_layers, hidden}) EXPECT_FALSE(w.get<fw::ViewVisibility>(e)->get());

  // Turning the camera round swaps what it sees.
  w.get_mut<fw::Transform>(cam)->write().rotation = fw::Quat::from_rotation_y(std::numbers::pi_v<float>);
  app.update();
  // The flag was true after the last update, so it must be cleared when no camera sees the entity
  // any more.
  EXPECT_FALSE(w.get<fw::ViewVisibility>(seen)->get());
  EXPECT_TRUE(w.get<fw::ViewVisibility>(behind)->get());
}

TEST(Lights, defaults_and_cascades) {
  EXPECT_EQ(fw::PointLight{}.intensity, 1000000.0f);
  EXPECT_EQ(fw::DirectionalLight{}.illuminance, 10000.0f);
  EXPECT_EQ(fw::SpotLight{}.outer_angle, std::numbers::pi_v<float> / 4);
  EXPECT_EQ(fw::PointLightShadowMap{}.size, 1024u);
  EXPECT_EQ(fw::DirectionalLightShadowMap{}.size, 2048u);
  EXPECT_EQ(fw::AmbientLight{}.brightness, 80.0f);
  const fw::CascadeShadowConfig c =
      fw::CascadeShadowConfigBuilder{.num_cascades = 3, .maximum_distance = 90.0f, .first_cascade_far_bound = 10.0f}
          .build();
  ASSERT_EQ(c.bounds.size(), 3u);
  EXPECT_EQ(c.bounds[0], 10.0f);
  // The bounds grow by a constant factor from the first far bound to the maximum distance: (90 /
  // 10)^(1/2) = 3, giving 10, 30, 90.
  EXPECT_NEAR(c.bounds[1], 30.0f, 1e-4f);
  EXPECT_NEAR(c.bounds[2], 90.0f, 1e-3f);
  // A single cascade reaches straight to the maximum distance, not to the first far bound.
  EXPECT_EQ(fw::CascadeShadowConfigBuilder{.num_cascades = 1}.build().bounds, std::vector<float>{150.0f});
  EXPECT_FATAL((void)fw::CascadeShadowConfigBuilder{.num_cascades = 0}.build(), "num_cascades must be positive, but was 0");
  // Only the minimum is set here, so the default first far bound is at most 20; an equal value
  // would be refused too.
  EXPECT_FATAL((void)fw::CascadeShadowConfigBuilder{.minimum_distance = 20.0f}.build(),
               "minimum_distance must be less than first_cascade_far_bound, but was 20");
}

TEST(Camera, requires_its_companions_and_projections_update) {
  fw::World w;
  // A bare World without plugins: the companions come from the component's own requirements.
  const fw::Entity cam = w.spawn(fw::Camera3d{}).id();
  EXPECT_TRUE(w.contains<fw::Camera>(cam));
  EXPECT_TRUE(w.contains<fw::Frustum>(cam));
  EXPECT_TRUE(w.contains<fw::Projection>(cam));
  EXPECT_TRUE(w.contains<fw::GlobalTransform>(cam));
  EXPECT_TRUE(w.contains<fw::InheritedVisibility>(cam));
  fw::Projection p;
  p.update(1920, 1080);
  EXPECT_EQ(std::get<fw::PerspectiveProjection>(p.value).aspect_ratio, 1920.0f / 1080.0f);
  p.update(0, 0);  // minimised: keep the last aspect
  EXPECT_EQ(std::get<fw::PerspectiveProjection>(p.value).aspect_ratio, 1920.0f / 1080.0f);
  // Exposure is 1 / (1.2 x 2^EV) with a default EV of 9.7, about 1 / 998.
  EXPECT_NEAR(fw::Exposure{}.exposure(), 1.0f / (1.2f * std::exp2(9.7f)), 1e-12f);
}

}  // namespace
