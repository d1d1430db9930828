#pragma once
// The loader's parts beyond meshes, materials and nodes: textures, skins,
// animations and scene recipes. Each reads the parsed model, adds its
// labelled sub-assets and reports the first fault it finds.

#include <optional>
#include <vector>

#include "fw/asset/asset_server.hpp"
#include "fw/gltf/gltf.hpp"
#include "fw/gltf/gltf_loader.hpp"
#include "tinygltf.hpp"

namespace fw::gltf_detail {

// Texture{i} for every texture, decoded by the image decoders: sRGB where a
// material uses it for base colour or emission, linear otherwise. A texture
// without an image source (the format allows it, for extensions that give
// the image elsewhere) has no entry and one warning.
Expected<std::vector<std::optional<Handle<Image>>>, GltfError> load_textures(const tinygltf::Model& m, const GltfLoaderSettings& s,
                                                              LoadContext& ctx);

// Skin{i} and Skin{i}/InverseBindMatrices; the records are also returned.
Expected<std::vector<GltfSkin>, GltfError> load_skins(const tinygltf::Model& m, Gltf& out, LoadContext& ctx);

// The target id of every node: the names from its top ancestor down to it
// ("Node{i}" for unnamed nodes).
std::vector<AnimationTargetId> node_target_ids(const Gltf& g);

// Animation{i} for every animation.
Expected<void, GltfError> load_animations(const tinygltf::Model& m, const std::vector<AnimationTargetId>& targets,
                                          Gltf& out, LoadContext& ctx);

// What Scene{s} spawns, built from the loaded records (copied into it).
Scene make_scene(const Gltf& g, std::size_t s, const std::vector<GltfMesh>& meshes, const std::vector<GltfSkin>& skins,
                 const std::vector<AnimationTargetId>& targets);

}  // namespace fw::gltf_detail
