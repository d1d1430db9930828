#include <array>
#include <initializer_list>

#include "fw/ecs/entity_run.hpp"
#include "fw/ecs/world.hpp"

namespace fw {

namespace {

constexpr std::uint8_t kind_bits(std::initializer_list<LifecycleKind> kinds) noexcept {
  std::uint8_t b = 0;
  for (LifecycleKind k : kinds) b = static_cast<std::uint8_t>(b | 1u << static_cast<unsigned>(k));
  return b;
}
// What an insert and a remove may run for their components.
constexpr std::uint8_t INSERT_KINDS = kind_bits({LifecycleKind::Add, LifecycleKind::Insert, LifecycleKind::Replace});
constexpr std::uint8_t REMOVE_KINDS = kind_bits({LifecycleKind::Replace, LifecycleKind::Remove});
// Component ids a run may name in all (a record past it runs one by one):
// the bookkeeping stays on the stack.
constexpr std::size_t RUN_IDS = 32;

}  // namespace

std::size_t World::apply_entity_run(const CommandQueue::Group& run) {
  // One by one, each insert or remove that changes the entity's set of
  // components moves its row: appended to the next table, swap-removed from
  // the last. With no hook, observer or required component for any
  // component the records name and nothing queued, no code but this runs
  // between two of them, so only the state after the run counts, and one
  // move from the first table to the last makes the same state:
  //  - every table between is entered at its end and left while the row is
  //    still its last (a pop), so its rows are as they were; so is the first
  //    table when the entity comes back to it before the end, the only
  //    swap-remove being the first one. The last table gets the row at its
  //    end. Runs that end in the table they started from are left alone (one
  //    by one moves the row to that table's end).
  //  - the values are those the last insert of each component gave, or the
  //    first table's; the ticks follow each component through the run (an
  //    insert over one present marks it changed, one absent adds it, a
  //    remove drops it), all at the one tick of the flush. Summaries of the
  //    last table see the same row appended; tables passed through are left
  //    older than one by one leaves them, still covering their rows.
  //  - tables, edges and component ids are made in the same order: the
  //    records are read in order, each finding its table as its own command
  //    would, before any row moves. Removals are recorded per component in
  //    the same numbers.
  // Values are moved once, from the record into the last table.
  if (!command_queue_.empty() && op_depth_ == 0) return 0;
  flush();

  // Reads the records as far as the run can vouch for them, finding each
  // one's table.
  struct Plan final : EntityRunVisitor {
    World& w;
    explicit Plan(World& world) : w(world) {}
    Entity entity;
    bool started = false;
    TableId start, at;
    std::size_t taken = 0, ids_named = 0;
    // The records up to the last one that leaves the entity outside start,
    // and where that one leaves it.
    std::size_t moved = 0;
    TableId end;

    bool begin(Entity e, std::size_t ids) {
      if (!started) {
        if (!w.is_alive(e)) return false;  // its command reports it
        started = true;
        entity = e;
        start = at = TableId{w.entities_.meta(e.index()).location.table};
      }
      if (ids_named + ids > RUN_IDS) return false;
      ids_named += ids;
      return true;
    }
    bool take(TableId next) {
      at = next;
      ++taken;
      if (at != start) {
        moved = taken;
        end = at;
      }
      return true;
    }
    bool insert(Entity e, std::span<const ComponentId> ids, std::uint64_t key, std::span<void* const>) override {
      if (!begin(e, ids.size())) return false;
      const InsertEdge& edge = w.insert_edge(at, ids, key);
      if (!edge.required.empty() || (w.lifecycle_kinds_wanted(ids) & INSERT_KINDS)) return false;
      return take(edge.target);
    }
    bool remove(Entity e, std::span<const ComponentId> ids) override {
      if (!begin(e, ids.size())) return false;
      std::array<ComponentId, RUN_IDS> present{};
      std::size_t n = 0;
      const detail::Table& t = *w.tables_[at.value];
      for (ComponentId c : ids)
        if (t.contains(c)) present[n++] = c;
      if (n == 0) return take(at);
      const std::span<const ComponentId> gone(present.data(), n);
      if (w.lifecycle_kinds_wanted(gone) & REMOVE_KINDS) return false;
      return take(w.remove_target(at, gone));
    }
  } plan(*this);
  run.describe(*this, plan, run.size());
  if (plan.moved < 2) return 0;

  const Entity e = plan.entity;
  detail::Table& src = *tables_[plan.start.value];
  detail::Table& dst = *tables_[plan.end.value];
  dst.reserve_rows(dst.size() + 1);  // the last throw, before anything changed
  const std::uint32_t row = entities_.meta(e.index()).location.row;

  // Follows each named component through the records: whether the entity
  // holds it, its ticks and the record value it holds (null: the first
  // table's).
  struct Follow final : EntityRunVisitor {
    struct Slot {
      ComponentId id;
      bool present = false;
      Tick added, changed;
      void* value = nullptr;
    };
    World& w;
    detail::Table& src;
    std::uint32_t row;
    Tick now;
    std::array<Slot, RUN_IDS> slots{};
    std::size_t count = 0;
    Follow(World& world, detail::Table& t, std::uint32_t r, Tick n) : w(world), src(t), row(r), now(n) {}

    Slot* find(ComponentId c) {
      for (std::size_t i = 0; i < count; ++i)
        if (slots[i].id == c) return &slots[i];
      return nullptr;
    }
    Slot& slot(ComponentId c) {
      if (Slot* s = find(c)) return *s;
      Slot& s = slots[count++];
      s.id = c;
      if (const detail::Column* col = src.column(c)) {
        s.present = true;
        s.added = col->added()[row];
        s.changed = col->changed()[row];
      }
      return s;
    }
    bool insert(Entity, std::span<const ComponentId> ids, std::uint64_t, std::span<void* const> values) override {
      for (std::size_t i = 0; i < ids.size(); ++i) {
        Slot& s = slot(ids[i]);
        if (!s.present) s.added = now;
        s.present = true;
        s.changed = now;
        s.value = values[i];
      }
      return true;
    }
    bool remove(Entity e, std::span<const ComponentId> ids) override {
      // As remove_by_ids: one removal per listed component held when the
      // command starts.
      for (ComponentId c : ids)
        if (slot(c).present) w.record_removal(c, e);
      for (ComponentId c : ids) {
        Slot& s = slot(c);
        s.present = false;
        s.value = nullptr;
      }
      return true;
    }
  } follow(*this, src, row, change_tick());
  run.describe(*this, follow, plan.moved);

  const Tick now = follow.now;
  const auto new_row = static_cast<std::uint32_t>(dst.entities.size());
  dst.entities.push_back(e);
  dst.forget_direct_mark();
  for (detail::Column& d : dst.columns) {
    if (const Follow::Slot* s = follow.find(d.info().id); s && s->value) {
      d.push_move(s->value, s->added, s->changed, now);
    } else {
      detail::Column& from = *src.column(d.info().id);
      d.push_move(from.get(row), from.added()[row], from.changed()[row], now);
    }
  }
  drop_row(src, row, now);
  entities_.meta(e.index()).location = EntityLocation{dst.id.value, new_row};
  run.destroy_first(plan.moved);
  return plan.moved;
}

}  // namespace fw
