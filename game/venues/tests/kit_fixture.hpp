#pragma once
// A venue kit of placeholder handles for the builders' tests: each
// material is its own asset, so a piece's material index can be read back
// from its handle.

#include <cstdint>
#include <optional>

#include "fw/asset/assets.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "kelvo/game/venues/venue_kit.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::game::venues::testing {

struct KitFixture {
  fw::Assets<fw::Mesh> meshes;
  fw::Assets<lit_renderer::StandardMaterial> materials;
  VenueKit kit;

  KitFixture() {
    kit.cube = meshes.add(fw::Cuboid{}.mesh());
    kit.cylinder = meshes.add(fw::Cylinder{}.mesh());
    for (auto& m : kit.materials) m = materials.add(lit_renderer::StandardMaterial{});
  }

  std::optional<std::uint8_t> index_of(const lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>& m) const {
    for (std::size_t i = 0; i < kit.materials.size(); ++i)
      if (kit.materials[i].id() == m.handle.id()) return static_cast<std::uint8_t>(i);
    return std::nullopt;
  }
};

}  // namespace kelvo::game::venues::testing
