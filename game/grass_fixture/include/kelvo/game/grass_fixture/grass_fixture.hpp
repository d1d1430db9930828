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

// Reads the variable; adds the spawn and sway systems when it names 1..64,
// and the camera markers while the committed history is on.
void add_grass_fixture(fw::App& app);

}  // namespace kelvo::game::grass_fixture
