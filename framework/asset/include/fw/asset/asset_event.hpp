#pragma once
// What happened to an asset, as messages of the world. Stores queue events as
// they happen; AssetEventSystems (PostUpdate) flushes them to
// Messages<AssetEvent<A>> in queue order. Readers that live outside systems
// (the render world's asset preparation) keep a MessageCursor of their own.

#include <string>

#include "fw/asset/asset_id.hpp"
#include "fw/asset/asset_path.hpp"
#include "fw/core/text.hpp"

namespace fw {

enum class AssetEventKind : std::uint8_t {
  Added,     // inserted into the store (first time for this id)
  Modified,  // replaced, or handed out mutably
  Removed,   // taken out of the store; its handles now find nothing
  Unused,    // the last strong handle is gone; Removed follows in the same flush
  LoadedWithDependencies,  // loaded, and so is everything it loaded, recursively
};
FW_ENUM_NAMES(AssetEventKind, Added, Modified, Removed, Unused, LoadedWithDependencies)

template <class A>
struct AssetEvent {
  AssetEventKind kind = AssetEventKind::Added;
  AssetId<A> id;

  static AssetEvent added(AssetId<A> id) { return {AssetEventKind::Added, id}; }
  static AssetEvent modified(AssetId<A> id) { return {AssetEventKind::Modified, id}; }
  static AssetEvent removed(AssetId<A> id) { return {AssetEventKind::Removed, id}; }
  static AssetEvent unused(AssetId<A> id) { return {AssetEventKind::Unused, id}; }
  static AssetEvent loaded_with_dependencies(AssetId<A> id) { return {AssetEventKind::LoadedWithDependencies, id}; }

  bool is_added(AssetId<A> i) const { return kind == AssetEventKind::Added && id == i; }
  bool is_modified(AssetId<A> i) const { return kind == AssetEventKind::Modified && id == i; }
  bool is_removed(AssetId<A> i) const { return kind == AssetEventKind::Removed && id == i; }
  bool is_unused(AssetId<A> i) const { return kind == AssetEventKind::Unused && id == i; }
  bool is_loaded_with_dependencies(AssetId<A> i) const {
    return kind == AssetEventKind::LoadedWithDependencies && id == i;
  }
  friend bool operator==(const AssetEvent&, const AssetEvent&) = default;
};

template <class A>
void fw_debug(std::string& out, const AssetEvent<A>& e) {
  out += enum_name(e.kind);
  out += " { id: ";
  fw_debug(out, e.id);
  out += " }";
}

// A load of an A failed. `error` is the display form of the failure.
template <class A>
struct AssetLoadFailedEvent {
  AssetId<A> id;
  AssetPath path;
  std::string error;
};

}  // namespace fw
