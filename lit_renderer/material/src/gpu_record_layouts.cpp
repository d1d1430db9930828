/*
 * Describes the lit renderer's GPU records once and serves lookups from that one shared set.
 * Whichever accessor is called first fills the set, then compares three record sizes with their
 * constants and ends the program on a mismatch. Later calls go straight to the finished set and
 * find a record by name.
 */
#include "kelvo/lit_renderer/material/gpu_record_layouts.hpp"

#include <string>
#include <vector>

#include "fw/core/fatal.hpp"
#include "kelvo/render/batching/mesh_uniform.hpp"

namespace kelvo::lit_renderer {

namespace {

using gpu_core::layout::LayoutSet;
using gpu_core::layout::MemberSpec;

// No offsets are given, so member order and types decide where each value lands, and shaders and
// writers depend on both. Under the usual uniform layout rules perceptual_roughness fills the 4
// bytes after reflectance at byte 108, anisotropy_rotation is aligned up from 148 to 152, and the
// last member ends at 188, which rounds up to 192.
void describe(LayoutSet& set) {
  const auto* f = set.f32();
  const auto* u = set.u32();
  set.record("StandardMaterial", {{"base_color", set.vec(4, f)},
                                  {"emissive", set.vec(4, f)},
                                  {"attenuation_color", set.vec(4, f)},
                                  {"uv_transform", set.mat(3, 3, f)},
                                  {"reflectance", set.vec(3, f)},
                                  {"perceptual_roughness", f},
                                  {"metallic", f},
                                  {"diffuse_transmission", f},
                                  {"specular_transmission", f},
                                  {"thickness", f},
                                  {"ior", f},
                                  {"attenuation_distance", f},
                                  {"clearcoat", f},
                                  {"clearcoat_perceptual_roughness", f},
                                  {"anisotropy_strength", f},
                                  {"anisotropy_rotation", set.vec(2, f)},
                                  {"flags", u},
                                  {"alpha_cutoff", f},
                                  {"parallax_depth_scale", f},
                                  {"max_parallax_layer_count", f},
                                  {"lightmap_exposure", f},
                                  {"max_relief_mapping_search_steps", u},
                                  {"deferred_lighting_pass_id", u}});
  std::vector<MemberSpec> bindings;
  // Each binding field is a u32 index slot, placed in the order of the shared name list.
  for (std::string_view name : STANDARD_MATERIAL_BINDINGS_FIELDS) bindings.push_back({std::string(name), u});
  set.record("StandardMaterialBindings", std::move(bindings));
  // The Mesh record that build checks and mesh_record looks up is not described above; it has to
  // come from this call.
  render::describe_mesh_uniform(set);
}

// set must be declared before described, whose initialiser fills it. Threads that arrive during
// the first call wait at that initialiser, so none of them sees a half-filled set.
const LayoutSet& build() {
  static LayoutSet set;
  // Described once, under the static initialiser's lock.
  [[maybe_unused]] static const bool described = [] {
    describe(set);
    // The records' sizes are a contract with every writer and shader.
    if (gpu_core::layout::size_of(set.find("StandardMaterial")) != STANDARD_MATERIAL_RECORD_SIZE ||
        gpu_core::layout::size_of(set.find("StandardMaterialBindings")) != STANDARD_MATERIAL_BINDINGS_SIZE ||
        gpu_core::layout::size_of(set.find("Mesh")) != MESH_RECORD_SIZE) {
      fw::fatal("lit renderer GPU records changed size");
    }
    return true;
  }();
  return set;
}

}  // namespace

const gpu_core::layout::LayoutSet& lit_gpu_layouts() { return build(); }
const gpu_core::layout::Type* standard_material_record() { return build().find("StandardMaterial"); }
const gpu_core::layout::Type* standard_material_bindings_record() {
  return build().find("StandardMaterialBindings");
}
const gpu_core::layout::Type* mesh_record() { return build().find("Mesh"); }

}  // namespace kelvo::lit_renderer
