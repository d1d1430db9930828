#pragma once
// VehicleMaterials: the cache of vehicle part materials (one per part key,
// shared by every later vehicle with the same key), the baked optics
// textures per lamp class, the separate lamp copies of peers' signal lamps,
// the lamp colour and the optics state last applied; and the operations
// that keep them in step with that state and with lens tints.
//
// Main thread, inside vehicle systems. Entries live for the run; only
// `apply_material_finishes` and `retint_lenses` change them afterwards.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <functional>
#include <unordered_map>

#include "fw/asset/assets.hpp"
#include "fw/color/color.hpp"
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
  bool paint = false;  // a body-paint surface of the player's car
};

// A body-paint surface: a coated (response_a above 0.2) part of class 0
// and variant 0 that is neither glass nor a lens.
bool is_paint_surface(const render_assets::SurfaceResponse& r);



struct VehicleMaterials {
  std::unordered_map<PartKey, MaterialEntry, PartKeyHash> materials;
  std::unordered_map<std::uint8_t, fw::Handle<fw::Image>> optics_textures;
  std::unordered_map<PartKey, fw::Handle<VehicleMaterial>, PartKeyHash> lamp_copies;
  fw::Vec3 lamp_colour{1.0f, 1.0f, 1.0f};
  VehicleOpticsState state;
};

// The base colour that paints a surface of `mesh`: the sRGB paint in linear
// light divided per channel by the mesh's average vertex colour (each
// divisor at least 1.5259e-5; 1 without usable colours); white without a
// paint.
fw::LinearRgba paint_colour(const std::optional<std::array<std::uint8_t, 3>>& paint, const fw::Mesh* mesh);

// Writes the paint (or white) into every cached body-paint material,
// marking each changed one.
void apply_paint(VehicleMaterials& vm, const std::optional<std::array<std::uint8_t, 3>>& paint,
                 const fw::Assets<fw::Mesh>& meshes, fw::Assets<VehicleMaterial>& materials);

// Applies a new state to every cached material that depends on it (lenses,
// coated, lamp variants, metal, glass) and to their lamp copies, marking
// each changed. Nothing happens when all 13 bytes equal the stored state.
void apply_material_finishes(VehicleMaterials& vm, const VehicleOpticsState& state,
                             fw::Assets<VehicleMaterial>& materials);

// Drops every cached material (and lamp copy) whose id is not in `used`:
// the peers' parts that held them are gone.
void retain_used(VehicleMaterials& vm, const std::set<fw::AssetId<VehicleMaterial>>& used);

// Re-tints every cached lens; entries whose material is gone are skipped.
void retint_lenses(const std::unordered_map<PartKey, MaterialEntry, PartKeyHash>& entries, std::uint32_t code,
                   const fw::Assets<fw::Mesh>& meshes, fw::Assets<VehicleMaterial>& materials);

// The image handle of a lamp class's optics texture, loaded from the baked
// pack on first use and cached; none for classes without one.
std::optional<fw::Handle<fw::Image>> optics_texture(VehicleMaterials& vm, std::uint8_t lamp_class,
                                                    fw::Assets<fw::Image>& images);

}  // namespace kelvo::game::vehicle
