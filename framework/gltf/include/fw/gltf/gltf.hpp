#pragma once
// What a glTF file becomes: plain records and sub-assets. The root asset
// `Gltf` lists every mesh, material and node by index (and by name); the
// sub-assets carry the labels
//   Mesh{i}               GltfMesh
//   Mesh{i}/Primitive{j}  Mesh
//   Material{i}           GltfMaterial   (DefaultMaterial for primitives without one)
//   Node{i}               GltfNode
// Materials are described, not built: renderers turn the base values into
// their own material type.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fw/asset/handle.hpp"
#include "fw/color/color.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/transform/transform.hpp"

namespace fw {

// The "extras" object of a glTF element, as its JSON text.
struct GltfExtras {
  std::string value;
  friend bool operator==(const GltfExtras&, const GltfExtras&) = default;
};

enum class GltfAlphaMode : std::uint8_t { Opaque, Mask, Blend };

// A texture slot of a material: the glTF texture index and its UV set.
struct GltfTextureRef {
  std::size_t texture = 0;
  std::size_t tex_coord = 0;
  friend bool operator==(const GltfTextureRef&, const GltfTextureRef&) = default;
};

struct GltfMaterial {
  std::optional<std::size_t> index;  // none for DefaultMaterial
  std::string name;
  LinearRgba base_color{1.0f, 1.0f, 1.0f, 1.0f};
  float metallic = 1.0f;
  float perceptual_roughness = 1.0f;
  LinearRgba emissive{0.0f, 0.0f, 0.0f, 1.0f};
  GltfAlphaMode alpha_mode = GltfAlphaMode::Opaque;
  float alpha_cutoff = 0.5f;  // meaningful for Mask
  bool double_sided = false;
  bool unlit = false;
  // Colour textures (base colour, emissive) are sRGB; the others linear.
  std::optional<GltfTextureRef> base_color_texture;
  std::optional<GltfTextureRef> metallic_roughness_texture;
  std::optional<GltfTextureRef> normal_texture;
  std::optional<GltfTextureRef> occlusion_texture;
  std::optional<GltfTextureRef> emissive_texture;
  std::optional<GltfExtras> extras;
};

struct GltfPrimitive {
  std::size_t index = 0;
  Handle<Mesh> mesh;
  Handle<GltfMaterial> material;  // DefaultMaterial when the file names none
  std::optional<GltfExtras> extras;
  std::optional<GltfExtras> material_extras;
};

struct GltfMesh {
  std::size_t index = 0;
  std::string name;
  std::vector<GltfPrimitive> primitives;
  std::optional<GltfExtras> extras;
};

struct GltfNode {
  std::size_t index = 0;
  std::string name;
  std::optional<std::size_t> parent;
  std::vector<std::size_t> children;  // in file order
  std::optional<std::size_t> mesh;    // index into Gltf::meshes
  std::optional<Handle<GltfMesh>> mesh_handle;
  std::optional<std::size_t> skin;
  Transform transform;  // local, relative to the parent
  std::optional<GltfExtras> extras;
};

struct GltfSceneDesc {
  std::string name;
  std::vector<std::size_t> nodes;  // root nodes in file order
  std::optional<GltfExtras> extras;
};

struct Gltf {
  std::vector<GltfSceneDesc> scenes;
  std::optional<std::size_t> default_scene;
  std::vector<Handle<GltfMesh>> meshes;
  std::vector<Handle<GltfMaterial>> materials;
  std::vector<Handle<GltfNode>> node_handles;
  // The node records themselves, so the hierarchy can be walked without the
  // node store.
  std::vector<GltfNode> nodes;
  std::map<std::string, std::size_t> named_meshes;
  std::map<std::string, std::size_t> named_materials;
  std::map<std::string, std::size_t> named_nodes;
  std::optional<GltfExtras> extras;

  // Nodes of scene `s` in node-index order within a depth-first walk from
  // its roots (the order scene entities are spawned in).
  std::vector<std::size_t> scene_walk(std::size_t s) const;
};

}  // namespace fw

