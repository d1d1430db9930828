#pragma once
// Archetype tables: one per component set. Each non-marker component has a
// dense, type-erased column with two tick arrays beside it; rows are appended
// at the end and removed by swap-remove (the last row fills the hole).
//
// Change summaries: each column keeps the newest added / changed tick of all
// its rows and of every run of CHANGE_CHUNK_ROWS rows (a chunk). A summary is
// never older than any live row it covers (it may be newer: removing a row
// leaves it as it was), so Changed/Added filters pass over a whole column or
// chunk whose summary is not newer than the system's last run without
// reading its rows. Invariant used by writers: a chunk summary is never newer
// than its column's, so a write that finds its chunk already at its tick
// need not look at the column.

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "fw/ecs/component.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/flat_vector.hpp"
#include "fw/ecs/tick.hpp"

namespace fw {

struct TableId {
  std::uint32_t value = 0;
  friend constexpr bool operator==(TableId, TableId) = default;
};
using ArchetypeId = TableId;

inline constexpr std::size_t CHANGE_CHUNK_SHIFT = 5;
inline constexpr std::size_t CHANGE_CHUNK_ROWS = std::size_t{1} << CHANGE_CHUNK_SHIFT;

namespace detail {

constexpr std::size_t chunk_of(std::size_t row) noexcept { return row >> CHANGE_CHUNK_SHIFT; }
constexpr std::size_t chunk_count(std::size_t rows) noexcept {
  return (rows + CHANGE_CHUNK_ROWS - 1) >> CHANGE_CHUNK_SHIFT;
}

class Column {
public:
  explicit Column(const ComponentInfo* info)
      : info_(info), stride_(static_cast<std::uint32_t>(info->size)), trivial_(info->trivial) {}
  Column(Column&& o) noexcept;
  Column& operator=(Column&&) = delete;
  Column(const Column&) = delete;
  ~Column();

  const ComponentInfo& info() const noexcept { return *info_; }
  std::size_t size() const noexcept { return len_; }
  void* get(std::size_t row) noexcept { return data_ + row * stride_; }
  const void* get(std::size_t row) const noexcept { return data_ + row * stride_; }
  std::byte* data() noexcept { return data_; }
  Tick* added() noexcept { return ticks_; }
  Tick* changed() noexcept { return ticks_ + cap_; }
  const Tick* added() const noexcept { return ticks_; }
  const Tick* changed() const noexcept { return ticks_ + cap_; }
  // The newest added / changed tick of any row (never older than a row's own
  // tick): a Changed/Added filter passes over the whole column when it is not
  // newer than the system's last run, so an untouched frame reads no rows.
  Tick* added_summary() noexcept { return &added_summary_; }
  Tick* changed_summary() noexcept { return &changed_summary_; }
  Tick added_summary() const noexcept { return load_summary(added_summary_); }
  Tick changed_summary() const noexcept { return load_summary(changed_summary_); }
  // Per-chunk summaries (chunk k covers rows [k * CHANGE_CHUNK_ROWS, ...)).
  Tick* added_chunks() noexcept { return ticks_ + 2 * cap_; }
  Tick* changed_chunks() noexcept { return ticks_ + 2 * cap_ + chunk_cap_; }
  const Tick* added_chunks() const noexcept { return ticks_ + 2 * cap_; }
  const Tick* changed_chunks() const noexcept { return ticks_ + 2 * cap_ + chunk_cap_; }
  // Marks one row changed at now (the world's current tick).
  void mark_changed(std::size_t row, Tick now) noexcept {
    changed()[row] = now;
    raise_summary(changed_summary_, now, now);
    raise_summary(changed_chunks()[chunk_of(row)], now, now);
  }

  // Appends a value move-constructed from src (src stays for its owner to drop).
  // now is the world's current tick, against which carried ticks are aged.
  void push_move(void* src, Tick added, Tick changed, Tick now);
  // Appends a new value of the column's own type T, added and changed at now
  // (the world's current tick): the typed spawn path, no indirect calls.
  template <class T>
  void push_new(T&& value, Tick now) {
    using V = std::remove_cvref_t<T>;
    if (len_ == cap_) grow(len_ + 1);
    ::new (static_cast<void*>(data_ + len_ * sizeof(V))) V(std::move(value));
    ticks_[len_] = now;
    ticks_[cap_ + len_] = now;
    note_new_row(now);
    ++len_;
  }
  // Appends a new value of the column's own type T at now without a
  // capacity check (the table made room for the row), at `row`, which the
  // caller knows is size() (every column of a table holds as many rows as
  // its entity list). The noted form keeps the summaries and writes the
  // ticks of every row from `row` to `fill_end` (the end of the row's chunk
  // or of the table's room, whichever is first) as now; the unnoted form
  // writes the value only: its caller vouches that the row's chunk and the
  // column already hold now and that the row's ticks were written so by an
  // earlier noted append (the table's direct mark). Rows a spawn burst
  // appends then cost one value store per column, their ticks one wide fill
  // per chunk.
  template <class T>
  [[gnu::always_inline]] void put_new_noted_at(std::size_t row, std::size_t fill_end, T&& value, Tick now) noexcept {
    using V = std::remove_cvref_t<T>;
    ::new (static_cast<void*>(data_ + row * sizeof(V))) V(std::move(value));
    fill_tail_ticks(row, fill_end, now);
    note_new_row(now);
    len_ = row + 1;
  }
  template <class T>
  [[gnu::always_inline]] void put_new_unnoted_at(std::size_t row, T&& value) noexcept {
    using V = std::remove_cvref_t<T>;
    ::new (static_cast<void*>(data_ + row * sizeof(V))) V(std::move(value));
    len_ = row + 1;
  }
  // As put_new_noted_at for a row that opens its chunk while the table's
  // direct mark holds for the chunk before it at now: the row's ticks
  // already hold now (the fill reached past it) and so does the column's
  // summary, so only the opened chunk's summaries are written.
  template <class T>
  [[gnu::always_inline]] void put_new_opening_at(std::size_t row, T&& value, Tick now) noexcept {
    using V = std::remove_cvref_t<T>;
    ::new (static_cast<void*>(data_ + row * sizeof(V))) V(std::move(value));
    added_chunks()[chunk_of(row)] = now;
    changed_chunks()[chunk_of(row)] = now;
    len_ = row + 1;
  }
  std::size_t capacity() const noexcept { return cap_; }
  // Filling reserved rows in place: construct values of the column's own
  // type T at tail<T>()[k], then commit them, which sets their ticks. Rows
  // past size() must fit in the reserved room.
  template <class T>
  T* tail() noexcept {
    return std::launder(reinterpret_cast<T*>(data_)) + len_;
  }
  // Counts the n values constructed past size() as rows added and changed
  // at now (their ticks are written here, for all n at once).
  void commit_rows(std::size_t n, Tick now) noexcept;
  // Destroys the value at row and moves the last row into its place; now is
  // the world's current tick (the moved row's ticks join the row's chunk).
  void swap_remove_drop(std::size_t row, Tick now) noexcept;
  void reserve(std::size_t n);
  // Sets the added and changed ticks of rows [from, to) (within capacity,
  // at or past size()) to now.
  void fill_tail_ticks(std::size_t from, std::size_t to, Tick now) noexcept;
  // The same for a long run of rows a burst of spawns is about to fill:
  // whole cache lines are written past the caches, without reading them
  // first. The caller calls fence_streamed_ticks() before the world is
  // handed on.
  void stream_tail_ticks(std::size_t from, std::size_t to, Tick now) noexcept;
  void check_ticks(Tick now) noexcept;

private:
  friend struct Table;
  void grow(std::size_t min_cap);
  // push_move and swap_remove_drop, inlined into the table-wide loops.
  void append_moved(const void* src, Tick added, Tick changed, Tick now);
  void drop_swapped(std::size_t row, Tick now) noexcept;
  // Keeps the summaries right for a row about to be appended.
  void note_append(Tick added, Tick changed, Tick now) noexcept {
    if (len_ == 0) {
      // An empty column owes nothing to earlier rows: restart its summaries.
      added_summary_ = added;
      changed_summary_ = changed;
    } else {
      raise_summary(added_summary_, added, now);
      raise_summary(changed_summary_, changed, now);
    }
  }
  // The summaries for a row appended at len_, added and changed at now. Past
  // a chunk's first row, a chunk already at now says its column is too (a
  // chunk summary is never newer than its column's): two loads for the rest
  // of a run of spawns.
  void note_new_row(Tick now) noexcept {
    const std::size_t k = chunk_of(len_);
    if ((len_ & (CHANGE_CHUNK_ROWS - 1)) != 0 && load_summary(added_chunks()[k]) == now &&
        load_summary(changed_chunks()[k]) == now) [[likely]] {
      return;
    }
    note_append(now, now, now);
    note_chunk(len_, now, now, now);
  }
  // Keeps the chunk summaries right for a row written at `row` (appended or
  // filled by a swap-remove): a row opening its chunk restarts the chunk.
  void note_chunk(std::size_t row, Tick added, Tick changed, Tick now) noexcept {
    const std::size_t k = chunk_of(row);
    if ((row & (CHANGE_CHUNK_ROWS - 1)) == 0 && row == len_) {
      added_chunks()[k] = added;
      changed_chunks()[k] = changed;
    } else {
      raise_summary(added_chunks()[k], added, now);
      raise_summary(changed_chunks()[k], changed, now);
    }
  }
  const ComponentInfo* info_;
  // The info's size and trivial flag, beside the row count: a row move reads
  // them for every column, and through info_ each was a dependent load.
  // chunk_cap_ is chunk_count(cap_), kept so that finding the changed chunk
  // summaries is one add per row move, not a rounding division. Both fit in
  // the slot one size_t took, so a column stays 64 bytes.
  std::uint32_t stride_;
  std::uint32_t chunk_cap_ = 0;
  bool trivial_;
  std::byte* data_ = nullptr;
  std::size_t len_ = 0;
  std::size_t cap_ = 0;
  // The rows' added ticks, then (from ticks_ + cap_) their changed ticks,
  // then the chunks' added and changed summaries: one block grown with the
  // values, so an append checks one capacity.
  Tick* ticks_ = nullptr;
  Tick added_summary_;
  Tick changed_summary_;
};

// Cached archetype moves by key. The last edge found is asked for first: a
// run of one command over many entities of one table asks for the same one.
class EdgeMap {
public:
  const TableId* find(std::uint64_t key) {
    if (has_last_ && last_key_ == key) return &last_;
    const auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    has_last_ = true;
    last_key_ = key;
    last_ = it->second;
    return &last_;
  }
  void emplace(std::uint64_t key, TableId value) { map_.emplace(key, value); }

private:
  std::unordered_map<std::uint64_t, TableId> map_;
  bool has_last_ = false;
  std::uint64_t last_key_ = 0;
  TableId last_;
};

inline constexpr std::size_t NO_CHUNK = ~std::size_t{0};

// Orders the streaming stores of stream_tail_ticks before later stores.
void fence_streamed_ticks() noexcept;

// How far ahead a burst of direct spawns fills its ticks once it has gone
// past its first chunk: long enough that one fence covers many chunks, and
// reached only by bursts, so a table that gets a few spawns a tick fills
// one chunk as before.
inline constexpr std::size_t DIRECT_FILL_AHEAD_ROWS = 32 * CHANGE_CHUNK_ROWS;

struct Table {
  TableId id;
  std::vector<ComponentId> components;  // sorted, markers included
  std::vector<Column> columns;          // one per component, in `components` order
  std::vector<std::int32_t> column_of;  // by component id: column index, -1 none
  FlatVector<Entity> entities;
  // Cached archetype moves: bundle key -> target table, component id -> table.
  EdgeMap insert_edges;
  EdgeMap remove_edges;

  // Every column and the entity list hold this many rows without growing
  // (capacities never shrink, so it stays true): a direct spawn checks its
  // room once per row, not once per column.
  std::size_t row_room = 0;
  // The direct mark: every column's summary and its summaries of chunk
  // `direct_chunk` are at least as new as `direct_tick`, and the added and
  // changed ticks of every row from size() to `direct_filled_to` (at least
  // to the chunk's end, within row_room) already hold `direct_tick`, all set by the direct
  // spawn that last noted them. Only an append can lower a summary (a row
  // opening its chunk, or the first row of an empty column, restarts it),
  // and only a row that leaves (the last row's slot is freed with the ticks
  // it had) or a growth (it copies the live rows only) can put other ticks
  // past size(); so every other kind of append forgets the mark, as do
  // removals, growth and the tick clamp; a direct spawn of a row in that
  // chunk at that tick then needs no notes and no tick stores.
  std::size_t direct_chunk = NO_CHUNK;
  Tick direct_tick;
  std::size_t direct_filled_to = 0;
  void forget_direct_mark() noexcept { direct_chunk = NO_CHUNK; }

  bool contains(ComponentId c) const noexcept {
    return c.value < column_of.size() && column_of[c.value] != -1;
  }
  Column* column(ComponentId c) noexcept {
    if (c.value >= column_of.size()) return nullptr;
    const auto i = column_of[c.value];
    return i >= 0 ? &columns[static_cast<std::size_t>(i)] : nullptr;
  }
  std::size_t size() const noexcept { return entities.size(); }
  // Appends row `row` of src to every column this table shares with src:
  // values moved, their ticks carried (aged against now, the world's
  // current tick). The columns src lacks are the caller's to fill; src
  // keeps its row for drop_row_values. One call per move: the pairing is a
  // walk over both sorted component lists, no lookup per column.
  void append_shared_row(Table& src, std::size_t row, Tick now);
  // The columns this table shares with the table it last appended rows
  // from, as (own index, source index) pairs in the source's order: a run of
  // moves between two tables pairs their columns once, and each move then
  // walks the pairs alone (tables are never removed from a world, so an id
  // names one table for good).
  struct ColumnPair {
    std::uint32_t into;
    std::uint32_t from;
  };
  std::vector<ColumnPair> shared_pairs;
  TableId shared_src;
  bool shared_known = false;
  void pair_columns_with(const Table& src);
  // Swap-removes row `row` from every column (the entity list is the
  // caller's).
  void drop_row_values(std::size_t row, Tick now) noexcept;
  // Makes room for `rows` rows in the entity list and every column and
  // raises row_room to what all of them now hold. Growth doubles at least;
  // growing again in the tick of the last growth (now, the world's current
  // tick) is a burst of appends, which grows four-fold: a burst of n rows
  // then copies about n / 3 rows on the way instead of about n.
  void reserve_rows(std::size_t rows, Tick now);
  // The tick of the last growth by reserve_rows, once there was one.
  Tick grew_at;
  bool grew = false;
};

}  // namespace detail
}  // namespace fw
