/*
 * Turns a city mesh into child entities of a root, one per drawn part, with components chosen by
 * the part's kind number. One path reads kind, surface and response for a material per part,
 * another gives opaque parts one shared material, and a third gathers surface buffers for chosen
 * kinds. The per-part lists may differ in length, so each loop stops at the shortest list it
 * indexes.
 */
#include "kelvo/game/world/part_entities.hpp"

#include <algorithm>

#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/game/impact_surfaces/impact_surface.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::game::world {

namespace {

using impact_surfaces::ImpactSurface;
using lit_renderer::MeshMaterial3d;
using lit_renderer::StandardMaterial;

// Null when the mesh has no responses or the list ends before part i; callers must handle both.
const render_assets::SurfaceResponse* response_of(const CityMesh& mesh, std::size_t i) {
  return mesh.responses && i < mesh.responses->size() ? &(*mesh.responses)[i] : nullptr;
}

// Kind 17: the city surface material; 23 and 20: facade variants 0 and 1.
std::optional<InteriorMaterialHandle> window_material_of(const CitySurfaces& surfaces, std::uint64_t kind) {
  if (kind == 17) return surfaces.surface_material;
  // Every kind other than 17 and 23 lands on variant 1, so callers should pass just 17, 20 or 23.
  const std::size_t variant = kind == 23 ? 0 : 1;
  if (variant >= surfaces.facade_materials.size()) return std::nullopt;
  return surfaces.facade_materials[variant];
}

}  // namespace

fw::Entity spawn_city_mesh_root(fw::Commands& commands, const std::vector<fw::Handle<fw::Mesh>>& parts) {
  // The root lists the mesh ids of its parts as awaiting upload; without parts the list is empty,
  // but the component is still there.
  AwaitingUpload waiting;
  waiting.meshes.reserve(parts.size());
  for (const auto& h : parts) waiting.meshes.push_back(h.id());
  return commands.spawn(fw::Transform::IDENTITY, fw::Visibility::Inherited, std::move(waiting)).id();
}

void prepare_city_mesh_parts(CitySurfaces& surfaces, fw::Commands& commands,
                             fw::Assets<StandardMaterial>& materials, const CityMesh& mesh, fw::Entity root,
                             std::uint8_t impact) {
  const std::size_t n = std::min({mesh.parts.size(), mesh.part_infos.size(), mesh.part_surfaces.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const CityMeshPartInfo& info = mesh.part_infos[i];
    const std::uint64_t kind = info.kind;
    const auto impact_kind = impact_surfaces::part_impact_kind(impact, kind, info.metallic_steps, response_of(mesh, i));
    auto part = commands.spawn(fw::ChildOf{root}, fw::Mesh3d{mesh.parts[i]});
    switch (kind) {
      // Window glass: the city surface and the two facade variants. A
      // build without the window-interior store left them out; the part is
      // then drawn by nothing.
      case 17:
      case 20:
      case 23: {
        if (auto m = window_material_of(surfaces, kind)) part.insert(MeshMaterial3d<windows::InteriorMaterial>{*m});
        part.insert(fw::NotShadowCaster{});
        break;
      }
      case 18: part.insert(MeshMaterial3d<rivers::RiverMaterial>{surfaces.river_material}, fw::NotShadowCaster{}); break;
      case 2:
      case 4:
      // Street parts get no mesh material here; the handle is just kept in StreetSurface.
      case 19: part.insert(StreetSurface{part_standard_material(surfaces, materials, info)}); break;
      case 3:
      case 14: {
        // One handle goes into both components, so the glass marker and the drawn material refer
        // to the same asset.
        const StandardMaterialHandle m = part_standard_material(surfaces, materials, info);
        part.insert(ArchitecturalGlass{m}, MeshMaterial3d<StandardMaterial>{m});
        break;
      }
      default: part.insert(MeshMaterial3d<StandardMaterial>{part_standard_material(surfaces, materials, info)});
    }
    // The last field records whether the caller named an impact kind or left it automatic.
    if (mesh.part_surfaces[i] && impact_kind)
      part.insert(ImpactSurface{mesh.part_surfaces[i], *impact_kind, impact != impact_surfaces::AUTOMATIC_IMPACT});
  }
}

void spawn_opaque_parts(fw::Commands& commands, const CityMesh& mesh, fw::Entity root,
                        const StandardMaterialHandle& material) {
  const std::size_t n = std::min(mesh.parts.size(), mesh.part_surfaces.size());
  for (std::size_t i = 0; i < n; ++i) {
    const render_assets::SurfaceResponse* r = response_of(mesh, i);
    // A part without a response counts as opaque. A response_c of 0.85 is left out, while exactly
    // 0.9f is drawn.
    if (r && r->response_c < 0.9f) continue;
    auto part = commands.spawn(fw::ChildOf{root}, fw::Mesh3d{mesh.parts[i]}, MeshMaterial3d<StandardMaterial>{material});
    if (mesh.part_surfaces[i]) part.insert(ImpactSurface{mesh.part_surfaces[i], 6, true});
  }
}

RayParts select_part_buffers(const CityMesh& mesh) {
  RayParts out;
  const std::size_t n = std::min(mesh.part_infos.size(), mesh.part_surfaces.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t k = mesh.part_infos[i].kind;
    // Parts without a surface buffer are dropped, so positions in the result do not match part
    // indices; the order is kept.
    if ((k == 2 || k == 4 || k == 6 || k == 8 || k == 19) && mesh.part_surfaces[i])
      out.push_back(RayPart{k, mesh.part_surfaces[i]});
  }
  return out;
}

}  // namespace kelvo::game::world
