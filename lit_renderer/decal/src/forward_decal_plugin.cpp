#include "kelvo/lit_renderer/decal/forward_decal_plugin.hpp"

#include <cmath>
#include <span>
#include <vector>

#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/core/fatal.hpp"
#include "kelvo/lit_renderer/decal/forward_decal_material.hpp"
#include "kelvo/lit_renderer/material/material_plugin.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::lit_renderer {

namespace {

namespace attr = fw::mesh_attributes;

const render::EmbeddedShader& forward_module() {
  for (const auto& m : pbr_shader_library())
    if (m.path == FORWARD_DECAL_SHADER_PATH) return m;
  fw::fatal(std::string("forward decal shader missing from the build: ") + FORWARD_DECAL_SHADER_PATH);
}

constexpr const char* UNWRAP_ERR = "called `Result::unwrap()` on an `Err` value";

}  // namespace

fw::Mesh forward_decal_quad_mesh() {
  // A 1 x 1 rectangle in the XY plane facing +Z, turned a quarter about X
  // (the shortest arc from +Z to +Y): (x, y, 0) goes to (x, 0, -y).
  const fw::Vec3 corners[4] = {{0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}, {-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}};
  std::vector<fw::Vec3> positions, normals;
  for (const fw::Vec3& c : corners) {
    positions.push_back({c.x, 0.0f, -c.y});
    normals.push_back({0.0f, 1.0f, 0.0f});
  }
  std::vector<fw::Vec2> uvs = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList);
  mesh.insert_attribute(attr::POSITION, fw::VertexAttributeValues::float32x3(std::move(positions)));
  mesh.insert_attribute(attr::NORMAL, fw::VertexAttributeValues::float32x3(std::move(normals)));
  mesh.insert_attribute(attr::UV_0, fw::VertexAttributeValues::float32x2(std::move(uvs)));
  mesh.insert_indices(fw::Indices::u32({0, 1, 2, 0, 2, 3}));
  if (!mesh.generate_tangents().has_value()) fw::fatal(UNWRAP_ERR);
  return mesh;
}

void ForwardDecalPlugin::build(fw::App& app) {
  // 1: the shader module, loaded and held for the program's lifetime.
  render::load_shader_library(app, std::span(&forward_module(), 1));
  app.register_type<ForwardDecal>();
  app.register_type<ForwardDecalMaterialExt>();
  // 2-3: the shared quad under a reserved handle.
  fw::Mesh quad = forward_decal_quad_mesh();
  if (!app.world().contains_resource<fw::Assets<fw::Mesh>>()) fw::init_asset<fw::Mesh>(app);
  auto meshes = app.world().resource_mut<fw::Assets<fw::Mesh>>();
  fw::Handle<fw::Mesh> handle = meshes.bypass_change_detection().reserve_handle();
  if (!meshes.write().insert(handle.id(), std::move(quad))) fw::fatal(UNWRAP_ERR);
  app.insert_resource(ForwardDecalQuadMesh{handle});
  // 4: the extended material's plugin (its layout rows, uniform and
  // pipeline adjustment are the material type's).
  MaterialPlugin<ForwardDecalMaterial> material;
  ForwardDecalPluginReport report;
  report.material_plugin = material.name();
  const auto* gate = app.world().get_resource<MaterialPreparationSwitch>();
  report.preparation = app.get_sub_app(fw::label<fw::RenderApp>()) != nullptr && (!gate || gate->enabled);
  app.add_plugins(std::move(material));
  app.insert_resource(std::move(report));
}

}  // namespace kelvo::lit_renderer
