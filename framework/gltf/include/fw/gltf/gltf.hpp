#pragma once
// What a glTF file becomes: plain records and sub-assets. The root asset
// `Gltf` lists every mesh, material and node by index (and by name); the
// sub-assets carry the labels
//   Mesh{i}               GltfMesh
//   Mesh{i}/Primitive{j}  Mesh
//   Material{i}           GltfMaterial   (DefaultMaterial for primitives without one)
//   Node{i}               GltfNode
//   Texture{i}            Image          (decoded by the image loaders; colour textures sRGB)
//   Skin{i}               GltfSkin
//   Skin{i}/InverseBindMatrices  SkinnedMeshInverseBindposes
//   Animation{i}          AnimationClip
//   Scene{i}              Scene          (spawn with SceneRoot)
// Materials are described, not built: renderers turn the base values into
// their own material type.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fw/asset/handle.hpp"
#include "fw/color/color.hpp"
#include "fw/math/vec3.hpp"
#include "fw/animation/animation_clip.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/scene_spawner.hpp"
#include "fw/transform/transform.hpp"

namespace fw {

// The "extras" object of a glTF element, as its JSON text.
struct GltfExtras {
  std::string value;
  friend bool operator==(const GltfExtras&, const GltfExtras&) = default;
};

// What spawning a scene puts on its entities besides the node's own extras
// (GltfExtras, also on a primitive entity for the primitive's extras): the
// scene's name and extras on the scene root, and on every primitive entity
// its mesh's and its material's name and extras, each only when the file
// has it.
struct GltfSceneExtras {
  std::string value;
  friend bool operator==(const GltfSceneExtras&, const GltfSceneExtras&) = default;
};
struct GltfSceneName {
  std::string name;
  friend bool operator==(const GltfSceneName&, const GltfSceneName&) = default;
};
struct GltfMeshExtras {
  std::string value;
  friend bool operator==(const GltfMeshExtras&, const GltfMeshExtras&) = default;
};
struct GltfMeshName {
  std::string name;
  friend bool operator==(const GltfMeshName&, const GltfMeshName&) = default;
};
struct GltfMaterialExtras {
  std::string value;
  friend bool operator==(const GltfMaterialExtras&, const GltfMaterialExtras&) = default;
};
struct GltfMaterialName {
  std::string name;
  friend bool operator==(const GltfMaterialName&, const GltfMaterialName&) = default;
};

FW_REFLECT_STRUCT(GltfExtras, "fw::GltfExtras", value);
FW_REFLECT_STRUCT(GltfSceneExtras, "fw::GltfSceneExtras", value);
FW_REFLECT_TUPLE_STRUCT(GltfSceneName, "fw::GltfSceneName", name);
FW_REFLECT_STRUCT(GltfMeshExtras, "fw::GltfMeshExtras", value);
FW_REFLECT_TUPLE_STRUCT(GltfMeshName, "fw::GltfMeshName", name);
FW_REFLECT_STRUCT(GltfMaterialExtras, "fw::GltfMaterialExtras", value);
FW_REFLECT_TUPLE_STRUCT(GltfMaterialName, "fw::GltfMaterialName", name);

enum class GltfAlphaMode : std::uint8_t { Opaque, Mask, Blend };

// A texture slot of a material: the glTF texture index, its UV set and the
// decoded image (the Texture{i} sub-asset).
struct GltfTextureRef {
  std::size_t texture = 0;
  std::size_t tex_coord = 0;
  Handle<Image> image;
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
  std::string material_name;  // empty: the material has none (or there is none)
  // Components of extension handlers, inserted on the spawned entity.
  std::vector<std::function<void(World&, Entity)>> extension_components;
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
  // Morph weights of the node's mesh: the node's own, else the mesh's
  // defaults, else zeros; empty without morph targets.
  std::vector<float> weights;
  std::optional<GltfExtras> extras;
};

struct GltfSkin {
  std::size_t index = 0;
  std::string name;
  Handle<SkinnedMeshInverseBindposes> inverse_bindposes;
  std::vector<std::size_t> joints;  // node indices, in joint order
  std::optional<GltfExtras> extras;
};

// The material a spawned primitive entity is drawn with, as the file
// describes it.
struct GltfMeshMaterial {
  Handle<GltfMaterial> material;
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
  // One per glTF texture; a texture without an image source holds the
  // default (weak) handle and no material slot points at it.
  std::vector<Handle<Image>> textures;
  std::vector<Handle<GltfSkin>> skins;
  std::vector<Handle<AnimationClip>> animations;
  std::vector<Handle<Scene>> scene_handles;
  std::map<std::string, std::size_t> named_animations;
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

