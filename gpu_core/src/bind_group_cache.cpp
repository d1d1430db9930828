/*
 * Files dropped groups under a hash of their descriptor and moves them out again by exact match or
 * by layout alone. Both ways out, and the release of aged groups, pass through forget, which
 * empties the map node and sets it aside for keep to refill.
 */
#include "bind_group_cache.hpp"

#include "global_state.hpp"

namespace kelvo::gpu_core {

namespace {

void mix(std::uint64_t& h, std::uint64_t v) {
  h ^= v;
  h *= 0x100000001b3ull;
}

}  // namespace

std::uint64_t BindGroupCache::hash(const BindGroupDescriptor& desc) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : desc.label) mix(h, c);
  mix(h, desc.layout.raw);
  for (const BindGroupEntry& e : desc.entries) {
    mix(h, e.binding);
    mix(h, static_cast<std::uint64_t>(e.resource.kind));
    for (const BufferBinding& b : e.resource.buffers) {
      mix(h, b.buffer.raw);
      mix(h, b.offset);
      // An absent size hashes like an explicit all-ones size; the descriptor comparison in take
      // tells such collisions apart.
      mix(h, b.size.value_or(~std::uint64_t{0}));
    }
    for (SamplerId s : e.resource.samplers) mix(h, s.raw);
    for (TextureViewId v : e.resource.views) mix(h, v.raw);
    for (TlasId t : e.resource.acceleration_structures) mix(h, t.raw);
  }
  return h;
}

std::shared_ptr<BindGroupObj> BindGroupCache::take(const BindGroupDescriptor& desc) {
  auto [first, last] = kept_.equal_range(hash(desc));
  for (auto it = first; it != last; ++it) {
    Kept& k = it->second;
    // One holder, the cache: no id names it and no work keeps it.
    if (k.group.use_count() == 1 && k.group->desc == desc) {
      // Moved out before forget, whose reset then finds a null pointer; forget also invalidates
      // the iterator, so the loop must end here.
      std::shared_ptr<BindGroupObj> out = std::move(k.group);
      forget(it);
      return out;
    }
  }
  return nullptr;
}

std::shared_ptr<BindGroupObj> BindGroupCache::take_idle(BindGroupLayoutId layout, DeviceId device) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    Kept& k = it->second;
    if (k.idle == 0 || k.group.use_count() != 1 || k.group->desc.layout != layout || k.group->device != device) continue;
    std::shared_ptr<BindGroupObj> out = std::move(k.group);
    forget(it);
    return out;
  }
  return nullptr;
}

void BindGroupCache::keep(std::shared_ptr<BindGroupObj> group) {
  // Hashed before the group is moved into the map.
  const std::uint64_t h = hash(group->desc);
  if (spare_nodes_.empty()) {
    kept_.emplace(h, Kept{std::move(group), 0});
    return;
  }
  Groups::node_type node = std::move(spare_nodes_.back());
  spare_nodes_.pop_back();
  // A key may be changed only while its node is outside the map.
  node.key() = h;
  node.mapped() = Kept{std::move(group), 0};
  kept_.insert(std::move(node));
}

void BindGroupCache::forget(Groups::iterator it) {
  Groups::node_type node = kept_.extract(it);
  // Reset even when the node is kept, so a spare node holds no group alive.
  node.mapped().group.reset();
  if (spare_nodes_.size() < MAX_SPARE_NODES) spare_nodes_.push_back(std::move(node));
}

void BindGroupCache::end_submission() {
  for (auto it = kept_.begin(); it != kept_.end();) {
    Kept& k = it->second;
    // A group still held elsewhere keeps its count without ageing. With a limit of 8, the ninth
    // counted submission releases: 9 > 8.
    if (k.group.use_count() == 1 && ++k.idle > IDLE_SUBMISSIONS) {
      // Steps past the element first, since extracting it invalidates only its own iterator.
      forget(it++);
    } else {
      ++it;
    }
  }
}

}  // namespace kelvo::gpu_core
