#include <array>
#include <initializer_list>

#include "fw/ecs/entity_run.hpp"
#include "fw/ecs/world.hpp"

namespace fw {

namespace {

constexpr std::uint8_t kind_bits(std::initializer_list<LifecycleKind> kinds) noexcept {
  std::uint8_t b = 0;
  for (LifecycleKind k : kinds) b = static_cast<std::uint8_t>(b | kind_bit(k));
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

  // Reads the records in order as far as the run can vouch for them, finding
  // each one's table as its command would and following each component it
  // names: whether the entity holds it, its ticks and the record value it
  // holds (none: the first table's). Removals are noted, written once the
  // records to apply are known.
  struct Walk final : EntityRunVisitor {
    struct Slot {  // trivial: the slots are not cleared up front
      std::uint32_t id;
      bool present;
      std::uint32_t added, changed;
      void* value;
    };
    struct Removal {
      std::size_t record;
      std::uint32_t id;
    };
    World& w;
    Entity entity;
    bool started = false;
    TableId start, at;
    detail::Table* src = nullptr;
    std::uint32_t row = 0;
    Tick now;
    std::size_t taken = 0, ids_named = 0;
    // The records up to the last one that leaves the entity outside start,
    // and where that one leaves it.
    std::size_t moved = 0;
    TableId end;
    std::array<Slot, RUN_IDS> slots;
    std::size_t slot_count = 0;
    std::array<Removal, RUN_IDS> removals;
    std::size_t removal_count = 0;
    explicit Walk(World& world) : w(world), now(world.change_tick()) {}

    bool begin(Entity e, std::size_t ids) {
      if (!started) {
        if (!w.is_alive(e)) return false;  // its command reports it
        started = true;
        entity = e;
        const EntityLocation loc = w.entities_.meta(e.index()).location;
        start = at = TableId{loc.table};
        src = w.tables_[loc.table].get();
        row = loc.row;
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
    Slot* find(ComponentId c) {
      for (std::size_t i = 0; i < slot_count; ++i)
        if (slots[i].id == c.value) return &slots[i];
      return nullptr;
    }
    Slot& slot(ComponentId c) {
      if (Slot* s = find(c)) return *s;
      Slot& s = slots[slot_count++];
      s.id = c.value;
      s.value = nullptr;
      const detail::Column* col = src->column(c);
      s.present = col != nullptr;
      if (col) {
        s.added = col->added()[row].value;
        s.changed = col->changed()[row].value;
      }
      return s;
    }
    bool insert(Entity e, std::span<const ComponentId> ids, std::uint64_t key, std::span<void* const> values) override {
      if (!begin(e, ids.size())) return false;
      const InsertEdge& edge = w.insert_edge(at, ids, key);
      if (!edge.required.empty() || (w.lifecycle_kinds_wanted(ids) & INSERT_KINDS)) return false;
      const TableId next = edge.target;
      for (std::size_t i = 0; i < ids.size(); ++i) {
        Slot& s = slot(ids[i]);
        if (!s.present) s.added = now.value;
        s.present = true;
        s.changed = now.value;
        s.value = values[i];
      }
      return take(next);
    }
    bool remove(Entity e, std::span<const ComponentId> ids) override {
      if (!begin(e, ids.size())) return false;
      std::array<ComponentId, RUN_IDS> held;
      std::size_t n = 0;
      const detail::Table& t = *w.tables_[at.value];
      for (ComponentId c : ids)
        if (t.contains(c)) held[n++] = c;
      if (n == 0) return take(at);
      const std::span<const ComponentId> gone(held.data(), n);
      if (w.lifecycle_kinds_wanted(gone) & REMOVE_KINDS) return false;
      // As remove_by_ids: one removal per listed component held when the
      // command starts.
      for (ComponentId c : gone) removals[removal_count++] = Removal{taken, c.value};
      for (ComponentId c : gone) {
        Slot& s = slot(c);
        s.present = false;
        s.value = nullptr;
      }
      return take(w.remove_target(at, gone));
    }
  };
  Walk walk(*this);
  run.describe(*this, walk, run.size());
  if (walk.moved < 2) return 0;
  // Records after the last move brought the entity back to where it began:
  // they run one by one, so follow only those before them.
  Walk again(*this);
  Walk& plan = walk.moved == walk.taken ? walk : again;
  if (&plan == &again) run.describe(*this, again, walk.moved);

  // One move. A failed growth here leaves the world as a failed growth in
  // one insert does.
  for (std::size_t i = 0; i < plan.removal_count; ++i) record_removal(ComponentId{plan.removals[i].id}, plan.entity);
  const Entity e = plan.entity;
  detail::Table& src = *plan.src;
  detail::Table& dst = *tables_[plan.end.value];
  const std::uint32_t row = plan.row;
  const Tick now = plan.now;
  const auto new_row = static_cast<std::uint32_t>(dst.entities.size());
  dst.entities.push_back(e);
  dst.forget_direct_mark();
  for (detail::Column& d : dst.columns) {
    if (const Walk::Slot* s = plan.find(d.info().id); s && s->value) {
      d.push_move(s->value, Tick{s->added}, Tick{s->changed}, now);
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
