#include "kelvo/game/vehicle/vehicle_materials.hpp"

#include "kelvo/game/vehicle/vehicle_optics.hpp"

namespace kelvo::game::vehicle {
namespace {

bool follows_state(const render_assets::SurfaceResponse& r) {
  return is_lens(r) || r.response_a > 0.0f || r.variant != 0 || r.part_metallic >= 0.35f || is_glass(r);
}

}  // namespace

void apply_material_finishes(VehicleMaterials& vm, const VehicleOpticsState& state,
                             fw::Assets<VehicleMaterial>& materials) {
  if (state == vm.state) return;
  vm.state = state;
  for (const auto& [key, entry] : vm.materials) {
    if (!follows_state(entry.response)) continue;
    VehicleMaterial* m = materials.get_mut(entry.material);
    if (m == nullptr) continue;
    fill_view_values(m->extension, state, entry.response);
    apply_optics_state(state, m->base, entry.response, vm.lamp_colour);
    const auto copy = vm.lamp_copies.find(key);
    if (copy == vm.lamp_copies.end()) continue;
    VehicleMaterial* lamp = materials.get_mut(copy->second);
    if (lamp == nullptr) continue;
    lamp->extension.blend = m->extension.blend;
    lamp->extension.response = m->extension.response;
    lamp->extension.optics = m->extension.optics;
    lamp->extension.probe_layers = m->extension.probe_layers;
    VehicleOpticsState lit = state;
    lit.turn_signal = entry.response.variant == 7 ? -1 : 1;
    apply_optics_state(lit, lamp->base, entry.response, vm.lamp_colour);
  }
}

void retint_lenses(const std::unordered_map<PartKey, MaterialEntry, PartKeyHash>& entries, std::uint32_t code,
                   const fw::Assets<fw::Mesh>& meshes, fw::Assets<VehicleMaterial>& materials) {
  for (const auto& [key, entry] : entries) {
    if (!is_lens(entry.response)) continue;
    VehicleMaterial* m = materials.get_mut(entry.material);
    if (m == nullptr) continue;
    m->base.base_color = lens_tint(code, meshes.get(key.mesh));
  }
}

std::optional<fw::Handle<fw::Image>> optics_texture(VehicleMaterials& vm, std::uint8_t lamp_class,
                                                    fw::Assets<fw::Image>& images) {
  const auto row = optics_texture_row(lamp_class);
  if (!row) return std::nullopt;
  if (auto it = vm.optics_textures.find(lamp_class); it != vm.optics_textures.end()) return it->second;
  fw::Handle<fw::Image> handle = images.add(optics_texture_image(*row));
  vm.optics_textures.emplace(lamp_class, handle);
  return handle;
}

}  // namespace kelvo::game::vehicle
