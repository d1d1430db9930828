/*
 * Checks the light code on two levels. The geometry tests build cascades and light frusta straight
 * from numbers and test known points against them. The app tests spawn cameras, lights and boxes,
 * run an update and then read back what it left on the entities: visible casters, view visibility,
 * clusters and cascades. For clusters the expected result comes from calling
 * assign_objects_to_clusters by hand with a list of spheres, so that list, the view and the
 * ClusterConfig must describe the same scene as the spawned entities. Spawning and settings come
 * before the update, since the results are read from components afterwards.
 */
#include "fw/scene/light_systems.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "fw/app.hpp"
#include "fw/scene.hpp"
#include "fw/scene/cluster.hpp"
#include "fw/scene/clustered_decal.hpp"
#include "fw/scene/light_probe.hpp"
#include "fw/transform.hpp"

namespace fw {
namespace {

// Corners of the camera frustum between two view depths, in world space.
std::array<Vec3, 8> world_slice(const Mat4& world_from_camera, const Projection& projection, float d0, float d1) {
  std::array<Vec3, 8> out{};
  // Runs on across both depths: entries 0 to 3 are the corners at d0, entries 4 to 7 those at d1.
  int k = 0;
  for (const float d : {d0, d1}) {
    float hw = 0, hh = 0, cx = 0, cy = 0;
    if (const auto* p = std::get_if<PerspectiveProjection>(&projection.value)) {
      // The field of view is vertical and in radians, so the slice grows with depth: at d = 10 and
      // fov = 1 the half height is 10 * tan(0.5), about 5.46, and the aspect ratio widens it to
      // the half width. The centre stays on the view axis.
      hh = d * std::tan(0.5f * p->fov);
      hw = hh * p->aspect_ratio;
    } else {
      const auto& o = std::get<OrthographicProjection>(projection.value);
      // An orthographic slice has the same cross-section at both depths, but its area need not be
      // centred on the axis: x from -5 to 15 gives a half width of 10 about cx = 5.
      hw = 0.5f * o.area.width();
      hh = 0.5f * o.area.height();
      cx = 0.5f * (o.area.min.x + o.area.max.x);
      cy = 0.5f * (o.area.min.y + o.area.max.y);
    }
    for (const float sy : {-1.0f, 1.0f})
      for (const float sx : {-1.0f, 1.0f}) {
        // The camera looks down -z, so a positive depth d becomes z = -d. A camera matrix made of
        // rotation and translation keeps w at 1, which is why no divide follows.
        const Vec4 w = world_from_camera * Vec4{cx + sx * hw, cy + sy * hh, -d, 1.0f};
        out[k++] = {w.x, w.y, w.z};
      }
  }
  return out;
}

TEST(LightSystems, every_cascade_holds_its_slice_of_the_camera_frustum) {
  // The fixed seed gives the same sequence on each run, so the round number in a failure message
  // leads back to the same camera and light.
  std::mt19937 rng(18);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int round = 0; round < 100; ++round) {
    Projection projection;
    if (round % 2 == 0) {
      projection.value = PerspectiveProjection{.fov = 0.5f + u(rng), .aspect_ratio = 0.5f + 1.5f * u(rng)};
    } else {
      OrthographicProjection o;
      // The minimum is at most -1 and the maximum at least 1 on both axes, so the area is at least
      // 2 wide and high, never inverted, and usually off centre.
      o.area = {{-20.0f * u(rng) - 1.0f, -10.0f * u(rng) - 1.0f}, {20.0f * u(rng) + 1.0f, 10.0f * u(rng) + 1.0f}};
      projection.value = o;
    }
    const Mat4 world_from_camera = Mat4::from_rotation_translation(
        Quat::from_euler(EulerRot::YXZ, 6.0f * u(rng), u(rng) - 0.5f, 0.2f * u(rng)),
        {1000.0f * (u(rng) - 0.5f), 30.0f * u(rng), 1000.0f * (u(rng) - 0.5f)});
    // The pitch runs from -0.3 to -1.3 radians: the light points downwards but stays short of
    // straight down, which would be about -1.57.
    const Affine3A light = Affine3A::from_quat(Quat::from_euler(EulerRot::YXZ, 6.0f * u(rng), -0.3f - u(rng), 0.0f));
    const CascadeShadowConfig config = CascadeShadowConfigBuilder{}.build();
    const auto cascades = build_directional_light_cascades(config, world_from_camera, projection, light, 2048);
    ASSERT_EQ(cascades.size(), config.bounds.size());
    float near = config.minimum_distance;
    for (std::size_t i = 0; i < cascades.size(); ++i) {
      const auto& c = cascades[i];
      EXPECT_GT(c.texel_size, 0.0f);
      // Only the corners need testing: the slice is their convex hull and the cascade's clip
      // volume is convex, so if all eight are inside, the whole slice is.
      for (const Vec3& p : world_slice(world_from_camera, projection, near, config.bounds[i])) {
        // x, y and z are compared without dividing by w, which holds for an orthographic
        // projection, where w stays 1. Depth runs from 0 to 1, not from -1 to 1.
        const Vec4 clip = c.clip_from_world * Vec4{p, 1.0f};
        EXPECT_LE(std::abs(clip.x), 1.0f) << round << " " << i;
        EXPECT_LE(std::abs(clip.y), 1.0f) << round << " " << i;
        EXPECT_GE(clip.z, 0.0f);
        EXPECT_LE(clip.z, 1.0f);
      }
      // Texel-snapped: the cascade's centre sits on the texel grid of light space.
      const float centre_x = -(c.clip_from_cascade.w_axis.x / c.clip_from_cascade.x_axis.x);
      // The centre is the x that maps to clip 0, hence -offset / scale: a box from 2 to 6 has
      // scale 0.5 and offset -2, giving 4. std::remainder measures to the nearest multiple, so a
      // centre rounded to just below a grid line gives a small negative value, where fmod would
      // give nearly a whole texel.
      EXPECT_NEAR(std::remainder(centre_x, c.texel_size), 0.0f, c.texel_size * 0.1f);
      // The next slice starts before this one ends, so the shared band must fit in both cascades.
      // With a bound of 10 and an overlap of 0.2 it starts at 8.
      near = config.bounds[i] * (1.0f - config.overlap_proportion);
    }
  }
}

TEST(LightSystems, face_and_spot_frusta_match_point_tests) {
  // A point just off each axis lies in exactly the face looking along that axis.
  const Vec3 light{5.0f, 1.0f, -3.0f};
  // The small side offsets differ from each other and from zero, which keeps the points off the
  // planes where faces meet. The order is the face order: +X, -X, +Y, -Y, and then -Z before +Z.
  const Vec3 axis_points[6] = {{2, 0.1f, 0.2f}, {-2, 0.1f, 0.2f}, {0.1f, 2, 0.2f},
                               {0.1f, -2, 0.2f}, {0.1f, 0.2f, -2}, {0.1f, 0.2f, 2}};
  for (std::size_t f = 0; f < 6; ++f) {
    for (std::size_t g = 0; g < 6; ++g) {
      const Frustum frustum = point_light_face_frustum(light, g, 0.1f, 20.0f);
      // All 36 pairs are tried, so a point missing from its own face fails as well as one that
      // also lies in a neighbour.
      EXPECT_EQ(frustum.contains_point(Vec3A(light + axis_points[f])), f == g) << f << " " << g;
    }
  }
  // Straight along face 0's axis, but 25 away with the far distance at 20, so only the far plane
  // can reject it.
  EXPECT_FALSE(point_light_face_frustum(light, 0, 0.1f, 20.0f).contains_point(Vec3A(light + Vec3{25, 0, 0})));
  // A spot light pointing down -Y with a 30 degree cone.
  const Affine3A spot = Affine3A::from_rotation_translation(Quat::from_rotation_x(-std::numbers::pi_v<float> / 2.0f),
                                                            {0, 10, 0});
  // The light stands at y = 10 and the quarter turn about x takes its forward -z to -y. Points at
  // y = 2 are therefore 8 deep, and the one at y = -6 is 16 deep, just past the range of 15.
  const Frustum cone = spot_light_frustum(spot, 0.5236f, 0.1f, 15.0f);
  EXPECT_TRUE(cone.contains_point(Vec3A(Vec3{0, 2, 0})));
  EXPECT_TRUE(cone.contains_point(Vec3A(Vec3{2, 2, 0})));    // inside tan(30) * 8 = 4.6
  EXPECT_FALSE(cone.contains_point(Vec3A(Vec3{6, 2, 0})));   // outside the cone
  EXPECT_FALSE(cone.contains_point(Vec3A(Vec3{0, 12, 0})));  // behind the light
  EXPECT_FALSE(cone.contains_point(Vec3A(Vec3{0, -6, 0})));  // past its range
}

App light_app() {
  App app;
  app.add_plugins(TransformPlugin{}, ScenePlugin{});
  return app;
}

// A caster described by its bounds alone, with no mesh: a cube of side 1 centred on the given
// point. Its GlobalTransform starts out equal to its Transform.
Entity spawn_box(World& w, Vec3 at) {
  return w.spawn(Transform::from_translation(at), GlobalTransform::from_translation(at),
                 Aabb{Vec3A{}, Vec3A(Vec3{0.5f, 0.5f, 0.5f})}, Visibility::Inherited)
      .id();
}

TEST(LightSystems, an_update_fills_frusta_visible_casters_and_clusters) {
  App app = light_app();
  World& w = app.world();
  PerspectiveProjection perspective{.fov = 1.0f, .aspect_ratio = 16.0f / 9.0f};
  Camera camera;
  // The viewport has the projection's 16:9 shape, and the direct call further down must be given
  // the same size and projection for the two assignments to match.
  camera.viewport = Viewport{.physical_position = {0, 0}, .physical_size = {1600, 900}};
  const Entity cam = w.spawn(camera, Projection{perspective}, Transform::from_xyz(0, 2, 10),
                             ClusterConfig{.dimensions = {16, 9, 24}})
                         .id();
  const Entity lamp = w.spawn(PointLight{.range = 8.0f, .shadows_enabled = true}, Transform::from_xyz(0, 2, 0)).id();
  const Entity far_lamp = w.spawn(PointLight{.range = 1.0f}, Transform::from_xyz(0, 2, 200)).id();  // behind the camera
  const Entity torch = w.spawn(SpotLight{.range = 6.0f}, Transform::from_xyz(3, 2, -4)).id();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A light with a NaN range must not upset the update. It is left out of the expected spheres
  // below, so the final comparison also requires that it reaches no cluster.
  w.spawn(PointLight{.range = nan}, Transform::from_xyz(1, 1, 1));
  // Each box lies on an x axis of the lamp, 3 units out and only 0.5 to either side, so it falls
  // within a single cube face.
  const Entity east = spawn_box(w, {3, 2, 0});
  const Entity west = spawn_box(w, {-3, 2, 0});
  spawn_box(w, {30, 2, 0});  // out of the lamp's range
  app.update();

  const auto& faces = w.get<CubemapVisibleEntities>(lamp)->faces;
  // The exact list matters: the box 30 units out also lies along +X, and only the lamp's range of
  // 8 keeps it from appearing here.
  EXPECT_EQ(faces[0], std::vector<Entity>{east});
  EXPECT_EQ(faces[1], std::vector<Entity>{west});
  EXPECT_TRUE(faces[2].empty());
  EXPECT_TRUE(w.get<ViewVisibility>(lamp)->get());
  EXPECT_FALSE(w.get<ViewVisibility>(far_lamp)->get());

  const Clusters& clusters = *w.get<Clusters>(cam);
  ASSERT_EQ(clusters.cluster_count(), 16u * 9u * 24u);
  std::size_t lamp_clusters = 0, torch_clusters = 0;
  for (std::size_t c = 0; c < clusters.cluster_count(); ++c) {
    for (const Entity e : clusters.objects_of(c)) {
      EXPECT_NE(e, far_lamp);
      lamp_clusters += e == lamp;
      torch_clusters += e == torch;
    }
  }
  // These counts only show that both lights landed somewhere, so the comparison with the direct
  // call cannot succeed on two empty results.
  EXPECT_GT(lamp_clusters, 0u);
  EXPECT_GT(torch_clusters, 0u);
  // The same assignment as a direct call with what the camera sees.
  Clusters direct;
  // Each light enters as a sphere with its range as radius, the spot light too, whatever its
  // direction. The lamp behind the camera is left out because culling should have dropped it.
  const std::vector<ClusterableSphere> visible{
      {.entity = lamp, .kind = ClusterableKind::PointLight, .center = {0, 2, 0}, .radius = 8.0f},
      {.entity = torch, .kind = ClusterableKind::SpotLight, .center = {3, 2, -4}, .radius = 6.0f}};
  assign_objects_to_clusters(visible,
                             ClusterView{.world_from_view = Mat4::from_translation({0, 2, 10}),
                                         .clip_from_view = Projection{perspective}.clip_from_view(),
                                         .viewport_size = {1600, 900}},
                             ClusterConfig{.dimensions = {16, 9, 24}}, direct);
  EXPECT_EQ(direct.objects, clusters.objects);
  EXPECT_EQ(direct.counts, clusters.counts);
}

// With storage-buffer cluster lists, a reflection probe, an irradiance
// volume and a decal join the clusters of their boxes' bounding spheres
// beside the lights, grouped by kind; with uniform lists only the light
// does.
TEST(LightSystems, probes_volumes_and_decals_join_the_clusters_of_their_boxes_with_storage_lists) {
  for (const bool storage : {true, false}) {
    SCOPED_TRACE(storage ? "storage lists" : "uniform lists");
    App app = light_app();
    World& w = app.world();
    // Set before the first update, so the clusters read below were built under this setting.
    w.resource_mut<GlobalClusterSettings>().write().supports_storage_buffers = storage;
    PerspectiveProjection perspective{.fov = 1.0f, .aspect_ratio = 16.0f / 9.0f};
    Camera camera;
    camera.viewport = Viewport{.physical_position = {0, 0}, .physical_size = {1600, 900}};
    const Entity cam = w.spawn(camera, Projection{perspective}, Transform::from_xyz(0, 2, 10),
                               ClusterConfig{.dimensions = {16, 9, 24}})
                           .id();
    const Entity lamp = w.spawn(PointLight{.range = 1.5f}, Transform::from_xyz(0, 2, 0)).id();
    Transform probe_at = Transform::from_xyz(4, 2, -2);
    probe_at.scale = {2.0f, 1.0f, 1.0f};
    const Entity probe = w.spawn(LightProbe{}, EnvironmentMapLight{}, probe_at).id();
    const Entity volume = w.spawn(LightProbe{}, IrradianceVolume{}, Transform::from_xyz(-4, 2, -2)).id();
    Transform decal_at = Transform::from_xyz(0, 0, -6);
    decal_at.scale = {3.0f, 3.0f, 0.5f};
    const Entity decal = w.spawn(ClusteredDecal{}, decal_at, Visibility::Visible).id();
    app.update();

    const Clusters& clusters = *w.get<Clusters>(cam);
    std::vector<ClusterableSphere> want{
        {.entity = lamp, .kind = ClusterableKind::PointLight, .center = {0, 2, 0}, .radius = 1.5f}};
    if (storage) {
      // Probes reach the length of their box's basis sum, decals the length
      // of their scale, as their GPU records say.
      want.push_back({.entity = probe, .kind = ClusterableKind::ReflectionProbe, .center = {4, 2, -2},
                      .radius = std::sqrt(6.0f)});
      want.push_back({.entity = volume, .kind = ClusterableKind::IrradianceVolume, .center = {-4, 2, -2},
                      .radius = std::sqrt(3.0f)});
      want.push_back({.entity = decal, .kind = ClusterableKind::Decal, .center = {0, 0, -6},
                      .radius = std::sqrt(9.0f + 9.0f + 0.25f)});
    }
    Clusters direct;
    assign_objects_to_clusters(want,
                               ClusterView{.world_from_view = Mat4::from_translation({0, 2, 10}),
                                           .clip_from_view = Projection{perspective}.clip_from_view(),
                                           .viewport_size = {1600, 900}},
                               ClusterConfig{.dimensions = {16, 9, 24}}, direct);
    EXPECT_EQ(direct.objects, clusters.objects);
    EXPECT_EQ(direct.counts, clusters.counts);
    // Every kind gathered is counted in some cluster as that kind.
    std::array<std::size_t, CLUSTERABLE_KIND_COUNT> seen{};
    for (std::size_t c = 0; c < clusters.cluster_count(); ++c)
      for (std::size_t k = 0; k < CLUSTERABLE_KIND_COUNT; ++k) seen[k] += clusters.counts[c][k] > 0;
    // The lamp must show up in both modes, which rules out a match between two empty assignments.
    // The comparison in the loop works both ways: the other kinds must appear with storage lists
    // and be absent without them.
    EXPECT_GT(seen[std::size_t(ClusterableKind::PointLight)], 0u);
    for (const ClusterableKind k : {ClusterableKind::ReflectionProbe, ClusterableKind::IrradianceVolume,
                                    ClusterableKind::Decal})
      EXPECT_EQ(seen[std::size_t(k)] > 0, storage) << int(k);
  }
}

TEST(LightSystems, a_shadow_casting_sun_gets_cascades_per_active_camera) {
  App app = light_app();
  World& w = app.world();
  w.spawn(Camera{}, Projection{}, Transform::from_xyz(0, 2, 10));
  // Same place and projection as the active camera, so the single entry expected below can only
  // come from skipping inactive cameras.
  w.spawn(Camera{.is_active = false, .viewport = {}, .sub_camera_view = {}}, Projection{}, Transform::from_xyz(0, 2, 10));
  const Entity sun =
      w.spawn(DirectionalLight{.shadows_enabled = true}, Transform::from_rotation(Quat::from_rotation_x(-1.0f)),
              CascadeShadowConfigBuilder{.num_cascades = 3}.build())
          .id();
  const Entity plain = w.spawn(DirectionalLight{}, Transform{}).id();
  spawn_box(w, {0, 0, 0});
  app.update();
  const auto& cascades = w.get<Cascades>(sun)->cascades;
  ASSERT_EQ(cascades.size(), 1u);
  // Each entry is a pair whose second part holds one item per cascade, here the 3 asked of the
  // builder.
  EXPECT_EQ(cascades[0].second.size(), 3u);
  ASSERT_EQ(w.get<CascadesFrusta>(sun)->frusta.size(), 1u);
  const auto& visible = w.get<CascadesVisibleEntities>(sun)->cascades;
  ASSERT_EQ(visible.size(), 1u);
  EXPECT_EQ(visible[0].second[0].size(), 1u);  // the box near the camera is in the first cascade
  EXPECT_TRUE(w.get<Cascades>(plain)->cascades.empty());
}

// A caster no camera sees but a shadow view does is visible (the render
// world prepares only visible meshes, so it would cast no shadow); one that
// no view sees stays invisible, and the camera's own verdict stands.
TEST(LightSystems, casters_seen_only_by_a_cascade_a_spot_or_a_point_face_are_visible) {
  App app = light_app();
  World& w = app.world();
  // The camera at z = 10 looks down -z with a narrow field of view.
  w.spawn(Camera{}, Projection{PerspectiveProjection{.fov = 0.3f}}, Transform::from_xyz(0, 2, 10));
  w.spawn(DirectionalLight{.shadows_enabled = true}, Transform::from_rotation(Quat::from_rotation_x(-1.2f)),
          CascadeShadowConfigBuilder{.num_cascades = 2, .maximum_distance = 40.0f}.build());
  // Both lights reach into the view; the boxes they see do not.
  w.spawn(SpotLight{.range = 8.0f, .shadows_enabled = true}, Transform::from_xyz(6, 3, -5).looking_at({6, 0, -5}, Vec3::Z));
  w.spawn(PointLight{.range = 4.0f, .shadows_enabled = true}, Transform::from_xyz(0, 2, -5));
  const Entity seen = spawn_box(w, {0, 2, 0});
  // Off-screen, above the camera, between the sun and the box it sees.
  const Entity beside = spawn_box(w, {0, 11.3f, 3.6f});
  const Entity under_spot = spawn_box(w, {6, 0, -5});
  const Entity by_lamp = spawn_box(w, {3.5f, 2, -5});  // in the lamp's +x face
  const Entity nowhere = spawn_box(w, {0, -300, 500});
  // The second frame starts from the visibility the first one left behind, and the verdicts must
  // not flip or stick.
  for (int frame = 0; frame < 2; ++frame) {
    app.update();
    EXPECT_TRUE(w.get<ViewVisibility>(seen)->get()) << frame;
    EXPECT_TRUE(w.get<ViewVisibility>(beside)->get()) << frame;
    EXPECT_TRUE(w.get<ViewVisibility>(under_spot)->get()) << frame;
    EXPECT_TRUE(w.get<ViewVisibility>(by_lamp)->get()) << frame;
    EXPECT_FALSE(w.get<ViewVisibility>(nowhere)->get()) << frame;
  }
}

}  // namespace
}  // namespace fw
