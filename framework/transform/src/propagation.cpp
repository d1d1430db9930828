#include "fw/transform/propagation.hpp"

#include "fw/transform/transform_plugin.hpp"

namespace fw {

void mark_dirty_trees(Query<Entity, Changed<Transform>> moved, Query<Entity, Changed<ChildOf>> reparented,
                      RemovedComponents<ChildOf> orphaned,
                      Query<std::tuple<Option<const ChildOf&>, Mut<TransformTreeChanged>>> nodes) {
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
  // Two single-filter scans: a plain Changed<T> test per row is much cheaper
  // than an Or of two, and this scan covers every entity every frame.
  moved.for_each([&](Entity e) { mark_up(e); });
  reparented.for_each([&](Entity e) { mark_up(e); });
  for (Entity e : orphaned.read()) mark_up(e);
}

void propagate_parent_transforms(World& world, Local<detail::PropagateCache> cache_local, SystemTicks ticks) {
  using NodeState = QueryState<detail::PropagateNode>;
  detail::PropagateCache& cache = *cache_local;
  if (!cache.nodes || cache.nodes->world_id() != world.id()) {
    cache.roots.emplace(world);
    cache.nodes.emplace(world);
  }
  NodeState& nodes = *cache.nodes;
  nodes.update_archetypes(world);
  const detail::FetchCtx ctx{ticks.last_run, ticks.this_run};

  TableId cached_table{0xFFFFFFFFu};
  bool cached_match = false;
  std::optional<NodeState::Fetches> fetches;
  auto lookup = [&](Entity e) -> std::optional<NodeState::Item> {
    const auto* meta = world.entity_meta(e);
    if (!meta) return std::nullopt;
    const TableId tid{meta->location.table};
    if (!(tid == cached_table)) {
      cached_table = tid;
      cached_match = nodes.matches_archetype(tid);
      if (cached_match) fetches = nodes.fetches(world.table(tid));
    }
    if (!cached_match) return std::nullopt;
    return NodeState::item(*fetches, meta->location.row, ctx);
  };

  std::vector<detail::PropagateFrame>& stack = cache.stack;
  Query<Entity, With<Children>, Without<ChildOf>> roots(world, *cache.roots, ticks.last_run, ticks.this_run);
  cache.roots->update_archetypes(world);
  roots.for_each([&](Entity root) {
    auto r = lookup(root);
    if (!r) return;
    auto& [transform, global, tree, children] = *r;
    if (!tree.is_changed()) return;  // nothing moved in this tree
    const bool root_changed = global.set_if_neq(GlobalTransform::from(transform));
    if (!children) return;
    const Affine3A root_affine = global->value;
    stack.clear();
    for (auto it = children->as_vector().rbegin(); it != children->as_vector().rend(); ++it)
      stack.push_back({*it, root_affine, root_changed});
    while (!stack.empty()) {
      const detail::PropagateFrame f = stack.back();
      stack.pop_back();
      auto n = lookup(f.entity);
      if (!n) continue;  // a child without a Transform ends its branch
      auto& [t, g, marker, kids] = *n;
      // A clean subtree under an unchanged parent keeps its values.
      if (!f.parent_changed && !marker.is_changed()) continue;
      const GlobalTransform value(f.parent * t.compute_affine());
      // Under a moved parent the value is new almost surely: skip the compare.
      bool changed = true;
      if (f.parent_changed) {
        g.write() = value;
      } else {
        changed = g.set_if_neq(value);
      }
      if (!kids) continue;
      const Affine3A mine = g->value;
      for (auto it = kids->as_vector().rbegin(); it != kids->as_vector().rend(); ++it)
        stack.push_back({*it, mine, changed});
    }
  });
}

void sync_simple_transforms(
    Query<std::tuple<const Transform&, Mut<GlobalTransform>>, Or<Changed<Transform>, Changed<TransformTreeChanged>>,
          Without<ChildOf>, Without<Children>>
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
