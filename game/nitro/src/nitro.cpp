/*
 * Builds one flame mesh, hangs a light and a flame under the car for an outlet, and poses them
 * again in each active frame. `ExhaustFx::from_world` comes first because `spawn_jet` takes its
 * handles, and the queued commands must be applied before `animate_jets` can find a jet.
 * `animate_jets` gathers the shared inputs in a `JetFrame`, and `jet_pose` turns them and one
 * outlet into plain numbers without touching the world. The light's rotation is set at spawn and
 * read back later, so the animation must leave it alone.
 */
#include "kelvo/game/nitro/nitro.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "fw/color/color.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/vertex_attribute_values.hpp"
#include "kelvo/game/vehicle/car_collision.hpp"
#include "kelvo/game/world/city_ground_view.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::game::nitro {
namespace {

struct Layer {
  float length;
  float radius;
  bool core;
};

fw::Vec3 to_vec(const game::Vec3& v) { return {v[0], v[1], v[2]}; }

}  // namespace

fw::Mesh flame_mesh() {
  std::vector<fw::Vec3> positions, normals;
  std::vector<fw::Vec4> colours;
  std::vector<std::uint32_t> indices;
  positions.reserve(FLAME_VERTICES);
  normals.reserve(FLAME_VERTICES);
  colours.reserve(FLAME_VERTICES);
  indices.reserve(std::size_t{FLAME_TRIANGLES} * 3);
  const float tau = 2.0f * std::numbers::pi_v<float>;
  for (const Layer layer : {Layer{1.0f, 1.0f, false}, Layer{0.66f, 0.63f, true}}) {
    // Index of this layer's first vertex: 0 for the outer tube, 288 for the core.
    const auto first = static_cast<std::uint32_t>(positions.size());
    for (std::uint32_t u = 0; u < FLAME_RINGS; ++u) {
      const float v = static_cast<float>(u) / static_cast<float>(FLAME_RINGS - 1);
      // Reaches 0 at v = 1, which closes the last ring to a single point.
      const float r = std::pow(1.0f - v, 1.45f);
      const float up = std::sin(10.0f * v);
      const float fade = std::pow(1.0f - v, 1.48f);
      // Stays 0 up to v = 0.33, then rises to 1 at the tip, so the outer colour holds blue before
      // it turns orange.
      const float w = std::clamp((v - 0.33f) / 0.67f, 0.0f, 1.0f);
      const fw::Vec3 outer{w * 2.4f + (1.0f - w) * 0.12f, w * 0.58f + (1.0f - w) * 0.55f,
                           w * 0.17f + (1.0f - w) * 3.2f};
      // Clamped before the odd power, so negative half-waves leave a floor of 0.89 instead of
      // darkening the core; the peaks reach 1.45.
      float a = std::max(std::cos(26.0f * v - 0.3f), 0.0f);
      a = 0.56f * std::pow(a, 5.0f) + 0.89f;
      const float c = 0.75f * v;
      const fw::Vec3 core = fw::Vec3{c * 0.12f + (1.0f - c) * 1.9f, c * 0.55f + (1.0f - c) * 3.5f,
                                     c * 3.2f + (1.0f - c) * 6.0f} *
                            a;
      for (std::uint32_t i = 0; i < FLAME_SEGMENTS; ++i) {
        const float f = static_cast<float>(i) * tau / static_cast<float>(FLAME_SEGMENTS);
        const float z = std::sin(3.0f * f - 10.1f * v);
        const float g = std::sin(5.0f * f + 28.0f * v);
        const float h = 0.49f * v;
        const float ci = std::cos(f + h);
        const float sj = std::sin(f + h);
        // The waves use whole multiples of f (3 and 5), so they meet at the seam. Weighting by v
        // keeps ring 0 round, and the factor stays within 0.63 to 1.37, so the tube cannot turn
        // inside out.
        const float ripple = (0.12f * g + 0.25f * z) * v + 1.0f;
        // Starts at 0.76, swells to about 1.0 near v = 0.26 and shrinks to 0 at the tip. With a
        // peak near 1, the x and y scale set by `jet_pose` is roughly the outer flame's radius.
        const float k = r * (3.05f * v + 0.76f) * layer.radius;
        positions.push_back({k * ci * ripple + 0.3f * up * v * v, k * sj * ripple, -v * layer.length});
        normals.push_back({ci, sj, 0.0f});
        if (layer.core) {
          colours.push_back({core.x, core.y, core.z, 0.42f * fade});
        } else {
          colours.push_back({outer.x, outer.y, outer.z, (0.22f * std::abs(std::sin(3.0f * f + 13.0f * v)) + 0.16f) * fade});
        }
        // The last ring starts no strip, which leaves 23 strips per layer. The modulo joins
        // segment 11 back to segment 0, so the seam needs no duplicate vertices.
        if (u + 1 < FLAME_RINGS) {
          const std::uint32_t p = first + FLAME_SEGMENTS * u;
          const std::uint32_t n = (i + 1) % FLAME_SEGMENTS;
          indices.insert(indices.end(), {p + i, p + n, p + i + FLAME_SEGMENTS});
          indices.insert(indices.end(), {p + n, p + n + FLAME_SEGMENTS, p + i + FLAME_SEGMENTS});
        }
      }
    }
  }
  fw::Mesh mesh;
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::move(positions)));
  mesh.insert_attribute(fw::mesh_attributes::NORMAL, fw::VertexAttributeValues::float32x3(std::move(normals)));
  mesh.insert_attribute(fw::mesh_attributes::COLOR, fw::VertexAttributeValues::float32x4(std::move(colours)));
  mesh.insert_indices(fw::Indices::u32(std::move(indices)));
  return mesh;
}

lit_renderer::StandardMaterial flame_material() {
  lit_renderer::StandardMaterial m;
  m.unlit = true;
  // Adding gives the same sum in either order, so the overlapping outer and core tubes need no
  // sorting.
  m.alpha_mode = lit_renderer::AlphaMode::of(lit_renderer::AlphaMode::Kind::Add);
  return m;
}

fw::PointLight jet_light() {
  fw::PointLight light;
  light.color = fw::Color::srgb(0.45f, 0.68f, 1.0f);
  light.intensity = 0.0f;
  light.range = 1.28f;
  light.radius = 0.055f;
  light.shadows_enabled = false;
  light.contact_shadows_enabled = false;
  light.affects_lightmapped_mesh_diffuse = true;
  light.shadow_depth_bias = 0.08f;
  light.shadow_normal_bias = 0.6f;
  light.shadow_map_near_z = 0.1f;
  return light;
}

ExhaustFx ExhaustFx::from_world(fw::World& world) {
  ExhaustFx fx;
  fx.mesh = world.resource_mut<fw::Assets<fw::Mesh>>().bypass_change_detection().add(flame_mesh());
  fx.material = world.resource_mut<fw::Assets<lit_renderer::StandardMaterial>>().bypass_change_detection().add(
      flame_material());
  return fx;
}

fw::Quat jet_rotation(const vehicle::ExhaustPort& port) {
  // Normalised first because the arc rotation expects unit vectors. A direction of (0, -1, 0)
  // turns the flame straight down.
  const auto dir = to_vec(port.direction).try_normalize();
  return dir ? fw::Quat::from_rotation_arc({0.0f, 0.0f, -1.0f}, *dir) : fw::Quat::IDENTITY;
}

void spawn_jet(fw::Commands& commands, fw::Entity parent, const ExhaustFx& fx, const vehicle::ExhaustPort& port) {
  fw::Transform at = fw::Transform::from_translation(to_vec(port.at));
  at.rotation = jet_rotation(port);
  // The jet goes first because the flame needs its id as parent; `Jet` is inserted last because it
  // needs the flame's id.
  const fw::Entity jet = commands.spawn(at, fw::Visibility::Hidden, jet_light(), fw::ChildOf{parent}).id();
  const fw::Entity flame =
      commands
          .spawn(fw::Transform{}, fw::Mesh3d{fx.mesh}, lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{fx.material},
                 fw::NotShadowCaster{}, fw::ChildOf{jet})
          .id();
  commands.entity(jet).insert(Jet{flame, port, false});
}

bool jets_active(float boost, std::uint8_t mode, const std::function<bool()>& input_locked) {
  return boost > ACTIVE_BOOST && mode != vehicle::MODE_ON_FOOT && !input_locked();
}

fw::Quat flame_roll(float elapsed) {
  // The quaternion takes sin and cos of the half angle, so the flame rolls by twice this value, at
  // most 0.23 radians either way.
  const float a = 0.115f * std::sin(19.3f * elapsed);
  return fw::Quat::from_xyzw(0.0f, 0.0f, std::sin(a), std::cos(a));
}

JetPose jet_pose(const JetFrame& frame, const vehicle::ExhaustPort& port, fw::Quat rotation) {
  const fw::Vec3 at = to_vec(port.at);
  JetPose pose;
  pose.translation = at + (frame.dents ? vehicle::dent_offset(*frame.dents, at) : fw::Vec3{});
  const float t = frame.elapsed;
  const float b = frame.boost;
  // Stays between 0.72 and 1. The outlet's x shifts the phase of the slower wave, so outlets at
  // different x do not pulse in step.
  const float flicker = 0.86f + 0.09f * std::sin(23.0f * at.x + 38.7f * t) + 0.05f * std::sin(77.3f * t);
  const float width = port.radius * (0.85f + 0.45f * b) * flicker;
  // At full boost and 34 or faster the sum is 0.136 + 0.1 + 0.52 = 0.756, before flicker and rain.
  const float length = (0.004f * std::min(frame.velocity.length(), 34.0f) + 0.1f + 0.52f * b) * flicker *
                       (frame.wet ? WET_LENGTH : 1.0f);
  const fw::Transform& car = frame.visual;
  // Scale, then rotation, then translation. The result must be in the same space as the points
  // `ground_height` takes.
  const fw::Vec3 outlet = car.rotation * (pose.translation * car.scale) + car.translation;
  const fw::Vec3 k = (car.rotation * rotation) * fw::Vec3{0.0f, 0.0f, -1.0f};
  float ground = 0.0f;
  // The higher ground under outlet and unshortened tip counts, so a rise behind the car also
  // shortens the flame.
  if (frame.ground_height) ground = std::max(frame.ground_height(outlet), frame.ground_height(outlet + k * length));
  // Height left above a clearance of two widths, divided by the drop per unit of length. The 0.02
  // floor keeps level or upward jets from dividing by zero or a negative number. Straight down,
  // 0.3 above ground with width 0.02, room is 0.26.
  const float room = std::max((outlet.y - ground - 2.0f * width) / std::max(-k.y, 0.02f), LEAST_ROOM);
  pose.flame_scale = {width, width, std::min(length, room)};
  pose.intensity = 108.0f * flicker * b;
  return pose;
}

// The filters keep the three transform queries disjoint: the visual is read while jets and flames
// are written. A missing input returns early and leaves the jets as they were.
void animate_jets(
    fw::Res<fw::Time<>> time, fw::Option<fw::Res<vehicle::Drive>> drive, fw::Option<fw::Res<Weather>> weather,
    fw::Option<fw::Res<world::CityGround>> ground,
    fw::Query<const fw::Transform&, fw::With<CarVisual>, fw::Without<Jet>, fw::Without<fw::Mesh3d>> visuals,
    fw::Query<std::tuple<const Jet&, fw::Mut<fw::Visibility>, fw::Mut<fw::Transform>, fw::Mut<fw::PointLight>>> jets,
    fw::Query<fw::Mut<fw::Transform>, fw::With<fw::Mesh3d>, fw::Without<Jet>> flames) {
  if (!drive || !weather || !ground) return;
  auto visual = visuals.single();
  if (!visual) return;
  const vehicle::Drive& d = **drive;
  const bool active = jets_active(d.boost_level, d.mode, [] { return HUD_VIEW.get().walk_ui[vehicle::WALK_UI_LOCKED]; });
  if (!active) {
    for (auto [jet, visibility, transform, light] : jets) {
      // Compared before writing, so idle jets are not written again every frame. The flame needs
      // no write, as it is hidden with its parent.
      if (*visibility != fw::Visibility::Hidden) visibility.write() = fw::Visibility::Hidden;
      if (light->intensity > 0.0f) light.write().intensity = 0.0f;
    }
    return;
  }
  const world::CityGroundView view(**ground);
  JetFrame frame;
  frame.boost = d.boost_level;
  frame.elapsed = time->elapsed_secs();
  // Relies on the enum's order: `AfterRain` and any value after it count as wet.
  frame.wet = static_cast<std::uint8_t>(**weather) >= static_cast<std::uint8_t>(Weather::AfterRain);
  frame.velocity = d.motion.velocity;
  frame.dents = &d.motion.dents;
  frame.visual = visual->get();
  // Captures `view` by reference, so the view must outlive the frame's use below.
  frame.ground_height = [&view](fw::Vec3 p) { return view.height_at(p); };
  const fw::Quat roll = flame_roll(frame.elapsed);
  for (auto [jet, visibility, transform, light] : jets) {
    auto flame = flames.get_mut(jet.flame);
    // A jet whose flame cannot be fetched is skipped whole, before its light or visibility
    // changes.
    if (!flame) continue;
    const JetPose pose = jet_pose(frame, jet.port, transform->rotation);
    transform.write().translation = pose.translation;
    fw::Transform& f = flame->write();
    f.rotation = roll;
    f.scale = pose.flame_scale;
    light.write().intensity = pose.intensity;
    // `Inherited` rather than visible, so the jet still follows its parent when the car is hidden.
    if (*visibility != fw::Visibility::Inherited) visibility.write() = fw::Visibility::Inherited;
  }
}

}  // namespace kelvo::game::nitro
