#pragma once
// The glTF loader (".gltf", ".glb") and its plugin. External buffers and
// images are read through the asset's own source, relative to the file's
// folder; data URIs are decoded in place. Images are decoded by the image
// decoders (PNG, JPEG, KTX2).

#include <span>
#include <string>
#include <string_view>

#include "fw/app/app.hpp"
#include "fw/asset/asset_server.hpp"
#include "fw/gltf/gltf.hpp"
#include "fw/gltf/gltf_extensions.hpp"

namespace fw {

struct GltfError {
  std::string message;
};
inline void fw_display(std::string& out, const GltfError& e) { out += e.message; }

struct GltfLoaderSettings {
  // Where the meshes' data is kept (the render core drops the CPU copy of
  // render-world-only meshes after upload).
  RenderAssetUsages mesh_usage = RenderAssetUsages::all();
  // Where the decoded textures are kept.
  RenderAssetUsages texture_usage = RenderAssetUsages::all();
  // Adds TANGENT where a triangle mesh with normals and UVs has none.
  bool generate_tangents = false;
};

class GltfLoader {
public:
  using Asset = Gltf;
  using Settings = GltfLoaderSettings;
  using Error = GltfError;
  // The extension handlers' list (GltfPlugin's); none: no handlers.
  std::shared_ptr<RwLock<GltfExtensionHandlerList>> handlers;
  static std::span<const std::string_view> extensions();
  Expected<Gltf, GltfError> load(Reader& reader, const GltfLoaderSettings& settings, LoadContext& ctx) const;
};

// Registers Gltf and its sub-asset types (Mesh, Image, GltfSkin,
// SkinnedMeshInverseBindposes, AnimationClip, Scene, where absent), the
// empty GltfExtensionHandlers list, the loader over it, and the plugins that spawn scenes and play animations. Needs
// AssetPlugin.
class GltfPlugin : public Plugin {
public:
  void build(App& app) override;
};

}  // namespace fw
