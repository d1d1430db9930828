/*
 * Decides each frame which entities each camera draws. Frusta are rebuilt from camera transforms
 * and projections, visibility flows down the hierarchy into InheritedVisibility, and the last step
 * tests entities against every active camera to fill its per-class lists and set ViewVisibility.
 * The plugin chains these steps after transform propagation, since each reads what the previous
 * ones wrote.
 */
#include <algorithm>

#include "fw/ecs/schedule.hpp"
#include "fw/scene/visibility_systems.hpp"
#include "fw/transform/propagation.hpp"

namespace fw {

// An unknown class yields a shared empty list, so the call never inserts and the reference stays
// valid.
const std::vector<Entity>& VisibleEntities::get(TypeId cls) const noexcept {
  static const std::vector<Entity> empty;
  for (const auto& [c, v] : lists_)
    if (c == cls) return v;
  return empty;
}

// Adds the class on first use. That may reallocate lists_, so a reference from an earlier call
// must not be held across this one.
std::vector<Entity>& VisibleEntities::get_mut(TypeId cls) {
  for (auto& [c, v] : lists_)
    if (c == cls) return v;
  lists_.emplace_back(cls, std::vector<Entity>{});
  return lists_.back().second;
}

void update_frusta(Query<std::tuple<Ref<GlobalTransform>, Ref<Projection>, Mut<Frustum>>, With<Camera>> cameras) {
  cameras.for_each([](Ref<GlobalTransform> g, Ref<Projection> p, Mut<Frustum> f) {
    // Only a moved camera or a changed projection needs new planes. Writing regardless would also
    // mark the Frustum as changed each frame.
    if (!g.is_changed() && !p.is_changed()) return;
    const Mat4 view_from_world = g->to_matrix().inverse();
    const Mat4 clip_from_world = p->clip_from_view() * view_from_world;
    // A perspective matrix may have its far plane at infinity, so the far distance is handed over
    // separately with the camera's position and backward axis.
    if (p->is_perspective()) {
      f.write() = Frustum::from_clip_from_world_custom_far(clip_from_world, g->translation(), g->back(), p->far());
    } else {
      f.write() = Frustum::from_clip_from_world(clip_from_world);
    }
  });
}

namespace {
bool inherit(Visibility v, bool parent_visible) noexcept {
  switch (v) {
    case Visibility::Inherited:
      return parent_visible;
    case Visibility::Hidden:
      return false;
    case Visibility::Visible:
      return true;
  }
  // Reached only by a value outside the enumerators, which is treated as Inherited.
  return parent_visible;
}
}  // namespace

// Recomputes InheritedVisibility for the trees that hold a change. Each changed or orphaned entity
// is traced up to its topmost ancestor with Visibility, and each such tree is then walked once
// with an explicit stack. Visible overrides a hidden parent: under a Hidden root, a Visible child
// is shown and its Inherited children are shown with it.
void visibility_propagate_system(
    Query<Entity, Or<Changed<Visibility>, Changed<ChildOf>, Added<Visibility>>> changed,
    RemovedComponents<ChildOf> orphaned,
    Query<std::tuple<const Visibility&, Mut<InheritedVisibility>, Option<const Children&>>> nodes,
    Query<const ChildOf&> parents, Local<std::vector<std::pair<Entity, bool>>> stack_local) {
  // Start from the top of each changed entity's tree; a whole-tree walk keeps
  // the rule simple and the writes are skipped where nothing changes.
  std::vector<Entity> tops;
  auto add_tree_of = [&](Entity e) {
    Entity top = e;
    // Bounded: a ChildOf cycle (a broken hierarchy) must not hang the frame.
    for (std::size_t guard = 0; guard < 1u << 20; ++guard) {
      auto p = parents.get(top);
      // A parent without Visibility ends the tree: its children count as roots.
      if (!p || !nodes.contains(p->get().parent)) break;
      top = p->get().parent;
    }
    // Several changes in one tree share a top, so this keeps the tree from being walked
    // repeatedly.
    if (std::find(tops.begin(), tops.end(), top) == tops.end()) tops.push_back(top);
  };
  changed.for_each(add_tree_of);
  // An entity that lost its parent is the root of its own tree now.
  for (Entity e : orphaned.read()) add_tree_of(e);
  auto& stack = *stack_local;
  for (Entity top : tops) {
    stack.clear();
    // A top has no parent to inherit from and is treated as having a visible one, so an Inherited
    // root is shown.
    stack.emplace_back(top, true);
    while (!stack.empty()) {
      const auto [e, parent_visible] = stack.back();
      stack.pop_back();
      auto n = nodes.get(e);
      if (!n) continue;  // no Visibility: the branch ends here
      auto& [vis, inherited, children] = *n;
      const bool visible = inherit(vis, parent_visible);
      inherited.set_if_neq(InheritedVisibility{visible});
      if (!children) continue;
      // Pushed in reverse so that the first child is popped, and so visited, first.
      for (auto it = children->as_vector().rbegin(); it != children->as_vector().rend(); ++it)
        stack.emplace_back(*it, visible);
    }
  }
}

// Gathers the active cameras first, then tests each entity against them in one pass. An entity
// without layers uses the same default set as a camera without layers, and one without an Aabb
// cannot be culled by the frustum.
void check_visibility(Query<std::tuple<const Camera&, const Frustum&, Mut<VisibleEntities>, Option<const RenderLayers&>>>
                          cameras,
                      Query<std::tuple<Entity, const InheritedVisibility&, Mut<ViewVisibility>, const GlobalTransform&,
                                       Option<const RenderLayers&>, Option<const Aabb&>, Has<NoFrustumCulling>,
                                       Option<const VisibilityClass&>>>
                          entities) {
  static const RenderLayers DEFAULT_LAYERS;
  // Borrowed pointers into component storage, used only within this call.
  struct Cam {
    const Frustum* frustum;
    VisibleEntities* visible;
    const RenderLayers* layers;
  };
  std::vector<Cam> cams;
  cameras.for_each([&](const Camera& c, const Frustum& f, Mut<VisibleEntities> v, Option<const RenderLayers&> l) {
    // An inactive camera is skipped before the clear, so its lists keep their earlier contents.
    if (!c.is_active) return;
    VisibleEntities& ve = v.write();
    ve.clear();
    cams.push_back({&f, &ve, l ? l.get() : &DEFAULT_LAYERS});
  });
  entities.for_each([&](Entity e, const InheritedVisibility& inherited, Mut<ViewVisibility> view,
                        const GlobalTransform& g, Option<const RenderLayers&> layers, Option<const Aabb&> aabb,
                        bool no_culling, Option<const VisibilityClass&> cls) {
    bool seen = false;
    if (inherited.get()) {
      const RenderLayers& mine = layers ? *layers : DEFAULT_LAYERS;
      for (Cam& c : cams) {
        if (!mine.intersects(*c.layers)) continue;
        if (aabb && !no_culling && !c.frustum->intersects_obb(*aabb, g.affine(), true, true)) continue;
        // Seen by at least one camera is enough for ViewVisibility. An entity without a
        // VisibilityClass is still marked as seen but enters no list.
        seen = true;
        if (cls)
          for (TypeId t : cls->classes) c.visible->get_mut(t).push_back(e);
      }
    }
    // Also runs for hidden entities and when no camera is active, so a stale true is reset; an
    // equal value does not count as a change.
    view.set_if_neq(ViewVisibility{seen});
  });
}

// The set order matters: checking before propagation or before the frusta are updated would use
// the previous frame's values.
void VisibilityPlugin::build(App& app) {
  app.configure_sets(PostUpdate{}, chain_sets(VisibilitySystems::CalculateBounds, VisibilitySystems::UpdateFrusta,
                                              VisibilitySystems::VisibilityPropagate,
                                              VisibilitySystems::CheckVisibility)
                                       .after(TransformSystems::Propagate));
  // Frusta are built from the projections the camera update has just sized.
  app.configure_sets(PostUpdate{}, SetConfigs(CameraUpdateSystems::Update).before(VisibilitySystems::UpdateFrusta));
  app.add_systems(PostUpdate{},
                  SystemConfigs(system("fw::update_frusta", &update_frusta)).in_set(VisibilitySystems::UpdateFrusta));
  app.add_systems(PostUpdate{}, SystemConfigs(system("fw::visibility_propagate_system", &visibility_propagate_system))
                                    .in_set(VisibilitySystems::VisibilityPropagate));
  app.add_systems(PostUpdate{}, SystemConfigs(system("fw::check_visibility", &check_visibility))
                                    .in_set(VisibilitySystems::CheckVisibility));
}

}  // namespace fw
