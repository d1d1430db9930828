#pragma once
// Skinning data for meshes that come without it (the scanned body and eyes,
// procedural garments): four joints and weights per vertex from the body
// model, then the mesh's per-joint skinned bounds.

#include <optional>
#include <span>

#include "fw/scene/mesh.hpp"
#include "kelvo/digitaltwin/scan_character/body.hpp"

namespace kelvo::digitaltwin::scan_character {

// Writes the joint-index and joint-weight attributes (replacing any) and the
// skinned bounds. The mesh's data must still be in the main world (fatal
// otherwise, with the framework's extraction message). A mesh without
// three-float positions is left unskinned. `overrides` holds one arm-override
// value per vertex, in vertex order. Cost: one body_skin_weights per vertex
// and two lists of the vertex count.
void generate_skin_weights(fw::Mesh& mesh, BodySex sex, SkinRegion region,
                           std::optional<std::span<const float>> overrides = std::nullopt);

}  // namespace kelvo::digitaltwin::scan_character
