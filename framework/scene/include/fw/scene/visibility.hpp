#pragma once
// Visibility: what the user asks (Visibility), what the hierarchy gives
// (InheritedVisibility) and what some camera sees (ViewVisibility).
//
// VisibilitySystems, in PostUpdate after transform propagation:
//  - VisibilityPropagate: InheritedVisibility down the hierarchy (Inherited
//    takes the parent's value; a root's parent counts as visible);
//  - CheckVisibility: per camera, the entities whose layers intersect the
//    camera's, whose InheritedVisibility is true and whose Aabb under their
//    GlobalTransform intersects the camera's Frustum (unless
//    NoFrustumCulling or no Aabb); ViewVisibility is set accordingly and the
//    camera's VisibleEntities lists them by visibility class.

#include <cstdint>
#include <utility>
#include <vector>

#include "fw/core/type_path.hpp"
#include "fw/ecs/component.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/reflect/reflect.hpp"

namespace fw {

enum class Visibility : std::uint8_t {
  Inherited,  // the parent's (visible for a root)
  Hidden,     // hidden, with the whole subtree (children that say Visible too)
  Visible,    // visible even under a hidden parent
};

struct InheritedVisibility {
  bool visible = false;
  static const InheritedVisibility HIDDEN, VISIBLE;
  bool get() const noexcept { return visible; }
  friend constexpr bool operator==(InheritedVisibility, InheritedVisibility) = default;
};
inline constexpr InheritedVisibility InheritedVisibility::HIDDEN{false};
inline constexpr InheritedVisibility InheritedVisibility::VISIBLE{true};

struct ViewVisibility {
  bool visible = false;
  bool get() const noexcept { return visible; }
  friend constexpr bool operator==(ViewVisibility, ViewVisibility) = default;
};

FW_REFLECT_ENUM(Visibility, "fw::Visibility", Inherited, Hidden, Visible);
FW_REFLECT_TUPLE_STRUCT(InheritedVisibility, "fw::InheritedVisibility", visible);
FW_REFLECT_TUPLE_STRUCT(ViewVisibility, "fw::ViewVisibility", visible);

template <>
struct RequiredComponents<Visibility> {
  using type = Require<InheritedVisibility, ViewVisibility>;
};

// Skip the frustum test (e.g. for meshes moved in a shader).
struct NoFrustumCulling {};

// Distance band in which an entity is shown, with cross-fade margins.
struct VisibilityRange {
  float start_margin_begin = 0.0f, start_margin_end = 0.0f;
  float end_margin_begin = 0.0f, end_margin_end = 0.0f;
  bool use_aabb = false;
};

// The kinds of renderable an entity is, as component type ids; Mesh3d
// registers its own. An entity is listed once per class.
struct VisibilityClass {
  std::vector<TypeId> classes;
};

// Per camera: visible entities grouped by class, in query order.
class VisibleEntities {
public:
  const std::vector<Entity>& get(TypeId cls) const noexcept;
  std::vector<Entity>& get_mut(TypeId cls);
  void clear() noexcept {
    for (auto& [c, v] : lists_) v.clear();
  }
  // Every class with its list (lists may be empty), in first-use order.
  const std::vector<std::pair<TypeId, std::vector<Entity>>>& classes() const noexcept { return lists_; }
  std::size_t len() const noexcept {
    std::size_t n = 0;
    for (const auto& [c, v] : lists_) n += v.size();
    return n;
  }

private:
  std::vector<std::pair<TypeId, std::vector<Entity>>> lists_;
};

enum class VisibilitySystems { CalculateBounds, UpdateFrusta, VisibilityPropagate, CheckVisibility };

}  // namespace fw
