#pragma once
// A fixture for the committed grass history.
//
// KELVO_GRASS_FIXTURE=N (decimal, 1 to 64) spawns, once the game camera
// exists, N grass meshes 3 m in front of it, in rows of 8, 0.6 m apart. Mesh
// n (1-based) has 6 blades of 10 vertices (24 indices each) with position,
// normal, first UV set and colour, carries MeshTag n and
// GrassCommittedHistory{slot n}, and keeps its data in the main world so
// the history can extract its indices. Every frame the blades sway: the
// vertices are rewritten in place (the transforms never change), so the
// history keeps every slot valid and the prepass reads exact previous
// positions. Unset: nothing; any other value: one warning, nothing.
//
// With the committed-history switch on, the game camera also gets the depth
// and motion-vector prepass markers: the history serves exactly one
// motion-vector view and stops the program without one.

#include <cstdint>
#include <optional>

#include "fw/app/app.hpp"
#include "fw/core/env.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/lit_renderer/grass_history/history_capture.hpp"

namespace kelvo::game::grass_fixture {

inline constexpr const char* FIXTURE_ENV = "KELVO_GRASS_FIXTURE";
inline constexpr std::uint32_t BLADES_PER_MESH = 6;

// The count from the variable: none when unset or not 1..64.
std::optional<std::uint32_t> fixture_count_from(const fw::EnvValue& v);

// Mesh n's blades at time t (seconds): blade b rooted at x = 0.08 b, its tip
// swayed along x by 0.15 × sin(1.7 t + 0.9 b + 0.4 n) × height².
fw::Mesh fixture_mesh(std::uint32_t n, float t);
// Rewrites the positions of a fixture mesh for time t.
void sway_fixture_mesh(fw::Mesh& mesh, std::uint32_t n, float t);

// Main-world component of a fixture mesh.
struct GrassFixtureMesh {
  std::uint32_t n = 0;
};

// Main-world resource: how many fixture meshes were asked for and spawned.
struct GrassFixtureStatus {
  std::uint32_t requested = 0;
  std::uint32_t spawned = 0;
};

// The phase driver. KELVO_GRASS_CAPTURE_PHASES lists capture phases by
// ordinal, comma-separated: 11 "lens-policy-enable", 12
// "continuous-lens-wind", 13 "lens-depth-change", 14 "lens-depth-held".
// Each asks for the fixture's sources, all of them with valid prior
// positions, and grass coverage of the prepass depth. Other entries get one
// warning each and are dropped.
inline constexpr const char* CAPTURE_PHASES_ENV = "KELVO_GRASS_CAPTURE_PHASES";
// A phase is filed for the frame PHASE_LEAD_FRAMES after the one it is
// filed in; the next one PHASE_SPACING_FRAMES after that target, so the
// capture has finished before its successor's frame comes.
inline constexpr std::uint32_t PHASE_LEAD_FRAMES = 8;
inline constexpr std::uint32_t PHASE_SPACING_FRAMES = 24;

std::vector<lit_renderer::grass_history::PhaseRequest> phase_plan_from(const fw::EnvValue& v, std::uint32_t sources);

// Main-world resource of the driver: the plan, how many phases were filed.
struct GrassPhaseDriver {
  std::vector<lit_renderer::grass_history::PhaseRequest> plan;
  std::size_t filed = 0;
};
// The driver's step in frame `frame`: files the next phase into `request`
// (for frame + PHASE_LEAD_FRAMES) once the filed one's target lies
// PHASE_SPACING_FRAMES behind. Returns whether it filed one.
bool drive_phases(GrassPhaseDriver& driver, lit_renderer::grass_history::FixtureCaptureRequest& request,
                  std::uint32_t frame);

// Reads the variables; adds the spawn and sway systems when the count
// names 1..64, the phase driver when phases are listed too, and the camera
// markers while the committed history is on.
void add_grass_fixture(fw::App& app);

}  // namespace kelvo::game::grass_fixture
