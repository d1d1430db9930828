/*
 * Measures a shape: its local and world boxes, a bounding sphere, its mass properties for a given
 * density and its smallest thickness. The Shape methods choose a formula by the type held in v_,
 * either through std::visit or by trying as<T>() in turn. Ball, cuboid, capsule and cylinder give
 * principal inertias directly, while meshes and voxels sum a full tensor that from_inertia_tensor
 * then diagonalises. For a compound, mass and thickness recurse into the parts and combine their
 * answers.
 */
#include <cmath>
#include <limits>
#include <numbers>

#include "kelvo/geometry/shape/shape.hpp"

namespace kelvo::geometry {

namespace {

// Inherits from the lambdas passed in and exposes all their call operators, so std::visit picks
// one by the type held. The visits below have no catch-all branch, so a new alternative in the
// variant fails to compile until they handle it. The as<T>() chains give no such warning and drop
// through to the local box.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

constexpr float PI = std::numbers::pi_v<float>;

// Rotation taking the local y axis onto the unit vector `dir`.
Quat rotation_y_to(Vec3 dir) {
  const Vec3 y = Vec3::unit_y();
  const float c = dot(y, dir);
  // Near ±y the cross product below is almost zero and gives no usable axis, so both ends are
  // settled first. Opposite to y, a half turn about x is as good as one about any other axis
  // across y.
  if (c > 1.f - 1e-7f) return Quat::identity();
  if (c < -1.f + 1e-7f) return Quat::from_axis_angle(Vec3::unit_x(), PI);
  const Vec3 axis = normalize(cross(y, dir));
  return Quat::from_axis_angle(axis, std::acos(std::fmin(1.f, std::fmax(-1.f, c))));
}

MassProperties ball_mass(float density, float r) {
  const float m = density * (4.f / 3.f) * PI * r * r * r;
  const float i = 0.4f * m * r * r;
  return MassProperties::from_principal({}, m, Vec3::splat(i));
}

MassProperties cuboid_mass(float density, Vec3 h) {
  const float m = density * 8.f * h.x * h.y * h.z;
  const Vec3 h2 = component_mul(h, h);
  // With half extents the usual m/12 becomes m/3. For h = (1, 2, 3) and density 1, m is 48 and h2
  // is (1, 4, 9), so the inertia is (13, 10, 5) · 16 = (208, 160, 80).
  return MassProperties::from_principal({}, m, Vec3{h2.y + h2.z, h2.x + h2.z, h2.x + h2.y} * (m / 3.f));
}

MassProperties capsule_mass(float density, const Capsule& c) {
  const float r = c.radius;
  // The full distance between the segment's ends, not half of it; the h²/12 and h²/4 terms below
  // rely on that.
  const float h = distance(c.segment.a, c.segment.b);
  const float m_cyl = density * PI * r * r * h;
  const float m_caps = density * (4.f / 3.f) * PI * r * r * r;
  const float axial = m_cyl * r * r * 0.5f + m_caps * 0.4f * r * r;
  // The two half balls together weigh m_caps. Their term is a ball's 0.4·r² plus the shift of each
  // half ball out to its end of the segment, which brings in h²/4 and 3/8·h·r.
  const float perp = m_cyl * (r * r * 0.25f + h * h / 12.f) + m_caps * (0.4f * r * r + h * h * 0.25f + 0.375f * h * r);
  const Vec3 d = c.segment.b - c.segment.a;
  // The inertia is worked out with the axis along y, and the frame then turns y onto the segment.
  // If the ends coincide, m_cyl is 0 and axial and perp are both 0.4·m_caps·r², a ball's inertia,
  // so the direction no longer matters.
  Vec3 dir = Vec3::unit_y();
  (void)try_normalize(d, 0.f, dir);
  return MassProperties::from_principal(c.center(), m_cyl + m_caps, {perp, axial, perp}, rotation_y_to(dir));
}

// Axis y: m = ρ·π·r²·2h; about the axis m·r²/2, across it m·(r²/4 + h²/3)
// (3r² + (2h)² over 12).
MassProperties cylinder_mass(float density, const Cylinder& c) {
  const float r2 = c.radius * c.radius;
  const float m = density * PI * r2 * 2.f * c.half_height;
  const float axial = 0.5f * m * r2;
  const float perp = m * (0.25f * r2 + c.half_height * c.half_height / 3.f);
  return MassProperties::from_principal({}, m, {perp, axial, perp});
}

// Closed triangle surface: signed tetrahedra against the origin, summed as
// volume, first moment and second moment (covariance). An inward-wound
// mesh has negative volume and is taken with the sign flipped.
MassProperties closed_mesh_mass(float density, const TriMesh& mesh) {
  float vol6 = 0.f;  // six times the volume
  Vec3 moment;       // 24 × first moment
  float c[3][3] = {};
  for (std::uint32_t i = 0; i < mesh.triangle_count(); ++i) {
    const Triangle t = mesh.triangle(i);
    // Six times the signed volume of the tetrahedron (0, a, b, c). Parts outside the body are
    // counted once positive and once negative and cancel, so the origin need not lie inside the
    // mesh.
    const float det = dot(t.a, cross(t.b, t.c));
    vol6 += det;
    // The centroid is (0 + a + b + c) / 4 and the volume det / 6, hence the factor of 24 left for
    // later.
    moment += (t.a + t.b + t.c) * det;
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) {
        // ∫ x_r x_k over the tetrahedron (0, a, b, c) = det/120 · (Σ_i a_r a_k + (Σ a_r)(Σ a_k)).
        const float s = t.a[r] * t.a[k] + t.b[r] * t.b[k] + t.c[r] * t.c[k] +
                        (t.a[r] + t.b[r] + t.c[r]) * (t.a[k] + t.b[k] + t.c[k]);
        c[r][k] += det * s;
      }
  }
  float sign = 1.f;
  if (vol6 < 0.f) sign = -1.f;
  const float volume = sign * vol6 / 6.f;
  // Written as a negated test so that a NaN volume ends here too, along with a flat mesh, before
  // the division by vol6.
  if (!(volume > 0.f)) return MassProperties::zero();
  const float mass = density * volume;
  // Moment and vol6 carry the same sign for either winding, so it cancels and needs no correction
  // here: (moment / 24) / (vol6 / 6) = moment / (4·vol6).
  const Point3 com = moment / (vol6 * 4.f);
  // Covariance about the origin (density folded in), then moved to the centre.
  float cov[3][3];
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) cov[r][k] = density * sign * c[r][k] / 120.f - mass * com[r] * com[k];
  // Inertia from covariance: the xx entry is the sum of y² and z², which is the trace less
  // cov[0][0], and the off-diagonal entries are the negated products.
  const float tr = cov[0][0] + cov[1][1] + cov[2][2];
  const SymMat3 inertia{tr - cov[0][0], -cov[0][1], -cov[0][2], tr - cov[1][1], -cov[1][2], tr - cov[2][2]};
  return MassProperties::from_inertia_tensor(com, mass, inertia);
}

MassProperties voxels_mass(float density, const Voxels& v) {
  const std::size_t n = v.voxel_count();
  if (n == 0) return MassProperties::zero();
  const MassProperties one = cuboid_mass(density, v.voxel_size() * 0.5f);
  const float m1 = one.mass();
  // All voxels are equal boxes in the same orientation, so one mass and one tensor serve for each.
  // Equal masses also make the centre of mass the plain average of the voxel centres.
  const SymMat3 i1 = one.reconstruct_inertia_matrix();
  Vec3 com;
  for (std::uint32_t k = 0; k < n; ++k) com += v.voxel_aabb(k).center();
  com = com / static_cast<float>(n);
  SymMat3 total;
  for (std::uint32_t k = 0; k < n; ++k) {
    const Vec3 s = v.voxel_aabb(k).center() - com;
    const float n2 = norm_squared(s);
    // Each voxel's own tensor is moved to the common centre, which is why the centre needs a pass
    // of its own first. Two unit voxels side by side along x at density 1 have s.x = ∓0.5, so yy
    // is 2 · (1/6 + 0.25) = 5/6, the value for a 2 × 1 × 1 box.
    total = total + i1 +
            SymMat3{m1 * (n2 - s.x * s.x), -m1 * s.x * s.y, -m1 * s.x * s.z, m1 * (n2 - s.y * s.y), -m1 * s.y * s.z,
                    m1 * (n2 - s.z * s.z)};
  }
  return MassProperties::from_inertia_tensor(com, m1 * static_cast<float>(n), total);
}

}  // namespace

Aabb Shape::local_aabb() const {
  return std::visit(Overloaded{
                        [](const Ball& b) { return Aabb::from_half_extents({}, Vec3::splat(b.radius)); },
                        [](const Cuboid& c) { return Aabb::from_half_extents({}, c.half_extents); },
                        [](const Capsule& c) {
                          Aabb b{inf(c.segment.a, c.segment.b), sup(c.segment.a, c.segment.b)};
                          return Aabb{b.mins - Vec3::splat(c.radius), b.maxs + Vec3::splat(c.radius)};
                        },
                        [](const Compound& c) { return c.local_aabb(); },
                        [](const TriMesh& m) { return m.local_aabb(); },
                        [](const Polyline& p) { return p.local_aabb(); },
                        [](const HeightField& h) { return h.local_aabb(); },
                        [](const Voxels& v) { return v.local_aabb(); },
                        [](const Cylinder& c) {
                          return Aabb::from_half_extents({}, {c.radius, c.half_height, c.radius});
                        },
                    },
                    v_);
}

Aabb Shape::world_aabb(const Isometry& pose) const {
  if (const Cuboid* c = as<Cuboid>()) return Aabb::of_centred_box(c->half_extents, pose);
  if (const Ball* b = as<Ball>()) return Aabb::from_half_extents(pose.translation, Vec3::splat(b->radius));
  if (const Capsule* c = as<Capsule>()) {
    const Point3 a = pose.transform_point(c->segment.a), b = pose.transform_point(c->segment.b);
    return {inf(a, b) - Vec3::splat(c->radius), sup(a, b) + Vec3::splat(c->radius)};
  }
  if (const Cylinder* c = as<Cylinder>()) {
    // Exact: along world axis i the axis segment reaches h·|a_i| and the
    // cap circles r·√(1 − a_i²), a the cylinder's unit axis.
    const Vec3 a = pose.rotation.rotate(Vec3::unit_y());
    Vec3 e;
    // The clamp keeps the root real when rounding takes a[i]² just above 1. With half height 2,
    // radius 1 and the axis at 45° between x and y, x and y each reach 1.414 + 0.707 = 2.121, and
    // z reaches 1.
    for (int i = 0; i < 3; ++i)
      e[i] = c->half_height * std::fabs(a[i]) + c->radius * std::sqrt(std::fmax(0.f, 1.f - a[i] * a[i]));
    return Aabb::from_half_extents(pose.translation, e);
  }
  return local_aabb().transform_by(pose);
}

BoundingSphere Shape::local_bounding_sphere() const {
  if (const Ball* b = as<Ball>()) return {{}, b->radius};
  if (const Cuboid* c = as<Cuboid>()) return {{}, norm(c->half_extents)};
  if (const Capsule* c = as<Capsule>()) return {c->center(), c->half_height() + c->radius};
  // The farthest points are on the cap rims: half height 3 and radius 4 give a sphere of radius 5.
  if (const Cylinder* c = as<Cylinder>()) return {{}, std::hypot(c->half_height, c->radius)};
  const Aabb b = local_aabb();
  return {b.center(), norm(b.half_extents())};
}

MassProperties Shape::mass_properties(float density) const {
  return std::visit(Overloaded{
                        [&](const Ball& b) { return ball_mass(density, b.radius); },
                        [&](const Cuboid& c) { return cuboid_mass(density, c.half_extents); },
                        [&](const Capsule& c) { return capsule_mass(density, c); },
                        [&](const Compound& c) {
                          // Each part is measured in its own frame and carried into the compound's
                          // by its pose before it is added. Masses simply add, so space shared by
                          // overlapping parts counts twice.
                          MassProperties total = MassProperties::zero();
                          for (const CompoundPart& p : c.parts())
                            total += p.shape->mass_properties(density).transform_by(p.pose);
                          return total;
                        },
                        [&](const TriMesh& m) {
                          // The signed sum has a meaning only for a surface that encloses a
                          // volume, so an open mesh gets no mass.
                          return m.is_closed() ? closed_mesh_mass(density, m) : MassProperties::zero();
                        },
                        [](const Polyline&) { return MassProperties::zero(); },
                        [](const HeightField&) { return MassProperties::zero(); },
                        [&](const Voxels& v) { return voxels_mass(density, v); },
                        [&](const Cylinder& c) { return cylinder_mass(density, c); },
                    },
                    v_);
}

float Shape::ccd_thickness() const {
  return std::visit(Overloaded{
                        [](const Ball& b) { return 2.f * b.radius; },
                        [](const Cuboid& c) { return 2.f * min_component(c.half_extents); },
                        [](const Capsule& c) { return 2.f * c.radius; },
                        [](const Compound& c) {
                          // The thinnest part decides, and poses are ignored because moving a part
                          // does not change its thickness. One mesh, polyline or height field part
                          // brings the result to 0, while a compound without parts returns the
                          // largest float.
                          float t = std::numeric_limits<float>::max();
                          for (const CompoundPart& p : c.parts()) t = std::fmin(t, p.shape->ccd_thickness());
                          return t;
                        },
                        [](const TriMesh&) { return 0.f; },
                        [](const Polyline&) { return 0.f; },
                        [](const HeightField&) { return 0.f; },
                        [](const Voxels& v) { return min_component(v.voxel_size()); },
                        [](const Cylinder& c) { return 2.f * std::fmin(c.half_height, c.radius); },
                    },
                    v_);
}

}  // namespace kelvo::geometry
