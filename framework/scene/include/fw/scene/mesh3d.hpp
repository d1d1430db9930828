#pragma once
// The components that make an entity draw a mesh, and the skin that bends
// it.
//
//   commands.spawn(fw::Mesh3d{meshes.add(fw::Cuboid{...}.mesh())}, fw::Transform{...});
//
// Mesh3d brings Transform, Visibility and VisibilityClass with it; once
// MeshPlugin is built (ScenePlugin adds it), adding Mesh3d also lists the
// Mesh3d class in the entity's VisibilityClass so cameras collect it.

#include <optional>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/app/ecs_reflect.hpp"
#include "fw/app/plugin.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/component.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/math/mat4.hpp"
#include "fw/scene/bounds.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"

namespace fw {

// The mesh handle every drawn entity carries.
struct Mesh3d {
  Handle<Mesh> handle;
  using Required = Require<Transform, Visibility, VisibilityClass>;
  friend bool operator==(const Mesh3d&, const Mesh3d&) = default;
};

// An asset: one inverse bind pose per joint, taking model space to the
// joint's space at bind time.
struct SkinnedMeshInverseBindposes {
  std::vector<Mat4> matrices;
};

// The joints that bend this entity's mesh, in the order the mesh's
// JOINT_INDEX values count them. Joint entities are ordinary entities with
// transforms; the skin reads their GlobalTransform.
struct SkinnedMesh {
  Handle<SkinnedMeshInverseBindposes> inverse_bindposes;
  std::vector<Entity> joints;
};

// Marker: the entity's culling box follows its skin's joints every frame
// (inserted with SkinnedMesh by code that binds skins at run time).
struct DynamicSkinnedMeshBounds {};

// Morph-target weights of an entity (a glTF mesh node); its primitive
// entities read them through MeshMorphWeights.
struct MorphWeights {
  std::vector<float> weights;
  // The mesh whose target names and count these weights follow.
  std::optional<Handle<Mesh>> first_mesh;
};
// The weights a drawn primitive applies, copied from its node's MorphWeights.
struct MeshMorphWeights {
  std::vector<float> weights;
};

FW_REFLECT_TUPLE_STRUCT(Mesh3d, "fw::Mesh3d", handle);
FW_REFLECT_STRUCT(SkinnedMesh, "fw::SkinnedMesh", inverse_bindposes, joints);
FW_REFLECT_STRUCT(MorphWeights, "fw::MorphWeights", weights, first_mesh);
FW_REFLECT_STRUCT(MeshMorphWeights, "fw::MeshMorphWeights", weights);

// Joint matrices for skinning: joint world transform times its inverse
// bind pose, for each joint. Joints without a GlobalTransform or past the
// list of bind poses give identity (a half-spawned skin does not explode).
std::vector<Mat4> skin_joint_matrices(const World& world, const SkinnedMesh& skin,
                                      const SkinnedMeshInverseBindposes& bindposes);

// Per-joint boxes of a skinned mesh in each joint's bind space (see
// skinned_aabb), computed once per mesh; update_skinned_bounds keeps it.
struct SkinnedMeshBounds {
  AssetId<Mesh> mesh;
  std::vector<std::optional<Aabb>> joints;
};

// Adds the Mesh3d visibility-class hook to a world; MeshPlugin calls it.
void register_mesh3d_hooks(World& world);

// Mesh and SkinnedMeshInverseBindposes assets and the culling bounds (when
// an asset server is present), and the Mesh3d hook. Bounds are kept in
// PostUpdate, VisibilitySystems::CalculateBounds:
//  - Mesh3d entities without an Aabb, or whose Mesh3d changed, get their
//    mesh's box (its explicit aabb, else computed from the positions) once
//    the mesh is loaded;
//  - skinned ones get, every frame, the box of their joints' boxes under the
//    joints' current transforms, in the entity's own space. Cost: eight
//    corners per influencing joint; the vertex pass that builds the joint
//    boxes (SkinnedMeshBounds) runs once per mesh.
class MeshPlugin : public Plugin {
public:
  void build(App& app) override;
};

}  // namespace fw
