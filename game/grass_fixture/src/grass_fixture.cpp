/*
 * Grows a small plot of grass in front of the game camera, with blades that follow one closed
 * formula of per-blade records, a wind and the time. The environment sets the number of meshes,
 * and without a valid number no grass is added. In the main world the meshes are spawned once and
 * then reshaped at each update, and the time used is left in a clock resource. Extraction carries
 * that time and the mesh ids to the render world, where the same records and wind are handed over
 * as GPU buffers and parameters. An optional list of capture phases is filed one by one, after the
 * render world has reported its pipelines settled through a shared flag.
 */
#include "kelvo/game/grass_fixture/grass_fixture.hpp"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fw/asset/assets.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/cluster.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/projection.hpp"
#include "fw/scene/mesh_tag.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/lit_renderer/grass_history/prepare.hpp"
#include "kelvo/lit_renderer/grass_history/snapshot_format.hpp"
#include "kelvo/lit_renderer/grass_history/sources.hpp"
#include "kelvo/lit_renderer/grass_history/switches.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::grass_fixture {

namespace {

// A blade is five rows of two vertices, so v / 2 is the row and v % 2 the edge. The rows sit at t
// = 0, 0.25, 0.5, 0.75 and 1 of the height, and the four quads between them in fixture_mesh rely
// on this count.
constexpr std::uint32_t VERTICES = 10;
// The stride between records. It must be at least 15, since words 0 to 14 are written by
// fixture_blade_records and read back by analytic_blade_positions.
constexpr std::uint32_t RECORD_WORDS = lit_renderer::grass_history::ANALYTIC_BLADE_WORDS;

// Copies the bytes because reading a float through an integer pointer would break the aliasing
// rules. The pattern survives unchanged, so from_bits gives back exactly the float that went in.
std::uint32_t bits(float f) {
  std::uint32_t u = 0;
  std::memcpy(&u, &f, 4);
  return u;
}
float from_bits(std::uint32_t u) {
  float f = 0;
  std::memcpy(&f, &u, 4);
  return f;
}

// Both building and swaying a mesh go through here, so a mesh swayed to time t has the same
// positions as one built at t.
std::vector<fw::Vec3> positions(std::uint32_t n, float t) {
  return analytic_blade_positions(fixture_blade_records(n), fixture_wind(t));
}

}  // namespace

// The first value is a phase that advances 1.7 radians per second; the second and third scale the
// steady bend and the sway by blade height. At t = 2 the result is {3.4, 0.1, 0.3}.
std::array<float, 3> fixture_wind(float t) { return {1.7f * t, 0.1f, 0.3f}; }

// The mesh number n enters just the phase in word 11, so meshes share one shape but sway out of
// step: blade 2 of mesh 5 gets 0.9 * 2 + 0.4 * 5 = 3.8. Time is no input, which is what lets
// produce_fixture_blades keep a buffer once it is made.
std::vector<std::uint32_t> fixture_blade_records(std::uint32_t n) {
  std::vector<std::uint32_t> r(std::size_t{BLADES_PER_MESH} * RECORD_WORDS, 0);
  for (std::uint32_t b = 0; b < BLADES_PER_MESH; ++b) {
    const float words[15] = {0.08f * static_cast<float>(b), 0.0f, 0.0f,  // root
                             0.5f,                                         // height
                             1.0f, 0.0f, 0.0f,                             // across
                             0.03f,                                        // width
                             0.0f, 0.0f, 1.0f,                             // bend axis
                             0.9f * static_cast<float>(b) + 0.4f * static_cast<float>(n),
                             0.0f, 0.0f, 0.0f};  // offset
    // Words past the fifteenth keep the zero that the vector was filled with.
    for (std::uint32_t w = 0; w < 15; ++w) r[std::size_t{b} * RECORD_WORDS + w] = bits(words[w]);
  }
  return r;
}

// Takes a flat array of records and returns ten positions for each blade, in mesh space.
// Floating-point results depend on the order of operations, so regrouping a sum here can change
// the last bits even where the algebra is equal.
std::vector<fw::Vec3> analytic_blade_positions(std::span<const std::uint32_t> records, const std::array<float, 3>& wind) {
  // The same steps, in the same order, as the prepass's analytic rebuild.
  std::vector<fw::Vec3> p;
  // The division rounds down, so a trailing partial record is ignored and an empty span gives an
  // empty result.
  const std::size_t blades = records.size() / RECORD_WORDS;
  p.reserve(blades * VERTICES);
  for (std::size_t b = 0; b < blades; ++b) {
    const std::uint32_t* r = records.data() + b * RECORD_WORDS;
    const fw::Vec3 root{from_bits(r[0]), from_bits(r[1]), from_bits(r[2])};
    const float h = from_bits(r[3]);
    const fw::Vec3 side{from_bits(r[4]), from_bits(r[5]), from_bits(r[6])};
    const float width = from_bits(r[7]);
    const fw::Vec3 bend_axis{from_bits(r[8]), from_bits(r[9]), from_bits(r[10])};
    const float blade_phase = from_bits(r[11]);
    const fw::Vec3 offset{from_bits(r[12]), from_bits(r[13]), from_bits(r[14])};
    for (std::uint32_t v = 0; v < VERTICES; ++v) {
      const float t = static_cast<float>(v / 2) / 4.0f;
      const float phase = wind[0] + blade_phase + 1.3f * t;
      // Bend and sway both grow with t squared, so they vanish at the root and are strongest at
      // the tip. With h = 0.5 and the fixture wind, the tip bends by 0.1 * 0.5 = 0.05 and sways by
      // at most 0.3 * 0.5 = 0.15 along a unit vector. Neither term has a y part here, so the tip
      // height stays h.
      const fw::Vec3 centre = root + fw::Vec3{0.0f, h * t, 0.0f} + bend_axis * (wind[1] * h * t * t) +
                              fw::Vec3{0.8f, 0.0f, 0.6f} * (wind[2] * h * std::sin(phase) * t * t);
      // The blade narrows to 2% of its width rather than to a point, which keeps the two tip
      // vertices apart. For width 0.03 the half width runs from 0.015 at the root to 0.0003 at the
      // tip.
      const float half_width = width * 0.5f * (1.0f - 0.98f * t);
      const float across = v % 2 == 0 ? -half_width : half_width;
      p.push_back(centre + side * across + offset);
    }
  }
  return p;
}

// Returns a count from 1 to 64, or nothing. An absent variable is the normal case and gives no
// warning; a present one that can't be used is reported.
std::optional<std::uint32_t> fixture_count_from(const fw::EnvValue& v) {
  if (v.is_absent()) return std::nullopt;
  // A variable that is present without a usable value becomes empty text and so takes the warning
  // path below.
  const std::string text = v.is_value() ? v.value() : std::string();
  std::uint32_t n = 0;
  // The length is judged before the digits are summed, so a long run of digits can wrap n without
  // being accepted. A leading zero passes: "05" is 5.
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

// Builds mesh n as it stands at time t. Vertices are laid out blade by blade in the order that
// analytic_blade_positions emits them, and the UVs and indices below depend on that order.
fw::Mesh fixture_mesh(std::uint32_t n, float t) {
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList);
  const std::size_t count = std::size_t{BLADES_PER_MESH} * VERTICES;
  std::vector<fw::Vec2> uv;
  std::vector<std::uint32_t> idx;
  for (std::uint32_t b = 0; b < BLADES_PER_MESH; ++b) {
    // U tells the two edges apart and V is the same 0 to 1 height fraction that the position
    // formula uses.
    for (std::uint32_t v = 0; v < VERTICES; ++v)
      uv.push_back({v % 2 == 0 ? 0.0f : 1.0f, static_cast<float>(v / 2) / 4.0f});
    for (std::uint32_t q = 0; q < 4; ++q) {
      // The first vertex of the quad's lower row. Blade 1, quad 0 gives a = 10 and the triangles
      // 10, 11, 12 and 11, 13, 12, which wind the same way.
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

// Replaces the positions alone; indices, UVs, normals and colours still fit because the vertex
// count and order are fixed. Each call works from t and not from the previous positions, so errors
// don't add up over frames. Pass the n the mesh was built with, or its blades jump to another
// phase.
void sway_fixture_mesh(fw::Mesh& mesh, std::uint32_t n, float t) {
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(positions(n, t)));
}

namespace {

// Needs a count of at least 1, as count - 1 would wrap at zero; spawn_fixture has returned by then
// if none were requested. The aim point lies halfway back through the rows: 64 meshes make rows 0
// to 7, so depth is 0.6 * 7 * 0.5 = 2.1.
fw::Transform fixture_camera_pose(const fw::Vec3& centre, std::uint32_t count) {
  // From 2 m before the first row and 1 m over it, at the middle of the
  // rows: every column fits the 1-radian view.
  const float depth = 0.6f * static_cast<float>((count - 1) / 8) * 0.5f;
  const fw::Vec3 target = centre + fw::Vec3{0.2f, -0.3f, -depth};
  return fw::Transform::from_translation(centre + fw::Vec3{0.2f, 0.7f, 2.0f}).looking_at(target, fw::Vec3{0, 1, 0});
}

}  // namespace

// GCC 12 at -O2 reports the fixture camera's render target, a variant
// holding an image, as copied with the window alternative's shared count
// uninitialised: its flow analysis does not follow the variant's index (a
// known false positive, GCC bug 80635). Only this function is excused.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Runs at each update but does its work once, in the first one that finds the game camera. The
// plot is placed from the camera's pose at that moment and doesn't follow it afterwards.
void spawn_fixture(fw::Commands commands, fw::ResMut<GrassFixtureStatus> status, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                   fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                   fw::ResMut<fw::Assets<fw::Image>> images,
                   fw::Query<const fw::Transform&, fw::With<GameCamera>> cameras) {
  // A non-zero spawned count marks the work as done, and a zero request means there is none.
  if (status->spawned != 0 || status->requested == 0) return;
  auto camera = cameras.single();
  // Leaves the status untouched, so the next update tries again.
  if (!camera) return;
  const fw::Transform& eye = camera->get();
  const fw::Vec3 centre = eye.translation + eye.forward() * 3.0f;
  lit_renderer::StandardMaterial look;
  look.base_color = fw::Color::linear_rgba(0.25f, 0.7f, 0.2f, 1.0f);
  // One material is shared by all the meshes, while each gets its own mesh asset because its
  // positions differ.
  const auto material = materials.write().add(look);
  for (std::uint32_t n = 1; n <= status->requested; ++n) {
    // Eight meshes to a row, centred on the middle. The row uses integer division before the cast:
    // n = 10 gives col -2.5 and row 1, an offset of -1.5 in x and -0.6 in z.
    const float col = static_cast<float>((n - 1) % 8) - 3.5f, row = static_cast<float>((n - 1) / 8);
    fw::Transform at = fw::Transform::from_translation(centre + fw::Vec3{0.6f * col, -0.5f, -0.6f * row});
    // The same n shapes the mesh and goes into its tag, its history record and its marker. The
    // sway and the producer buffers later take it from the marker, so these must stay equal.
    commands.spawn(fw::Mesh3d{meshes.write().add(fixture_mesh(n, 0.0f))},
                   lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{material}, fw::MeshTag{n},
                   lit_renderer::grass_history::GrassCommittedHistory{0, n}, GrassFixtureMesh{n}, at);
  }
  if (status->camera) {
    fw::Image image = fw::Image::new_target_texture(FIXTURE_CAMERA_SIDE, FIXTURE_CAMERA_SIDE, fw::TextureFormat::Rgba8Unorm);
    // The camera writes through an sRGB view, which the texture must allow.
    image.texture_descriptor.view_formats = {fw::TextureFormat::Rgba8UnormSrgb};
    // The optional descriptor has to hold a value before its format can be set.
    image.texture_view_descriptor = fw::TextureViewDescriptor{};
    image.texture_view_descriptor->format = fw::TextureFormat::Rgba8UnormSrgb;
    fw::Camera view;
    view.order = -1;
    view.target = fw::render_target::Image{images.write().add(std::move(image)), 1.0f};
    // Lit views need cluster buffers for their mesh view bind group; without
    // them every main-pass draw of this camera fails its view query.
    commands.spawn(GrassFixtureCamera{}, fw::Camera3d{}, view, fw::ClusterConfig{},
                   fw::Projection{.value = fw::PerspectiveProjection{.fov = 1.0f, .aspect_ratio = 1.0f, .near = 0.1f,
                                                                      .far = 100.0f}},
                   render::Msaa::Off, render_passes::DepthPrepass{}, render_passes::MotionVectorPrepass{},
                   fixture_camera_pose(centre, status->requested));
  }
  // Set after the spawns, and from then on the first check ends each run early.
  status.write().spawned = status->requested;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

// Stores the time it sways with, so the wind that the render world derives from the clock belongs
// to the same t as the positions. A mesh whose asset can't be found is skipped.
void sway_fixture(fw::Res<fw::Time<>> time, fw::ResMut<fw::Assets<fw::Mesh>> meshes, fw::ResMut<GrassFixtureClock> clock,
                  fw::Query<std::tuple<const fw::Mesh3d&, const GrassFixtureMesh&>> fixture) {
  const float t = time->elapsed_secs();
  clock.write().t = t;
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
                          fw::Res<fw::FrameCount> frame, fw::Option<fw::Res<GrassFixturePipelines>> pipelines) {
  // With no readiness resource this counts as not ready, and no phase is filed.
  const bool ready = pipelines && (*pipelines)->ready->load();
  if (driver->filed < driver->plan.size()) (void)drive_phases(driver.write(), request.write(), frame->value, ready);
}

// Render-world resource: how many fixture meshes were asked for.
struct GrassFixtureRequested {
  std::uint32_t count = 0;
};

// Feeds the render world's state into note_fixture_pipelines once per run. A render world without
// extracted meshes reports zero, which holds the settled count at zero.
void watch_fixture_pipelines(fw::World& render) {
  auto pipelines = render.get_resource_mut<GrassFixturePipelines>();
  const auto* cache = render.get_resource<render::PipelineCache>();
  // GrassFixtureRequested is read without a check below; add_grass_fixture inserts it together
  // with GrassFixturePipelines, so this return covers both.
  if (!pipelines || !cache) return;
  const auto* fixture = render.get_resource<ExtractedGrassFixture>();
  const std::uint32_t requested = render.resource<GrassFixtureRequested>().count;
  // Queued and creating pipelines count as pending, and those in other states don't hold readiness
  // back. The counter changes from frame to frame, so it is written past change detection.
  const render::PipelineStateCounts n = cache->state_counts();
  (void)note_fixture_pipelines(pipelines->bypass_change_detection(), fixture ? fixture->meshes.size() : 0, requested,
                               n.queued + n.creating);
}

}  // namespace

// Builds the list afresh and replaces the old one, so a mesh that has left the main world drops
// out of it.
void extract_grass_fixture(fw::World& render) {
  fw::World& main = render.resource<fw::MainWorld>().get();
  ExtractedGrassFixture out;
  if (const auto* clock = main.get_resource<GrassFixtureClock>()) out.t = clock->t;
  using Data = std::tuple<const fw::Mesh3d&, const GrassFixtureMesh&>;
  auto state = main.query<Data>();
  fw::Query<Data> q(main, state, {}, main.change_tick());
  for (auto [mesh, fixture] : q) out.meshes.emplace_back(mesh.handle.id(), fixture.n);
  render.insert_resource(std::move(out));
}

// Pairs each extracted mesh with a lasting buffer of its blade records and with the wind of the
// extracted time. Without the analytic encoding, or before both inputs exist, it leaves the render
// world as it is.
void produce_fixture_blades(fw::World& render, bool analytic) {
  namespace gh = lit_renderer::grass_history;
  if (!analytic) return;
  const auto* fixture = render.get_resource<ExtractedGrassFixture>();
  const auto* extracted = render.get_resource<gh::ExtractedHistory>();
  if (!fixture || !extracted) return;
  // Created on first use and kept across frames, unlike the producer list, which is replaced on
  // each run.
  if (!render.contains_resource<GrassFixtureProducerBuffers>()) render.insert_resource(GrassFixtureProducerBuffers{});
  auto buffers = render.resource_mut<GrassFixtureProducerBuffers>();
  const auto& device = render.resource<render::RenderDevice>();
  gh::AnalyticGrassProducers out;
  // The frame number comes from the extracted history, which ties this list to that extraction.
  out.frame = extracted->frame;
  for (const auto& [mesh, n] : fixture->meshes) {
    // Keyed by mesh number, not asset id, since the records depend on n alone.
    auto it = buffers.write().by_mesh.find(n);
    if (it == buffers.write().by_mesh.end()) {
      // The records never change, so each mesh's buffer is written once.
      const std::vector<std::uint32_t> records = fixture_blade_records(n);
      it = buffers.write()
               .by_mesh
               .emplace(n, device.create_buffer_with_data("grass fixture blades " + std::to_string(n),
                                                          std::as_bytes(std::span(records)),
                                                          gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_SRC))
               .first;
    }
    out.producers.emplace_back(mesh, gh::AnalyticProducer{it->second, BLADES_PER_MESH, fixture_wind(fixture->t)});
  }
  render.insert_resource(std::move(out));
}

// Turns a comma-separated list into phases, keeping its order and any repeats: "14,11" files 14
// first. Each phase expects all the fixture's meshes both as sources and with a valid previous
// state.
std::vector<lit_renderer::grass_history::PhaseRequest> phase_plan_from(const fw::EnvValue& v, std::uint32_t sources) {
  static constexpr const char* LABELS[4] = {"lens-policy-enable", "continuous-lens-wind", "lens-depth-change",
                                            "lens-depth-held"};
  std::vector<lit_renderer::grass_history::PhaseRequest> plan;
  if (!v.is_value()) return plan;
  const std::string& text = v.value();
  std::size_t start = 0;
  // The bound includes the end of the text, so empty text or a trailing comma yields one empty
  // item, which is warned about and dropped. After the last item start is size + 1 and the loop
  // ends.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    // Moved on before the item is judged, so the continue below can't meet the same item again.
    start = comma + 1;
    // The match is on exact text, so an item with a space in it is dropped; 0 stands for no match.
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

// Counts frames in a row in which all requested meshes are extracted and nothing is pending, and
// one bad frame sets the count back to zero. With a request of zero the count can't rise. Once
// ready is set, the early return keeps it set.
bool note_fixture_pipelines(GrassFixturePipelines& p, std::size_t extracted, std::uint32_t requested,
                            std::size_t pending) {
  if (p.ready->load()) return true;
  p.settled = requested > 0 && extracted >= requested && pending == 0 ? p.settled + 1 : 0;
  if (p.settled >= PIPELINES_SETTLED_FRAMES) p.ready->store(true);
  return p.ready->load();
}

// Files the next phase of the plan and returns true, or changes nothing and returns false. The
// single request slot is overwritten, so the spacing check leaves the previous target time to pass
// first; an empty slot needs no wait.
bool drive_phases(GrassPhaseDriver& driver, lit_renderer::grass_history::FixtureCaptureRequest& request,
                  std::uint32_t frame, bool pipelines_ready) {
  if (driver.filed >= driver.plan.size() || !pipelines_ready) return false;
  if (request.request && frame < request.request->target_extracted_frame + PHASE_SPACING_FRAMES) return false;
  // Copies the entry and moves the index, leaving the plan itself whole.
  lit_renderer::grass_history::PhaseRequest next = driver.plan[driver.filed++];
  next.target_extracted_frame = frame + PHASE_LEAD_FRAMES;
  request.request = std::move(next);
  return true;
}

// Decides from the environment and the history switch which resources and systems exist. Each
// early return leaves out all that follows, so a later step may count on the earlier ones.
void add_grass_fixture(fw::App& app) {
  const bool history = lit_renderer::grass_history::committed_history_enabled();
  const std::optional<std::uint32_t> n = fixture_count_from(fw::env_var(FIXTURE_ENV));
  // With a fixture its own camera is the one motion-vector view; without,
  // the game camera.
  if (history && !n)
    app.add_systems(fw::Update{}, fw::system("kelvo::grass_fixture::mark_history_camera", &mark_history_camera));
  // Inserted without a fixture too, with a request of zero. The extra camera is asked for when the
  // history is on and there is a fixture.
  app.insert_resource(GrassFixtureStatus{n.value_or(0), 0, history && n.has_value()});
  if (!n) return;
  app.add_systems(fw::Update{}, fw::system("kelvo::grass_fixture::spawn_fixture", &spawn_fixture));
  app.insert_resource(GrassFixtureClock{});
  app.add_systems(fw::Update{}, fw::system("kelvo::grass_fixture::sway_fixture", &sway_fixture));
  if (fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>())) {
    sub->add_systems(fw::ExtractSchedule{}, fw::system("kelvo::grass_fixture::extract_grass_fixture", &extract_grass_fixture));
    // The switches are read again on each run, not once at set-up.
    sub->add_systems(render::Render{},
                     fw::SystemConfigs(fw::system("kelvo::grass_fixture::produce_fixture_blades", [](fw::World& w) {
                       produce_fixture_blades(w, lit_renderer::grass_history::committed_history_enabled() &&
                                                     lit_renderer::grass_history::grass_history_encoding() ==
                                                         lit_renderer::grass_history::HistoryEncoding::Analytic);
                     })).in_set(render::RenderSystems::PrepareAssets));
  }
  GrassPhaseDriver driver{phase_plan_from(fw::env_var(CAPTURE_PHASES_ENV), *n), 0};
  if (driver.plan.empty()) return;
  app.insert_resource(std::move(driver));
  // The readiness the driver waits for, written by the render world.
  GrassFixturePipelines pipelines;
  if (fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>())) {
    // Both worlds get the same ready pointer, so a store in the render world is seen by the driver
    // in the main world. It is copied here before pipelines is moved away below.
    sub->world().insert_resource(GrassFixturePipelines{pipelines.ready, 0});
    sub->world().insert_resource(GrassFixtureRequested{*n});
    sub->add_systems(render::Render{},
                     fw::SystemConfigs(fw::system("kelvo::grass_fixture::watch_fixture_pipelines", &watch_fixture_pipelines))
                         .in_set(render::RenderSystems::Cleanup));
  }
  app.insert_resource(std::move(pipelines));
  // A request resource that is already present is kept, with whatever it holds.
  if (!app.world().contains_resource<lit_renderer::grass_history::FixtureCaptureRequest>())
    app.insert_resource(lit_renderer::grass_history::FixtureCaptureRequest{});
  app.add_systems(fw::Update{}, fw::system("kelvo::grass_fixture::drive_fixture_phases", &drive_fixture_phases));
}

}  // namespace kelvo::game::grass_fixture
