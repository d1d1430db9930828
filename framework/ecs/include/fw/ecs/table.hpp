#pragma once
// Archetype tables: one per component set. Each non-marker component has a
// dense, type-erased column with two tick arrays beside it; rows are appended
// at the end and removed by swap-remove (the last row fills the hole).

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "fw/ecs/component.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/tick.hpp"

namespace fw {

struct TableId {
  std::uint32_t value = 0;
  friend constexpr bool operator==(TableId, TableId) = default;
};
using ArchetypeId = TableId;

namespace detail {

class Column {
public:
  explicit Column(const ComponentInfo* info) : info_(info) {}
  Column(Column&& o) noexcept;
  Column& operator=(Column&&) = delete;
  Column(const Column&) = delete;
  ~Column();

  const ComponentInfo& info() const noexcept { return *info_; }
  std::size_t size() const noexcept { return len_; }
  void* get(std::size_t row) noexcept { return data_ + row * info_->size; }
  const void* get(std::size_t row) const noexcept { return data_ + row * info_->size; }
  std::byte* data() noexcept { return data_; }
  Tick* added() noexcept { return added_.data(); }
  Tick* changed() noexcept { return changed_.data(); }
  const Tick* added() const noexcept { return added_.data(); }
  const Tick* changed() const noexcept { return changed_.data(); }
  // The newest added / changed tick of any row (never older than a row's own
  // tick): a Changed/Added filter passes over the whole column when it is not
  // newer than the system's last run, so an untouched frame reads no rows.
  Tick* added_summary() noexcept { return &added_summary_; }
  Tick* changed_summary() noexcept { return &changed_summary_; }
  Tick added_summary() const noexcept { return load_summary(added_summary_); }
  Tick changed_summary() const noexcept { return load_summary(changed_summary_); }
  // Marks one row changed at now (the world's current tick).
  void mark_changed(std::size_t row, Tick now) noexcept {
    changed_[row] = now;
    raise_summary(changed_summary_, now, now);
  }

  // Appends a value move-constructed from src (src stays for its owner to drop).
  // now is the world's current tick, against which carried ticks are aged.
  void push_move(void* src, Tick added, Tick changed, Tick now);
  // Destroys the value at row and moves the last row into its place.
  void swap_remove_drop(std::size_t row) noexcept;
  void reserve(std::size_t n);
  void check_ticks(Tick now) noexcept;

private:
  void grow(std::size_t min_cap);
  const ComponentInfo* info_;
  std::byte* data_ = nullptr;
  std::size_t len_ = 0;
  std::size_t cap_ = 0;
  std::vector<Tick> added_;
  std::vector<Tick> changed_;
  Tick added_summary_;
  Tick changed_summary_;
};

struct Table {
  TableId id;
  std::vector<ComponentId> components;  // sorted, markers included
  std::vector<Column> columns;          // one per component, in `components` order
  std::vector<std::int32_t> column_of;  // by component id: column index, -1 none
  std::vector<Entity> entities;
  // Cached archetype moves: bundle key -> target table, component id -> table.
  std::unordered_map<std::uint64_t, TableId> insert_edges;
  std::unordered_map<std::uint64_t, TableId> remove_edges;

  bool contains(ComponentId c) const noexcept {
    return c.value < column_of.size() && column_of[c.value] != -1;
  }
  Column* column(ComponentId c) noexcept {
    if (c.value >= column_of.size()) return nullptr;
    const auto i = column_of[c.value];
    return i >= 0 ? &columns[static_cast<std::size_t>(i)] : nullptr;
  }
  std::size_t size() const noexcept { return entities.size(); }
};

}  // namespace detail
}  // namespace fw
