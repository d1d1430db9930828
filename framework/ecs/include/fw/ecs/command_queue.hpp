#pragma once
// A type-erased FIFO of commands. Storage is a list of fixed blocks that are
// kept across frames, so a steady-state frame pushes without allocating, and
// a command never moves after it is pushed (no relocation of non-trivially
// movable payloads).
//
// Threads: a queue is used by one thread at a time. Applying it runs each
// command against the world on the applying thread.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "fw/ecs/entity.hpp"

namespace fw {

class World;
class EntityRunVisitor;

class CommandQueue {
public:
  CommandQueue() = default;
  CommandQueue(CommandQueue&& o) noexcept
      : blocks_(std::move(o.blocks_)),
        free_(std::exchange(o.free_, nullptr)),
        limit_(std::exchange(o.limit_, nullptr)),
        active_(std::exchange(o.active_, 0)),
        count_(std::exchange(o.count_, 0)),
        last_run_(std::exchange(o.last_run_, nullptr)),
        group_head_(std::exchange(o.group_head_, nullptr)),
        entity_head_(std::exchange(o.entity_head_, nullptr)),
        run_entity_(o.run_entity_) {}
  CommandQueue& operator=(CommandQueue&& o) noexcept {
    if (this != &o) {
      drop_all();
      blocks_ = std::move(o.blocks_);
      free_ = std::exchange(o.free_, nullptr);
      limit_ = std::exchange(o.limit_, nullptr);
      active_ = std::exchange(o.active_, 0);
      count_ = std::exchange(o.count_, 0);
      last_run_ = std::exchange(o.last_run_, nullptr);
      group_head_ = std::exchange(o.group_head_, nullptr);
      entity_head_ = std::exchange(o.entity_head_, nullptr);
      run_entity_ = o.run_entity_;
    }
    return *this;
  }
  CommandQueue(const CommandQueue&) = delete;
  ~CommandQueue() { drop_all(); }

  // Queues `cmd`, a callable taking World&.
  template <class C>
  void push(C&& cmd) {
    using D = std::decay_t<C>;
    static_assert(alignof(D) <= alignof(std::max_align_t), "command alignment too large");
    constexpr std::size_t stride = stride_of<D>();
    std::byte* at = allocate(stride);
    auto* h = ::new (at) Header{&run_fn<D>, static_cast<std::uint32_t>(stride), 0};
    D* payload = ::new (payload_of<D>(at + round_up(sizeof(Header)))) D(std::forward<C>(cmd));
    ++count_;
    if constexpr (JoinsEntityRuns<D>) {
      // Records of this family, of any types, for one entity one after
      // another: the first counts the run.
      if (entity_head_ && run_entity_ == payload->entity && entity_head_->group < MIXED_RUN + MAX_MIXED_RUN) {
        ++entity_head_->group;
      } else {
        h->group = MIXED_RUN | 1;
        entity_head_ = h;
        run_entity_ = payload->entity;
      }
    } else {
      entity_head_ = nullptr;
    }
    if constexpr (RunsInGroups<D> && !JoinsEntityRuns<D>) {
      // The first record of a run of this type counts the run (blocks keep
      // their place, so the head stays where it is while the run grows). A
      // last record of this type was pushed by this branch, which set the
      // head: it is never null here.
      if (last_run_ == h->run && group_head_->group < MAX_MIXED_RUN) {
        ++group_head_->group;
      } else {
        h->group = 1;
        group_head_ = h;
      }
    }
    last_run_ = h->run;
  }

  bool empty() const noexcept { return count_ == 0; }
  std::size_t size() const noexcept { return count_; }

  // Runs every command in push order and after_each(world) after each one
  // (the world passes its own flush: commands queued by the hooks and
  // observers a command triggered run before the next command). A fatal stop
  // inside a command drops the rest before it propagates. World::apply_commands
  // is the usual way in.
  void apply(World& world, void (*after_each)(World&));

  class Group;
  // A command type may apply a group of its own records at once: a static
  // `apply_group(World&, const CommandQueue::Group&)` that applies (and
  // destroys) the group's first k records and returns k, leaving the same
  // world as applying them one by one would. It may throw only before it
  // changed anything; the records it leaves run one by one.
  template <class D>
  static constexpr bool RunsInGroups =
      requires(World& w, const Group& g) { { D::apply_group(w, g) } -> std::same_as<std::size_t>; };
  // A group-applying type may instead join runs of records for one entity:
  // consecutive records of any types declaring JOINS_ENTITY_RUNS with the
  // same `entity` make one group, offered to the first record's type. Such a
  // type also tells what a record does, unapplied: a static
  // `describe(D&, World&, EntityRunVisitor&)` returning whether the visitor
  // takes it (Group::describe).
  // A command type may also apply a run of its own records for different
  // entities (consecutive records of the type, none in a longer group): a
  // static `apply_type_run(World&, const CommandQueue::Group&)` with the
  // contract of apply_group. The run is found when applied, so it costs the
  // push nothing.
  template <class D>
  static constexpr bool RunsInTypeRuns =
      requires(World& w, const Group& g) { { D::apply_type_run(w, g) } -> std::same_as<std::size_t>; };
  template <class D>
  static constexpr bool JoinsEntityRuns =
      RunsInGroups<D> && requires(D& r, const D& d, World& w, EntityRunVisitor& v) {
        { D::JOINS_ENTITY_RUNS } -> std::convertible_to<bool>;
        { d.entity } -> std::convertible_to<Entity>;
        { D::describe(r, w, v) } -> std::same_as<bool>;
      };

private:
  using RunFn = std::size_t (*)(std::byte* after_header, World* world, const Group* group);
  struct Header {
    // Runs the payload against the world and destroys it; with a null world
    // it only destroys it. With a group (a group-applying type only), offers
    // the group from this record instead: returns how many records it applied.
    RunFn run;
    std::uint32_t stride;
    // At the first record of a run (of one group-applying type, or of
    // records for one entity, marked MIXED_RUN): the run's length; 0
    // elsewhere.
    std::uint32_t group;
  };
  struct Block {
    std::unique_ptr<std::max_align_t[]> mem;
    std::size_t cap = 0;   // bytes
    std::size_t used = 0;  // bytes
    std::byte* bytes() noexcept { return reinterpret_cast<std::byte*>(mem.get()); }
  };
  static constexpr std::size_t BLOCK_BYTES = 16 * 1024;
  // Marks a run of records of several types (one entity's): its records are
  // stepped over by their own strides, a run of one type by its first's.
  static constexpr std::uint32_t MIXED_RUN = 1u << 31;
  static constexpr std::uint32_t MAX_MIXED_RUN = MIXED_RUN - 1;
  // What a record's run function answers when offered a run of its type
  // that it does not apply as one.
  static constexpr std::size_t NO_TYPE_RUN = ~std::size_t{0};

  // Records start at multiples of RECORD_ALIGN from a block's start (itself
  // aligned for any command), their payloads right after the header. A
  // command aligned wider than that has its payload at the next boundary it
  // needs inside the record, whose stride leaves room for that gap wherever
  // the record starts and is a multiple of the alignment, so the gap is the
  // same for a run of the type in one block (take_while finds it once a
  // block). The usual record is not padded to the widest alignment (a spawn
  // of three floats takes 40 bytes, not 48).
  static constexpr std::size_t RECORD_ALIGN = alignof(Header);
  static constexpr std::size_t round_up(std::size_t n, std::size_t a = RECORD_ALIGN) { return (n + a - 1) / a * a; }
  template <class D>
  static constexpr std::size_t stride_of() {
    if constexpr (alignof(D) > RECORD_ALIGN) {
      return round_up(round_up(sizeof(Header)) + (alignof(D) - RECORD_ALIGN) + sizeof(D), alignof(D));
    } else {
      return round_up(round_up(sizeof(Header)) + sizeof(D));
    }
  }
  // Where the payload sits, from the byte after its header.
  static std::byte* payload_at(std::byte* after_header, std::size_t align) noexcept {
    const auto a = reinterpret_cast<std::uintptr_t>(after_header);
    return after_header + ((align - a % align) % align);
  }
  template <class D>
  static std::byte* payload_of(std::byte* after_header) noexcept {
    if constexpr (alignof(D) > RECORD_ALIGN) {
      return payload_at(after_header, alignof(D));
    } else {
      return after_header;
    }
  }

  template <class D>
  static std::size_t run_fn(std::byte* after_header, World* world, const Group* group);

  // Room for one record: inline while the active block has it (every push
  // of a warm queue), out of line when it moves on or grows. The room is
  // two pointers held here, so the inline step is one bounds check and a
  // bump, with no walk through the block list to the active block.
  std::byte* allocate(std::size_t stride) {
    if (static_cast<std::size_t>(limit_ - free_) >= stride) [[likely]] {
      std::byte* at = free_;
      free_ = at + stride;
      return at;
    }
    return allocate_slow(stride);
  }
  std::byte* allocate_slow(std::size_t stride);
  // Writes the active block's fill back from the free pointer (pushes only
  // move the pointer); anything that reads the blocks' fills does it first.
  void store_active_fill() noexcept {
    if (free_) blocks_[active_].used = static_cast<std::size_t>(free_ - blocks_[active_].bytes());
  }
  void drop_all() noexcept;
  void reset() noexcept;

  std::vector<Block> blocks_;
  // The active block's free room, [free_, limit_): both null while no block
  // is active (a new or applied queue), which sends the next push out of
  // line to pick one. Set, free_ points into blocks_[active_], whose `used`
  // lags behind it until store_active_fill.
  std::byte* free_ = nullptr;
  std::byte* limit_ = nullptr;
  std::size_t active_ = 0;
  std::size_t count_ = 0;
  // The run function of the last record pushed and the head of the run of
  // group-applying records it may continue.
  RunFn last_run_ = nullptr;
  Header* group_head_ = nullptr;
  // The head of the run of one entity's records the last record belongs to
  // (null when the last record joins no such run), and that entity.
  Header* entity_head_ = nullptr;
  Entity run_entity_;
};

// Consecutive records of one run, read in push order (across the queue's
// blocks): what a group-applying type gets.
class CommandQueue::Group {
public:
  std::size_t size() const noexcept { return count_; }
  // For a run of one entity's records: has the first `limit` records
  // describe themselves to v in order while v takes them; returns how many
  // it took. Applies and destroys nothing.
  std::size_t describe(World& world, EntityRunVisitor& v, std::size_t limit) const;
  // Destroys the first n records unapplied (a group type that applied them
  // itself).
  void destroy_first(std::size_t n) const noexcept;
  // For a run of one type: calls fn(payload, i) for the records in order
  // while it returns true; returns for how many it did, and notes where the
  // next record starts (the queue's cursor then skips the records at once).
  template <class F>
  std::size_t take_while(F&& fn) const {
    // The group's blocks are detached from the queue while it is applied, so
    // a block's bytes and fill are read once per block, not once per record
    // (fn's stores might alias them, as far as the compiler knows).
    const std::size_t count = count_, stride = stride_, align = payload_align_;
    std::size_t bi = block_, off = offset_, i = 0;
    while (i < count) {
      while (off >= blocks_[bi].used) {
        ++bi;
        off = 0;
      }
      std::byte* bytes = blocks_[bi].bytes() + round_up(sizeof(Header));
      // A type aligned wider than a record step has a stride that is a
      // multiple of its alignment, so its payloads sit at one gap after
      // their headers all through a block.
      if (align > RECORD_ALIGN) bytes = payload_at(bytes + off, align) - off;
      const std::size_t used = blocks_[bi].used;
      for (; i < count && off < used; ++i, off += stride) {
        if (!fn(bytes + off, i)) goto stopped;
      }
    }
  stopped:
    taken_ = i;
    taken_block_ = bi;
    taken_offset_ = off;
    return i;
  }

private:
  friend class CommandQueue;
  // Calls fn(header, payload) for the first n records, each stepped over by
  // its own stride, while it returns true; returns for how many it did.
  template <class F>
  std::size_t walk_records(std::size_t n, F&& fn) const;

  Block* blocks_ = nullptr;
  std::size_t block_ = 0;
  std::size_t offset_ = 0;
  std::size_t stride_ = 0;  // the first record's (all of a run of one type share it)
  std::size_t count_ = 0;
  EntityRunVisitor* visitor_ = nullptr;  // set: a record asked to describe itself
  bool type_run_ = false;                 // a run of one type's records for different entities
  // The payload alignment of the type the group is offered to, set by its
  // run function: take_while hands out payloads, not the bytes after headers.
  mutable std::size_t payload_align_ = RECORD_ALIGN;
  // Where the last take_while stopped: after taken_ records, at the record
  // at (taken_block_, taken_offset_).
  mutable std::size_t taken_ = 0;
  mutable std::size_t taken_block_ = 0;
  mutable std::size_t taken_offset_ = 0;
};

template <class D>
std::size_t CommandQueue::run_fn(std::byte* after_header, World* world, const Group* group) {
  std::byte* const payload = payload_of<D>(after_header);
  if (group) group->payload_align_ = alignof(D);
  if (world && group && group->type_run_) {
    if constexpr (RunsInTypeRuns<D>) {
      return D::apply_type_run(*world, *group);
    } else {
      return NO_TYPE_RUN;
    }
  }
  if constexpr (RunsInGroups<D>) {
    if (world && group) {
      if constexpr (JoinsEntityRuns<D>) {
        if (group->visitor_) {
          return D::describe(*std::launder(reinterpret_cast<D*>(payload)), *world, *group->visitor_) ? 1 : 0;
        }
      }
      return D::apply_group(*world, *group);
    }
  }
  (void)group;
  D* cmd = std::launder(reinterpret_cast<D*>(payload));
  if (world) {
    D local(std::move(*cmd));
    cmd->~D();
    local(*world);
  } else {
    cmd->~D();
  }
  return 1;
}

}  // namespace fw
