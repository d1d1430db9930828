#pragma once
// The shape: one of the kinds below, and the operations every kind offers
// (boxes, bounding sphere, mass properties, CCD thickness, ray casts,
// point projection).

#include <cstdint>
#include <optional>
#include <variant>

#include "fw/core/expected.hpp"

#include "kelvo/geometry/bounding/aabb.hpp"
#include "kelvo/geometry/query/point_projection.hpp"
#include "kelvo/geometry/query/ray.hpp"
#include "kelvo/geometry/shape/compound.hpp"
#include "kelvo/geometry/shape/height_field.hpp"
#include "kelvo/geometry/shape/mass_properties.hpp"
#include "kelvo/geometry/shape/polyline.hpp"
#include "kelvo/geometry/shape/primitives.hpp"
#include "kelvo/geometry/shape/shape_error.hpp"
#include "kelvo/geometry/shape/shared_shape.hpp"
#include "kelvo/geometry/shape/tri_mesh.hpp"
#include "kelvo/geometry/shape/voxels.hpp"

namespace kelvo::geometry {

enum class ShapeType : std::uint8_t { Ball, Cuboid, Capsule, Compound, TriMesh, Polyline, HeightField, Voxels, Cylinder };

class Shape {
public:
  using Variant = std::variant<Ball, Cuboid, Capsule, Compound, TriMesh, Polyline, HeightField, Voxels, Cylinder>;

  // The primitives stop the program on a negative or non-finite size
  // (the message of `size_error`); make one from outside data with the
  // try_make_ functions below, which return the error instead.
  Shape(Ball s);                               // NOLINT: a shape is any of its kinds
  Shape(Cuboid s);                             // NOLINT
  Shape(Capsule s);                            // NOLINT
  Shape(Cylinder s);                           // NOLINT
  Shape(Compound s) : v_(std::move(s)) {}      // NOLINT
  Shape(TriMesh s) : v_(std::move(s)) {}       // NOLINT
  Shape(Polyline s) : v_(std::move(s)) {}      // NOLINT
  Shape(HeightField s) : v_(std::move(s)) {}   // NOLINT
  Shape(Voxels s) : v_(std::move(s)) {}        // NOLINT

  ShapeType type() const { return static_cast<ShapeType>(v_.index()); }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&v_);
  }
  template <class T>
  T* as_mut() {
    return std::get_if<T>(&v_);
  }
  const Variant& variant() const { return v_; }

  // Meshes, polylines, height fields and voxel grids: shapes that are never
  // swept as moving bodies and carry no useful CCD thickness.
  bool is_composite_surface() const {
    const ShapeType t = type();
    return t == ShapeType::TriMesh || t == ShapeType::Polyline || t == ShapeType::HeightField || t == ShapeType::Voxels;
  }

  Aabb local_aabb() const;
  Aabb world_aabb(const Isometry& pose) const;
  BoundingSphere local_bounding_sphere() const;
  // Mass properties at a uniform density. Surfaces (meshes that are not
  // closed, polylines, height fields) have no volume and give zero.
  MassProperties mass_properties(float density) const;
  // The thinnest dimension of the shape: a body travelling more than half
  // of it in one step may tunnel through thin geometry.
  float ccd_thickness() const;

  // Ray in the shape's frame. solid: a ray starting inside hits at time 0
  // with a zero normal; hollow: it hits the boundary on its way out.
  std::optional<RayIntersection> cast_local_ray(const Ray& ray, float max_toi, bool solid) const;
  // Ray in world space against the shape at `pose`; the normal is returned
  // in world space.
  std::optional<RayIntersection> cast_ray(const Isometry& pose, const Ray& ray, float max_toi, bool solid) const;

  PointProjection project_local_point(Point3 p, bool solid) const;
  PointProjection project_point(const Isometry& pose, Point3 p, bool solid) const;
  bool contains_local_point(Point3 p) const;
  bool contains_point(const Isometry& pose, Point3 p) const { return contains_local_point(pose.inverse_transform_point(p)); }

private:
  Variant v_;
};

// The first size of a primitive that is negative or not finite (a
// capsule's segment ends must be finite); none when every size is
// accepted. Zero sizes are accepted: a ball of radius 0 is a point, a
// cuboid with a zero half extent a flat box, a capsule of radius 0 its
// segment, a cylinder of height or radius 0 a disc or a line.
std::optional<ShapeError> size_error(const Ball& s);
std::optional<ShapeError> size_error(const Cuboid& s);
std::optional<ShapeError> size_error(const Capsule& s);
std::optional<ShapeError> size_error(const Cylinder& s);

// Shared shapes from sizes that may be wrong: the error names the size.
fw::Expected<SharedShape, ShapeError> try_make_ball(float radius);
fw::Expected<SharedShape, ShapeError> try_make_cuboid(Vec3 half_extents);
fw::Expected<SharedShape, ShapeError> try_make_capsule_y(float half_height, float radius);
fw::Expected<SharedShape, ShapeError> try_make_capsule(Point3 a, Point3 b, float radius);
fw::Expected<SharedShape, ShapeError> try_make_cylinder(float half_height, float radius);

// Shared shapes from sizes the caller knows are right; a refused size
// stops the program with the error's text.
SharedShape make_ball(float radius);
SharedShape make_cuboid(Vec3 half_extents);
SharedShape make_capsule_y(float half_height, float radius);
SharedShape make_capsule(Point3 a, Point3 b, float radius);
SharedShape make_cylinder(float half_height, float radius);

}  // namespace kelvo::geometry
