/*
 * Hands out strong asset handles backed by numbered slots, and tells live ids from stale ones by a
 * generation counter in each slot. A slot goes from reserve to free and back through the free
 * list, and the state lock covers each step.
 */
#include "fw/asset/handle.hpp"

namespace fw {

AssetHandleProvider::AssetHandleProvider(TypeId type, std::string type_path)
    : AssetHandleProvider(type, std::move(type_path), unbounded<AssetDropEvent>()) {}

AssetHandleProvider::AssetHandleProvider(TypeId type, std::string type_path,
                                         std::pair<Sender<AssetDropEvent>, Receiver<AssetDropEvent>> channel)
    : type_(type), type_path_(std::move(type_path)), drop_tx_(std::move(channel.first)),
      drop_rx_(std::move(channel.second)) {}

std::shared_ptr<StrongHandle> AssetHandleProvider::reserve(std::optional<AssetPath> path, bool server_managed) {
  auto state = state_.lock().unwrap();
  std::uint32_t index;
  // The slot freed last is reused first; the table grows only when no slot is free.
  if (!state->free_list.empty()) {
    index = state->free_list.back();
    state->free_list.pop_back();
  } else {
    index = static_cast<std::uint32_t>(state->slots.size());
    state->slots.emplace_back();
  }
  Slot& slot = state->slots[index];
  slot.in_use = true;
  auto strong = std::make_shared<StrongHandle>(UntypedAssetId(type_, AssetIndex{index, slot.generation}),
                                               std::move(path), drop_tx_, server_managed);
  // The slot holds only a weak reference, so the provider does not keep the asset alive.
  slot.handle = strong;
  return strong;
}

std::shared_ptr<StrongHandle> AssetHandleProvider::upgrade(const AssetIndex& id) const {
  auto state = state_.lock().unwrap();
  if (id.index >= state->slots.size()) return nullptr;
  const Slot& slot = state->slots[id.index];
  if (!slot.in_use || slot.generation != id.generation) return nullptr;
  // Gives null once the last strong handle is gone, even if the slot has not been freed yet.
  return slot.handle.lock();
}

bool AssetHandleProvider::is_current(const AssetIndex& id) const {
  auto state = state_.lock().unwrap();
  return id.index < state->slots.size() && state->slots[id.index].in_use &&
         state->slots[id.index].generation == id.generation;
}

// Raising the generation makes old ids fail: after slot 3 is freed at generation 0, the next
// handle for it carries generation 1. Freeing an unused slot does nothing, so an index cannot
// enter the free list twice.
void AssetHandleProvider::free(std::uint32_t index) {
  auto state = state_.lock().unwrap();
  if (index >= state->slots.size() || !state->slots[index].in_use) return;
  Slot& slot = state->slots[index];
  slot.in_use = false;
  slot.handle.reset();
  ++slot.generation;
  state->free_list.push_back(index);
}

std::uint32_t AssetHandleProvider::allocated_len() const {
  auto state = state_.lock().unwrap();
  // Counts free slots too, since slots are never taken out of the table.
  return static_cast<std::uint32_t>(state->slots.size());
}

}  // namespace fw
