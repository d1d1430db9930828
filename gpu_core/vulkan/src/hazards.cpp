#include "hazards.hpp"

#include <algorithm>
#include <type_traits>

namespace kelvo::gpu_core::vulkan {

namespace {

template <class H>
std::uint64_t raw_handle(H h) {
  if constexpr (std::is_pointer_v<H>) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h));
  } else {
    return static_cast<std::uint64_t>(h);
  }
}

template <class H>
H handle_from(std::uint64_t raw) {
  if constexpr (std::is_pointer_v<H>) {
    return reinterpret_cast<H>(static_cast<std::uintptr_t>(raw));
  } else {
    return static_cast<H>(raw);
  }
}

// What a render pass's draws may do with resources bound before it.
constexpr VkPipelineStageFlags GRAPHICS_STAGES =
    VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT |
    VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
constexpr VkAccessFlags GRAPHICS_ACCESS =
    VK_ACCESS_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_INDEX_READ_BIT | VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT |
    VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
    VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;

}  // namespace

HazardTracker::Key HazardTracker::key_of(const ResourceUse& u) {
  return u.image != VK_NULL_HANDLE ? Key{raw_handle(u.image), true} : Key{raw_handle(u.buffer), false};
}

HazardTracker::Entry& HazardTracker::entry_of(const Key& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (spare_nodes_.empty()) {
      it = entries_.try_emplace(key).first;
    } else {
      Entries::node_type node = std::move(spare_nodes_.back());
      spare_nodes_.pop_back();
      node.key() = key;
      node.mapped() = Entry{};
      it = entries_.insert(std::move(node)).position;
    }
  }
  Entry& e = it->second;
  if (e.generation != generation_) {
    e = Entry{State{}, key, generation_, false};
    ++live_;
  }
  return e;
}

void HazardTracker::clear() {
  // Entries of resources that are gone (or whose handles the driver hands
  // out again) are only stale; the table is emptied once stale ones
  // outnumber the live ones well, so it follows the working set.
  // Their nodes are kept for the resources met next (a renderer makes
  // buffers every frame, and each new one was a node allocated).
  constexpr std::size_t SLACK = 1024;
  if (entries_.size() > 2 * live_ + SLACK) {
    while (!entries_.empty()) {
      Entries::node_type node = entries_.extract(entries_.begin());
      if (spare_nodes_.size() < MAX_SPARE_NODES) spare_nodes_.push_back(std::move(node));
    }
  }
  ++generation_;
  live_ = 0;
  dirty_.clear();
  last_uses_.clear();
  merged_.clear();
  pending_.clear();
  use_states_.clear();
  buffer_barriers_.clear();
  image_barriers_.clear();
  replay_.valid = false;
  barriers_ = 0;
}

void HazardTracker::use(const DeviceFunctions& f, VkCommandBuffer cmd, std::span<const ResourceUse> uses) {
  std::vector<ResourceUse>& merged = merged_;
  std::vector<Entry*>& states = use_states_;
  // A run of commands touching the same resources the same way (dispatches
  // between two binding changes) keeps the previous command's merge and
  // look-ups: entries never move, so the state pointers stay valid.
  const bool repeat = uses.size() == last_uses_.size() && std::equal(uses.begin(), uses.end(), last_uses_.begin());
  if (!repeat) merge_and_find(uses);
  else if (replay(f, cmd)) return;
  replay_.before.clear();
  for (const Entry* e : states) replay_.before.push_back(e->state);
  std::vector<Pending>& barriers = pending_;
  barriers.clear();
  for (std::size_t i = 0; i < merged.size(); ++i) {
    const ResourceUse& u = merged[i];
    State& s = states[i]->state;
    Pending p{key_of(u), 0, u.stages, 0, u.reads | u.writes, s.aspects | u.aspects, states[i]};
    // A barrier since the last write already covers these stages and accesses?
    auto unseen = [&](VkAccessFlags access) {
      return (u.stages & ~s.visible_stages) != 0 || (access & ~s.visible_access) != 0;
    };
    if (s.write_access != 0 && ((u.reads != 0 && unseen(u.reads)) || (u.writes != 0 && unseen(u.writes)))) {
      p.src_stages |= s.write_stages;  // read or write after write
      p.src_access |= s.write_access;
    }
    if (u.writes != 0) p.src_stages |= s.read_stages;  // write after read: the reads finish first
    if (p.src_stages != 0) barriers.push_back(p);
  }
  emit(f, cmd, barriers);
  for (const Pending& p : barriers) {
    State& s = p.entry->state;
    s.visible_stages |= p.dst_stages;
    s.visible_access |= p.dst_access;
    s.read_stages = 0;
  }
  for (std::size_t i = 0; i < merged.size(); ++i) apply(*states[i], merged[i]);
  replay_.after.clear();
  for (const Entry* e : states) replay_.after.push_back(e->state);
  replay_.barrier = !barriers.empty();
  replay_.valid = true;
}

bool HazardTracker::replay(const DeviceFunctions& f, VkCommandBuffer cmd) {
  if (!replay_.valid) return false;
  std::vector<Entry*>& states = use_states_;
  for (std::size_t i = 0; i < states.size(); ++i) {
    if (!(states[i]->state == replay_.before[i])) return false;
  }
  repeat_barrier(f, cmd);
  for (std::size_t i = 0; i < states.size(); ++i) {
    states[i]->state = replay_.after[i];
    mark_dirty(*states[i]);
  }
  return true;
}

void HazardTracker::repeat_barrier(const DeviceFunctions& f, VkCommandBuffer cmd) {
  if (!replay_.barrier) return;
  f.vkCmdPipelineBarrier(cmd, replay_.src, replay_.dst, 0, 0, nullptr, static_cast<std::uint32_t>(buffer_barriers_.size()),
                         buffer_barriers_.data(), static_cast<std::uint32_t>(image_barriers_.size()), image_barriers_.data());
  ++barriers_;
}

void HazardTracker::merge_and_find(std::span<const ResourceUse> uses) {
  replay_.valid = false;  // other resources, or the same ones touched differently
  last_uses_.assign(uses.begin(), uses.end());
  // One entry per resource: a command touching a resource twice (a copy
  // inside one buffer) is one use with both kinds of access.
  std::vector<ResourceUse>& merged = merged_;
  merged.clear();
  for (const ResourceUse& u : uses) {
    bool found = false;
    for (ResourceUse& m : merged) {
      if (key_of(m) == key_of(u)) {
        m.stages |= u.stages;
        m.reads |= u.reads;
        m.writes |= u.writes;
        m.aspects |= u.aspects;
        found = true;
      }
    }
    if (!found) merged.push_back(u);
  }
  // One look-up per resource: a resource met for the first time starts
  // with an empty state, which asks for no barrier.
  use_states_.clear();
  for (const ResourceUse& u : merged) use_states_.push_back(&entry_of(key_of(u)));
}

void HazardTracker::record(std::span<const ResourceUse> uses) {
  replay_.valid = false;  // the barrier arrays stay, but states change
  for (const ResourceUse& u : uses) apply(entry_of(key_of(u)), u);
}

void HazardTracker::mark_dirty(Entry& e) {
  if (e.dirty) return;
  e.dirty = true;
  dirty_.push_back(&e);
}

void HazardTracker::apply(Entry& e, const ResourceUse& u) {
  mark_dirty(e);
  State& s = e.state;
  s.aspects |= u.aspects;
  if (u.writes != 0) {
    s.write_stages = u.stages;
    s.write_access = u.writes;
    s.visible_stages = 0;
    s.visible_access = 0;
    s.read_stages = u.reads != 0 ? u.stages : 0;
  } else {
    s.read_stages |= u.stages;
  }
}

void HazardTracker::settle_before_pass(const DeviceFunctions& f, VkCommandBuffer cmd) {
  replay_.valid = false;  // its barrier replaces the arrays a replay would emit
  std::vector<Pending>& barriers = pending_;
  barriers.clear();
  // Only resources used since the last settle can have pending work: the
  // settle leaves every other one visible to the graphics stages.
  for (Entry* e : dirty_) {
    e->dirty = false;
    State& s = e->state;
    const Key& key = e->key;
    const bool unseen_write = s.write_access != 0 && ((GRAPHICS_STAGES & ~s.visible_stages) != 0 || (GRAPHICS_ACCESS & ~s.visible_access) != 0);
    if (!unseen_write && s.read_stages == 0) continue;
    Pending p{key, s.read_stages, GRAPHICS_STAGES, 0, GRAPHICS_ACCESS, s.aspects};
    if (unseen_write) {
      p.src_stages |= s.write_stages;
      p.src_access = s.write_access;
    }
    barriers.push_back(p);
    s.visible_stages |= GRAPHICS_STAGES;
    s.visible_access |= GRAPHICS_ACCESS;
    s.read_stages = 0;
  }
  dirty_.clear();
  emit(f, cmd, barriers);
}

void HazardTracker::emit(const DeviceFunctions& f, VkCommandBuffer cmd, const std::vector<Pending>& barriers) {
  if (barriers.empty()) return;
  std::vector<VkBufferMemoryBarrier>& buffers = buffer_barriers_;
  std::vector<VkImageMemoryBarrier>& images = image_barriers_;
  buffers.clear();
  images.clear();
  VkPipelineStageFlags src = 0, dst = 0;
  for (const Pending& p : barriers) {
    src |= p.src_stages;
    dst |= p.dst_stages;
    if (p.key.image) {
      VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
      b.srcAccessMask = p.src_access;
      b.dstAccessMask = p.dst_access;
      b.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
      b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
      b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      b.image = handle_from<VkImage>(p.key.handle);
      b.subresourceRange = VkImageSubresourceRange{p.aspects, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
      images.push_back(b);
    } else {
      VkBufferMemoryBarrier b{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
      b.srcAccessMask = p.src_access;
      b.dstAccessMask = p.dst_access;
      b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      b.buffer = handle_from<VkBuffer>(p.key.handle);
      b.offset = 0;
      b.size = VK_WHOLE_SIZE;
      buffers.push_back(b);
    }
  }
  f.vkCmdPipelineBarrier(cmd, src, dst, 0, 0, nullptr, static_cast<std::uint32_t>(buffers.size()), buffers.data(),
                         static_cast<std::uint32_t>(images.size()), images.data());
  replay_.src = src;
  replay_.dst = dst;
  ++barriers_;
}

}  // namespace kelvo::gpu_core::vulkan
