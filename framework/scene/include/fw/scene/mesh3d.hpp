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
#include "fw/app/plugin.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/component.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/math/mat4.hpp"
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

// Joint matrices for skinning: joint world transform times its inverse
// bind pose, for each joint. Joints without a GlobalTransform or past the
// list of bind poses give identity (a half-spawned skin does not explode).
std::vector<Mat4> skin_joint_matrices(const World& world, const SkinnedMesh& skin,
                                      const SkinnedMeshInverseBindposes& bindposes);

// Adds the Mesh3d visibility-class hook to a world; MeshPlugin calls it.
void register_mesh3d_hooks(World& world);

// Mesh and SkinnedMeshInverseBindposes assets (when an asset server is
// present) and the Mesh3d hook.
class MeshPlugin : public Plugin {
public:
  void build(App& app) override;
};

}  // namespace fw
