#pragma once
// The mesh a character actually shows, derived from a ScanGeometry: skinned
// or not, pulled in under sleeves, legs removed under trousers, arms only in
// first person, face shaped, with the one-target eyelid morph.
//
// Variants with a neutral face are cached in the geometry by variant key;
// any other face is built fresh every time (the shaped positions and the
// lid morph depend on the face, which the key does not hold).

#include <cstdint>
#include <span>
#include <vector>

#include "fw/asset/assets.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/digitaltwin/scan_character/character.hpp"
#include "kelvo/digitaltwin/scan_character/scan_geometry.hpp"

namespace kelvo::digitaltwin::scan_character {

// skinned + 2 c20 + 4 c30 + 8 first person + 16 c43 + 32 hem class: 0..159.
std::size_t variant_key(bool skinned, const VariantFlags& flags) noexcept;

// Cost: a copy of the source mesh plus one skin-weight evaluation per
// vertex when skinned; a cache hit is a handle clone.
fw::Handle<fw::Mesh> build_scan_variant(ScanGeometry& geometry, fw::Assets<fw::Mesh>& meshes, BodySex sex,
                                        SkinRegion region, bool skinned, const VariantFlags& flags,
                                        const ScanFace& face);

// Shoulder and upper-arm pull-in under sleeves, then leg removal under
// trousers (positions only; a mesh without three-float positions is left
// alone).
void apply_garment_fit(fw::Mesh& mesh, const VariantFlags& flags, BodySex sex);

// One flag per vertex: the arm joints (7, 8, 9, 14, 15, 16, 18..21) hold more
// than 0.53 of its weight. As long as the shorter attribute.
std::vector<std::uint8_t> arm_weight_mask(std::span<const std::array<std::uint16_t, 4>> joints,
                                          std::span<const fw::Vec4> weights);

// Keeps the triangles whose three vertices are flagged (indices become u32,
// triangle order kept). A vertex past the mask counts as unflagged.
void keep_masked_triangles(fw::Mesh& mesh, std::span<const std::uint8_t> mask);

// The eyelid-closing morph as the mesh's single morph target (nothing without
// three-float positions).
void add_eyelid_morph(fw::Mesh& mesh, BodySex sex, const ScanFace& face, SkinRegion region);

// Moves the vertices in the face box (r.z >= 0.02, -0.14 <= r.y <= 0.046
// about the pivot) by face_displacement and turns their normals by the
// cofactor of the displacement's Jacobian.
void apply_face_shape(fw::Mesh& mesh, BodySex sex, const ScanFace& face);

}  // namespace kelvo::digitaltwin::scan_character
