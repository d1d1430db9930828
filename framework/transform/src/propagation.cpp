#include "fw/transform/propagation.hpp"

#include "fw/transform/transform_plugin.hpp"

namespace fw {

void mark_dirty_trees(
    Query<Entity, Or<Changed<Transform>, Changed<ChildOf>, Added<GlobalTransform>>> changed,
    RemovedComponents<ChildOf> orphaned, Query<std::tuple<Option<const ChildOf&>, Mut<TransformTreeChanged>>> nodes) {
  const Tick now = nodes.this_run();
  // Walks up until an ancestor already marked in this run: its own path to
  // the root is marked, so every entity is marked at most once.
  auto mark_up = [&](Entity e) {
    for (;;) {
      auto node = nodes.get(e);
      if (!node) return;
      auto& [parent, tree] = *node;
      if (tree.last_changed() == now) return;
      tree.set_changed();
      if (!parent) return;
      e = parent->parent;
    }
  };
  changed.for_each([&](Entity e) { mark_up(e); });
  for (Entity e : orphaned.read()) mark_up(e);
}

void propagate_parent_transforms(
    Query<Entity, With<Children>, With<GlobalTransform>, Without<ChildOf>> roots,
    Query<std::tuple<const Transform&, Mut<GlobalTransform>, Ref<TransformTreeChanged>, Option<const Children&>>>
        nodes,
    Local<std::vector<detail::PropagateFrame>> stack_local) {
  std::vector<detail::PropagateFrame>& stack = *stack_local;
  roots.for_each([&](Entity root) {
    auto r = nodes.get(root);
    if (!r) return;
    auto& [transform, global, tree, children] = *r;
    if (!tree.is_changed()) return;  // nothing moved in this tree
    const bool root_changed = global.set_if_neq(GlobalTransform::from(transform));
    const Affine3A root_affine = global->value;
    stack.clear();
    if (children) {
      for (auto it = children->as_vector().rbegin(); it != children->as_vector().rend(); ++it)
        stack.push_back({*it, root_affine, root_changed});
    }
    while (!stack.empty()) {
      const detail::PropagateFrame f = stack.back();
      stack.pop_back();
      auto n = nodes.get(f.entity);
      if (!n) continue;  // a child without a Transform ends its branch
      auto& [t, g, marker, kids] = *n;
      // A clean subtree under an unchanged parent keeps its values.
      if (!f.parent_changed && !marker.is_changed()) continue;
      const bool changed = g.set_if_neq(GlobalTransform(f.parent * t.compute_affine()));
      if (!kids) continue;
      const Affine3A mine = g->value;
      for (auto it = kids->as_vector().rbegin(); it != kids->as_vector().rend(); ++it)
        stack.push_back({*it, mine, changed});
    }
  });
}

void sync_simple_transforms(
    Query<std::tuple<const Transform&, Mut<GlobalTransform>>,
          Or<Changed<Transform>, Added<GlobalTransform>, Changed<TransformTreeChanged>>, Without<ChildOf>,
          Without<Children>>
        changed) {
  changed.for_each([](const Transform& t, Mut<GlobalTransform> g) { g.set_if_neq(GlobalTransform::from(t)); });
}

SystemConfigs transform_propagation_systems() {
  return chain(system("fw::mark_dirty_trees", &mark_dirty_trees),
               system("fw::propagate_parent_transforms", &propagate_parent_transforms),
               system("fw::sync_simple_transforms", &sync_simple_transforms))
      .in_set(TransformSystems::Propagate);
}

void TransformPlugin::build(App& app) {
  app.add_systems(PostStartup{}, transform_propagation_systems());
  app.add_systems(PostUpdate{}, transform_propagation_systems());
}

}  // namespace fw
