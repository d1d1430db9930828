#include "fw/ecs/command_queue.hpp"

#include <algorithm>

namespace fw {

std::byte* CommandQueue::allocate_slow(std::size_t stride) {
  store_active_fill();
  std::byte* at = nullptr;
  while (active_ < blocks_.size()) {
    Block& b = blocks_[active_];
    if (b.cap - b.used >= stride) {
      at = b.bytes() + b.used;
      break;
    }
    if (active_ + 1 == blocks_.size()) break;
    ++active_;
  }
  if (!at) {
    Block b;
    b.cap = std::max(BLOCK_BYTES, stride);
    // Left uninitialised: every record is constructed in place before use.
    b.mem.reset(new std::max_align_t[b.cap / sizeof(std::max_align_t) + 1]);
    blocks_.push_back(std::move(b));
    active_ = blocks_.size() - 1;
    at = blocks_.back().bytes();
  }
  Block& b = blocks_[active_];
  free_ = at + stride;
  limit_ = b.bytes() + b.cap;
  return at;
}

void CommandQueue::apply(World& world, void (*after_each)(World&)) {
  if (count_ == 0) return;
  // Detach the records first: a command may push into this queue again
  // (a custom command holding Commands to it); those run in a later apply.
  store_active_fill();
  std::vector<Block> blocks = std::move(blocks_);
  const std::size_t end_block = std::min(active_ + 1, blocks.size());
  blocks_.clear();
  free_ = limit_ = nullptr;
  active_ = 0;
  count_ = 0;
  last_run_ = nullptr;
  group_head_ = nullptr;
  entity_head_ = nullptr;
  // The cursor: the record at blocks[bi] + off; settle() steps over spent
  // blocks and says whether a record is left.
  std::size_t bi = 0, off = 0;
  const auto settle = [&] {
    while (bi < end_block && off >= blocks[bi].used) {
      ++bi;
      off = 0;
    }
    return bi < end_block;
  };
  const auto header_at = [&](std::size_t b, std::size_t o) { return reinterpret_cast<Header*>(blocks[b].bytes() + o); };
  // How many records from (b, o) on are records of `run` that each stand
  // alone (in no longer group): a run of one type for different entities.
  const auto count_type_run = [&](std::size_t b, std::size_t o, RunFn run) {
    std::size_t n = 0;
    for (;;) {
      while (b < end_block && o >= blocks[b].used) {
        ++b;
        o = 0;
      }
      if (b == end_block) return n;
      const Header* r = header_at(b, o);
      if (r->run != run || (r->group & ~MIXED_RUN) > 1) return n;
      ++n;
      o += r->stride;
    }
  };
  // The group of `count` records from the cursor on, whose first is h.
  const auto group_here = [&](const Header* h, std::size_t count) {
    Group g;
    g.blocks_ = blocks.data();
    g.block_ = bi;
    g.offset_ = off;
    g.stride_ = h->stride;
    g.count_ = count;
    return g;
  };
  // Moves the cursor past the first `done` records of g, which ran. A header
  // outlives its payload; a run of one type needs none of them (no chain of
  // loads through the records), and one that was taken in one walk says
  // where it stopped.
  const auto step_past = [&](const Group& g, std::size_t done, bool mixed) {
    if (!mixed && g.taken_ == done) {
      bi = g.taken_block_;
      off = g.taken_offset_;
      return;
    }
    for (; done > 0; --done) {
      settle();
      off += mixed ? header_at(bi, off)->stride : g.stride_;
    }
  };
  try {
    std::size_t singles = 0;    // records of the last group offered that run one by one
    std::size_t type_left = 0;  // records from here on known to make a type run (0: not looked)
    while (settle()) {
      Header* h = header_at(bi, off);
      std::byte* payload = blocks[bi].bytes() + off + round_up(sizeof(Header));
      if (singles > 0) {
        --singles;
      } else if ((h->group & ~MIXED_RUN) > 1) {
        const Group g = group_here(h, h->group & ~MIXED_RUN);
        const bool mixed = (h->group & MIXED_RUN) != 0;
        const std::size_t done = h->run(payload, &world, &g);
        singles = g.count_ - done;
        if (done > 0) {
          step_past(g, done, mixed);
          after_each(world);
          continue;
        }
        --singles;  // this record runs one by one below
      } else {
        // A record on its own: records of its type for other entities may
        // follow, found once for the whole run.
        if (type_left == 0) type_left = count_type_run(bi, off, h->run);
        if (type_left > 1) {
          Group g = group_here(h, type_left);
          g.type_run_ = true;
          const std::size_t done = h->run(payload, &world, &g);
          if (done == NO_TYPE_RUN) {
            singles = type_left - 1;  // the type takes no runs: all one by one
            type_left = 0;
          } else if (done > 0) {
            type_left -= done;
            step_past(g, done, false);
            after_each(world);
            continue;
          } else {
            --type_left;  // this record runs one by one below
          }
        } else {
          type_left = 0;
        }
      }
      const auto run = h->run;
      off += h->stride;
      run(payload, &world, nullptr);
      after_each(world);
    }
  } catch (...) {
    // Drop what did not run, keeping the blocks for reuse.
    while (settle()) {
      Header* h = header_at(bi, off);
      h->run(blocks[bi].bytes() + off + round_up(sizeof(Header)), nullptr, nullptr);
      off += h->stride;
    }
    for (auto& b : blocks) b.used = 0;
    if (blocks_.empty()) blocks_ = std::move(blocks);
    throw;
  }
  for (auto& b : blocks) b.used = 0;
  if (blocks_.empty()) {
    blocks_ = std::move(blocks);
  }
}

template <class F>
std::size_t CommandQueue::Group::walk_records(std::size_t n, F&& fn) const {
  std::size_t bi = block_, off = offset_, i = 0;
  for (; i < n; ++i) {
    while (off >= blocks_[bi].used) {
      ++bi;
      off = 0;
    }
    const auto* h = reinterpret_cast<const Header*>(blocks_[bi].bytes() + off);
    if (!fn(*h, blocks_[bi].bytes() + off + round_up(sizeof(Header)))) break;
    off += h->stride;
  }
  return i;
}

std::size_t CommandQueue::Group::describe(World& world, EntityRunVisitor& v, std::size_t limit) const {
  Group ask = *this;
  ask.visitor_ = &v;
  return walk_records(std::min(limit, count_),
                      [&](const Header& h, std::byte* payload) { return h.run(payload, &world, &ask) != 0; });
}

void CommandQueue::Group::destroy_first(std::size_t n) const noexcept {
  walk_records(n, [](const Header& h, std::byte* payload) {
    h.run(payload, nullptr, nullptr);
    return true;
  });
}

void CommandQueue::drop_all() noexcept {
  store_active_fill();
  for (std::size_t bi = 0; bi < blocks_.size(); ++bi) {
    Block& b = blocks_[bi];
    std::size_t off = 0;
    while (off < b.used) {
      auto* h = reinterpret_cast<Header*>(b.bytes() + off);
      h->run(b.bytes() + off + round_up(sizeof(Header)), nullptr, nullptr);
      off += h->stride;
    }
    b.used = 0;
  }
  free_ = limit_ = nullptr;
  active_ = 0;
  count_ = 0;
  last_run_ = nullptr;
  group_head_ = nullptr;
  entity_head_ = nullptr;
}

void CommandQueue::reset() noexcept { drop_all(); }

}  // namespace fw
