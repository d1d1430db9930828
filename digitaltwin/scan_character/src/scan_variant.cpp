/*
 * Derives the meshes that characters wear from a loaded scan. build_scan_variant copies the source
 * mesh, optionally adds skin weights, tucks in or removes skin that garments cover, cuts a
 * first-person mesh down to the arms, adds the eyelid morph and finally shapes the face. Results
 * for a neutral face are cached in the ScanGeometry under variant_key; other faces get a new mesh
 * on each call. Triangles are removed only from the index list, so vertex attributes and morph
 * targets keep matching by index.
 */
#include "kelvo/digitaltwin/scan_character/scan_variant.hpp"

#include <cmath>
#include <cstring>

#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/hair/eye_closing.hpp"
#include "kelvo/digitaltwin/scan_character/face_shape.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/skin_weights.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/smoothstep.hpp"

namespace kelvo::digitaltwin::scan_character {

namespace {

// Returns null when positions are missing or not three floats, and callers then leave the mesh
// unchanged. The pointer refers to the mesh's own storage, so writes take effect directly.
std::vector<fw::Vec3>* positions_of(fw::Mesh& mesh) {
  fw::VertexAttributeValues* values = mesh.attribute_mut(fw::mesh_attributes::POSITION);
  if (values == nullptr || values->format() != fw::VertexFormat::Float32x3) return nullptr;
  return values->as_mut<fw::Vec3>();
}

float sign_of(float x) { return x >= 0.0f ? 1.0f : -1.0f; }

void pull_in_shoulders(std::vector<fw::Vec3>& positions, float s) {
  for (fw::Vec3& p : positions) {
    const float e = p.y / s;
    const float ax = std::fabs(p.x);
    const float a = smoothstep(1.29f, 1.37f, e);
    const float b = smoothstep(-0.027f, 0.065f, p.z);
    const float l = smoothstep(0.229f, 0.27f, ax);
    const float m = smoothstep(0.093f, 0.145f, ax);
    const float o = smoothstep(1.384f, 1.425f, e);
    const float u = smoothstep(1.16f, 1.235f, e);
    const float w = (1.0f - b) * (1.0f - o) * u * (1.0f - l) * m;
    p.y -= 0.019f * a * w;
    p.z += 0.033f * w;
    p.x -= sign_of(p.x) * 0.028f * w;
  }
}

// Draws upper-arm vertices toward the straight line between two arm section centres taken from the
// fitting profile. A long sleeve uses a longer stretch of arm and a taller height band.
void pull_in_upper_arms(std::vector<fw::Vec3>& positions, BodySex sex, bool long_sleeve) {
  const garments::FitBody profile = garments::fit::fit_body(static_cast<std::uint8_t>(sex));
  const float t_end = long_sleeve ? 0.4f : 0.3f;
  const float lo = long_sleeve ? 1.06f : 1.12f;
  const float hi = long_sleeve ? 1.4f : 1.37f;
  fw::Vec3 axis_a[2], axis_b[2];
  for (int side = 0; side < 2; ++side) {
    // Slot 0 holds the arm at negative x and slot 1 the one at positive x; the lookup in the
    // vertex loop relies on this.
    const float sigma = side == 0 ? -1.0f : 1.0f;
    const garments::ArmSection a = garments::fit::arm_section_at(profile, 0.0f, sigma);
    const garments::ArmSection b = garments::fit::arm_section_at(profile, t_end, sigma);
    axis_a[side] = {a.centre_x, a.centre_y, a.centre_z};
    axis_b[side] = {b.centre_x, b.centre_y, b.centre_z};
  }
  for (fw::Vec3& p : positions) {
    const float ax = std::fabs(p.x);
    if (!(ax >= 0.14f) || !(p.y >= lo && p.y < hi)) continue;
    const float sigma = sign_of(p.x);
    const fw::Vec3 a_pt = axis_a[sigma < 0.0f ? 0 : 1];
    const fw::Vec3 b_pt = axis_b[sigma < 0.0f ? 0 : 1];
    const fw::Vec3 ab = b_pt - a_pt;
    // Position along the axis: 0 at the upper section centre, 1 at the lower one.
    const float along = (p - a_pt).dot(ab) / ab.dot(ab);
    // Fades the pull in over the first 22% of the axis and out over the last 26%, so the edges of
    // the region do not move abruptly. At along = 0.11 the ramp is 0.5, and at 0.5 it is clamped
    // to 1.
    float m = std::min(along / 0.22f, (1.0f - along) / 0.26f);
    if (std::isnan(m)) m = along / 0.22f;
    const float e = clamp01(m);
    const float y_ramp = clamp01((ax - 0.14f) / 0.045f);
    // Moves a vertex at most half of the way to the axis. At |x| = 0.1625, y_ramp is 0.5, so in
    // the middle of the span k is 0.25.
    const float k = 0.5f * y_ramp * smooth01(e);
    p = p + (a_pt + ab * along - p) * k;
    if (long_sleeve) {
      // Long sleeves get a further shift inward, down and toward negative z, weighted by the
      // position the vertex has after the pull above.
      const float f = clamp01((p.z + 0.012f) / 0.054f) * clamp01((std::fabs(p.x) - 0.14f) / 0.05f) *
                      clamp01(std::min((p.y - (a_pt.y - 0.12f)) / 0.065f, (a_pt.y + 0.045f - p.y) / 0.045f));
      p = p + fw::Vec3{-sigma * 0.016f * f, -0.02f * f, -0.026f * f};
    }
  }
}

// Rewrites the index list as u32 with the triangles `keep` accepts.
template <class Keep>
void filter_triangles(fw::Mesh& mesh, Keep keep) {
  // A mesh without an index list is left unchanged.
  const fw::Indices* indices = mesh.indices();
  if (indices == nullptr) return;
  std::vector<std::uint32_t> out;
  out.reserve(indices->len());
  // A trailing group of fewer than three indices is dropped.
  for (std::size_t t = 0; t + 2 < indices->len(); t += 3) {
    const std::uint32_t a = (*indices)[t], b = (*indices)[t + 1], c = (*indices)[t + 2];
    if (!keep(a, b, c)) continue;
    out.push_back(a);
    out.push_back(b);
    out.push_back(c);
  }
  // Has to wait until the loop is done, because indices points into the list that is replaced
  // here.
  mesh.insert_indices(fw::Indices::u32(std::move(out)));
}

// Hem classes 1 to 4 select the lowest covered height, and any other value removes nothing. Class
// 2, for example, covers scaled heights from 0.24 up to 0.7, within 0.3 of the midline.
void remove_covered_legs(fw::Mesh& mesh, const std::vector<fw::Vec3>& positions, std::uint8_t hem_class, float s) {
  static constexpr float LOWER[] = {0.0f, 0.16f, 0.24f, 0.34f, 0.45f};
  if (hem_class == 0 || hem_class > 4) return;
  const float lower = LOWER[hem_class];
  std::vector<std::uint8_t> covered(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const fw::Vec3 p = positions[i];
    const float h = p.y / s;
    covered[i] = std::fabs(p.x) < 0.3f && lower <= h && h < 0.7f;
  }
  filter_triangles(mesh, [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const auto at = [&](std::uint32_t i) { return i < covered.size() && covered[i] != 0; };
    // A triangle goes only when all three corners are covered, so those crossing the hem stay and
    // leave no gap. An index beyond the positions counts as uncovered.
    return !(at(a) && at(b) && at(c));
  });
}

fw::Mesh build_variant_mesh(const ScanGeometry& geometry, BodySex sex, SkinRegion region, bool skinned,
                            const VariantFlags& flags, const ScanFace& face, bool shape_face) {
  fw::Mesh copy = geometry.source_mesh;
  // Weights are generated from the scan's own positions, before the garment fit moves any
  // vertices.
  if (skinned) generate_skin_weights(copy, sex, region);
  apply_garment_fit(copy, flags, sex);
  if (flags.first_person) {
    const auto* joints = copy.attribute(fw::mesh_attributes::JOINT_INDEX);
    const auto* weights = copy.attribute(fw::mesh_attributes::JOINT_WEIGHT);
    // The cut depends on skin weights; without both attributes the whole mesh is kept.
    if (joints != nullptr && weights != nullptr) {
      const auto mask = arm_weight_mask(*joints->as<std::array<std::uint16_t, 4>>(), *weights->as<fw::Vec4>());
      keep_masked_triangles(copy, mask);
    }
  }
  // Runs before the face is shaped: the morph gets unshaped positions and learns of the face
  // through its displacement callback.
  add_eyelid_morph(copy, sex, face, region);
  if (shape_face) apply_face_shape(copy, sex, face);
  return copy;
}

}  // namespace

// Packs the flags into the low five bits and the hem class above them, so keys run from 0 to 159.
// A skinned mesh with hem class 2 and no other flag gets 1 + 64 = 65.
std::size_t variant_key(bool skinned, const VariantFlags& f) noexcept {
  return static_cast<std::size_t>(skinned) + 2u * f.covers_arm_20 + 4u * f.covers_arm_30 + 8u * f.first_person +
         16u * f.covers_arm_43 + 32u * std::min<std::size_t>(f.hem_class, 4);
}

fw::Handle<fw::Mesh> build_scan_variant(ScanGeometry& geometry, fw::Assets<fw::Mesh>& meshes, BodySex sex,
                                        SkinRegion region, bool skinned, const VariantFlags& flags,
                                        const ScanFace& face) {
  // Only a neutral face is cached: the key does not hold the face, so a
  // cached first-person mesh of one face would give the next face its lids.
  if (face.is_neutral()) {
    // The key holds neither sex nor region, so a ScanGeometry has to be used with the same pair on
    // every call; otherwise the mesh built first is returned for the other one.
    std::optional<fw::Handle<fw::Mesh>>& slot = geometry.variants[variant_key(skinned, flags)];
    if (slot) return *slot;
    fw::Handle<fw::Mesh> handle = meshes.add(build_variant_mesh(geometry, sex, region, skinned, flags, face, false));
    slot = handle;
    return handle;
  }
  return meshes.add(build_variant_mesh(geometry, sex, region, skinned, flags, face, true));
}

// covers_arm_43 only has an effect together with covers_arm_30. The legs are tested last, on
// positions that the arm steps may have moved.
void apply_garment_fit(fw::Mesh& mesh, const VariantFlags& flags, BodySex sex) {
  std::vector<fw::Vec3>* positions = positions_of(mesh);
  if (positions == nullptr) return;
  const float s = sex == BodySex::Male ? 1.0f : FEMALE_HEIGHT_SCALE;
  if (flags.covers_arm_20) pull_in_shoulders(*positions, s);
  if (flags.covers_arm_30) pull_in_upper_arms(*positions, sex, flags.covers_arm_43);
  remove_covered_legs(mesh, *positions, flags.hem_class, s);
}

std::vector<std::uint8_t> arm_weight_mask(std::span<const std::array<std::uint16_t, 4>> joints,
                                          std::span<const fw::Vec4> weights) {
  // Indexed like joint_name: true for shoulders, elbows, wrists, hands and fingers on both sides.
  static constexpr bool ARM[JOINT_COUNT] = {false, false, false, false, false, false, false, true,
                                            true,  true,  false, false, false, false, true,  true,
                                            true,  false, true,  true,  true,  true};
  const std::size_t n = std::min(joints.size(), weights.size());
  std::vector<std::uint8_t> mask(n);
  for (std::size_t v = 0; v < n; ++v) {
    float arm = 0.0f;
    for (int k = 0; k < 4; ++k) {
      const std::uint16_t j = joints[v][k];
      if (j < JOINT_COUNT && ARM[j]) arm += weights[v][k];
    }
    // Needs slightly more than half of the weight, so a vertex shared equally between chest and
    // shoulder is not counted as arm.
    mask[v] = arm > 0.53f;
  }
  return mask;
}

// The opposite rule to remove_covered_legs: a triangle stays only if all three corners are masked,
// so those crossing the shoulder border go. Vertices beyond the mask count as unmasked.
void keep_masked_triangles(fw::Mesh& mesh, std::span<const std::uint8_t> mask) {
  filter_triangles(mesh, [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const auto at = [&](std::uint32_t i) { return i < mask.size() && mask[i] != 0; };
    return at(a) && at(b) && at(c);
  });
}

void add_eyelid_morph(fw::Mesh& mesh, BodySex sex, const ScanFace& face, SkinRegion region) {
  const fw::VertexAttributeValues* values = mesh.attribute(fw::mesh_attributes::POSITION);
  if (values == nullptr || values->format() != fw::VertexFormat::Float32x3) return;
  const std::vector<fw::Vec3>& positions = *values->as<fw::Vec3>();
  const bool female = sex != BodySex::Male;
  // Captures face by reference, which holds because the callback is used only during the call
  // below. The bool argument is ignored.
  const hair::FaceShapeOffset offset = [&face, sex](bool, fw::Vec3 p) { return face_displacement(face, sex, p); };
  std::vector<hair::MorphRecord> records;
  records.reserve(positions.size());
  hair::eye_closing_deltas(positions, scalp_pivot(sex), female, region == SkinRegion::ScanEyes, offset, records);
  // The records are copied as raw bytes, so the two types have to agree in field order as well as
  // in size.
  static_assert(sizeof(hair::MorphRecord) == sizeof(fw::MorphAttributes));
  std::vector<fw::MorphAttributes> target(records.size());
  std::memcpy(static_cast<void*>(target.data()), records.data(), records.size() * sizeof(fw::MorphAttributes));
  mesh.set_morph_targets(std::move(target));
}

void apply_face_shape(fw::Mesh& mesh, BodySex sex, const ScanFace& face) {
  std::vector<fw::Vec3>* positions = positions_of(mesh);
  if (positions == nullptr) return;
  fw::VertexAttributeValues* normal_values = mesh.attribute_mut(fw::mesh_attributes::NORMAL);
  std::vector<fw::Vec3>* normals = nullptr;
  // Normals are optional; without usable ones only the positions are shaped.
  if (normal_values != nullptr && normal_values->format() == fw::VertexFormat::Float32x3)
    normals = normal_values->as_mut<fw::Vec3>();
  const fw::Vec3 pivot = scalp_pivot(sex);
  for (std::size_t i = 0; i < positions->size(); ++i) {
    const fw::Vec3 r = (*positions)[i] - pivot;
    // Only a box at the front of the head, measured from the scalp pivot, is shaped. The
    // comparison is negated so that NaN coordinates are skipped too.
    if (!(r.z >= 0.02f && r.y >= -0.14f && r.y <= 0.046f)) continue;
    // The displacement and the Jacobian columns are both taken at the unshaped point, so the
    // position is updated last.
    const fw::Vec3 d = face_displacement(face, sex, r);
    if (normals != nullptr && i < normals->size()) {
      const fw::Vec3 c0 = face_jacobian_column(face, sex, r, d, 0);
      const fw::Vec3 c1 = face_jacobian_column(face, sex, r, d, 1);
      const fw::Vec3 c2 = face_jacobian_column(face, sex, r, d, 2);
      // Cofactor matrix (det J times J^-T), columns c1 x c2, c2 x c0, c0 x c1.
      const fw::Vec3 n = (*normals)[i];
      // Turns the normal without dividing by the determinant; the normalisation below removes the
      // extra scale. With identity columns the result is n itself.
      const fw::Vec3 turned = c1.cross(c2) * n.x + c2.cross(c0) * n.y + c0.cross(c1) * n.z;
      const float inv = 1.0f / turned.length();
      // A collapsed normal has length 0 and an infinite inverse, which isnormal rejects along with
      // NaN; the old normal then stays.
      if (std::isnormal(inv) && inv > 0.0f) (*normals)[i] = turned * inv;
    }
    (*positions)[i] = (*positions)[i] + d;
  }
}

}  // namespace kelvo::digitaltwin::scan_character
