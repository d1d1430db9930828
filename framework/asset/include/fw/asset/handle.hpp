#pragma once
// Handles. A strong handle keeps its asset alive: when the last copy goes,
// its control block sends a drop notice to the asset's store, and the store
// (track_assets, in PostUpdate) removes the asset and frees the slot. A weak
// handle is just an id. A UUID handle names a fixed asset that is never
// dropped.
//
// Costs: copying a strong handle is one atomic increment; creating one (add,
// reserve, load) takes the provider's lock once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw/asset/asset_id.hpp"
#include "fw/asset/asset_path.hpp"
#include "fw/core/channel.hpp"
#include "fw/core/mutex.hpp"
#include "fw/reflect/reflect.hpp"

namespace fw {

// Sent when the last strong handle of an id is gone. The id can never be
// revived afterwards: every later strong handle of it would be an upgrade of
// the same control block, which has already expired.
struct AssetDropEvent {
  UntypedAssetId id;
  bool server_managed = false;
};

// The shared part of every strong handle of one id.
class StrongHandle {
public:
  StrongHandle(UntypedAssetId id, std::optional<AssetPath> path, Sender<AssetDropEvent> drop, bool server_managed)
      : id_(id), path_(std::move(path)), drop_(std::move(drop)), server_managed_(server_managed) {}
  StrongHandle(const StrongHandle&) = delete;
  StrongHandle& operator=(const StrongHandle&) = delete;
  ~StrongHandle() {
    // The store may already be gone at shutdown: the notice is then moot.
    (void)drop_.send(AssetDropEvent{id_, server_managed_});
  }

  const UntypedAssetId& id() const { return id_; }
  const std::optional<AssetPath>& path() const { return path_; }
  bool server_managed() const { return server_managed_; }

private:
  UntypedAssetId id_;
  std::optional<AssetPath> path_;
  Sender<AssetDropEvent> drop_;
  bool server_managed_;
};

// Allocates index ids for one asset type and remembers, per index, the
// control block of its strong handles, so a weak id can be turned back into
// a strong handle while one is alive. Shared by the store and the server;
// every operation is thread-safe (ids can be reserved from any thread).
class AssetHandleProvider {
public:
  AssetHandleProvider(TypeId type, std::string type_path);

  TypeId type_id() const { return type_; }
  const std::string& type_path() const { return type_path_; }

  // A new index id with a strong handle.
  std::shared_ptr<StrongHandle> reserve(std::optional<AssetPath> path = std::nullopt, bool server_managed = false);
  // The live strong handle of `id`, if any.
  std::shared_ptr<StrongHandle> upgrade(const AssetIndex& id) const;
  // The current generation of an index (to reject stale ids).
  bool is_current(const AssetIndex& id) const;
  // Frees an index whose handles are all gone; its generation moves on.
  void free(std::uint32_t index);
  std::uint32_t allocated_len() const;

  Receiver<AssetDropEvent>& drops() { return drop_rx_; }

private:
  struct Slot {
    std::uint32_t generation = 0;
    std::weak_ptr<StrongHandle> handle;
    bool in_use = false;
  };
  struct State {
    std::vector<Slot> slots;
    std::vector<std::uint32_t> free_list;
  };
  AssetHandleProvider(TypeId type, std::string type_path,
                      std::pair<Sender<AssetDropEvent>, Receiver<AssetDropEvent>> channel);

  TypeId type_;
  std::string type_path_;
  Sender<AssetDropEvent> drop_tx_;
  Receiver<AssetDropEvent> drop_rx_;
  mutable Mutex<State> state_;
};

class UntypedHandle;

template <class A>
class Handle {
public:
  // The fixed default UUID handle: a placeholder until first use.
  Handle() = default;
  static Handle from_uuid(Uuid u) { return Handle(AssetId<A>(u)); }
  static Handle weak(AssetId<A> id) { return Handle(id); }
  // Takes a control block of this type (used by stores and the server).
  static Handle from_strong(std::shared_ptr<StrongHandle> s) {
    Handle h(s->id().template typed<A>());
    h.strong_ = std::move(s);
    return h;
  }

  AssetId<A> id() const { return id_; }
  UntypedAssetId untyped_id() const { return UntypedAssetId(id_); }
  bool is_strong() const { return strong_ != nullptr; }
  bool is_weak() const { return strong_ == nullptr; }
  // The path the handle was loaded from, if any.
  const AssetPath* path() const { return strong_ && strong_->path() ? &*strong_->path() : nullptr; }
  Handle as_weak() const { return Handle(id_); }
  const std::shared_ptr<StrongHandle>& strong() const { return strong_; }
  UntypedHandle untyped() const;

  friend bool operator==(const Handle& a, const Handle& b) { return a.id_ == b.id_; }
  friend auto operator<=>(const Handle& a, const Handle& b) { return a.id_ <=> b.id_; }

private:
  explicit Handle(AssetId<A> id) : id_(id) {}
  AssetId<A> id_;
  std::shared_ptr<StrongHandle> strong_;
};

// Reflected whole: a handle is an id plus the shared count that keeps the
// asset alive, neither of which means anything as separate fields.
template <class A>
inline constexpr detail::OpaqueTag fw_reflect_describe(TypeTag<Handle<A>>) {
  return {};
}

template <class A>
void fw_debug(std::string& out, const Handle<A>& h) {
  out += h.is_strong() ? "StrongHandle<" : "WeakHandle<";
  out += type_path<A>();
  out += ">{ id: ";
  fw_debug(out, h.id());
  if (const AssetPath* p = h.path()) {
    out += ", path: ";
    fw_debug(out, *p);
  }
  out += " }";
}

// A handle of any asset type.
class UntypedHandle {
public:
  UntypedHandle() = default;
  static UntypedHandle weak(UntypedAssetId id) {
    UntypedHandle h;
    h.id_ = id;
    return h;
  }
  static UntypedHandle from_strong(std::shared_ptr<StrongHandle> s) {
    UntypedHandle h;
    h.id_ = s->id();
    h.strong_ = std::move(s);
    return h;
  }
  const UntypedAssetId& id() const { return id_; }
  TypeId type_id() const { return id_.type_id(); }
  bool is_strong() const { return strong_ != nullptr; }
  const std::shared_ptr<StrongHandle>& strong() const { return strong_; }
  // The typed handle; fatal when the type differs.
  template <class A>
  Handle<A> typed() const {
    if (strong_) return Handle<A>::from_strong(strong_);
    return Handle<A>::weak(id_.typed<A>());
  }
  friend bool operator==(const UntypedHandle& a, const UntypedHandle& b) { return a.id_ == b.id_; }

private:
  UntypedAssetId id_;
  std::shared_ptr<StrongHandle> strong_;
};

template <class A>
UntypedHandle Handle<A>::untyped() const {
  if (strong_) return UntypedHandle::from_strong(strong_);
  return UntypedHandle::weak(UntypedAssetId(id_));
}

}  // namespace fw

template <class A>
struct std::hash<fw::Handle<A>> {
  std::size_t operator()(const fw::Handle<A>& h) const noexcept { return std::hash<fw::AssetId<A>>{}(h.id()); }
};
