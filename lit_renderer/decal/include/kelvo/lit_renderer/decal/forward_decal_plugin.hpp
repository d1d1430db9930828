#pragma once
// ForwardDecalPlugin: the forward decal shader module ("decal/forward.wesl"),
// the shared decal quad (1 x 1, in the XZ plane facing +Y, with generated
// tangents) held by ForwardDecalQuadMesh, and the marker and extension types
// of the decal material. A decal is an entity with the quad and a
// MeshMaterial3d of ExtendedMaterial<StandardMaterial, ForwardDecalMaterialExt>;
// its fragment shader moves the quad's fragments onto the surface behind it.
//
// The plugin also adds the material plugin of that extended material
// (forward_decal_material.hpp: its layout rows, binding-200 uniform and
// pipeline adjustment). A view that draws decals needs a depth prepass: the
// decal shader reads the surface behind the quad from it.

#include <string>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/asset/handle.hpp"
#include "fw/reflect/reflect.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/lit_renderer/material/material_pipeline.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* FORWARD_DECAL_SHADER_PATH = "volmar_pbr/decal/forward.wesl";

// Marker of a decal entity, registered for reflection only.
struct ForwardDecal {};
FW_REFLECT_OPAQUE(ForwardDecal, "volmar_pbr::decal::forward::ForwardDecal");

// Extension half of the decal material: the distance along the quad's normal
// over which the decal fades from full strength to nothing (world units).
struct ForwardDecalMaterialExt {
  float depth_fade_factor = 8.0f;

  // Run after the standard material's specialisation succeeded: the decal
  // adjustment of specialize_forward_decal_pipeline. Never fails (a
  // descriptor without a depth-stencil state stops the program).
  static MaterialSpecializeResult specialize(render::RenderPipelineDescriptor& descriptor);
};
FW_REFLECT_STRUCT(ForwardDecalMaterialExt, "volmar_pbr::decal::forward::ForwardDecalMaterialExt", depth_fade_factor);

// Keeps the shared quad alive for the program's lifetime.
struct ForwardDecalQuadMesh {
  fw::Handle<fw::Mesh> handle;
};

// What the plugin did: the material plugin it added (and whether that
// plugin prepares decal materials: there is a render world and the
// application does not hold preparation back), and steps it leaves to
// other owners (none now).
struct ForwardDecalPluginReport {
  std::string material_plugin;
  bool preparation = false;
  std::vector<std::string> absent;
};

// The quad: four vertices, two triangles, positions, normals, uvs and
// MikkTSpace tangents; a tangent failure stops the program.
fw::Mesh forward_decal_quad_mesh();

class ForwardDecalPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  std::string name() const override { return "volmar_pbr::decal::forward::ForwardDecalPlugin"; }
};

}  // namespace kelvo::lit_renderer
