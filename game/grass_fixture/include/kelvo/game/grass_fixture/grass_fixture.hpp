#pragma once
// A fixture for the committed grass history.
//
// KELVO_GRASS_FIXTURE=N (decimal, 1 to 64) spawns, once the game camera
// exists, N grass meshes 3 m in front of it, in rows of 8, 0.6 m apart. Mesh
// n (1-based) has 6 blades of 10 vertices (24 indices each) with position,
// normal, first UV set and colour, carries MeshTag n and
// GrassCommittedHistory{slot n}, and keeps its data in the main world so
// the history can extract its indices. Every frame the blades sway in the
// wind: the vertices are rewritten in place (the transforms never change),
// so the history keeps every slot valid and the prepass reads exact previous
// positions, copied (legacy encoding) or rebuilt from the blade records and
// last frame's wind (analytic encoding, through the fixture's producer).
// Unset: nothing; any other value: one warning, nothing.
//
// The committed history serves exactly one motion-vector view and stops the
// program without one: the fixture camera (below) while a fixture is asked
// for, else the game camera, which then gets the depth and motion-vector
// prepass markers.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/core/env.hpp"
#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"
#include "kelvo/lit_renderer/grass_history/history_capture.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::game::grass_fixture {

inline constexpr const char* FIXTURE_ENV = "KELVO_GRASS_FIXTURE";
inline constexpr std::uint32_t BLADES_PER_MESH = 6;

// The count from the variable: none when unset or not 1..64.
std::optional<std::uint32_t> fixture_count_from(const fw::EnvValue& v);

// The wind at time t (seconds): base phase 1.7 t, bend 0.1, amplitude 0.3,
// the three parameters the analytic encoding records per slot.
std::array<float, 3> fixture_wind(float t);
// Mesh n's blades as the analytic encoding records them, 16 words each:
// blade b rooted at (0.08 b, 0, 0), 0.5 high, 0.03 wide across x, bent
// along z, with its own phase 0.9 b + 0.4 n.
std::vector<std::uint32_t> fixture_blade_records(std::uint32_t n);
// The blade vertices of `records` under `wind`: the prepass's rebuild of an
// analytic slot, in C++ (root pair at height 0, tip pair at height 1).
std::vector<fw::Vec3> analytic_blade_positions(std::span<const std::uint32_t> records, const std::array<float, 3>& wind);

// Mesh n's blades at time t: analytic_blade_positions of its records under
// fixture_wind(t), so the legacy and the analytic encodings see the same
// vertices.
fw::Mesh fixture_mesh(std::uint32_t n, float t);
// Rewrites the positions of a fixture mesh for time t.
void sway_fixture_mesh(fw::Mesh& mesh, std::uint32_t n, float t);

// Main-world component of a fixture mesh.
struct GrassFixtureMesh {
  std::uint32_t n = 0;
};

// Main-world resource: how many fixture meshes were asked for and spawned,
// and whether the fixture camera comes with them.
struct GrassFixtureStatus {
  std::uint32_t requested = 0;
  std::uint32_t spawned = 0;
  bool camera = false;
};

// With the committed history on, the fixture brings its own camera and the
// game camera gets no prepass markers: a FIXTURE_CAMERA_SIDE-pixel square
// image target (the history capture reads at most 256 px per axis), one
// sample, depth and motion-vector prepasses, drawn before the game camera,
// 2 m before the first row looking at the rows' middle, so the trace and the
// capture see the blades at several pixels each.
// The camera also carries the cluster set-up a lit view needs for its mesh
// view bind group, so its main passes draw.
inline constexpr std::uint32_t FIXTURE_CAMERA_SIDE = 256;
struct GrassFixtureCamera {};

// Update system: once the game camera exists, spawns the requested meshes
// 3 m before it (and the fixture camera when asked for), once.
void spawn_fixture(fw::Commands commands, fw::ResMut<GrassFixtureStatus> status, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                   fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                   fw::ResMut<fw::Assets<fw::Image>> images,
                   fw::Query<const fw::Transform&, fw::With<GameCamera>> cameras);

// The phase driver. KELVO_GRASS_CAPTURE_PHASES lists capture phases by
// ordinal, comma-separated: 11 "lens-policy-enable", 12
// "continuous-lens-wind", 13 "lens-depth-change", 14 "lens-depth-held".
// Each asks for the fixture's sources, all of them with valid prior
// positions, and grass coverage of the prepass depth. Other entries get one
// warning each and are dropped.
inline constexpr const char* CAPTURE_PHASES_ENV = "KELVO_GRASS_CAPTURE_PHASES";
// A phase is filed for the frame PHASE_LEAD_FRAMES after the one it is
// filed in; the next one PHASE_SPACING_FRAMES after that target, so the
// capture has finished before its successor's frame comes. The first is
// filed only once the fixture's pipelines are ready (GrassFixturePipelines):
// a phase whose frame comes while the prepass cannot draw the grass yet
// finds no coverage, and the capture stops the program.
inline constexpr std::uint32_t PHASE_LEAD_FRAMES = 8;
inline constexpr std::uint32_t PHASE_SPACING_FRAMES = 24;

// Shared by both worlds: set by the render world once the fixture's meshes
// have been extracted and the pipeline cache has held nothing queued or
// still being created for PIPELINES_SETTLED_FRAMES frames in a row. The
// cache knows no owner of a pipeline, so this waits for every pipeline of
// the frame, the fixture's prepass and main-pass ones among them; the
// settled frames cover a material prepared a few frames after its mesh
// (its pipelines are queued only then). On Mesa's CPU device the grass
// pipelines take a few dozen frames; a phase filed at a fixed frame found
// none of the grass drawn.
inline constexpr std::uint32_t PIPELINES_SETTLED_FRAMES = 4;
struct GrassFixturePipelines {
  std::shared_ptr<std::atomic<bool>> ready = std::make_shared<std::atomic<bool>>(false);
  std::uint32_t settled = 0;  // render world: frames in a row with nothing pending
};
// One render frame's look: `extracted` fixture meshes of `requested`, and
// the cache's queued and creating pipelines. Returns whether it is ready.
bool note_fixture_pipelines(GrassFixturePipelines& p, std::size_t extracted, std::uint32_t requested,
                            std::size_t pending);

std::vector<lit_renderer::grass_history::PhaseRequest> phase_plan_from(const fw::EnvValue& v, std::uint32_t sources);

// Main-world resource of the driver: the plan, how many phases were filed.
struct GrassPhaseDriver {
  std::vector<lit_renderer::grass_history::PhaseRequest> plan;
  std::size_t filed = 0;
};
// The driver's step in frame `frame`: nothing while the fixture's pipelines
// are not ready; then files the next phase into `request` (for frame +
// PHASE_LEAD_FRAMES) once the filed one's target lies PHASE_SPACING_FRAMES
// behind, so frames count from readiness. Returns whether it filed one.
bool drive_phases(GrassPhaseDriver& driver, lit_renderer::grass_history::FixtureCaptureRequest& request,
                  std::uint32_t frame, bool pipelines_ready);

// The fixture's analytic producer. Main world: the time the blades were
// swayed to this frame. Render world: that time and the fixture meshes,
// extracted each frame, then with the analytic encoding
// (DROVAN_GRASS_HISTORY_ENCODING=analytic-v1) one producer per mesh in
// AnalyticGrassProducers for this extraction frame: a buffer of its blade
// records (made once per mesh, storage and copy-source) and the wind.
struct GrassFixtureClock {
  float t = 0.0f;
};
struct ExtractedGrassFixture {
  float t = 0.0f;
  std::vector<std::pair<render::MeshId, std::uint32_t>> meshes;  // (mesh, n)
};
struct GrassFixtureProducerBuffers {
  std::unordered_map<std::uint32_t, render::Buffer> by_mesh;  // by n
};
void extract_grass_fixture(fw::World& render);
// With `analytic` false nothing is produced.
void produce_fixture_blades(fw::World& render, bool analytic);

// Reads the variables; adds the spawn and sway systems when the count
// names 1..64 (and, with a render sub-app, the producer's extraction and
// its system in PrepareAssets, before the history prepares), the phase
// driver when phases are listed too, and the camera markers while the
// committed history is on.
void add_grass_fixture(fw::App& app);

}  // namespace kelvo::game::grass_fixture
