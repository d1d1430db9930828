#pragma once
// Assets<A>: the store of one asset type, a resource of the main world.
// Index ids live in a dense slot array (get is an index and a generation
// compare); UUID ids in a hash map. Every change queues an AssetEvent that
// the flush system turns into messages in PostUpdate.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fw/asset/asset_event.hpp"
#include "fw/asset/handle.hpp"

namespace fw {

template <class A>
class Assets {
public:
  Assets() : provider_(std::make_shared<AssetHandleProvider>(TypeId::of<A>(), std::string(type_path<A>()))) {}
  Assets(Assets&&) noexcept = default;
  Assets& operator=(Assets&&) noexcept = default;

  // A new index slot holding `a`, and its strong handle. Queues Added.
  Handle<A> add(A a) {
    Handle<A> h = reserve_handle();
    const AssetIndex i = *h.id().index();
    store_index(i, std::move(a));
    queued_.push_back(AssetEvent<A>::added(h.id()));
    return h;
  }

  // Inserts or replaces. Queues Added for a new asset, Modified for a
  // replaced one. Returns false (and stores nothing) for an index id whose
  // slot has been freed and reused: an asset under a stale id could never be
  // reached or removed.
  bool insert(AssetId<A> id, A a) {
    if (const AssetIndex* i = id.index()) {
      if (!provider_->is_current(*i)) return false;
      const bool replaced = store_index(*i, std::move(a));
      queued_.push_back(replaced ? AssetEvent<A>::modified(id) : AssetEvent<A>::added(id));
      return true;
    }
    auto [it, fresh] = by_uuid_.insert_or_assign(*id.uuid(), std::move(a));
    (void)it;
    queued_.push_back(fresh ? AssetEvent<A>::added(id) : AssetEvent<A>::modified(id));
    return true;
  }

  // A strong handle to an empty slot; insert fills it later. No event.
  Handle<A> reserve_handle() const { return Handle<A>::from_strong(provider_->reserve()); }

  const A* get(AssetId<A> id) const {
    if (const AssetIndex* i = id.index()) {
      if (i->index < slots_.size()) {
        const Slot& s = slots_[i->index];
        if (s.value && s.generation == i->generation) return &*s.value;
      }
      return nullptr;
    }
    auto it = by_uuid_.find(*id.uuid());
    return it == by_uuid_.end() ? nullptr : &it->second;
  }
  const A* get(const Handle<A>& h) const { return get(h.id()); }
  bool contains(AssetId<A> id) const { return get(id) != nullptr; }
  std::size_t len() const { return count_ + by_uuid_.size(); }
  bool is_empty() const { return len() == 0; }

  // Write access; queues Modified on every call that finds the asset.
  A* get_mut(AssetId<A> id) {
    A* a = get_mut_untracked(id);
    if (a) queued_.push_back(AssetEvent<A>::modified(id));
    return a;
  }
  A* get_mut(const Handle<A>& h) { return get_mut(h.id()); }
  // Write access without an event; call mark_modified when the value did
  // change (write-if-different).
  A* get_mut_untracked(AssetId<A> id) { return const_cast<A*>(std::as_const(*this).get(id)); }
  void mark_modified(AssetId<A> id) { queued_.push_back(AssetEvent<A>::modified(id)); }

  // Takes the asset out; queues Removed. Handles stay valid ids that now find
  // nothing; the slot is freed only when its last strong handle goes.
  std::optional<A> remove(AssetId<A> id) {
    std::optional<A> out = remove_untracked(id);
    if (out) queued_.push_back(AssetEvent<A>::removed(id));
    return out;
  }
  std::optional<A> remove_untracked(AssetId<A> id) {
    std::optional<A> out;
    if (const AssetIndex* i = id.index()) {
      if (i->index < slots_.size()) {
        Slot& s = slots_[i->index];
        if (s.value && s.generation == i->generation) {
          out = std::move(s.value);
          s.value.reset();
          --count_;
        }
      }
      return out;
    }
    auto it = by_uuid_.find(*id.uuid());
    if (it != by_uuid_.end()) {
      out = std::move(it->second);
      by_uuid_.erase(it);
    }
    return out;
  }

  // A strong handle while the asset exists and a strong handle to it is
  // still alive (a weak id "revived"); UUID assets always give their fixed
  // handle.
  std::optional<Handle<A>> get_strong_handle(AssetId<A> id) const {
    if (!contains(id)) return std::nullopt;
    if (const AssetIndex* i = id.index()) {
      auto s = provider_->upgrade(*i);
      if (!s) return std::nullopt;
      return Handle<A>::from_strong(std::move(s));
    }
    return Handle<A>::from_uuid(*id.uuid());
  }

  // Ids and assets in slot order, then UUID assets (in no particular order).
  std::vector<std::pair<AssetId<A>, const A*>> iter() const {
    std::vector<std::pair<AssetId<A>, const A*>> out;
    out.reserve(len());
    for (std::uint32_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].value) out.emplace_back(AssetId<A>::from_index(i, slots_[i].generation), &*slots_[i].value);
    for (const auto& [u, a] : by_uuid_) out.emplace_back(AssetId<A>(u), &a);
    return out;
  }
  std::vector<AssetId<A>> ids() const {
    std::vector<AssetId<A>> out;
    for (const auto& [id, a] : iter()) out.push_back(id);
    return out;
  }

  // ---- for the asset systems ----
  const std::shared_ptr<AssetHandleProvider>& handle_provider() const { return provider_; }
  std::vector<AssetEvent<A>>& queued_events() { return queued_; }
  void queue_event(AssetEvent<A> e) { queued_.push_back(e); }

  // The last strong handle of an index id is gone: Unused, then Removed if
  // the asset was there, and the slot is freed for reuse (generation + 1).
  void remove_dropped(AssetId<A> id) {
    queued_.push_back(AssetEvent<A>::unused(id));
    if (remove_untracked(id)) queued_.push_back(AssetEvent<A>::removed(id));
    if (const AssetIndex* i = id.index()) provider_->free(i->index);
  }

private:
  struct Slot {
    std::uint32_t generation = 0;
    std::optional<A> value;
  };

  // Returns true when a value of the same id was replaced.
  bool store_index(const AssetIndex& i, A a) {
    if (i.index >= slots_.size()) slots_.resize(i.index + 1);
    Slot& s = slots_[i.index];
    const bool replaced = s.value.has_value() && s.generation == i.generation;
    if (!replaced && s.value) {
      // A value of an older generation cannot outlive its handles; if one is
      // here the drop was not processed yet, and the new id wins.
      s.value.reset();
      --count_;
    }
    s.generation = i.generation;
    if (!replaced) ++count_;
    s.value.reset();
    s.value.emplace(std::move(a));
    return replaced;
  }

  std::shared_ptr<AssetHandleProvider> provider_;
  std::vector<Slot> slots_;
  std::unordered_map<Uuid, A> by_uuid_;
  std::size_t count_ = 0;
  std::vector<AssetEvent<A>> queued_;
};

}  // namespace fw
