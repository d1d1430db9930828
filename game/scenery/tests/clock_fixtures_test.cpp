// The town hall's fixtures: the entity tree of the four clock faces, the
// tick marks, the spark texture and the empty spark mesh, the show's
// sparks and lights as spawned.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/game/scenery/clock_fixtures.hpp"
#include "kelvo/game/scenery/show_score.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "world_query.hpp"

namespace kelvo::game::shahrdari {
namespace {

using lit_renderer::MeshMaterial3d;
using lit_renderer::StandardMaterial;
namespace attr = fw::mesh_attributes;

// Radians in one degree. Angles here are taken in double and divided by this, which leaves the
// 1e-4 degree tolerances to the float inputs alone.
constexpr double DEG = std::numbers::pi / 180.0;

// An app with the asset stores and the score in place before its one update, in which the startup
// system spawns the fixtures. Each test builds its own, so nothing one test changes reaches
// another.
struct Fixtures {
  fw::App app;
  Fixtures() {
    app.init_resource<fw::Assets<fw::Mesh>>();
    app.init_resource<fw::Assets<fw::Image>>();
    app.init_resource<fw::Assets<StandardMaterial>>();
    app.insert_resource(default_score());
    app.add_systems(fw::Startup{}, fw::system("spawn_clock_fixtures", &spawn_clock_fixtures));
    app.update();
  }
  fw::World& world() { return app.world(); }
  // The entity's transform relative to the world, composing its parents.
  fw::Transform world_transform(fw::Entity e) {
    // Starts from the entity's own transform and puts each parent's on the left, so the innermost
    // is applied first. The walk ends at the entity without a ChildOf; each ancestor on the way
    // must have a Transform, because it is dereferenced.
    fw::Transform t = *world().entity(e).get<fw::Transform>();
    while (const fw::ChildOf* parent = world().entity(e).get<fw::ChildOf>()) {
      e = parent->parent;
      t = world().entity(e).get<fw::Transform>()->mul_transform(t);
    }
    return t;
  }
  const fw::Mesh& mesh_of(fw::Entity e) {
    return *world().resource<fw::Assets<fw::Mesh>>().get(world().entity(e).get<fw::Mesh3d>()->handle);
  }
  const StandardMaterial& material_of(fw::Entity e) {
    return *world().resource<fw::Assets<StandardMaterial>>().get(
        world().entity(e).get<MeshMaterial3d<StandardMaterial>>()->handle);
  }
};

// A turn by a about Y alone is the quaternion (0, sin(a/2), 0, cos(a/2)), hence twice atan2(y, w);
// the two checks catch a tilt that this would overlook. With y = w = 0.7071 the result is 90; with
// y = 0.7071 and w = -0.7071 it is 270 and not -90, which the sorted comparison of the faces
// relies on.
float yaw_degrees(const fw::Quat& q) {
  EXPECT_NEAR(q.x, 0.0f, 1e-7f);
  EXPECT_NEAR(q.z, 0.0f, 1e-7f);
  return static_cast<float>(2.0 * std::atan2(static_cast<double>(q.y), static_cast<double>(q.w)) / DEG);
}

TEST(ClockFixtures, four_faces_ninety_degrees_apart_on_a_turned_tower) {
  Fixtures f;
  std::vector<fw::Entity> dials;
  testing::each<fw::Entity, fw::With<ClockDial>>(f.world(), [&](fw::Entity e) { dials.push_back(e); });
  ASSERT_EQ(dials.size(), 4u);
  // Two steps up from a dial: the face that turns it, then the tower's root. The loop below checks
  // that the other dials end at the same root.
  const fw::Entity root = f.world().entity(f.world().entity(dials[0]).get<fw::ChildOf>()->parent).get<fw::ChildOf>()->parent;
  const fw::Transform& tower = *f.world().entity(root).get<fw::Transform>();
  EXPECT_EQ(tower.translation, fw::Vec3(-29.9f, 0.0f, -8.0f));
  EXPECT_EQ(tower.rotation, TOWER_ROTATION);
  EXPECT_NEAR(yaw_degrees(tower.rotation), 16.6158f, 1e-4f);
  // Only the height is squashed: a dial at 23.4 comes out at 23.4 * 0.92 = 21.528 in the world,
  // while its distance of 2.209 from the axis is kept.
  EXPECT_EQ(tower.scale, fw::Vec3(1.0f, 0.92f, 1.0f));
  EXPECT_EQ(f.world().entity(root).get<fw::ChildOf>(), nullptr);

  std::vector<float> yaws;
  for (fw::Entity dial : dials) {
    const fw::Entity face = f.world().entity(dial).get<fw::ChildOf>()->parent;
    EXPECT_EQ(f.world().entity(face).get<fw::ChildOf>()->parent, root);
    yaws.push_back(yaw_degrees(f.world().entity(face).get<fw::Transform>()->rotation));
    const fw::Transform local = *f.world().entity(dial).get<fw::Transform>();
    EXPECT_EQ(local.translation, fw::Vec3(0.0f, 23.4f, 2.209f));
    const fw::Transform world = f.world_transform(dial);
    EXPECT_NEAR(world.translation.y, 21.528f, 1e-4f);
    // 2.209 out from the tower's axis, in the plane.
    EXPECT_NEAR(std::hypot(world.translation.x + 29.9f, world.translation.z + 8.0f), 2.209f, 1e-4f);
    EXPECT_NE(f.world().entity(dial).get<fw::NotShadowCaster>(), nullptr);
    // All four dials share one material: lighting one lights them all.
    EXPECT_EQ(f.world().entity(dial).get<MeshMaterial3d<StandardMaterial>>()->handle,
              f.world().entity(dials[0]).get<MeshMaterial3d<StandardMaterial>>()->handle);
    EXPECT_EQ(f.mesh_of(dial).count_vertices(), 32u);
  }
  // The query's order is not relied on; once sorted, the yaws must be 0, 90, 180 and 270.
  std::sort(yaws.begin(), yaws.end());
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(yaws[k], 90.0f * static_cast<float>(k), 1e-4f) << k;
  const StandardMaterial& face = f.material_of(dials[0]);
  EXPECT_EQ(face.base_color, fw::Color::srgb(0.945f, 0.93f, 0.865f));
  EXPECT_EQ(face.perceptual_roughness, 0.57f);
  EXPECT_EQ(face.alpha_mode, lit_renderer::AlphaMode::opaque());
}

TEST(ClockFixtures, twelve_hands_point_up_at_rest) {
  Fixtures f;
  std::map<HandKind, int> kinds;
  // Per kind, the arm's length from the pivot and the hand's distance from the tower's axis. The
  // distances grow by 0.012 from hour to minute to second, all beyond the dial's 2.209, so the
  // hands pass one another without sharing a plane.
  const std::map<HandKind, std::pair<float, float>> spec = {
      {HandKind::Hour, {0.47f, 2.222f}}, {HandKind::Minute, {0.71f, 2.234f}}, {HandKind::Second, {0.752f, 2.246f}}};
  testing::each<std::tuple<fw::Entity, const ClockHand&, const fw::Transform&>>(f.world(), [&](auto item) {
    auto [pivot_item, hand, transform] = item;
    const fw::Entity pivot = pivot_item;
    kinds[hand.kind]++;
    EXPECT_EQ(transform.rotation, fw::Quat::IDENTITY);
    EXPECT_EQ(transform.translation, fw::Vec3(0.0f, 23.4f, spec.at(hand.kind).second));
    // The pivot is a bare joint at the dial's centre with the visible arm as its only child, so
    // turning the pivot swings the arm about the centre of the clock and not about the arm's own
    // middle.
    EXPECT_EQ(f.world().entity(pivot).get<fw::Mesh3d>(), nullptr);
    const auto* children = f.world().entity(pivot).get<fw::Children>();
    ASSERT_NE(children, nullptr);
    ASSERT_EQ(children->size(), 1u);
    const fw::Entity arm = (*children)[0];
    // The arm's box reaches from 0.112 behind the pivot to its length in front of it, along +Y in the world.
    const auto box = f.mesh_of(arm).compute_aabb();
    ASSERT_TRUE(box.has_value());
    const fw::Transform world = f.world_transform(arm);
    const fw::Transform pivot_world = f.world_transform(pivot);
    const fw::Vec3 up = world.rotation.mul_vec3({0.0f, 1.0f, 0.0f});
    EXPECT_NEAR(up.y, 1.0f, 1e-6f);
    const float length = spec.at(hand.kind).first;
    const fw::Vec3 local = f.world().entity(arm).get<fw::Transform>()->translation;
    // The arm's translation is taken as its box's centre. For the hour hand the box is 0.47 +
    // 0.112 = 0.582 long, so half is 0.291 and the centre sits at 0.179: 0.179 + 0.291 = 0.47 and
    // 0.179 - 0.291 = -0.112.
    EXPECT_NEAR(local.y + box->half_extents.y, length, 1e-6f);
    EXPECT_NEAR(local.y - box->half_extents.y, -0.112f, 1e-6f);
    EXPECT_NEAR(world.translation.y - pivot_world.translation.y, 0.92f * local.y, 1e-5f);
    EXPECT_EQ(f.material_of(arm).base_color, hand.kind == HandKind::Second ? fw::Color::srgb(0.61f, 0.39f, 0.18f)
                                                                           : fw::Color::srgb(0.12f, 0.155f, 0.16f));
  });
  EXPECT_EQ(kinds[HandKind::Hour], 4);
  EXPECT_EQ(kinds[HandKind::Minute], 4);
  EXPECT_EQ(kinds[HandKind::Second], 4);
}

TEST(ClockFixtures, sixty_tick_marks_at_six_degree_steps_with_twelve_hour_marks) {
  const fw::Mesh m = tick_marks_mesh();
  // Sixty marks of two triangles each, without an index buffer: 60 * 6 = 360.
  ASSERT_EQ(m.count_vertices(), 360u);
  EXPECT_EQ(m.indices(), nullptr);
  EXPECT_EQ(m.attributes().size(), 2u);  // positions and normals only
  for (const fw::Vec3& n : *m.attribute(attr::NORMAL)->as<fw::Vec3>()) EXPECT_EQ(n, fw::Vec3(0, 0, 1));
  const auto& p = *m.attribute(attr::POSITION)->as<fw::Vec3>();
  int hour_marks = 0;
  for (std::size_t i = 0; i < 60; ++i) {
    SCOPED_TRACE(i);
    // Corners (-,-) (+,-) (+,+) (-,+) are vertices 0, 1, 2, 5 of the quad.
    const fw::Vec3 a = p[6 * i], b = p[6 * i + 1], c = p[6 * i + 2], d = p[6 * i + 5];
    EXPECT_EQ(p[6 * i + 3], a);
    EXPECT_EQ(p[6 * i + 4], c);
    const fw::Vec3 centre = (a + b + c + d) * 0.25f;
    // atan2(x, y) measures from +Y towards +X, the way a clock runs when seen from the front. The
    // value is negated here and again on the next line, so the signs cancel, and adding 360 before
    // fmod removes negative angles. Mark 15 lies at (r, 0): -90 here, then fmod(450, 360) = 90 = 6
    // * 15.
    const double clockwise = -std::atan2(static_cast<double>(centre.x), static_cast<double>(centre.y)) / DEG;
    const double angle = std::fmod(-clockwise + 360.0, 360.0);
    EXPECT_NEAR(angle, 6.0 * static_cast<double>(i), 1e-3);
    const float width = (b - a).length(), length = (d - a).length();
    // The limit lies between the two widths, 0.051 and 0.012, so the mark's kind is read from the
    // geometry and then compared with its place in the ring.
    const bool hour = width > 0.05f;
    hour_marks += hour;
    EXPECT_EQ(hour, i % 5 == 0);
    EXPECT_NEAR(centre.length(), hour ? 0.727f : 0.797f, 1e-5f);
    EXPECT_NEAR(width, hour ? 0.051f : 0.012f, 1e-5f);
    EXPECT_NEAR(length, hour ? 0.166f : 0.04f, 1e-5f);
    EXPECT_GT((b - a).cross(c - a).z, 0.0f);  // faces +Z
  }
  EXPECT_EQ(hour_marks, 12);
}

TEST(ClockFixtures, spark_texture_is_a_white_soft_streak_with_six_levels) {
  const std::vector<std::uint8_t> px = spark_texture_pixels();
  ASSERT_EQ(px.size(), 32u * 32u * 4u);
  auto alpha = [&](std::size_t x, std::size_t y) { return px[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(15, 7), 253);
  // Clear borders matter with the clamped sampler: coordinates past the edge repeat the border
  // texel, which must add nothing.
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(alpha(i, 0), 0) << i;
    EXPECT_EQ(alpha(i, 31), 0) << i;
    EXPECT_EQ(alpha(0, i), 0) << i;
    EXPECT_EQ(alpha(31, i), 0) << i;
  }
  // Colour is white even where alpha is zero, so filtering and mip averaging between texels cannot
  // bring in a dark fringe.
  for (std::size_t i = 0; i < px.size(); i += 4) {
    EXPECT_EQ(px[i], 255);
    EXPECT_EQ(px[i + 1], 255);
    EXPECT_EQ(px[i + 2], 255);
  }
  // Brightest in the middle columns; rises from the bottom, fades at the top.
  EXPECT_GT(alpha(15, 7), alpha(8, 7));
  EXPECT_GT(alpha(15, 9), alpha(15, 25));

  const fw::Image image = spark_texture();
  // Halving 32 down to 1 gives 32, 16, 8, 4, 2 and 1, stored one after another with the full-size
  // level first.
  EXPECT_EQ(image.texture_descriptor.mip_level_count, 6u);
  EXPECT_EQ(image.texture_descriptor.format, fw::TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(image.data->size(), 4u * (1024u + 256u + 64u + 16u + 4u + 1u));
  EXPECT_TRUE(std::equal(px.begin(), px.end(), image.data->begin()));
  const auto* sampler = std::get_if<fw::SamplerDescriptor>(&image.sampler.value);
  ASSERT_NE(sampler, nullptr);
  EXPECT_EQ(sampler->address_mode_u, fw::AddressMode::ClampToEdge);
  EXPECT_EQ(sampler->address_mode_v, fw::AddressMode::ClampToEdge);
  EXPECT_EQ(sampler->mag_filter, fw::FilterMode::Linear);
  EXPECT_EQ(sampler->min_filter, fw::FilterMode::Linear);
  EXPECT_EQ(sampler->mipmap_filter, fw::FilterMode::Linear);
  EXPECT_EQ(sampler->anisotropy_clamp, 8);
  EXPECT_EQ(sampler->lod_min_clamp, 0.0f);
  EXPECT_EQ(sampler->lod_max_clamp, 32.0f);
  // The last level is the whole streak averaged: white, faint.
  const std::uint8_t* last = image.data->data() + image.data->size() - 4;
  EXPECT_EQ(last[0], 255);
  EXPECT_GT(last[3], 0);
  EXPECT_LT(last[3], 128);
}

TEST(ClockFixtures, empty_spark_mesh_is_one_degenerate_triangle) {
  fw::Mesh m;
  // Two vertices to begin with, so the test can tell replaced attributes from those left alone.
  m.insert_attribute(attr::POSITION, fw::VertexAttributeValues::float32x3({{1, 2, 3}, {4, 5, 6}}));
  m.insert_attribute(attr::NORMAL, fw::VertexAttributeValues::float32x3({{0, 0, 1}, {0, 0, 1}}));
  fill_empty_spark_mesh(m);
  // Three equal positions enclose no area, so nothing is drawn, yet the mesh is not without
  // vertices.
  EXPECT_EQ(*m.attribute(attr::POSITION)->as<fw::Vec3>(), std::vector<fw::Vec3>(3));
  EXPECT_EQ(*m.attribute(attr::COLOR)->as<fw::Vec4>(), std::vector<fw::Vec4>(3, fw::Vec4(0, 0, 0, 0)));
  EXPECT_EQ(*m.attribute(attr::UV_0)->as<fw::Vec2>(), std::vector<fw::Vec2>(3));
  EXPECT_EQ(m.count_vertices(), 2u);  // the untouched normals still have two
  fw::Mesh fresh;
  fill_empty_spark_mesh(fresh);
  EXPECT_EQ(fresh.count_vertices(), 3u);
  EXPECT_EQ(fresh.attributes().size(), 3u);
  // Taking the data for the GPU closes the mesh to writing: a fill after it is fatal.
  ASSERT_TRUE(fresh.take_gpu_data().has_value());
  EXPECT_FATAL(fill_empty_spark_mesh(fresh), std::string(fw::Mesh::EXTRACTED_TEXT));
}

TEST(ClockFixtures, sparks_start_hidden_and_lights_dark) {
  Fixtures f;
  int sparks = 0;
  testing::each<fw::Entity, fw::With<FireworkSparks>>(f.world(), [&](fw::Entity e) {
    ++sparks;
    auto entity = f.world().entity(e);
    EXPECT_EQ(*entity.get<fw::Visibility>(), fw::Visibility::Hidden);
    // A box taken from the starting triangle would say nothing of where later sparks are.
    EXPECT_NE(entity.get<fw::NoFrustumCulling>(), nullptr);
    EXPECT_NE(entity.get<fw::NotShadowCaster>(), nullptr);
    // With the identity transform and no parent, the mesh's vertices are world positions.
    EXPECT_EQ(*entity.get<fw::Transform>(), fw::Transform::IDENTITY);
    EXPECT_EQ(entity.get<fw::ChildOf>(), nullptr);
    const fw::Mesh& mesh = f.mesh_of(e);
    EXPECT_EQ(mesh.count_vertices(), 3u);
    EXPECT_EQ(mesh.indices(), nullptr);
    const StandardMaterial& m = f.material_of(e);
    EXPECT_TRUE(m.unlit);
    EXPECT_FALSE(m.fog_enabled);
    EXPECT_EQ(m.alpha_mode, lit_renderer::AlphaMode::of(lit_renderer::AlphaMode::Kind::Add));
    ASSERT_TRUE(m.base_color_texture.has_value());
    EXPECT_NE(f.world().resource<fw::Assets<fw::Image>>().get(*m.base_color_texture), nullptr);
  });
  EXPECT_EQ(sparks, 1);
  std::vector<std::uint32_t> indices;
  testing::each<std::tuple<const FireworkLight&, const fw::PointLight&, const fw::Transform&>>(f.world(), [&](auto item) {
    auto [light, point, transform] = item;
    indices.push_back(light.index);
    EXPECT_EQ(point.intensity, 0.0f);
    EXPECT_EQ(point.range, 190.0f);
    EXPECT_EQ(point.radius, 5.0f);
    EXPECT_FALSE(point.shadows_enabled);
    EXPECT_EQ(point.color, fw::Color::WHITE);
    EXPECT_EQ(transform, fw::Transform::IDENTITY);
  });
  std::sort(indices.begin(), indices.end());
  EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 1, 2}));
  // One for the dials, two for the arms' colours and one for the sparks make four already, so
  // neither the tick marks nor the repeated arms may add another.
  EXPECT_EQ(f.world().resource<fw::Assets<StandardMaterial>>().len(), 4u);
}

}  // namespace
}  // namespace kelvo::game::shahrdari
