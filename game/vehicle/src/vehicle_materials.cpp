/*
 * Keeps already mounted vehicle materials in step with view state, paint and lens tint. Two maps
 * in VehicleMaterials share the same part keys: the ordinary materials, and lamp copies whose turn
 * signal stays lit. A state change is pushed through the optics helpers into both maps, while
 * paint reaches only entries marked when they were created. Optics images are added once per class
 * and then reused.
 */
#include "kelvo/game/vehicle/vehicle_materials.hpp"

#include "kelvo/game/vehicle/vehicle_optics.hpp"

#include <algorithm>

namespace kelvo::game::vehicle {
namespace {

// Parts failing all these tests are skipped on state changes: wetness alters roughness only when
// response_a is above zero, and variant 0 emits nothing.
bool follows_state(const render_assets::SurfaceResponse& r) {
  return is_lens(r) || r.response_a > 0.0f || r.variant != 0 || r.part_metallic >= 0.35f || is_glass(r);
}

}  // namespace

void apply_material_finishes(VehicleMaterials& vm, const VehicleOpticsState& state,
                             fw::Assets<VehicleMaterial>& materials) {
  // New materials are built from vm.state too, so it is stored before the loop; a repeated state
  // ends here without touching any material.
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
    // These are the signs under which lamp_emission lights variants 7 and 8, so the copy glows
    // whatever the real signal is.
    lit.turn_signal = entry.response.variant == 7 ? -1 : 1;
    apply_optics_state(lit, lamp->base, entry.response, vm.lamp_colour);
  }
}

bool is_paint_surface(const render_assets::SurfaceResponse& r) {
  return r.response_a > 0.2f && r.class_ == 0 && r.variant == 0 && !is_glass(r) && !is_lens(r);
}

// Divides the linear paint by the mesh's average vertex colour, so that the quotient times that
// average gives the paint again: byte 255 over an average of 0.5 yields 2.0. Without readable
// colours the average stays white and the paint passes through unchanged.
fw::LinearRgba paint_colour(const std::optional<std::array<std::uint8_t, 3>>& paint, const fw::Mesh* mesh) {
  if (!paint) return {1.0f, 1.0f, 1.0f, 1.0f};
  fw::Vec3 average{1.0f, 1.0f, 1.0f};
  if (mesh != nullptr && !mesh->data_taken()) {
    const auto* colours = mesh->attribute(fw::mesh_attributes::COLOR);
    const auto* list = colours ? colours->as<fw::Vec4>() : nullptr;
    if (list != nullptr && !list->empty()) {
      fw::Vec3 sum{};
      for (const fw::Vec4& c : *list) sum = sum + fw::Vec3{c.x, c.y, c.z};
      average = sum / static_cast<float>(list->size());
    }
  }
  // Keeps a black average channel from dividing by zero.
  constexpr float floor = 1.5259e-5f;
  const auto channel = [&](std::uint8_t byte, float own) {
    return fw::srgb_to_linear(static_cast<float>(byte) / 255.0f) / std::max(own, floor);
  };
  return {channel((*paint)[0], average.x), channel((*paint)[1], average.y), channel((*paint)[2], average.z), 1.0f};
}

void apply_paint(VehicleMaterials& vm, const std::optional<std::array<std::uint8_t, 3>>& paint,
                 const fw::Assets<fw::Mesh>& meshes, fw::Assets<VehicleMaterial>& materials) {
  for (const auto& [key, entry] : vm.materials) {
    if (!entry.paint) continue;
    const fw::LinearRgba colour = paint_colour(paint, meshes.get(key.mesh));
    const VehicleMaterial* now = materials.get(entry.material);
    if (now == nullptr) continue;
    const fw::Color wanted = fw::Color(colour);
    // Compared through the const lookup first, so get_mut is reached only where the colour
    // differs.
    if (now->base.base_color == wanted) continue;
    materials.get_mut(entry.material)->base.base_color = wanted;
  }
}

// The used set must hold the ids of lamp copies as well as ordinary materials, because each map is
// filtered by its own handles. A part whose entry was erased gets a new material at its next
// mount.
void retain_used(VehicleMaterials& vm, const std::set<fw::AssetId<VehicleMaterial>>& used) {
  std::erase_if(vm.materials, [&](const auto& entry) { return !used.contains(entry.second.material.id()); });
  std::erase_if(vm.lamp_copies, [&](const auto& entry) { return !used.contains(entry.second.id()); });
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
