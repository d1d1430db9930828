#include "fw/ecs/command_queue.hpp"

#include <algorithm>

namespace fw {

std::byte* CommandQueue::allocate_slow(std::size_t stride) {
  while (active_ < blocks_.size()) {
    Block& b = blocks_[active_];
    if (b.cap - b.used >= stride) {
      std::byte* at = b.bytes() + b.used;
      b.used += stride;
      return at;
    }
    if (active_ + 1 == blocks_.size()) break;
    ++active_;
  }
  Block b;
  b.cap = std::max(BLOCK_BYTES, stride);
  b.mem = std::make_unique<std::max_align_t[]>(b.cap / sizeof(std::max_align_t) + 1);
  b.used = stride;
  blocks_.push_back(std::move(b));
  active_ = blocks_.size() - 1;
  return blocks_.back().bytes();
}

void CommandQueue::apply(World& world, void (*after_each)(World&)) {
  if (count_ == 0) return;
  // Detach the records first: a command may push into this queue again
  // (a custom command holding Commands to it); those run in a later apply.
  std::vector<Block> blocks = std::move(blocks_);
  const std::size_t last = active_;
  blocks_.clear();
  active_ = 0;
  count_ = 0;
  std::size_t bi = 0, off = 0;
  try {
    for (; bi <= last && bi < blocks.size(); ++bi) {
      Block& b = blocks[bi];
      for (off = 0; off < b.used;) {
        auto* h = reinterpret_cast<Header*>(b.bytes() + off);
        const std::size_t stride = h->stride;
        auto run = h->run;
        off += stride;
        run(b.bytes() + off - stride + round_up(sizeof(Header)), &world);
        after_each(world);
      }
    }
  } catch (...) {
    // Drop what did not run, keeping the blocks for reuse.
    for (; bi <= last && bi < blocks.size(); ++bi, off = 0) {
      Block& b = blocks[bi];
      while (off < b.used) {
        auto* h = reinterpret_cast<Header*>(b.bytes() + off);
        h->run(b.bytes() + off + round_up(sizeof(Header)), nullptr);
        off += h->stride;
      }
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

void CommandQueue::drop_all() noexcept {
  for (std::size_t bi = 0; bi < blocks_.size(); ++bi) {
    Block& b = blocks_[bi];
    std::size_t off = 0;
    while (off < b.used) {
      auto* h = reinterpret_cast<Header*>(b.bytes() + off);
      h->run(b.bytes() + off + round_up(sizeof(Header)), nullptr);
      off += h->stride;
    }
    b.used = 0;
  }
  active_ = 0;
  count_ = 0;
}

void CommandQueue::reset() noexcept { drop_all(); }

}  // namespace fw
