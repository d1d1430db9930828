/*
 * Builds a sub-app whose extract step mirrors marked main-world entities and then runs
 * ExtractSchedule against both worlds. Each step goes through run_extract_with: the pre-extract
 * function, then the entity pass, then the schedule while MainWorld is present. SubEntityMap
 * carries the entity links from one step to the next, and the cached queries live in the extract
 * callable. Commands queued by extract systems wait in ExtractSchedule until a system in the
 * sub-app's own schedule applies them.
 */
#include "fw/extract/extract.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"

namespace fw {

World& MainWorld::get() const {
  if (!world) fatal("MainWorld is only reachable during the extract step");
  return *world;
}

namespace {

using MarkedQuery = QueryState<Entity, With<SyncToSubWorld>>;
using TemporaryQuery = QueryState<Entity, With<TemporarySubEntity>>;

// Queries an extraction keeps from frame to frame: made afresh each frame
// they match every table again and allocate their match lists, a part of
// an empty frame's cost as large as the work they do.
struct ExtractQueries {
  std::optional<MarkedQuery> marked;  // for the main world it was made for
};

// With A and B marked and links {A->a, C->c} where C is dead, c is despawned and its link erased,
// A is skipped, and B gets a new counterpart.
void sync_sub_world_with(World& main, World& sub, MarkedQuery& state) {
  if (!sub.contains_resource<SubEntityMap>()) sub.insert_resource(SubEntityMap{});
  auto& links = sub.resource_mut<SubEntityMap>().bypass_change_detection().links;

  // Copied out of the query because the last loop inserts SubEntity into these same entities,
  // which must not happen while iterating them.
  std::vector<Entity> marked;
  {
    state.update_archetypes(main);
    Query<Entity, With<SyncToSubWorld>> q(main, state, {}, main.change_tick());
    for (Entity e : q) marked.push_back(e);
  }
  // Counterparts of entities that lost the marker or were despawned go first,
  // so a recycled main entity never inherits a stale counterpart.
  std::vector<Entity> stale;
  for (const auto& [m, s] : links)
    if (!main.is_alive(m) || !main.contains<SyncToSubWorld>(m)) stale.push_back(m);
  // Works from a separate list because erasing from links inside the loop over it would invalidate
  // the iterator. The despawn must precede the erase, which drops the only record of the
  // counterpart.
  for (Entity m : stale) {
    sub.despawn(links[m]);
    if (main.is_alive(m) && main.contains<SubEntity>(m)) main.remove<SubEntity>(m);
    links.erase(m);
  }
  for (Entity m : marked) {
    if (links.contains(m)) continue;
    const Entity s = sub.spawn(MainEntity{m}).id();
    links.emplace(m, s);
    main.insert(m, SubEntity{s});
  }
}

void run_extract_with(World& main, World& sub, const std::function<void(World&, World&)>& pre, ExtractQueries& queries) {
  // Runs before synchronisation, so an entity marked here gets its counterpart in the same step.
  if (pre) pre(main, sub);
  if (!queries.marked || queries.marked->world_id() != main.id()) queries.marked.emplace(main.query<Entity, With<SyncToSubWorld>>());
  sync_sub_world_with(main, sub, *queries.marked);
  sub.insert_resource(MainWorld{&main});
  // A destructor removes MainWorld, so the pointer does not outlive the step even if the schedule
  // exits by an exception.
  struct Clear {
    World* w;
    ~Clear() { (void)w->remove_resource<MainWorld>(); }
  } clear{&sub};
  sub.try_run_schedule(label<ExtractSchedule>());
}

}  // namespace

void sync_sub_world(World& main, World& sub) {
  auto state = main.query<Entity, With<SyncToSubWorld>>();
  sync_sub_world_with(main, sub, state);
}

void run_extract(World& main, World& sub, const std::function<void(World&, World&)>& pre) {
  ExtractQueries queries;
  run_extract_with(main, sub, pre, queries);
}

void add_extract_sub_app(App& app, Label label_, ExtractConfig config) {
  auto sub = std::make_unique<SubApp>();
  Schedule extract(label<ExtractSchedule>());
  ScheduleBuildSettings settings = extract.build_settings();
  // Together with turning off the final application below, this keeps commands queued after
  // ExtractSchedule ends.
  settings.auto_insert_apply_deferred = false;
  extract.set_build_settings(settings);
  extract.set_apply_final_deferred(false);
  sub->add_schedule(std::move(extract));

  Schedule own = config.build_schedule ? config.build_schedule() : Schedule(config.schedule_label);
  own.add_systems(SystemConfigs(system("fw::apply_extract_commands",
                                       [](World& w) {
                                         w.schedule_scope(label<ExtractSchedule>(),
                                                          [](World& world, Schedule& s) { s.apply_deferred(world); });
                                       }))
                      .in_set(config.apply_set));
  own.add_systems(SystemConfigs(system("fw::despawn_temporary_sub_entities",
                                       [](World& w, Local<TemporaryQuery> state) {
                                         // Despawning waits until the query has been fully read,
                                         // since it changes the storage being iterated.
                                         std::vector<Entity> doomed;
                                         state->update_archetypes(w);
                                         Query<Entity, With<TemporarySubEntity>> q(w, *state, {}, w.change_tick());
                                         for (Entity e : q) doomed.push_back(e);
                                         for (Entity e : doomed) w.despawn(e);
                                       }))
                      .in_set(config.despawn_set));
  sub->add_schedule(std::move(own));
  // The shared pointer lets copies of this callable use one query cache, which persists between
  // frames.
  sub->set_extract([pre = std::move(config.pre_extract), queries = std::make_shared<ExtractQueries>()](
                        World& main, World& sub_world) { run_extract_with(main, sub_world, pre, *queries); });
  app.insert_sub_app(label_, std::move(sub));
}

}  // namespace fw
