#pragma once
// The main-world visibility systems and the plugin that schedules them in
// PostUpdate, after TransformSystems::Propagate.

#include <vector>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/query.hpp"
#include "fw/scene/bounds.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/render_layers.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/global_transform.hpp"

namespace fw {

// Frustum of every camera whose GlobalTransform or Projection changed.
// Perspective frusta end at the projection's `far`.
void update_frusta(Query<std::tuple<Ref<GlobalTransform>, Ref<Projection>, Mut<Frustum>>, With<Camera>> cameras);

// InheritedVisibility for every tree, from the roots down. A value is
// written only when it differs. Cost: one lookup per entity in a tree whose
// Visibility or ChildOf changed, that gained Visibility, or whose root lost
// its parent.
void visibility_propagate_system(
    Query<Entity, Or<Changed<Visibility>, Changed<ChildOf>, Added<Visibility>>> changed,
    RemovedComponents<ChildOf> orphaned,
    Query<std::tuple<const Visibility&, Mut<InheritedVisibility>, Option<const Children&>>> nodes,
    Query<const ChildOf&> parents, Local<std::vector<std::pair<Entity, bool>>> stack);

void check_visibility(Query<std::tuple<const Camera&, const Frustum&, Mut<VisibleEntities>, Option<const RenderLayers&>>>
                          cameras,
                      Query<std::tuple<Entity, const InheritedVisibility&, Mut<ViewVisibility>, const GlobalTransform&,
                                       Option<const RenderLayers&>, Option<const Aabb&>, Has<NoFrustumCulling>,
                                       Option<const VisibilityClass&>>>
                          entities);

class VisibilityPlugin : public Plugin {
public:
  void build(App& app) override;
};

}  // namespace fw
