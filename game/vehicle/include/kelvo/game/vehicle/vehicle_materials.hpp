#pragma once
// VehicleMaterials: the cache of vehicle part materials (one per part key,
// shared by every later vehicle with the same key), the baked optics
// textures per lamp class, the separate lamp copies of peers' signal lamps,
// the lamp colour and the optics state last applied; and the operations
// that keep them in step with that state and with lens tints.
//
// Main thread, inside vehicle systems. Entries live for the run; only
// `apply_material_finishes` and `retint_lenses` change them afterwards.

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "fw/asset/assets.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/game/render_assets/surface_response.hpp"
#include "kelvo/game/vehicle/optics_state.hpp"
#include "kelvo/game/vehicle/reflections.hpp"

namespace kelvo::game::vehicle {

// A part's material key: its mesh, and for tinted lenses the tint.
struct PartKey {
  fw::AssetId<fw::Mesh> mesh;
  bool lens_tint = false;
  std::uint32_t tint_code = 0;  // 24 bits of colour above the enable bit
  friend bool operator==(const PartKey&, const PartKey&) = default;
};

struct PartKeyHash {
  std::size_t operator()(const PartKey& k) const noexcept {
    return std::hash<fw::AssetId<fw::Mesh>>{}(k.mesh) ^ (std::size_t{k.tint_code} << 1) ^ std::size_t{k.lens_tint};
  }
};

struct MaterialEntry {
  fw::Handle<VehicleMaterial> material;
  render_assets::SurfaceResponse response;
};

struct VehicleMaterials {
  std::unordered_map<PartKey, MaterialEntry, PartKeyHash> materials;
  std::unordered_map<std::uint8_t, fw::Handle<fw::Image>> optics_textures;
  std::unordered_map<PartKey, fw::Handle<VehicleMaterial>, PartKeyHash> lamp_copies;
  fw::Vec3 lamp_colour{1.0f, 1.0f, 1.0f};
  VehicleOpticsState state;
};

// Applies a new state to every cached material that depends on it (lenses,
// coated, lamp variants, metal, glass) and to their lamp copies, marking
// each changed. Nothing happens when all 13 bytes equal the stored state.
void apply_material_finishes(VehicleMaterials& vm, const VehicleOpticsState& state,
                             fw::Assets<VehicleMaterial>& materials);

// Re-tints every cached lens; entries whose material is gone are skipped.
void retint_lenses(const std::unordered_map<PartKey, MaterialEntry, PartKeyHash>& entries, std::uint32_t code,
                   const fw::Assets<fw::Mesh>& meshes, fw::Assets<VehicleMaterial>& materials);

// The image handle of a lamp class's optics texture, loaded from the baked
// pack on first use and cached; none for classes without one.
std::optional<fw::Handle<fw::Image>> optics_texture(VehicleMaterials& vm, std::uint8_t lamp_class,
                                                    fw::Assets<fw::Image>& images);

}  // namespace kelvo::game::vehicle
