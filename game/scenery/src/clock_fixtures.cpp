/*
 * Builds the fixed parts of a tower clock and the idle fireworks that go with it.
 * spawn_clock_fixtures first fills the asset stores, because the entities hold only handles, and
 * then spawns one tower root whose four faces share the same dial, tick, cap and hand meshes. The
 * fireworks start as one hidden entity with a placeholder mesh and three dark lights.
 * update_fireworks later fills that mesh and moves those lights, and it calls
 * fill_empty_spark_mesh again to empty the mesh.
 */
#include "kelvo/game/scenery/clock_fixtures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "fw/core/fatal.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/game/materials/scene_asset_factories.hpp"
#include "kelvo/game/texture_mips/mips.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::game::shahrdari {
namespace {

using lit_renderer::StandardMaterial;
using MaterialHandle = fw::Handle<StandardMaterial>;

constexpr float DIAL_RADIUS = 0.859f;
constexpr float CAP_RADIUS = 0.054f;
constexpr std::uint32_t DISC_SEGMENTS = 32;
// How far a hand reaches behind its pivot (its box is made that long).
constexpr float HAND_TAIL = scene_assets::THIN_BOX_TAIL;

// Distances out of the tower, in the face's frame.
constexpr float DIAL_Z = 2.209f;
// The layers are stacked outwards with small gaps so that flat parts do not flicker through each
// other: dial 2.209, ticks 2.213, hour hand 2.222, minute hand 2.234, second hand 2.246, cap
// 2.261. A changed value must keep this order.
constexpr float TICKS_Z = 2.213f;
constexpr float CAP_Z = 2.261f;

struct HandSpec {
  HandKind kind;
  float width, length, z;
  bool bronze;
};
constexpr std::array<HandSpec, 3> HANDS{{
    {HandKind::Hour, 0.063f, 0.47f, 2.222f, false},
    {HandKind::Minute, 0.045f, 0.71f, 2.234f, false},
    {HandKind::Second, 0.017f, 0.752f, 2.246f, true},
}};

// The radius goes from the dial's centre to the middle of the mark. An hour tick covers 0.644 to
// 0.81 and a minute tick 0.777 to 0.817, both inside the dial's 0.859.
struct TickSpec {
  float width, length, radius;
};
constexpr TickSpec HOUR_TICK{0.051f, 0.166f, 0.727f};
constexpr TickSpec MINUTE_TICK{0.012f, 0.04f, 0.797f};

float smooth(float t) { return t * t * (3.0f - 2.0f * t); }
float clamp01(float t) { return std::clamp(t, 0.0f, 1.0f); }

struct Materials {
  MaterialHandle dark, bronze, dial, sparks;
};

StandardMaterial surface(fw::Color base, float roughness) {
  StandardMaterial m;
  m.base_color = base;
  m.perceptual_roughness = roughness;
  return m;
}

// White, textured with the streak, added onto what lies behind, unlit and
// not fogged: sparks are light, not lit surfaces.
StandardMaterial spark_material(const fw::Handle<fw::Image>& texture) {
  // Additive blending gives the same sum in any order, so overlapping streaks need no sorting by
  // depth, and a black streak leaves the picture unchanged.
  StandardMaterial m = surface(fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, 1.0f), 0.5f);
  m.base_color_texture = texture;
  m.unlit = true;
  m.fog_enabled = false;
  m.alpha_mode = lit_renderer::AlphaMode::of(lit_renderer::AlphaMode::Kind::Add);
  return m;
}

Materials add_materials(fw::Assets<StandardMaterial>& materials, const fw::Handle<fw::Image>& spark) {
  return {
      .dark = materials.add(surface(fw::Color::srgb(0.12f, 0.155f, 0.16f), 0.66f)),
      .bronze = materials.add(surface(fw::Color::srgb(0.61f, 0.39f, 0.18f), 0.51f)),
      .dial = materials.add(surface(fw::Color::srgb(0.945f, 0.93f, 0.865f), 0.57f)),
      .sparks = materials.add(spark_material(spark)),
  };
}

fw::Transform at_face(float z) { return fw::Transform::from_xyz(0.0f, FACE_HEIGHT, z); }

}  // namespace

// All marks share one mesh, so a face needs a single entity for them. Mark 0 stands at the top
// (+Y); mark 15 is turned by -90 degrees, which takes (0, r) to (r, 0), the three o'clock place
// seen from +Z.
fw::Mesh tick_marks_mesh() {
  std::vector<fw::Vec3> positions;
  positions.reserve(6 * TICK_MARK_COUNT);
  for (std::uint32_t i = 0; i < TICK_MARK_COUNT; ++i) {
    const TickSpec& t = i % 5 == 0 ? HOUR_TICK : MINUTE_TICK;
    // Clockwise seen from +Z: mark i is turned by -6 degrees per step.
    const float angle = -static_cast<float>(i) * 6.0f * std::numbers::pi_v<float> / 180.0f;
    const float c = std::cos(angle), s = std::sin(angle);
    auto corner = [&](float sx, float sy) {
      const float x = sx * t.width * 0.5f, y = t.radius + sy * t.length * 0.5f;
      return fw::Vec3{x * c - y * s, x * s + y * c, 0.0f};
    };
    // Two triangles without an index buffer, counter-clockwise seen from +Z. The turn keeps that
    // order, so the front side agrees with the +Z normals below.
    for (auto [sx, sy] : {std::pair{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}, {1.0f, 1.0f},
                          {-1.0f, 1.0f}})
      positions.push_back(corner(sx, sy));
  }
  std::vector<fw::Vec3> normals(positions.size(), fw::Vec3{0.0f, 0.0f, 1.0f});
  return fw::Mesh(fw::PrimitiveTopology::TriangleList)
      .with_inserted_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::move(positions)))
      .with_inserted_attribute(fw::mesh_attributes::NORMAL, fw::VertexAttributeValues::float32x3(std::move(normals)));
}

// Only alpha carries the shape, as the product of a profile along the streak and one across it.
// Both reach zero at the border, so a quad shows no hard edge.
std::vector<std::uint8_t> spark_texture_pixels() {
  constexpr std::uint32_t N = SPARK_TEXTURE_SIZE;
  const float last = static_cast<float>(N - 1);
  std::vector<std::uint8_t> px;
  px.reserve(N * N * 4);
  for (std::uint32_t y = 0; y < N; ++y) {
    // Rises from nothing at the bottom row to full at 72 % of the height,
    // holds to 78 % and fades to nothing at the top row.
    const float a = 1.0f - static_cast<float>(y) / last;
    const float row = (1.0f - smooth(clamp01((a - 0.78f) / 0.22f))) * smooth(clamp01(a / 0.72f));
    for (std::uint32_t x = 0; x < N; ++x) {
      const float u = std::abs(2.0f * static_cast<float>(x) / last - 1.0f);
      // The bell curve alone would leave exp(-5) = 0.0067 at the side edges, still alpha 1 of 255;
      // the second factor fades it to exactly zero at u = 1.
      const float column = std::exp(-5.0f * u * u) * (1.0f - smooth(clamp01((u - 0.72f) / 0.28f)));
      const float alpha = std::clamp(255.0f * row * column, 0.0f, 255.0f);
      px.insert(px.end(), {255, 255, 255, static_cast<std::uint8_t>(alpha)});
    }
  }
  return px;
}

fw::Image spark_texture() {
  std::vector<std::uint8_t> px = spark_texture_pixels();
  // White everywhere, so averaging colour by alpha would change nothing:
  // plain box-filtered mips.
  const std::uint32_t levels =
      texture_mips::generate_mips(px, SPARK_TEXTURE_SIZE, SPARK_TEXTURE_SIZE, /*alpha_weighted=*/false);
  fw::Image image = fw::Image::create({SPARK_TEXTURE_SIZE, SPARK_TEXTURE_SIZE, 1}, fw::TextureDimension::D2,
                                      std::move(px), fw::TextureFormat::Rgba8UnormSrgb, fw::RenderAssetUsages::all(),
                                      levels);
  fw::SamplerDescriptor sampler;
  sampler.label = "firework spark";
  sampler.address_mode_u = sampler.address_mode_v = sampler.address_mode_w = fw::AddressMode::ClampToEdge;
  sampler.mag_filter = sampler.min_filter = sampler.mipmap_filter = fw::FilterMode::Linear;
  sampler.lod_min_clamp = 0.0f;
  sampler.lod_max_clamp = 32.0f;
  sampler.anisotropy_clamp = 8;
  image.sampler = fw::ImageSampler::descriptor(std::move(sampler));
  return image;
}

// Three vertices on one point make a triangle without area, so nothing is drawn although the mesh
// is not empty. The attributes are the same three that hand_over writes, so the vertex layout does
// not change between a quiet and a firing show. A mesh whose data was taken ends the program here.
void fill_empty_spark_mesh(fw::Mesh& mesh) {
  if (mesh.data_taken()) fw::fatal(std::string(fw::Mesh::EXTRACTED_TEXT));
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::vector<fw::Vec3>(3)));
  mesh.insert_attribute(fw::mesh_attributes::COLOR,
                        fw::VertexAttributeValues::float32x4(std::vector<fw::Vec4>(3, fw::Vec4{0, 0, 0, 0})));
  mesh.insert_attribute(fw::mesh_attributes::UV_0, fw::VertexAttributeValues::float32x2(std::vector<fw::Vec2>(3)));
}

fw::PointLight firework_point_light() {
  return fw::PointLight{
      .color = fw::Color::WHITE,
      .intensity = 0.0f,
      .range = 190.0f,
      .radius = 5.0f,
      .shadows_enabled = false,
      .shadow_depth_bias = 0.08f,
      .shadow_normal_bias = 0.6f,
      .shadow_map_near_z = 0.1f,
  };
}

void spawn_clock_fixtures(fw::Commands commands, fw::Res<Score> score, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                          fw::ResMut<fw::Assets<StandardMaterial>> materials,
                          fw::ResMut<fw::Assets<fw::Image>> images) {
  fw::Assets<fw::Mesh>& mesh_store = meshes.write();
  const Materials m = add_materials(materials.write(), images.write().add(spark_texture()));
  const fw::Handle<fw::Mesh> dial = mesh_store.add(fw::Circle{.radius = DIAL_RADIUS, .segments = DISC_SEGMENTS}.mesh());
  const fw::Handle<fw::Mesh> cap = mesh_store.add(fw::Circle{.radius = CAP_RADIUS, .segments = DISC_SEGMENTS}.mesh());
  const fw::Handle<fw::Mesh> ticks = mesh_store.add(tick_marks_mesh());
  std::array<fw::Handle<fw::Mesh>, 3> hands;
  for (std::size_t h = 0; h < HANDS.size(); ++h)
    hands[h] = scene_assets::thin_box_mesh({HANDS[h].length, HANDS[h].width}, mesh_store).second;
  fw::Mesh spark_mesh;
  fill_empty_spark_mesh(spark_mesh);
  const fw::Handle<fw::Mesh> sparks = mesh_store.add(std::move(spark_mesh));

  using lit_renderer::MeshMaterial3d;
  // Only x and z of the tower are used; its base is at height 0. Everything below inherits
  // TOWER_SCALE, so the dial sizes and the distances out of the tower are in unscaled units.
  const fw::Transform root{.translation = {score->tower[0], 0.0f, score->tower[2]},
                           .rotation = TOWER_ROTATION,
                           .scale = TOWER_SCALE};
  commands.spawn(root, fw::Visibility::Inherited).with_children([&](fw::ChildSpawner& tower) {
    for (int k = 0; k < 4; ++k) {
      // Quarter turns about Y: faces 0 to 3 look along local +Z, +X, -Z and -X, and all reuse the
      // offsets given for +Z.
      const fw::Transform face = fw::Transform::from_rotation(
          fw::Quat::from_rotation_y(static_cast<float>(k) * std::numbers::pi_v<float> * 0.5f));
      tower.spawn(face, fw::Visibility::Inherited).with_children([&](fw::ChildSpawner& f) {
        f.spawn(ClockDial{}, fw::Mesh3d{dial}, MeshMaterial3d<StandardMaterial>{m.dial}, at_face(DIAL_Z),
                fw::NotShadowCaster{});
        f.spawn(fw::Mesh3d{ticks}, MeshMaterial3d<StandardMaterial>{m.dark}, at_face(TICKS_Z), fw::NotShadowCaster{});
        f.spawn(fw::Mesh3d{cap}, MeshMaterial3d<StandardMaterial>{m.dark}, at_face(CAP_Z), fw::NotShadowCaster{});
        for (std::size_t h = 0; h < HANDS.size(); ++h) {
          const HandSpec& spec = HANDS[h];
          // The pivot sits at the dial's centre and carries ClockHand, with the box as its child.
          // Turning the pivot therefore swings the hand about the centre and not about the middle
          // of the box.
          f.spawn(ClockHand{spec.kind}, at_face(spec.z), fw::Visibility::Inherited)
              .with_children([&](fw::ChildSpawner& pivot) {
                // With a box of length + HAND_TAIL centred on its own origin, this shift puts the
                // tip at length and the other end HAND_TAIL behind the pivot.
                pivot.spawn(fw::Mesh3d{hands[h]}, MeshMaterial3d<StandardMaterial>{spec.bronze ? m.bronze : m.dark},
                            fw::Transform::from_xyz(0.0f, (spec.length - HAND_TAIL) * 0.5f, 0.0f),
                            fw::NotShadowCaster{});
              });
        }
      });
    }
  });
  // The vertices are written in world space, so the transform must stay the identity. Culling is
  // off because the streaks end up far from the placeholder's single point.
  commands.spawn(FireworkSparks{}, fw::Mesh3d{sparks}, MeshMaterial3d<StandardMaterial>{m.sparks},
                 fw::Transform::IDENTITY, fw::Visibility::Hidden, fw::NoFrustumCulling{}, fw::NotShadowCaster{});
  for (std::uint32_t i = 0; i < 3; ++i)
    commands.spawn(FireworkLight{i}, firework_point_light(), fw::Transform::IDENTITY);
}

}  // namespace kelvo::game::shahrdari
