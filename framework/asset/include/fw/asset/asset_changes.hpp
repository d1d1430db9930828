#pragma once
// Asset-change tracking: per asset type, which assets changed since a system
// last ran. Systems that follow components to their assets (a mesh entity
// whose mesh or material asset was replaced) ask AssetChanges<A> instead of
// walking every asset.
//
// Fed by the asset events: record_asset_changes<A> runs in PostUpdate, in
// AssetChangeSystems (after AssetEventSystems), and stamps every asset that
// was added, modified or finished loading with the world's change tick; a
// removed asset is forgotten. A reader compares the stamp with its own
// SystemTicks, the same window as the ECS's change detection, so it survives
// the tick counter wrapping: stamps older than MAX_CHANGE_AGE are pruned.
//
// Cost: one hash lookup per question; the feed is proportional to the number
// of events.

#include <unordered_map>

#include "fw/app/app.hpp"
#include "fw/asset/asset_event.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/ecs/messages.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/ecs/tick.hpp"

namespace fw {

// After AssetEventSystems in PostUpdate: the change records are up to date.
struct AssetChangeSystems {};

template <class A>
struct AssetChanges {
  std::unordered_map<AssetId<A>, Tick> last_changed;
  MessageCursor<AssetEvent<A>> cursor;
  Tick last_prune;
  Tick newest;  // the latest stamp written
  bool any = false;

  // True when the asset changed after `ticks.last_run` (as seen from
  // `ticks.this_run`).
  bool changed_since(AssetId<A> id, SystemTicks ticks) const {
    auto it = last_changed.find(id);
    return it != last_changed.end() && it->second.is_newer_than(ticks.last_run, ticks.this_run);
  }
  // False when no asset changed in the window: callers skip their walk.
  bool any_changed_since(SystemTicks ticks) const {
    return any && newest.is_newer_than(ticks.last_run, ticks.this_run);
  }
  std::size_t len() const { return last_changed.size(); }
};

// Reads the asset events written since the last run into the records.
template <class A>
void record_asset_changes(World& world) {
  const Tick now = world.change_tick();
  auto changes = world.resource_mut<AssetChanges<A>>();
  AssetChanges<A>& c = changes.bypass_change_detection();
  const auto& messages = world.resource<Messages<AssetEvent<A>>>();
  for (const AssetEvent<A>& e : c.cursor.read(messages)) {
    switch (e.kind) {
      case AssetEventKind::Added:
      case AssetEventKind::Modified:
      case AssetEventKind::LoadedWithDependencies:
        c.last_changed[e.id] = now;
        c.newest = now;
        c.any = true;
        break;
      case AssetEventKind::Removed: c.last_changed.erase(e.id); break;
      case AssetEventKind::Unused: break;
    }
  }
  // A stamp older than the change window can never again read as new.
  if (now.value - c.last_prune.value > CHECK_TICK_THRESHOLD) {
    std::erase_if(c.last_changed, [now](const auto& kv) { return now.value - kv.second.value > MAX_CHANGE_AGE; });
    c.last_prune = now;
  }
}

// Registers the records of A and their feed; A's asset must be registered
// (init_asset). A second call is a no-op.
template <class A>
void init_asset_changes(App& app) {
  World& w = app.world();
  if (w.contains_resource<AssetChanges<A>>()) return;
  if (!w.contains_resource<Assets<A>>()) init_asset<A>(app);
  AssetChanges<A> changes;
  changes.last_prune = w.change_tick();
  w.insert_resource(std::move(changes));
  app.configure_sets(PostUpdate{}, SetConfigs(AssetChangeSystems{}).after(AssetEventSystems{}));
  app.add_systems(PostUpdate{}, SystemConfigs(system("fw::record_asset_changes<" + std::string(type_path<A>()) + ">",
                                                     &record_asset_changes<A>))
                                    .in_set(label<AssetChangeSystems>()));
}

}  // namespace fw
