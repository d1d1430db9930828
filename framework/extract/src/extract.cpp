#include "fw/extract/extract.hpp"

#include <memory>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/ecs/query.hpp"

namespace fw {

World& MainWorld::get() const {
  if (!world) fatal("MainWorld is only reachable during the extract step");
  return *world;
}

void sync_sub_world(World& main, World& sub) {
  if (!sub.contains_resource<SubEntityMap>()) sub.insert_resource(SubEntityMap{});
  auto& links = sub.resource_mut<SubEntityMap>().bypass_change_detection().links;

  std::vector<Entity> marked;
  {
    auto state = main.query<Entity, With<SyncToSubWorld>>();
    Query<Entity, With<SyncToSubWorld>> q(main, state, {}, main.change_tick());
    for (Entity e : q) marked.push_back(e);
  }
  // Counterparts of entities that lost the marker or were despawned go first,
  // so a recycled main entity never inherits a stale counterpart.
  std::vector<Entity> stale;
  for (const auto& [m, s] : links)
    if (!main.is_alive(m) || !main.contains<SyncToSubWorld>(m)) stale.push_back(m);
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

void run_extract(World& main, World& sub, const std::function<void(World&, World&)>& pre) {
  if (pre) pre(main, sub);
  sync_sub_world(main, sub);
  sub.insert_resource(MainWorld{&main});
  struct Clear {
    World* w;
    ~Clear() { (void)w->remove_resource<MainWorld>(); }
  } clear{&sub};
  sub.try_run_schedule(label<ExtractSchedule>());
}

void add_extract_sub_app(App& app, Label label_, ExtractConfig config) {
  auto sub = std::make_unique<SubApp>();
  Schedule extract(label<ExtractSchedule>());
  ScheduleBuildSettings settings = extract.build_settings();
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
                                       [](World& w) {
                                         std::vector<Entity> doomed;
                                         auto state = w.query<Entity, With<TemporarySubEntity>>();
                                         Query<Entity, With<TemporarySubEntity>> q(w, state, {}, w.change_tick());
                                         for (Entity e : q) doomed.push_back(e);
                                         for (Entity e : doomed) w.despawn(e);
                                       }))
                      .in_set(config.despawn_set));
  sub->add_schedule(std::move(own));
  sub->set_extract([pre = std::move(config.pre_extract)](World& main, World& sub_world) {
    run_extract(main, sub_world, pre);
  });
  app.insert_sub_app(label_, std::move(sub));
}

}  // namespace fw
