// The garment mesh write-back: each binding's share of its particles'
// displacement becomes an offset in the vertex's joint frame, limited,
// kept outside the body's half-plane and the legs, and stored as rest +
// offset into the mesh the skinning then carries. Only vertices whose
// position changes are written; normals and tangents turn with the cloth
// where the cloth keeps their rest values.

#include <algorithm>
#include <cmath>

#include "fw/math/mat3.hpp"
#include "fw/math/quat.hpp"
#include "kelvo/digitaltwin/apparel/garment_cloth.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/smoothstep.hpp"

namespace kelvo::apparel {

namespace {

using digitaltwin::scan_character::blend_joint_pair;
using digitaltwin::scan_character::clamp01;
using digitaltwin::scan_character::smooth01;

// Elements at or above this height, or this far out on a limb, are never
// pushed out of the legs.
constexpr float PUSH_TOP = 0.96f;
constexpr float PUSH_LIMB = 0.25f;
// Share of its cloth offset a seated front keeps.
constexpr float SEAT_OFFSET_SHARE = 0.12f;
// How far an open coat's front edge stays on its own side of the centre line.
constexpr float COAT_FRONT_GAP = 0.026f;
constexpr fw::Vec4 IDENTITY_ROTATION{0.0f, 0.0f, 0.0f, 1.0f};

// The attribute's values when it is stored as T in `format`; looked at
// read-only first so a mesh without it is not touched.
template <class T>
std::vector<T>* typed_attribute(fw::Mesh& mesh, const fw::MeshVertexAttribute& which, fw::VertexFormat format) {
  const fw::VertexAttributeValues* seen = mesh.attribute(which);
  if (seen == nullptr || seen->format() != format || seen->as<T>() == nullptr) return nullptr;
  return mesh.attribute_mut(which)->as_mut<T>();
}

// The joint frame of a binding and its rotation with inverse: identity when
// unbound; the inverse is zero for a singular rotation.
struct BindingFrame {
  fw::Mat4 frame = fw::Mat4::IDENTITY;
  fw::Mat3 rotation = fw::Mat3::IDENTITY;
  fw::Mat3 inverse = fw::Mat3::IDENTITY;
};

BindingFrame binding_frame(const ClothJointMatrices& joints, const JointWeights& skin) {
  BindingFrame f;
  f.frame = blend_joint_pair(joints, skin);
  f.rotation = f.frame.to_mat3();
  const float det = f.rotation.determinant();
  f.inverse = std::abs(det) > 1e-4f ? f.rotation.inverse() : fw::Mat3::ZERO;
  return f;
}

bool same_position(fw::Vec3 a, fw::Vec3 b) noexcept { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

float GarmentCloth::write_mesh(fw::Mesh& mesh, const ClothJointMatrices* joints, const BodyCapsuleSet* capsules) {
  std::vector<fw::Vec3>* positions =
      typed_attribute<fw::Vec3>(mesh, fw::mesh_attributes::POSITION, fw::VertexFormat::Float32x3);
  if (positions == nullptr) return 0.0f;
  const bool bound = joints != nullptr && body_link.has_value();
  float max2 = 0.0f;

  for (std::size_t m = 0; m < bindings.size(); ++m) {
    const ClothBinding& b = bindings[m];
    if (b.vertex >= positions->size()) continue;
    const BindingFrame f = bound ? binding_frame(*joints, body_link->binding_skin.at(m)) : BindingFrame{};
    fw::Vec3 offset{};
    if (body_link && b.share == ClothShare::Copy) {
      offset = f.inverse * body_link->shared_offsets.at(b.share_slot);
    } else {
      fw::Vec3 d{};
      if (!particles.empty()) {
        for (std::size_t i = 0; i < 4; ++i) {
          // A zero weight takes nothing, not even a NaN of a particle it
          // does not follow.
          if (b.weights[i] == 0.0f) continue;
          const ClothParticle& p = particles.at(b.particles[i]);
          d += (p.position - p.target) * b.weights[i];
        }
        d = d * b.follow;
      }
      offset = f.inverse * d;
      const float length = offset.length();
      if (length > max_offset) offset = offset * (max_offset / length);
      const float sink = std::max(0.0f, -b.plane_offset - b.plane_normal.dot(offset));
      offset += b.plane_normal * sink;

      if (capsules != nullptr && bound && b.limb_weight < PUSH_LIMB && b.rest.y < PUSH_TOP) {
        fw::Vec3 posed = f.frame.transform_point3(b.rest) + f.rotation * offset;
        if (capsules->seat > 0.0f) {
          const float w =
              capsules->seat * clamp01((b.rest.z + 0.025f) / 0.095f) * clamp01((PUSH_TOP - b.rest.y) / 0.12f);
          const fw::Mat4 seat = blend_joint_pair(*joints, body_link->binding_seat_skin.at(m));
          posed = posed * (1.0f - w) + (seat.transform_point3(b.rest) + f.rotation * (offset * SEAT_OFFSET_SHARE)) * w;
        }
        const fw::Vec3 pushed = capsules->push_out(posed, b.rest.y, b.rest.z, b.plane_normal.x, b.plane_normal.z);
        const float s = smooth01(clamp01((PUSH_TOP - b.rest.y) / 0.22f));
        // posed + s (pushed - posed): an element the legs do not reach stays
        // exactly where it is, so a resting garment is not rewritten.
        fw::Vec3 q = posed + (pushed - posed) * s;
        if (capsules->coat_mode != 0) {
          const float t = clamp01((b.rest.z - 0.045f) / 0.055f);
          const float sigma = std::signbit(b.rest.x) ? -1.0f : 1.0f;
          const float lateral = (q.x - capsules->centre_x) * sigma;
          q.x += sigma * smooth01(t) * std::max(0.0f, std::min(std::abs(b.rest.x), COAT_FRONT_GAP) - lateral);
        }
        offset += f.inverse * (q - posed);
      }
    }
    // A non-finite joint matrix or particle would put a corrupt vertex in
    // the mesh (a zero inverse does not cancel a NaN from the body push):
    // such a binding sits at its rest position and stays out of the maximum.
    const bool finite = offset.is_finite();
    if (!finite) offset = fw::Vec3{};
    if (body_link && b.share == ClothShare::Owner)
      body_link->shared_offsets.at(b.share_slot) = bound ? f.rotation * offset : offset;

    const fw::Vec3 p = b.rest + offset;
    fw::Vec3& stored = (*positions)[b.vertex];
    if (!same_position(p, stored)) {
      stored = p;
      mesh_dirty = true;
    }
    if (finite) {
      const float e2 = (bound ? f.rotation * offset : offset).length_squared();
      if (e2 > max2) max2 = e2;
    }
  }

  last_displacement = std::sqrt(max2);
  // The lengths never change; the handed-out attributes only staled the sizes.
  if (!mesh_dirty) {
    mesh.refresh_byte_sizes();
    return last_displacement;
  }

  for (const auto& [dst, src] : twin_pairs) positions->at(dst) = positions->at(src);

  std::vector<fw::Vec3>* normals =
      normal_update ? typed_attribute<fw::Vec3>(mesh, fw::mesh_attributes::NORMAL, fw::VertexFormat::Float32x3)
                    : nullptr;
  if (normals != nullptr) {
    ClothNormalUpdate& nu = *normal_update;
    nu.tangent_scratch.clear();
    if (max2 == 0.0f) {
      for (const ClothBinding& b : bindings) {
        if (b.vertex < normals->size()) (*normals)[b.vertex] = nu.rest_normals.at(b.vertex);
        nu.tangent_scratch.push_back(nu.rest_tangents.at(b.vertex));
      }
    } else {
      const std::size_t quads = std::min(nu.quads.size(), nu.quad_rotations.size());
      const auto in_rest = [&](std::uint64_t i) {
        const ClothParticle& p = particles.at(i);
        return p.rest + p.inverse_frame.to_mat3() * (p.position - p.target);
      };
      for (std::size_t i = 0; i < quads; ++i) {
        const ClothQuad& q = nu.quads[i];
        const fw::Vec3 n = (in_rest(q.b) - in_rest(q.a)).cross(in_rest(q.d) - in_rest(q.c)).normalize_or_zero();
        const bool usable = n.dot(q.rest_normal) > -0.9f && n != fw::Vec3{} && q.rest_normal != fw::Vec3{};
        nu.quad_rotations[i] = usable ? fw::Quat::from_rotation_arc(q.rest_normal, n).to_vec4() : IDENTITY_ROTATION;
      }
      for (const ClothBinding& b : bindings) {
        fw::Vec4 q{};
        for (std::size_t i = 0; i < 4; ++i)
          if (b.weights[i] != 0.0f) q += nu.quad_rotations.at(b.particles[i]) * b.weights[i];
        q = (q * b.follow + IDENTITY_ROTATION * (1.0f - b.follow)).normalize_or_zero();
        const fw::Vec3 rest_normal = nu.rest_normals.at(b.vertex);
        const fw::Vec4 rest_tangent = nu.rest_tangents.at(b.vertex);
        fw::Vec3 normal = rest_normal;
        fw::Vec4 tangent = rest_tangent;
        if (q != IDENTITY_ROTATION && q != fw::Vec4{}) {
          const fw::Quat r = fw::Quat::from_vec4(q);
          normal = (r * rest_normal).normalize_or_zero();
          tangent = fw::Vec4{r * rest_tangent.xyz(), rest_tangent.w};
        }
        if (b.vertex < normals->size()) (*normals)[b.vertex] = normal;
        nu.tangent_scratch.push_back(tangent);
      }
    }
    if (std::vector<fw::Vec4>* tangents =
            typed_attribute<fw::Vec4>(mesh, fw::mesh_attributes::TANGENT, fw::VertexFormat::Float32x4)) {
      const std::size_t n = std::min(nu.tangent_scratch.size(), bindings.size());
      for (std::size_t i = 0; i < n; ++i)
        if (bindings[i].vertex < tangents->size()) (*tangents)[bindings[i].vertex] = nu.tangent_scratch[i];
    }
    if (!twin_pairs.empty())
      for (const auto& [dst, src] : twin_pairs) normals->at(dst) = -normals->at(src);
  }
  mesh.refresh_byte_sizes();
  return last_displacement;
}

}  // namespace kelvo::apparel
