/*
 * Turns the car's dents into what is shown and hit: bent copies of the panel meshes, matching
 * impact surfaces and shifted lamps. deform_body drives it and works only when the car generation
 * in Drive differs from the one remembered, kept once for the lamps and separately on each panel.
 * dent_mesh starts from the pristine mesh at every rebuild, so dents do not pile up on an already
 * bent shape. Panels and lamps both take their displacement from dent_offset, which keeps them in
 * step.
 */
#include "kelvo/game/vehicle/body_panels.hpp"

#include <functional>
#include <vector>

#include "fw/core/log.hpp"
#include "fw/scene/vertex_attribute_values.hpp"
#include "kelvo/game/vehicle/car_collision.hpp"
#include "kelvo/game/vehicle/vehicle_items.hpp"

namespace kelvo::game::vehicle {

bool dents_clear(const std::array<Dent, 4>& dents) {
  for (const Dent& d : dents)
    if (d.strength != 0.0f) return false;
  return true;
}

// The result holds a mesh only with the outcome Moved; the pristine mesh is read, not changed.
DentedMesh dent_mesh(const fw::Mesh& pristine, const std::array<Dent, 4>& dents) {
  const fw::VertexAttributeValues* positions = pristine.attribute(fw::mesh_attributes::POSITION);
  const std::vector<fw::Vec3>* rest = positions ? positions->as<fw::Vec3>() : nullptr;
  if (rest == nullptr) return {DentOutcome::NoPositions, std::nullopt};
  const fw::VertexAttributeValues* normal_values = pristine.attribute(fw::mesh_attributes::NORMAL);
  const std::vector<fw::Vec3>* normals = normal_values ? normal_values->as<fw::Vec3>() : nullptr;
  // Normals are paired with positions by index, so a list of another length is treated as absent
  // and the copy keeps it unturned.
  if (normals != nullptr && normals->size() != rest->size()) normals = nullptr;

  // Made once: deform_vertex takes the field as a function, and wrapping the
  // lambda per vertex was a measurable share of the loop.
  const std::function<fw::Vec3(fw::Vec3)> offset = [&dents](fw::Vec3 p) { return dent_offset(dents, p); };
  std::vector<fw::Vec3> moved(rest->size());
  std::vector<fw::Vec3> turned;
  if (normals) turned.resize(rest->size());
  bool any = false;
  for (std::size_t i = 0; i < rest->size(); ++i) {
    const fw::Vec3 p = (*rest)[i];
    if (normals) {
      const DeformedVertex v = deform_vertex(p, (*normals)[i], offset);
      moved[i] = v.position;
      turned[i] = v.normal;
    } else {
      moved[i] = p + offset(p);
    }
    // The comparison is exact: dent_offset gives zero outside a dent's reach, so a panel that no
    // dent touches ends as Unmoved and its mesh is not copied.
    any = any || moved[i] != p;
  }
  if (!any) return {DentOutcome::Unmoved, std::nullopt};
  fw::Mesh copy = pristine;
  copy.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::move(moved)));
  if (normals) copy.insert_attribute(fw::mesh_attributes::NORMAL, fw::VertexAttributeValues::float32x3(std::move(turned)));
  return {DentOutcome::Moved, std::move(copy)};
}

// Null when positions or indices are missing; the caller then keeps its previous surface.
std::shared_ptr<const impact_surfaces::PartSurfaceMesh> surface_of(const fw::Mesh& mesh) {
  const fw::VertexAttributeValues* positions = mesh.attribute(fw::mesh_attributes::POSITION);
  const std::vector<fw::Vec3>* list = positions ? positions->as<fw::Vec3>() : nullptr;
  const fw::Indices* indices = mesh.indices();
  if (list == nullptr || indices == nullptr) return nullptr;
  if (const auto* narrow = indices->as_u16()) return impact_surfaces::make_part_surface_mesh(*list, *narrow);
  return impact_surfaces::make_part_surface_mesh(*list, *indices->as_u32());
}

// The lamp rides with the dent at its anchor and is then set off along its normal. It counts as
// broken when the displacement along that normal is below LAMP_BROKEN_PUSH.
LampPlacement place_lamp(const LampHome& home, const std::array<Dent, 4>& dents) {
  const fw::Vec3 d = dent_offset(dents, home.anchor);
  return {home.anchor + d + home.normal * home.offset, home.normal.dot(d) < LAMP_BROKEN_PUSH};
}

void deform_body(
    fw::Res<Drive> drive, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
    fw::Query<std::tuple<fw::Mut<DeformablePanel>, fw::Mut<fw::Mesh3d>, fw::Option<fw::Mut<impact_surfaces::ImpactSurface>>>>
        panels,
    fw::Query<std::tuple<fw::Mut<LampHome>, fw::Mut<fw::Transform>>, fw::Without<DeformablePanel>> lamps,
    fw::Local<DeformMemory> memory) {
  const std::uint32_t g = drive->car_generation;
  const std::array<Dent, 4>& dents = drive->motion.dents;
  if (memory->generation != g) {
    memory->generation = g;
    for (auto [home, transform] : lamps) {
      const LampPlacement at = place_lamp(*home, dents);
      home.write().broken = at.broken;
      transform.write().translation = at.translation;
    }
  }
  for (auto [panel, mesh, impact] : panels) {
    if (panel->generation == g) continue;
    DeformablePanel& p = panel.write();
    // Stamped before the work, so a panel without usable positions warns once per generation and
    // not on every run.
    p.generation = g;
    // The hit data follows the shown mesh; a mesh without it keeps the old.
    auto* surface = impact ? &*impact : nullptr;
    auto rebuild = [surface](const fw::Mesh& from) {
      if (!surface) return;
      if (auto data = surface_of(from)) surface->write().shape = std::move(data);
    };
    if (dents_clear(dents)) {
      if (mesh->handle != p.pristine) mesh.write().handle = p.pristine;
      if (const fw::Mesh* pristine = meshes->get(p.pristine)) rebuild(*pristine);
      continue;
    }
    const fw::Mesh* pristine = meshes->get(p.pristine);
    if (pristine == nullptr) continue;
    DentedMesh dented = dent_mesh(*pristine, dents);
    if (dented.outcome == DentOutcome::NoPositions) {
      FW_WARN("kelvo::vehicle", "deformable panel without three-component positions; left undented");
      continue;
    }
    if (dented.outcome == DentOutcome::Unmoved) continue;
    // Must run before the mesh is moved into the store below.
    rebuild(*dented.mesh);
    fw::Assets<fw::Mesh>& store = meshes.write();
    // The first dent adds an asset; later ones replace it under the same id, so the panel's handle
    // stays good and the store does not grow with each impact.
    if (!p.deformed) {
      p.deformed = store.add(std::move(*dented.mesh));
    } else {
      (void)store.insert(p.deformed->id(), std::move(*dented.mesh));
    }
    if (mesh->handle != *p.deformed) mesh.write().handle = *p.deformed;
  }
}

}  // namespace kelvo::game::vehicle
