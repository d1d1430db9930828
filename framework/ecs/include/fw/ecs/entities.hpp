#pragma once
// The entity allocator. Freed indices are reused LIFO with the generation
// raised by one. reserve() is lock-free and may be called from any number of
// Commands at once; reserved ids become real (empty) entities at flush().

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/flat_vector.hpp"

namespace fw {

struct EntityLocation {
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  std::uint32_t table = NONE;
  std::uint32_t row = 0;
};

class Entities {
public:
  struct Meta {
    std::uint32_t generation = 1;
    EntityLocation location;
  };

  Entities() = default;
  Entities(Entities&& o) noexcept
      : meta_(std::move(o.meta_)), pending_(std::move(o.pending_)), free_cursor_(o.free_cursor_.load()), len_(o.len_) {}

  // Reserves an id that is valid at once; thread-safe.
  Entity reserve() noexcept {
    const std::int64_t n = free_cursor_.fetch_sub(1, std::memory_order_relaxed);
    if (n > 0) {
      const std::uint32_t index = pending_[static_cast<std::size_t>(n - 1)];
      return Entity::from_raw(index, meta_[index].generation);
    }
    return Entity::from_raw(static_cast<std::uint32_t>(static_cast<std::int64_t>(meta_.size()) - n), 1);
  }

  // Allocates at once (requires no outstanding reservations).
  Entity alloc() {
    FW_ASSERT(!needs_flush(), "Entities::alloc called with unflushed reservations");
    if (pending_.empty() && meta_.size() < 0xFFFFFFFFu) [[likely]] {
      ++len_;
      meta_.emplace_back();
      return Entity::from_raw(static_cast<std::uint32_t>(meta_.size() - 1), 1);
    }
    return alloc_reused();
  }
  // Nothing reserved and no index to reuse, so nothing to flush either.
  bool only_fresh() const noexcept { return free_cursor_.load(std::memory_order_relaxed) == 0 && pending_.empty(); }
  // As alloc, with the new entity placed at `at`. known_fresh: the caller
  // saw only_fresh() true and nothing since could change it (it saves a
  // second look at the reservations on every spawn).
  Entity alloc_at(EntityLocation at, bool known_fresh = false) {
    // Room at the end when only fresh indices are given: one there, inline.
    if ((known_fresh || only_fresh()) && meta_.size() < meta_.capacity() && meta_.size() < 0xFFFFFFFFu) [[likely]] {
      meta_.push_back(Meta{1, at});
      ++len_;
      return Entity::from_raw(static_cast<std::uint32_t>(meta_.size() - 1), 1);
    }
    return alloc_at_slow(at);
  }
  // Makes room for n more allocations without growing on the way (at least
  // doubling when it grows, so calls with small n do not grow step by step).
  void reserve_for(std::size_t n) {
    if (n <= pending_.size()) return;
    const std::size_t need = meta_.size() + (n - pending_.size());
    if (need > meta_.capacity()) meta_.reserve(std::max(need, 2 * meta_.capacity()));
  }
  // Frees e: raises its generation and puts its index on the free list.
  bool free(Entity e);
  // Materialises every reserved id; `init` receives each new entity.
  template <class F>
  void flush(F&& init) {
    std::int64_t cursor = free_cursor_.load(std::memory_order_relaxed);
    if (cursor < 0) {
      const std::size_t old = meta_.size();
      const std::size_t add = static_cast<std::size_t>(-cursor);
      meta_.resize(old + add);
      for (std::size_t i = old; i < old + add; ++i) {
        init(Entity::from_raw(static_cast<std::uint32_t>(i), meta_[i].generation), meta_[i]);
      }
      cursor = 0;
      free_cursor_.store(0, std::memory_order_relaxed);
      len_ += add;
    }
    const auto keep = static_cast<std::size_t>(cursor);
    while (pending_.size() > keep) {
      const std::uint32_t index = pending_.back();
      pending_.pop_back();
      ++len_;
      init(Entity::from_raw(index, meta_[index].generation), meta_[index]);
    }
    free_cursor_.store(static_cast<std::int64_t>(pending_.size()), std::memory_order_relaxed);
  }
  // How many entities the next flush materialises.
  std::size_t flush_count() const noexcept {
    const std::int64_t cursor = free_cursor_.load(std::memory_order_relaxed);
    if (cursor < 0) return pending_.size() + static_cast<std::size_t>(-cursor);
    return pending_.size() - static_cast<std::size_t>(cursor);
  }
  bool needs_flush() const noexcept {
    return free_cursor_.load(std::memory_order_relaxed) != static_cast<std::int64_t>(pending_.size());
  }

  // Live (placed) entity with this generation.
  bool contains(Entity e) const noexcept {
    return e.index() < meta_.size() && meta_[e.index()].generation == e.generation() &&
           meta_[e.index()].location.table != EntityLocation::NONE;
  }
  const Meta* get(Entity e) const noexcept { return contains(e) ? &meta_[e.index()] : nullptr; }
  Meta& meta(std::uint32_t index) noexcept { return meta_[index]; }
  std::size_t len() const noexcept { return len_; }
  std::size_t capacity() const noexcept { return meta_.size(); }
  // Clears every location (world teardown).
  void clear_locations() noexcept {
    for (auto& m : meta_) m.location = {};
  }

private:
  Entity alloc_reused();
  Entity alloc_at_slow(EntityLocation at);
  detail::FlatVector<Meta> meta_;
  std::vector<std::uint32_t> pending_;
  std::atomic<std::int64_t> free_cursor_{0};
  std::size_t len_ = 0;
};

}  // namespace fw
