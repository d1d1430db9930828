/*
 * Simulates smoke puffs on the CPU and turns them into camera-facing quads. Each frame
 * update_tire_smoke gathers the car, wheel, weather and quality state into a SmokeFrame, passes it
 * to simulate, and rebuilds the mesh through build_quads with transparent colours.
 * update_smoke_lighting then runs and overwrites those colours using fill_colours. The two steps
 * are linked by the drawn list in TireSmoke, which holds indices into the particle list, so the
 * particles must not be reordered or removed between them. Particles live in world space, while
 * the mesh is relative to the car.
 */
#include "kelvo/game/tire_smoke/tire_smoke.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "fw/scene/vertex_attribute_values.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/game/texture_mips/mips.hpp"
#include "kelvo/game/vehicle/car_dynamics.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::game::tire_smoke {
namespace {

// IEEE total order as a signed integer key.
std::int32_t total_order_key(float f) {
  const auto bits = std::bit_cast<std::int32_t>(f);
  // Flipping all bits but the sign makes a larger negative magnitude sort lower, so -2 comes
  // before -1, and -0 gets key -1, just below +0. Every bit pattern, NaN included, gets an integer
  // key, so the sort that uses it has a consistent order.
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7FFFFFFF) : bits;
}

// Appends one puff at a wheel. The caller has already checked the particle cap and paid for the
// puff with credit.
void emit(TireSmoke& smoke, const SmokeFrame& f, const SmokeWheel& wheel, fw::Quat rotation, fw::Vec3 right,
          fw::Vec3 back, float opacity) {
  fw::Vec3 p = rotation * fw::Vec3{wheel.at.x, 0.0f, wheel.at.z};
  p.x += f.car_position.x;
  p.z += f.car_position.z;
  // Height comes from the ground under the wheel, not from the car's position, so the puff starts
  // just above the road on slopes too.
  p.y = wheel.ground_height + 0.095f;
  p = p - back;
  // Points away from the car's centre line: left for a negative wheel x, right otherwise.
  const fw::Vec3 out = right * std::copysign(1.0f, wheel.at.x);
  smoke.spawn_count += 1;
  // Scrambles the spawn counter, wrapping in 32 bits, so a given spawn number yields the same u1
  // and u2, both from 0 to 1. Nothing here resets the counter, so the sequence runs on after the
  // particles are cleared.
  const std::uint32_t h = smoke.spawn_count * 1664525u + 1013904223u;
  const float u1 = static_cast<float>((h ^ (h >> 13)) & 0xFFFFu) / 65535.0f;
  const float u2 = static_cast<float>(h >> 16) / 65535.0f;
  const float speed = 0.32f + 0.55f * u1;
  SmokeParticle s;
  s.position = p + out * (0.14f * (u2 - 0.21f));
  // Combines an outward push of 0.32 to 0.87, a tenth of the car's velocity and a rise of 0.19 to
  // 0.77 units a second.
  s.velocity = out * speed + f.velocity * 0.1f + fw::Vec3{0.0f, 0.19f + 0.58f * u2, 0.0f};
  s.age = 0.0f;
  s.lifetime = 0.68f + 0.54f * u1;
  s.size = 0.21f + 0.24f * u2;
  s.spin = 6.2831855f * u1;
  s.opacity = opacity;
  smoke.particles.push_back(s);
}

}  // namespace

std::vector<std::uint8_t> smoke_texture_pixels() {
  constexpr std::uint32_t N = SMOKE_TEXTURE_SIZE;
  std::vector<std::uint8_t> px;
  px.reserve(std::size_t{N} * N * 4);
  for (std::uint32_t i = 0; i < N; ++i) {
    // Samples at texel centres, so the coordinates run from about -0.99 to 0.99, symmetric about
    // 0.
    const float m = ((static_cast<float>(i) + 0.5f) / static_cast<float>(N)) * 2.0f - 1.0f;
    for (std::uint32_t j = 0; j < N; ++j) {
      const float u = ((static_cast<float>(j) + 0.5f) / static_cast<float>(N)) * 2.0f - 1.0f;
      const float w = std::sin(17.4f * u + 1.9f * std::sin(11.6f * m));
      const float a = std::cos(-3.2f * u + 15.1f * m);
      const float b = std::cos(42.8f * u + 23.4f * m);
      const float c = std::sin(-9.0f * u + 41.6f * m);
      // Falls from about 1 in the middle to 0 near the unit circle, with the waves shifting the
      // edge by up to 0.082. The corners lie about 1.4 from the centre and clamp to 0.
      const float r = std::clamp(1.0f - std::sqrt(u * u + m * m) + 0.082f * a * w, 0.0f, 1.0f);
      const float s = (3.0f - 2.0f * r) * r * r;
      // The bracket is at most 0.74 + 0.15 + 0.07 = 0.96, so alpha stays below 245 even at the
      // centre.
      const float alpha = std::clamp((0.74f + 0.15f * a * w + 0.07f * c * b) * s * 255.0f, 0.0f, 255.0f);
      px.insert(px.end(), {255, 255, 255, static_cast<std::uint8_t>(alpha)});
    }
  }
  return px;
}

fw::Image smoke_texture() {
  std::vector<std::uint8_t> px = smoke_texture_pixels();
  // Must run before px is moved into the image, as it appends the smaller levels: 96, 48, 24, 12,
  // 6, 3 and 1, seven in all. Every texel is white, so alpha weighting would leave the colour
  // alone and just raise alpha.
  const std::uint32_t levels =
      texture_mips::generate_mips(px, SMOKE_TEXTURE_SIZE, SMOKE_TEXTURE_SIZE, /*alpha_weighted=*/false);
  fw::Image image = fw::Image::create({SMOKE_TEXTURE_SIZE, SMOKE_TEXTURE_SIZE, 1}, fw::TextureDimension::D2,
                                      std::move(px), fw::TextureFormat::Rgba8UnormSrgb, fw::RenderAssetUsages::all(),
                                      levels);
  fw::SamplerDescriptor sampler;
  sampler.label = "tire smoke";
  sampler.address_mode_u = sampler.address_mode_v = fw::AddressMode::Repeat;
  sampler.mag_filter = sampler.min_filter = sampler.mipmap_filter = fw::FilterMode::Linear;
  sampler.anisotropy_clamp = 8;
  image.sampler = fw::ImageSampler::descriptor(std::move(sampler));
  return image;
}

lit_renderer::StandardMaterial smoke_material(fw::Handle<fw::Image> texture) {
  lit_renderer::StandardMaterial m;
  m.base_color_texture = std::move(texture);
  m.alpha_mode = lit_renderer::AlphaMode::of(lit_renderer::AlphaMode::Kind::Blend);
  m.unlit = true;
  m.cull_mode = std::nullopt;
  return m;
}

// This limits emission only. When the tier drops, simulate removes no puffs above the new cap; it
// emits none until enough of them have expired.
std::size_t particle_cap(engine::QualityProfile tier) {
  switch (tier) {
    case engine::QualityProfile::Eco: return 26;
    case engine::QualityProfile::Ultra: return 84;
    default: return 52;
  }
}

// Ageing comes before the emission checks, so existing puffs keep drifting and fading after the
// car stops. New puffs are added last and are first drawn at age 0.
void simulate(TireSmoke& smoke, const SmokeFrame& f) {
  // 1. A jump of the car (travel, summon) leaves its smoke behind.
  if (smoke.last_anchor && smoke.last_anchor->distance_squared(f.car_position) > ANCHOR_JUMP_SQUARED) {
    smoke.particles.clear();
    smoke.wheel_credit = {};
  }
  smoke.last_anchor = f.car_position;
  // 2-3.
  const float dt = std::min(f.frame_step, LONGEST_STEP);
  // Exponential decay makes the slowdown depend on elapsed time and not on the number of frames.
  // The longest step, 0.05 s, keeps about 91 % of the velocity.
  const float damping = std::exp(-1.9f * dt);
  for (SmokeParticle& p : smoke.particles) {
    p.position = p.position + p.velocity * dt;
    p.velocity = p.velocity * damping;
    p.age += dt;
  }
  // Written as a negated comparison so that a NaN age is removed too. Survivors have age below
  // lifetime, which keeps age / lifetime under 1 for the size and fade formulas.
  std::erase_if(smoke.particles, [](const SmokeParticle& p) { return !(p.lifetime > p.age); });
  // 4-5.
  const std::size_t cap = particle_cap(f.tier);
  // The negated comparison also stops emission for a NaN speed. Clearing the credit means a later
  // slide starts from zero, not with a leftover puff.
  if (!f.driving || f.input_locked || !(f.velocity.length_squared() > EMISSION_SPEED_SQUARED)) {
    smoke.wheel_credit = {};
    return;
  }
  // 6. The speed gate above keeps |w| away from 0 here.
  const float q = std::clamp((f.slip - 1.25f) / 5.2f, 0.0f, 1.0f);
  const float rate = q * (f.wet ? 13.0f : 29.0f);
  const float opacity = (0.22f + 0.22f * q) * (f.wet ? 0.38f : 1.0f);
  const fw::Quat rotation = fw::Quat::from_rotation_y(f.car_yaw);
  const fw::Vec3 right = rotation * fw::Vec3{1.0f, 0.0f, 0.0f};
  const float speed = f.velocity.length();
  // A vector 0.1 units long in the direction of travel, which emit subtracts. An infinite speed is
  // handled apart because infinity times 0 would give NaN positions.
  const fw::Vec3 back = std::isinf(speed) ? fw::Vec3{} : f.velocity * (0.1f / speed);
  const std::size_t wheels = std::min<std::size_t>(f.wheels.size(), 4);
  for (std::size_t k = 0; k < wheels; ++k) {
    const SmokeWheel& w = f.wheels[k];
    float& credit = smoke.wheel_credit[k];
    if (w.front || w.wheel_height - w.ground_height > LIFTED_WHEEL) {
      credit = 0.0f;
      continue;
    }
    // Fractions carry over between frames. At full slip on a dry road a 0.05 s step adds 1.45: one
    // puff leaves 0.45, the next step reaches 1.90 and leaves 0.90, and the third is capped at 2
    // and emits two.
    credit = std::min(credit + dt * rate, 2.0f);
    // At the particle cap the credit is kept, so emission resumes as soon as a slot frees up.
    // Wheels earlier in the list take free slots first.
    while (credit >= 1.0f && smoke.particles.size() < cap) {
      credit -= 1.0f;
      emit(smoke, f, w, rotation, right, back, opacity);
    }
  }
}

SmokeQuads build_quads(const TireSmoke& smoke, fw::Vec3 car_position, const fw::Transform& camera) {
  SmokeQuads q;
  const std::size_t n = smoke.particles.size();
  const fw::Vec3 forward = camera.rotation * fw::Vec3{0.0f, 0.0f, -1.0f};
  const fw::Vec3 x = camera.rotation * fw::Vec3{1.0f, 0.0f, 0.0f};
  const fw::Vec3 y = camera.rotation * fw::Vec3{0.0f, 1.0f, 0.0f};
  const fw::Vec3 normal = camera.rotation * fw::Vec3{0.0f, 0.0f, 1.0f};
  std::vector<std::int32_t> keys(n);
  q.order.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = total_order_key((smoke.particles[i].position - camera.translation).dot(forward));
    q.order[i] = static_cast<std::uint32_t>(i);
  }
  // Larger depth along the view direction comes first, because blended quads must be drawn from
  // far to near. Particles with equal keys may come out in either order.
  std::sort(q.order.begin(), q.order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] > keys[b]; });
  q.positions.reserve(n * 4);
  q.normals.assign(n * 4, normal);
  q.uvs.reserve(n * 4);
  q.indices.reserve(n * 6);
  for (const std::uint32_t i : q.order) {
    const SmokeParticle& p = smoke.particles[i];
    const float t = p.age / p.lifetime;
    // Half the side of the quad, since the corners lie at plus and minus r and u. It grows to
    // nearly 2.92 times the starting size over the puff's life.
    const float s = p.size * (1.0f + 1.92f * t);
    const float theta = p.spin + 0.27f * t;
    const fw::Vec3 r = (x * std::cos(theta) + y * std::sin(theta)) * s;
    const fw::Vec3 u = (y * std::cos(theta) - x * std::sin(theta)) * s;
    const fw::Vec3 d = p.position - car_position;
    // Must be read before the four corners are inserted, as it is the index of this quad's first
    // vertex.
    const auto b = static_cast<std::uint32_t>(q.positions.size());
    q.positions.insert(q.positions.end(), {d - r - u, d + r - u, d + r + u, d - r + u});
    q.uvs.insert(q.uvs.end(), {fw::Vec2{0, 1}, fw::Vec2{1, 1}, fw::Vec2{1, 0}, fw::Vec2{0, 0}});
    q.indices.insert(q.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
  }
  return q;
}

std::vector<fw::Vec4> fill_colours(const TireSmoke& smoke, bool night) {
  const float g = night ? NIGHT_GREY : DAY_GREY;
  std::vector<fw::Vec4> out;
  out.reserve(smoke.drawn.size() * 4);
  for (const std::uint32_t i : smoke.drawn) {
    // Skips a stale index instead of reading past the particle list.
    if (i >= smoke.particles.size()) continue;
    const SmokeParticle& p = smoke.particles[i];
    const float t = p.age / p.lifetime;
    // Fades in over the first 12 % of life, then out: the factor is 0 at birth, about 0.46 at t =
    // 0.06 and about 0.37 at t = 0.5.
    const float alpha = std::pow(1.0f - t, 1.42f) * std::min(t / 0.12f, 1.0f) * p.opacity;
    out.insert(out.end(), 4, fw::Vec4{g, 1.02f * g, 1.06f * g, alpha});
  }
  return out;
}

void spawn_smoke_mesh(fw::Commands commands, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                      fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                      fw::ResMut<fw::Assets<fw::Image>> images) {
  const fw::Handle<fw::Image> texture = images.write().add(smoke_texture());
  const auto material = materials.write().add(smoke_material(texture));
  // Rewritten every frame: its data stays in the main world as well. Until
  // the first puff it holds one degenerate triangle, so the renderer has a
  // valid mesh that draws nothing.
  fw::Mesh empty(fw::PrimitiveTopology::TriangleList, fw::RenderAssetUsages::all());
  empty.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::vector<fw::Vec3>(3)));
  empty.insert_attribute(fw::mesh_attributes::NORMAL, fw::VertexAttributeValues::float32x3(std::vector<fw::Vec3>(3)));
  empty.insert_attribute(fw::mesh_attributes::UV_0, fw::VertexAttributeValues::float32x2(std::vector<fw::Vec2>(3)));
  empty.insert_attribute(fw::mesh_attributes::COLOR, fw::VertexAttributeValues::float32x4(std::vector<fw::Vec4>(3)));
  empty.insert_indices(fw::Indices::u32({0, 1, 2}));
  const fw::Handle<fw::Mesh> mesh = meshes.write().add(std::move(empty));
  commands.spawn(SmokeMesh{}, fw::Mesh3d{mesh}, lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{material},
                 fw::Transform{}, fw::Visibility::Hidden);
}

void update_tire_smoke(
    fw::Res<fw::Time<>> time, fw::Option<fw::Res<vehicle::Drive>> drive,
    fw::Option<fw::Res<vehicle::VehicleChoices>> choices, fw::Option<fw::Res<Weather>> weather,
    fw::Option<fw::Res<engine::DynamicQualityController>> quality, fw::ResMut<TireSmoke> smoke,
    fw::ResMut<fw::Assets<fw::Mesh>> meshes,
    fw::Query<const fw::Transform&, fw::With<GameCamera>, fw::Without<SmokeMesh>> cameras,
    fw::Query<std::tuple<const fw::Mesh3d&, fw::Mut<fw::Visibility>, fw::Mut<fw::Transform>>, fw::With<SmokeMesh>,
              fw::Without<GameCamera>>
        entities) {
  // Without these resources nothing is simulated, and the particles and mesh stay as they were.
  if (!drive || !choices) return;
  auto camera = cameras.single();
  auto entity = entities.single();
  if (!camera || !entity) return;
  const vehicle::Drive& d = **drive;
  const vehicle::VehicleSpec& spec = (*choices)->current_spec();
  const Weather w = weather ? **weather : Weather::Daylight;
  SmokeFrame f;
  f.frame_step = time->delta_secs();
  f.driving = d.driving();
  f.input_locked = HUD_VIEW.get().walk_ui[vehicle::WALK_UI_LOCKED];
  f.car_position = d.car_position;
  f.car_yaw = d.car_yaw;
  f.velocity = d.motion.velocity;
  f.slip = d.motion.slip;
  // Stops at four because simulate keeps four credits. Index k has to mean the same wheel in the
  // spec and in both height arrays.
  for (std::size_t k = 0; k < std::min<std::size_t>(spec.wheels.size(), 4); ++k) {
    const auto& at = spec.wheels[k].at;
    f.wheels.push_back({{at[0], at[1], at[2]}, spec.wheels[k].front, d.motion.body.wheel_heights[k],
                        d.motion.body.contact_heights[k]});
  }
  f.wet = w == Weather::AfterRain || w == Weather::Rain;
  if (quality) f.tier = (*quality)->applied().profile;
  TireSmoke& s = smoke.write();
  simulate(s, f);

  auto& [mesh_handle, visibility, transform] = *entity;
  // Checked after simulate, so the entity is hidden in the same frame the last puff expires. The
  // old vertices stay in the mesh, and the lighting step skips a hidden entity.
  if (s.particles.empty()) {
    if (*visibility != fw::Visibility::Hidden) visibility.write() = fw::Visibility::Hidden;
    return;
  }
  fw::Mesh* mesh = meshes.write().get_mut(mesh_handle.handle);
  if (mesh == nullptr) return;
  if (*visibility != fw::Visibility::Inherited) visibility.write() = fw::Visibility::Inherited;
  // Must be the same position that build_quads subtracts, or the smoke would be shifted from its
  // world position.
  if (transform->translation != d.car_position) transform.write().translation = d.car_position;
  SmokeQuads q = build_quads(s, d.car_position, camera->get());
  // Taken before the positions are moved out, because the colour attribute below needs the same
  // count.
  const std::size_t vertices = q.positions.size();
  s.drawn = std::move(q.order);
  mesh->insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::move(q.positions)));
  mesh->insert_attribute(fw::mesh_attributes::NORMAL, fw::VertexAttributeValues::float32x3(std::move(q.normals)));
  mesh->insert_attribute(fw::mesh_attributes::UV_0, fw::VertexAttributeValues::float32x2(std::move(q.uvs)));
  // Transparent until the lighting step colours the quads this frame.
  mesh->insert_attribute(fw::mesh_attributes::COLOR,
                         fw::VertexAttributeValues::float32x4(std::vector<fw::Vec4>(vertices, fw::Vec4{0, 0, 0, 0})));
  mesh->insert_indices(fw::Indices::u32(std::move(q.indices)));
}

void update_smoke_lighting(fw::Res<TireSmoke> smoke, fw::Option<fw::Res<Weather>> weather,
                           fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                           fw::Query<std::tuple<const fw::Mesh3d&, const fw::Visibility&>, fw::With<SmokeMesh>> entities) {
  auto entity = entities.single();
  if (!entity) return;
  const auto& [mesh_handle, visibility] = *entity;
  if (visibility == fw::Visibility::Hidden || smoke->particles.empty()) return;
  fw::Mesh* mesh = meshes.write().get_mut(mesh_handle.handle);
  // Colours are written only if the mesh has four vertices per drawn particle. The three-vertex
  // start-up mesh, for one, does not match an empty drawn list.
  if (mesh == nullptr || mesh->count_vertices() != smoke->drawn.size() * 4) return;
  const bool night = weather && **weather == Weather::Night;
  mesh->insert_attribute(fw::mesh_attributes::COLOR, fw::VertexAttributeValues::float32x4(fill_colours(*smoke, night)));
}

}  // namespace kelvo::game::tire_smoke
