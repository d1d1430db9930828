#include "fw/ecs/world.hpp"

#include <algorithm>
#include <unordered_map>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/system.hpp"

namespace fw {

namespace detail {

class ObserverRegistry {
public:
  struct Entry {
    Entity scope;
    std::unique_ptr<System> system;
    bool alive = true;
  };
  std::vector<Entry> entries;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> global;
  std::unordered_map<std::uint64_t, std::unordered_map<Entity, std::vector<std::size_t>>> scoped;
  std::unordered_map<Entity, std::vector<std::size_t>> by_scope;
  // Lifecycle keys with at least one observer: a fast "nothing to do".
  std::vector<std::uint8_t> observed_lifecycle;  // by component id, bit per kind
  // By component id, a bit per kind that has a hook (set when the type is
  // first stored, as its hooks freeze then).
  std::vector<std::uint8_t> hooked_lifecycle;
};

}  // namespace detail

namespace {

std::atomic<std::uint64_t> g_world_ids{1};

struct OpGuard {
  int* depth;
  explicit OpGuard(int& d) : depth(&d) { ++d; }
  OpGuard(const OpGuard&) = delete;
  // Ends the operation early (before its queued commands are flushed).
  void release() noexcept {
    if (depth) --*std::exchange(depth, nullptr);
  }
  ~OpGuard() { release(); }
};

// What a despawn may run for its entity's components.
constexpr std::uint8_t DESPAWN_KINDS = static_cast<std::uint8_t>(
    kind_bit(LifecycleKind::Replace) | kind_bit(LifecycleKind::Remove) | kind_bit(LifecycleKind::Despawn));

// The lifecycle kinds any of ids has a hook or an observer for, from the
// dense bytes alone. A structural change fires several kinds in a row; when
// none of them is wanted, one pass here skips them all. That is exact: with
// nothing run for the first kind, nothing could have added a hook or
// observer for the next.
std::uint8_t wanted_kinds(const detail::ObserverRegistry& reg, std::span<const ComponentId> ids) noexcept {
  std::uint8_t k = 0;
  for (ComponentId c : ids) k |= static_cast<std::uint8_t>(reg.hooked_lifecycle[c.value] | reg.observed_lifecycle[c.value]);
  return k;
}

// A few ids on the stack, more on the heap.
struct IdList {
  std::array<ComponentId, 16> small{};
  std::vector<ComponentId> big;
  std::size_t n = 0;
  void push(ComponentId c) {
    if (n < small.size()) {
      small[n] = c;
    } else {
      if (big.empty()) big.assign(small.begin(), small.end());
      big.push_back(c);
    }
    ++n;
  }
  std::span<const ComponentId> span() const {
    return n <= small.size() ? std::span<const ComponentId>(small.data(), n) : std::span<const ComponentId>(big);
  }
};

}  // namespace

World::World() : id_{g_world_ids.fetch_add(1)}, observers_(std::make_unique<detail::ObserverRegistry>()) {
  get_or_create_table({});
}

World::~World() {
  // Resources first, newest first: a resource may rely on older ones (the
  // render-thread hand-over waits for its sub-app in a destructor).
  std::vector<ResourceSlot*> live;
  for (auto& s : resources_)
    if (s.ptr) live.push_back(&s);
  std::sort(live.begin(), live.end(), [](auto* a, auto* b) { return a->order > b->order; });
  for (auto* s : live) {
    s->destroy(std::exchange(s->ptr, nullptr));
  }
  command_queue_ = CommandQueue();
  tables_.clear();
}

ComponentId World::register_component_info(std::size_t ti, ComponentInfo (*make)()) {
  const ComponentId id{static_cast<std::uint32_t>(components_.size())};
  auto info = std::make_unique<ComponentInfo>(make());
  info->id = id;
  components_.push_back(std::move(info));
  if (component_by_type_.size() <= ti) component_by_type_.resize(ti + 1, 0xFFFFFFFFu);
  component_by_type_[ti] = id.value;
  removed_.push_back(nullptr);
  observers_->observed_lifecycle.push_back(0);
  observers_->hooked_lifecycle.push_back(0);
  return id;
}

TableId World::get_or_create_table(std::vector<ComponentId> comps) {
  auto it = std::lower_bound(table_index_.begin(), table_index_.end(), comps,
                             [](const auto& a, const std::vector<ComponentId>& b) { return a.first < b; });
  if (it != table_index_.end() && it->first == comps) return it->second;
  auto t = std::make_unique<detail::Table>();
  t->id = TableId{static_cast<std::uint32_t>(tables_.size())};
  t->components = comps;
  t->column_of.assign(components_.size(), -1);
  for (ComponentId c : comps) {
    ComponentInfo& info = *components_[c.value];
    if (!info.stored) {
      // Hooks are frozen from here on: note once which kinds have one.
      info.stored = true;
      const ComponentHooks& h = info.hooks;
      const ComponentHook* by_kind[] = {&h.on_add, &h.on_insert, &h.on_replace, &h.on_remove, &h.on_despawn};
      std::uint8_t mask = 0;
      for (unsigned k = 0; k < 5; ++k)
        if (*by_kind[k]) mask |= static_cast<std::uint8_t>(1u << k);
      observers_->hooked_lifecycle[c.value] = mask;
    }
    // Markers get a column too (one byte per row): it carries their change
    // ticks, so Added<Marker> and Changed<Marker> work like any other.
    t->column_of[c.value] = static_cast<std::int32_t>(t->columns.size());
    t->columns.emplace_back(&info);
  }
  const TableId id = t->id;
  tables_.push_back(std::move(t));
  table_index_.insert(it, {std::move(comps), id});
  return id;
}

void World::collect_required(ComponentId id, const detail::Table& from, std::span<const ComponentId> bundle,
                             std::vector<ComponentId>& out) {
  for (const RequiredComponent& r : components_[id.value]->required) {
    if (from.contains(r.id)) continue;
    if (std::find(bundle.begin(), bundle.end(), r.id) != bundle.end()) continue;
    if (std::find(out.begin(), out.end(), r.id) != out.end()) continue;
    out.push_back(r.id);
    collect_required(r.id, from, bundle, out);
  }
}

const RequiredComponent* World::find_required(ComponentId for_component, ComponentId required) const {
  // Depth-first in declaration order: the first path that reaches `required`
  // provides its constructor.
  for (const RequiredComponent& r : components_[for_component.value]->required) {
    if (r.id == required) return &r;
  }
  for (const RequiredComponent& r : components_[for_component.value]->required) {
    if (const auto* found = find_required(r.id, required)) return found;
  }
  return nullptr;
}

const World::InsertEdge& World::insert_edge(TableId from, std::span<const ComponentId> ids, std::uint64_t key) {
  detail::Table& src = *tables_[from.value];
  if (const TableId* found = src.insert_edges.find(key)) return insert_edges_[found->value];
  InsertEdge edge;
  for (ComponentId c : ids) collect_required(c, src, ids, edge.required);
  std::vector<ComponentId> comps = src.components;
  for (ComponentId c : ids) comps.push_back(c);
  for (ComponentId c : edge.required) comps.push_back(c);
  std::sort(comps.begin(), comps.end());
  comps.erase(std::unique(comps.begin(), comps.end()), comps.end());
  edge.target = get_or_create_table(std::move(comps));
  insert_edges_.push_back(std::move(edge));
  const auto index = static_cast<std::uint32_t>(insert_edges_.size() - 1);
  tables_[from.value]->insert_edges.emplace(key, TableId{index});
  return insert_edges_[index];
}

World::SpawnPlan* World::build_spawn_plan(std::span<const ComponentId> ids, std::uint64_t key) {
  if (spawn_plans_.size() <= key) {
    spawn_plans_.resize(key + 1);
    last_spawn_tag_ = nullptr;  // its plan may have moved
  }
  SpawnPlan& plan = spawn_plans_[key];
  if (!plan.table) {
    const InsertEdge& edge = insert_edge(TableId{0}, ids, key);
    plan.table = tables_[edge.target.value].get();
    plan.columns.clear();
    for (ComponentId c : ids) plan.columns.push_back(plan.table->column(c));
    // Hooks and required components are frozen once a table holds the type,
    // as the target table now does; only observers may still come.
    plan.direct = edge.required.empty() && edge.target.value != 0;
    for (ComponentId c : ids) {
      const ComponentHooks& h = components_[c.value]->hooks;
      if (h.on_add || h.on_insert) plan.direct = false;
    }
    plan.epoch = lifecycle_epoch_ - 1;  // observers judged below
  }
  if (plan.epoch != lifecycle_epoch_) {
    // Observed kinds are never cleared again, so a plan once judged not
    // direct stays so.
    plan.epoch = lifecycle_epoch_;
    constexpr auto watched = static_cast<std::uint8_t>(1u << static_cast<unsigned>(LifecycleKind::Add) |
                                                       1u << static_cast<unsigned>(LifecycleKind::Insert));
    if (plan.direct) {
      for (ComponentId c : ids)
        if (observers_->observed_lifecycle[c.value] & watched) plan.direct = false;
    }
  }
  plan.direct_epoch = plan.direct ? plan.epoch : SpawnPlan::NOT_DIRECT;
  return plan.direct ? &plan : nullptr;
}

void World::leave_empty_table(Entity e) {
  detail::Table& t = *tables_[0];
  const std::uint32_t row = entities_.meta(e.index()).location.row;
  if (row + 1 != t.entities.size()) {
    const Entity moved = t.entities.back();
    t.entities[row] = moved;
    entities_.meta(moved.index()).location.row = row;
  }
  t.entities.pop_back();
}

detail::Table* World::direct_insert_target(TableId from, std::span<const ComponentId> ids, std::uint64_t key) {
  detail::Table& src = *tables_[from.value];
  const TableId* found = src.insert_edges.find(key);
  if (!found) return nullptr;
  const InsertEdge& edge = insert_edges_[found->value];
  if (!edge.required.empty()) return nullptr;
  for (ComponentId c : ids)
    if (src.contains(c)) return nullptr;
  if (wanted_kinds(*observers_, ids) & (kind_bit(LifecycleKind::Add) | kind_bit(LifecycleKind::Insert))) return nullptr;
  return tables_[edge.target.value].get();
}

void World::insert_erased(Entity e, std::span<const ComponentId> ids, std::span<void* const> values,
                          std::uint64_t bundle_key) {
  flush();
  OpGuard guard(op_depth_);
  const TableId from{entities_.meta(e.index()).location.table};
  const std::size_t edge_index = static_cast<std::size_t>(&insert_edge(from, ids, bundle_key) - insert_edges_.data());
  const TableId target = insert_edges_[edge_index].target;

  // The lists the hooks and observers get are only built when the bundle
  // replaces something or brings required components; otherwise both are
  // the bundle itself.
  std::size_t replaced = 0;
  {
    const detail::Table& src = *tables_[from.value];
    for (ComponentId c : ids) replaced += src.contains(c) ? 1 : 0;
  }
  if (replaced > 0) {
    const detail::Table& src = *tables_[from.value];
    IdList existing;
    for (ComponentId c : ids)
      if (src.contains(c)) existing.push(c);
    trigger_lifecycle(LifecycleKind::Replace, e, existing.span());
  }

  // Build required values before any row moves: their constructors may use
  // the world, and may add edges (so the edge is looked up by index, never
  // held by reference across a constructor).
  std::vector<ErasedValue> required_values;
  const std::size_t required_count = insert_edges_[edge_index].required.size();
  if (required_count > 0) {
    required_values.reserve(required_count);
    for (std::size_t k = 0; k < required_count; ++k) {
      const ComponentId rid = insert_edges_[edge_index].required[k];
      const RequiredComponent* r = nullptr;
      for (ComponentId c : ids)
        if ((r = find_required(c, rid))) break;
      required_values.push_back(r->make(*this));
    }
  }
  const auto& req_ids = insert_edges_[edge_index].required;

  const Tick now = change_tick();
  const EntityLocation loc = entities_.meta(e.index()).location;
  const std::uint32_t row = loc.row;
  if (target == from) {
    detail::Table& t = *tables_[from.value];
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (detail::Column* col = t.column(ids[i])) {
        col->info().destroy(col->get(row));
        col->info().move(col->get(row), values[i]);
        col->mark_changed(row, now);
      }
    }
  } else {
    detail::Table& src = *tables_[from.value];
    detail::Table& dst = *tables_[target.value];
    const auto new_row = static_cast<std::uint32_t>(dst.entities.size());
    dst.entities.push_back(e);
    dst.forget_direct_mark();
    dst.append_shared_row(src, row, now);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      detail::Column* d = dst.column(ids[i]);
      if (!d) continue;
      if (src.contains(ids[i])) {
        d->info().destroy(d->get(new_row));
        d->info().move(d->get(new_row), values[i]);
        d->mark_changed(new_row, now);
      } else {
        d->push_move(values[i], now, now, now);
      }
    }
    for (std::size_t k = 0; k < req_ids.size(); ++k) {
      if (detail::Column* d = dst.column(req_ids[k])) d->push_move(required_values[k].ptr, now, now, now);
    }
    drop_row(src, row, now);
    entities_.meta(e.index()).location = EntityLocation{target.value, new_row};
  }

  if (replaced == 0 && req_ids.empty()) {
    if (wanted_kinds(*observers_, ids) & (kind_bit(LifecycleKind::Add) | kind_bit(LifecycleKind::Insert))) {
      trigger_lifecycle(LifecycleKind::Add, e, ids);
      trigger_lifecycle(LifecycleKind::Insert, e, ids);
    }
  } else {
    // Added: what the source table lacked (its set never changes), then the
    // required components.
    IdList added, inserted;
    const detail::Table& src = *tables_[from.value];
    for (ComponentId c : ids)
      if (!src.contains(c)) added.push(c);
    for (ComponentId c : req_ids) added.push(c);
    for (ComponentId c : ids) inserted.push(c);
    for (ComponentId c : req_ids) inserted.push(c);
    trigger_lifecycle(LifecycleKind::Add, e, added.span());
    trigger_lifecycle(LifecycleKind::Insert, e, inserted.span());
  }
  guard.release();
  flush_commands();
}

void World::move_row(Entity e, TableId to, bool /*drop_missing*/) {
  const Tick now = change_tick();
  const EntityLocation loc = entities_.meta(e.index()).location;
  detail::Table& src = *tables_[loc.table];
  detail::Table& dst = *tables_[to.value];
  const std::uint32_t row = loc.row;
  const auto new_row = static_cast<std::uint32_t>(dst.entities.size());
  dst.entities.push_back(e);
  dst.forget_direct_mark();
  dst.append_shared_row(src, row, now);
  drop_row(src, row, now);
  entities_.meta(e.index()).location = EntityLocation{to.value, new_row};
}

void World::drop_row(detail::Table& t, std::uint32_t row, Tick now) noexcept {
  t.forget_direct_mark();  // the freed last slot keeps its row's ticks
  t.drop_row_values(row, now);
  if (row + 1 != t.entities.size()) {
    const Entity moved = t.entities.back();
    t.entities[row] = moved;
    entities_.meta(moved.index()).location.row = row;
  }
  t.entities.pop_back();
}

TableId World::remove_target(TableId from, std::span<const ComponentId> present) {
  std::uint64_t key = 0xcbf29ce484222325ull;
  for (ComponentId c : present) key = (key ^ c.value) * 0x100000001b3ull;
  detail::Table& src = *tables_[from.value];
  if (const TableId* found = src.remove_edges.find(key)) return *found;
  std::vector<ComponentId> comps;
  for (ComponentId c : src.components) {
    if (std::find(present.begin(), present.end(), c) == present.end()) comps.push_back(c);
  }
  const TableId target = get_or_create_table(std::move(comps));
  tables_[from.value]->remove_edges.emplace(key, target);
  return target;
}

std::uint8_t World::lifecycle_kinds_wanted(std::span<const ComponentId> ids) const noexcept {
  return wanted_kinds(*observers_, ids);
}

void World::remove_by_ids(Entity e, std::span<const ComponentId> ids) {
  flush();
  if (!is_alive(e)) return;
  const auto remove_held = [&](std::span<const ComponentId> present) {
    OpGuard guard(op_depth_);
    if (wanted_kinds(*observers_, present) & (kind_bit(LifecycleKind::Replace) | kind_bit(LifecycleKind::Remove))) {
      trigger_lifecycle(LifecycleKind::Replace, e, present);
      trigger_lifecycle(LifecycleKind::Remove, e, present);
    }
    for (ComponentId c : present) record_removal(c, e);
    const TableId from{entities_.meta(e.index()).location.table};
    move_row(e, remove_target(from, present), true);
  };
  // The ids the entity holds: all of them, as a rule, and then the list is
  // `ids` itself (no copy to build).
  const detail::Table& t = *tables_[entities_.meta(e.index()).location.table];
  std::size_t held = 0;
  for (ComponentId c : ids) held += t.contains(c) ? 1 : 0;
  if (held == 0) return;
  if (held == ids.size()) {
    remove_held(ids);
  } else {
    IdList some;
    for (ComponentId c : ids)
      if (t.contains(c)) some.push(c);
    remove_held(some.span());
  }
  flush_commands();
}

void World::remove_in_run(Entity e, std::span<const ComponentId> ids, RemoveRunStep& step) {
  const std::uint32_t from = entities_.meta(e.index()).location.table;
  if (from != step.from) {
    // What remove_by_ids would remove here: the ids the table holds.
    const detail::Table& t = *tables_[from];
    step.held_count = 0;
    for (ComponentId c : ids)
      if (t.contains(c)) step.held[step.held_count++] = c;
    if (step.held_count > 0) step.to = remove_target(TableId{from}, std::span(step.held.data(), step.held_count));
    step.from = from;
  }
  if (step.held_count == 0) return;
  for (std::size_t i = 0; i < step.held_count; ++i) record_removal(step.held[i], e);
  move_row(e, step.to, true);
}

void World::record_removal(ComponentId id, Entity e) {
  auto& buf = removed_[id.value];
  if (!buf) buf = std::make_unique<Messages<Entity>>();
  buf->write(e);
}

Entity World::spawn_flushed() {
  flush();
  const Entity e = entities_.alloc();
  detail::Table& t = *tables_[0];
  entities_.meta(e.index()).location = EntityLocation{0, static_cast<std::uint32_t>(t.entities.size())};
  t.entities.push_back(e);
  return e;
}

EntityWorldMut World::spawn_empty() { return EntityWorldMut(this, spawn_flushed()); }

EntityWorldMut World::entity(Entity e) {
  flush();
  if (!is_alive(e)) fatal("Entity " + to_string(e) + " does not exist");
  return EntityWorldMut(this, e);
}

std::optional<EntityWorldMut> World::get_entity(Entity e) {
  flush();
  if (!is_alive(e)) return std::nullopt;
  return EntityWorldMut(this, e);
}

void World::flush_reserved() {
  detail::Table& t = *tables_[0];
  // One growth for the lot (by doubling at least, as one by one would),
  // not a copy of the list at every doubling on the way.
  if (const std::size_t want = t.entities.size() + entities_.flush_count(); want > t.entities.capacity()) {
    t.entities.reserve(std::max(want, 2 * t.entities.capacity()));
  }
  entities_.flush([&](Entity e, Entities::Meta& m) {
    m.location = EntityLocation{0, static_cast<std::uint32_t>(t.entities.size())};
    t.entities.push_back_in_room(e);  // room made above
  });
}

bool World::has_children(Entity e) noexcept {
  // The id and the table's column byte: most despawned entities have no
  // children, and this skips the full component look-up for them.
  const auto id = get_component_id<Children>();
  return id && tables_[entities_.meta(e.index()).location.table]->contains(*id);
}

bool World::despawn(Entity e) {
  flush();
  if (!is_alive(e)) return false;
  if (const Children* c = has_children(e) ? get<Children>(e) : nullptr) {
    const std::vector<Entity> kids = c->as_vector();
    for (Entity k : kids) despawn(k);
  }
  if (!is_alive(e)) return true;  // an observer may have despawned it already
  despawn_entity_only(e);
  flush_commands();
  return true;
}

bool World::despawn_single(Entity e) {
  flush();
  if (!is_alive(e)) return false;
  if (const Children* c = has_children(e) ? get<Children>(e) : nullptr) {
    const std::vector<Entity> kids = c->as_vector();
    for (Entity k : kids) remove<ChildOf>(k);
  }
  if (is_alive(e)) despawn_entity_only(e);
  flush_commands();
  return true;
}

void World::despawn_entity_only(Entity e) {
  OpGuard guard(op_depth_);
  const TableId tid{entities_.meta(e.index()).location.table};
  // The table's own list: a table's component set never changes and the
  // table stays where it is while hooks and observers add others.
  const std::span<const ComponentId> comps(tables_[tid.value]->components);
  if (wanted_kinds(*observers_, comps) & DESPAWN_KINDS) {
    trigger_lifecycle(LifecycleKind::Replace, e, comps);
    trigger_lifecycle(LifecycleKind::Remove, e, comps);
    trigger_lifecycle(LifecycleKind::Despawn, e, comps);
  }
  despawn_unwatched(e);
}

bool World::despawn_in_run(Entity e, std::uint32_t& checked) {
  const std::uint32_t table = entities_.meta(e.index()).location.table;
  if (table != checked) {
    // Both are the table's: its components, and whether Children is one.
    if (wanted_kinds(*observers_, tables_[table]->components) & DESPAWN_KINDS) return false;
    if (has_children(e)) return false;
    checked = table;
  }
  despawn_unwatched(e);
  return true;
}

void World::despawn_unwatched(Entity e) {
  const EntityLocation loc = entities_.meta(e.index()).location;
  detail::Table& t = *tables_[loc.table];
  for (ComponentId c : t.components) record_removal(c, e);
  const Tick now = change_tick();
  t.forget_direct_mark();  // the freed last slot keeps its row's ticks
  t.drop_row_values(loc.row, now);
  if (loc.row + 1 != t.entities.size()) {
    const Entity moved = t.entities.back();
    t.entities[loc.row] = moved;
    entities_.meta(moved.index()).location.row = loc.row;
  }
  t.entities.pop_back();
  entities_.free(e);
  // Observers scoped to the entity go with it.
  auto& reg = *observers_;
  if (reg.by_scope.empty()) return;
  if (auto it = reg.by_scope.find(e); it != reg.by_scope.end()) {
    for (std::size_t idx : it->second) reg.entries[idx].alive = false;
    reg.by_scope.erase(it);
  }
}

void World::run_hook(LifecycleKind kind, Entity e, ComponentId id) {
  const ComponentHooks& h = components_[id.value]->hooks;
  const ComponentHook* hook = nullptr;
  switch (kind) {
    case LifecycleKind::Add: hook = &h.on_add; break;
    case LifecycleKind::Insert: hook = &h.on_insert; break;
    case LifecycleKind::Replace: hook = &h.on_replace; break;
    case LifecycleKind::Remove: hook = &h.on_remove; break;
    case LifecycleKind::Despawn: hook = &h.on_despawn; break;
  }
  if (*hook) {
    DeferredWorld dw(*this);
    (*hook)(dw, HookContext{e, id});
  }
}

void World::trigger_lifecycle(LifecycleKind kind, Entity e, std::span<const ComponentId> ids) {
  const auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(kind));
  // Most components have neither a hook nor an observer for a kind: one
  // pass over dense bytes decides, without reaching the component records.
  const std::vector<std::uint8_t>& hooked_kinds = observers_->hooked_lifecycle;
  std::uint8_t hooked = 0;
  for (ComponentId c : ids) hooked |= hooked_kinds[c.value];
  if (hooked & bit) {
    for (ComponentId c : ids)
      if (hooked_kinds[c.value] & bit) run_hook(kind, e, c);
  }
  // Read after the hooks: one of them may have added an observer.
  std::uint8_t observed = 0;
  for (ComponentId c : ids) observed |= observers_->observed_lifecycle[c.value];
  if (!(observed & bit)) return;
  for (ComponentId c : ids) {
    if (!(observers_->observed_lifecycle[c.value] & bit)) continue;
    detail::TriggerContext ctx;
    ctx.target = e;
    ctx.component = c;
    ctx.kind = kind;
    run_observers(detail::lifecycle_key(kind, c), ctx, e);
  }
}

void World::run_observers(std::uint64_t key, const detail::TriggerContext& ctx, Entity target) {
  auto& reg = *observers_;
  std::vector<std::size_t> order;
  if (auto it = reg.global.find(key); it != reg.global.end()) order = it->second;
  if (target != Entity::PLACEHOLDER) {
    if (auto it = reg.scoped.find(key); it != reg.scoped.end()) {
      if (auto jt = it->second.find(target); jt != it->second.end()) {
        order.insert(order.end(), jt->second.begin(), jt->second.end());
      }
    }
  }
  for (std::size_t idx : order) {
    if (!reg.entries[idx].alive) continue;
    System& sys = *reg.entries[idx].system;
    if (!sys.is_initialized()) sys.initialize(*this);
    const detail::TriggerContext* prev = std::exchange(trigger_, &ctx);
    try {
      run_system_checked(sys, *this);
    } catch (...) {
      trigger_ = prev;
      throw;
    }
    trigger_ = prev;
  }
}

void World::add_observer_erased(std::vector<std::uint64_t> keys, Entity scope, std::unique_ptr<System> sys) {
  auto& reg = *observers_;
  sys->meta().is_observer = true;
  if (!sys->is_initialized()) sys->initialize(*this);
  const std::size_t idx = reg.entries.size();
  reg.entries.push_back({scope, std::move(sys), true});
  for (std::uint64_t key : keys) {
    if (scope == Entity::PLACEHOLDER) {
      reg.global[key].push_back(idx);
    } else {
      reg.scoped[key][scope].push_back(idx);
    }
    if (!(key >> 63)) {
      ++lifecycle_epoch_;
      const auto cid = static_cast<std::uint32_t>(key & 0xFFFFFFFFu);
      const auto kind = static_cast<unsigned>(key >> 32);
      reg.observed_lifecycle[cid] |= static_cast<std::uint8_t>(1u << kind);
    }
  }
  if (scope != Entity::PLACEHOLDER) reg.by_scope[scope].push_back(idx);
}

void World::trigger_erased(std::size_t ti, const void* event, Entity target) {
  detail::TriggerContext ctx;
  ctx.event = event;
  ctx.target = target;
  {
    OpGuard guard(op_depth_);
    run_observers(detail::event_key(ti), ctx, target);
  }
  flush_commands();
}

void World::apply_own_queue() {
  flush();
  CommandQueue local = std::move(command_queue_);
  apply_commands(local);
  // Keep the larger buffer for reuse when nothing new arrived.
  if (command_queue_.empty()) command_queue_ = std::move(local);
}

void World::apply_commands(CommandQueue& queue) {
  // Ids reserved for the queue's commands exist before the first of them
  // runs: an insert on one must not find it dead.
  flush();
  queue.apply(*this, [](World& w) { w.flush_commands(); });
}

void World::report_command_error(std::string_view command, Entity e) {
  if (const auto* h = get_resource<CommandErrorHandler>(); h && h->handle) {
    h->handle(command, e);
    return;
  }
  ecs_log(LogLevel::Warn, "fw::ecs",
          "Could not " + std::string(command) + " on entity " + to_string(e) + ": entity does not exist");
}

World::ResourceSlot& World::resource_slot(std::size_t ti) {
  if (resources_.size() <= ti) resources_.resize(ti + 1);
  return resources_[ti];
}

void World::update_messages() {
  for (auto fn : message_updaters_) fn(*this);
}

void World::clear_trackers() {
  for (auto& buf : removed_)
    if (buf) buf->update();
  last_change_tick_ = increment_change_tick();
}

void World::add_tick_upkeep(TickUpkeep upkeep) {
  if (std::find(tick_upkeeps_.begin(), tick_upkeeps_.end(), upkeep) == tick_upkeeps_.end()) {
    tick_upkeeps_.push_back(upkeep);
  }
}

bool World::check_change_ticks() {
  const Tick now = change_tick();
  if (now.value - last_check_tick_.value < CHECK_TICK_THRESHOLD) return false;
  for (auto& t : tables_) {
    t->forget_direct_mark();  // its tick may come round again
    for (auto& col : t->columns) col.check_ticks(now);
  }
  for (auto& s : resources_) {
    if (s.ptr) {
      s.ticks->added.check_tick(now);
      s.ticks->changed.check_tick(now);
    }
  }
  for (auto& entry : observers_->entries) {
    if (entry.alive) entry.system->check_change_ticks(now);
  }
  last_change_tick_.check_tick(now);
  for (TickUpkeep upkeep : tick_upkeeps_) upkeep(*this, now);
  last_check_tick_ = now;
  return true;
}

}  // namespace fw
