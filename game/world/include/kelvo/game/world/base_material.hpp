#pragma once
// The world's base material: one standard material of base colour
// (0.72, 0.63, 0.32) made at start-up and kept for the run, for parts that
// have no material of their own; and the start material, all defaults.

#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::world {

// Holds the handle so the material lives as long as the world.
struct BaseMaterial {
  fw::Handle<lit_renderer::StandardMaterial> handle;
};

// Start-up system: adds the material and queues the resource that keeps it.
void create_base_material(fw::Commands commands, fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials);

// The start material: one standard material with every field at its
// default, made at start-up and kept for the run.
struct StartMaterial {
  fw::Handle<lit_renderer::StandardMaterial> handle;
};
void create_start_material(fw::Commands commands, fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials);

}  // namespace kelvo::game::world
