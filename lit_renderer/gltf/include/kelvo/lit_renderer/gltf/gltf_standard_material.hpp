#pragma once
// glTF files draw with the standard material: for every material the
// loader describes, GltfStandardMaterialHandler adds the converted
// StandardMaterial under the material's label followed by "/std" (the
// default material's too), and every spawned primitive entity gets
// MeshMaterial3d<StandardMaterial> with the handle of its own material's
// "/std" sub-asset (handles by label exist before the asset is added).
//
// The handler has no state; loads on several threads share it.

#include <string>

#include "fw/app/app.hpp"
#include "fw/gltf/gltf_extensions.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* GLTF_STANDARD_MATERIAL_SUFFIX = "/std";

// The loader's description as a standard material: the values both carry
// copied (texture handles shared), a double-sided material not culled, and
// the settings the description has no say in fixed (no depth or sort bias,
// fog on, parallax and lightmap defaults, the Auto render method).
StandardMaterial standard_material_from_gltf(const fw::GltfMaterial& material);

class GltfStandardMaterialHandler final : public fw::GltfExtensionHandler {
public:
  void add_material(fw::LoadContext& ctx, const std::string& label, const fw::GltfMaterial& material) override;
  void add_default_material(fw::LoadContext& ctx) override;
  void assign_material(fw::LoadContext& ctx, fw::GltfPrimitiveEntity& primitive,
                       const std::string& material_label) override;
};

// Appends one handler to the loader's list in the main world; the glTF
// loader's plugin must have been built (a missing list is the framework's
// missing-resource stop).
void register_gltf_standard_material_handler(fw::App& app);

}  // namespace kelvo::lit_renderer
