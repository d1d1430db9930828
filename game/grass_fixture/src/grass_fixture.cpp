#include "kelvo/game/grass_fixture/grass_fixture.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "fw/asset/assets.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/mesh_tag.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/lit_renderer/grass_history/sources.hpp"
#include "kelvo/lit_renderer/grass_history/switches.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::grass_fixture {

namespace {

constexpr std::uint32_t VERTICES = 10;
constexpr float BLADE_HEIGHT = 0.5f;

std::vector<fw::Vec3> positions(std::uint32_t n, float t) {
  std::vector<fw::Vec3> p;
  p.reserve(BLADES_PER_MESH * VERTICES);
  for (std::uint32_t b = 0; b < BLADES_PER_MESH; ++b) {
    const float sway = 0.15f * std::sin(1.7f * t + 0.9f * static_cast<float>(b) + 0.4f * static_cast<float>(n));
    for (std::uint32_t v = 0; v < VERTICES; ++v) {
      const float h = static_cast<float>(v / 2) / 4.0f;
      const float half = 0.015f * (1.0f - 0.9f * h);
      const float side = v % 2 == 0 ? -half : half;
      p.push_back({0.08f * static_cast<float>(b) + side + sway * h * h, BLADE_HEIGHT * h, 0.0f});
    }
  }
  return p;
}

}  // namespace

std::optional<std::uint32_t> fixture_count_from(const fw::EnvValue& v) {
  if (v.is_absent()) return std::nullopt;
  const std::string text = v.is_value() ? v.value() : std::string();
  std::uint32_t n = 0;
  bool ok = !text.empty() && text.size() <= 2;
  for (char c : text) {
    if (c < '0' || c > '9') ok = false;
    else n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (!ok || n < 1 || n > 64) {
    FW_WARN("kelvo::grass_fixture", "{} must be 1 to 64; no grass fixture", FIXTURE_ENV);
    return std::nullopt;
  }
  return n;
}

fw::Mesh fixture_mesh(std::uint32_t n, float t) {
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList);
  const std::size_t count = std::size_t{BLADES_PER_MESH} * VERTICES;
  std::vector<fw::Vec2> uv;
  std::vector<std::uint32_t> idx;
  for (std::uint32_t b = 0; b < BLADES_PER_MESH; ++b) {
    for (std::uint32_t v = 0; v < VERTICES; ++v)
      uv.push_back({v % 2 == 0 ? 0.0f : 1.0f, static_cast<float>(v / 2) / 4.0f});
    for (std::uint32_t q = 0; q < 4; ++q) {
      const std::uint32_t a = b * VERTICES + 2 * q;
      for (std::uint32_t i : {a, a + 1, a + 2, a + 1, a + 3, a + 2}) idx.push_back(i);
    }
  }
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(positions(n, t)));
  mesh.insert_attribute(fw::mesh_attributes::NORMAL,
                        fw::VertexAttributeValues::float32x3(std::vector<fw::Vec3>(count, fw::Vec3{0.0f, 0.0f, 1.0f})));
  mesh.insert_attribute(fw::mesh_attributes::UV_0, fw::VertexAttributeValues::float32x2(std::move(uv)));
  mesh.insert_attribute(fw::mesh_attributes::COLOR, fw::VertexAttributeValues::float32x4(
                                                        std::vector<fw::Vec4>(count, fw::Vec4{0.25f, 0.7f, 0.2f, 1.0f})));
  mesh.insert_indices(fw::Indices::u32(std::move(idx)));
  return mesh;
}

void sway_fixture_mesh(fw::Mesh& mesh, std::uint32_t n, float t) {
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(positions(n, t)));
}

namespace {

void spawn_fixture(fw::Commands commands, fw::ResMut<GrassFixtureStatus> status, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                   fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                   fw::Query<const fw::Transform&, fw::With<GameCamera>> cameras) {
  if (status->spawned != 0 || status->requested == 0) return;
  auto camera = cameras.single();
  if (!camera) return;
  const fw::Transform& eye = camera->get();
  const fw::Vec3 centre = eye.translation + eye.forward() * 3.0f;
  lit_renderer::StandardMaterial look;
  look.base_color = fw::Color::linear_rgba(0.25f, 0.7f, 0.2f, 1.0f);
  const auto material = materials.write().add(look);
  for (std::uint32_t n = 1; n <= status->requested; ++n) {
    const float col = static_cast<float>((n - 1) % 8) - 3.5f, row = static_cast<float>((n - 1) / 8);
    fw::Transform at = fw::Transform::from_translation(centre + fw::Vec3{0.6f * col, -0.5f, -0.6f * row});
    commands.spawn(fw::Mesh3d{meshes.write().add(fixture_mesh(n, 0.0f))},
                   lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{material}, fw::MeshTag{n},
                   lit_renderer::grass_history::GrassCommittedHistory{0, n}, GrassFixtureMesh{n}, at);
  }
  status.write().spawned = status->requested;
}

void sway_fixture(fw::Res<fw::Time<>> time, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                  fw::Query<std::tuple<const fw::Mesh3d&, const GrassFixtureMesh&>> fixture) {
  const float t = time->elapsed_secs();
  for (auto [mesh, tag] : fixture)
    if (fw::Mesh* m = meshes.write().get_mut(mesh.handle)) sway_fixture_mesh(*m, tag.n, t);
}

// The committed history serves exactly one motion-vector view: the game
// camera's, with the depth prepass it needs.
void mark_history_camera(fw::Commands commands,
                         fw::Query<fw::Entity, fw::With<GameCamera>, fw::Without<render_passes::MotionVectorPrepass>> cameras) {
  for (fw::Entity camera : cameras)
    commands.entity(camera).insert(render_passes::DepthPrepass{}, render_passes::MotionVectorPrepass{});
}

void drive_fixture_phases(fw::ResMut<GrassPhaseDriver> driver,
                          fw::ResMut<lit_renderer::grass_history::FixtureCaptureRequest> request,
                          fw::Res<fw::FrameCount> frame) {
  if (driver->filed < driver->plan.size()) (void)drive_phases(driver.write(), request.write(), frame->value);
}

}  // namespace

std::vector<lit_renderer::grass_history::PhaseRequest> phase_plan_from(const fw::EnvValue& v, std::uint32_t sources) {
  static constexpr const char* LABELS[4] = {"lens-policy-enable", "continuous-lens-wind", "lens-depth-change",
                                            "lens-depth-held"};
  std::vector<lit_renderer::grass_history::PhaseRequest> plan;
  if (!v.is_value()) return plan;
  const std::string& text = v.value();
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    start = comma + 1;
    const int ordinal = item == "11" ? 11 : item == "12" ? 12 : item == "13" ? 13 : item == "14" ? 14 : 0;
    if (ordinal == 0) {
      FW_WARN("kelvo::grass_fixture", "{} entry '{}' is not a phase of 11..14; dropped", CAPTURE_PHASES_ENV, item);
      continue;
    }
    lit_renderer::grass_history::PhaseRequest r;
    r.ordinal = static_cast<std::uint32_t>(ordinal);
    r.label = LABELS[ordinal - 11];
    r.expected_sources = sources;
    r.expected_valid_previous = sources;
    r.require_coverage = true;
    plan.push_back(std::move(r));
  }
  return plan;
}

bool drive_phases(GrassPhaseDriver& driver, lit_renderer::grass_history::FixtureCaptureRequest& request,
                  std::uint32_t frame) {
  if (driver.filed >= driver.plan.size()) return false;
  if (request.request && frame < request.request->target_extracted_frame + PHASE_SPACING_FRAMES) return false;
  lit_renderer::grass_history::PhaseRequest next = driver.plan[driver.filed++];
  next.target_extracted_frame = frame + PHASE_LEAD_FRAMES;
  request.request = std::move(next);
  return true;
}

void add_grass_fixture(fw::App& app) {
  if (lit_renderer::grass_history::committed_history_enabled())
    app.add_systems(fw::Update{}, fw::system("kelvo::grass_fixture::mark_history_camera", &mark_history_camera));
  const std::optional<std::uint32_t> n = fixture_count_from(fw::env_var(FIXTURE_ENV));
  app.insert_resource(GrassFixtureStatus{n.value_or(0), 0});
  if (!n) return;
  app.add_systems(fw::Update{}, fw::system("kelvo::grass_fixture::spawn_fixture", &spawn_fixture));
  app.add_systems(fw::Update{}, fw::system("kelvo::grass_fixture::sway_fixture", &sway_fixture));
  GrassPhaseDriver driver{phase_plan_from(fw::env_var(CAPTURE_PHASES_ENV), *n), 0};
  if (driver.plan.empty()) return;
  app.insert_resource(std::move(driver));
  if (!app.world().contains_resource<lit_renderer::grass_history::FixtureCaptureRequest>())
    app.insert_resource(lit_renderer::grass_history::FixtureCaptureRequest{});
  app.add_systems(fw::Update{}, fw::system("kelvo::grass_fixture::drive_fixture_phases", &drive_fixture_phases));
}

}  // namespace kelvo::game::grass_fixture
