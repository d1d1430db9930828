#pragma once
// AssetPlugin and the App-side registration of asset types, loaders and
// sources.
//
// Order matters: sources are fixed when AssetPlugin builds, so a custom
// reader for the default source (the game's asset cache) is registered
// first:
//   fw::register_asset_source(app, fw::AssetSourceId::Default(), {factory});
//   app.add_plugins(fw::AssetPlugin{...});
//   fw::init_asset<Mesh>(app);
//   fw::register_asset_loader(app, MeshLoader{});

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_server.hpp"
#include "fw/asset/assets.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/world.hpp"

namespace fw {

// PreUpdate: finished loads are applied to the stores.
struct AssetLoadSystems {};
// PostUpdate: dropped handles are processed, then queued asset events are
// written as messages.
struct AssetEventSystems {};

struct AssetSourceBuilder {
  // Called once when AssetPlugin builds; the reader it returns serves every
  // load of the source for the life of the server.
  std::function<std::unique_ptr<AssetReader>()> reader;
};

// Sources registered before AssetPlugin builds (a resource until then).
struct AssetSourceBuilders {
  std::map<AssetSourceId, AssetSourceBuilder> sources;
};

// Fatal after AssetPlugin has built: "Attempted to register an asset source
// after AssetPlugin was built".
void register_asset_source(App& app, AssetSourceId id, AssetSourceBuilder builder);

enum class AssetMetaCheck : std::uint8_t { Never };

class AssetPlugin : public Plugin {
public:
  // The root of the default source when no custom reader is registered.
  std::string file_path = "assets";
  AssetMetaCheck meta_check = AssetMetaCheck::Never;
  // Used unless an AssetServerSettings resource was inserted before build.
  AssetServerSettings server_settings;

  void build(App& app) override;
};

// The exclusive system of AssetLoadSystems.
void handle_internal_asset_events(World& world);

namespace detail {

[[noreturn]] void fatal_no_asset_server(std::string_view what);

template <class A>
void insert_erased_asset(World& w, const UntypedAssetId& id, ErasedAsset&& e) {
  (void)w.resource_mut<Assets<A>>().write().insert(id.typed<A>(), std::move(*static_cast<A*>(e.get())));
}
template <class A>
void queue_loaded_with_dependencies(World& w, const UntypedAssetId& id) {
  w.resource_mut<Assets<A>>().write().queue_event(AssetEvent<A>::loaded_with_dependencies(id.typed<A>()));
}
template <class A>
void write_load_failed(World& w, const UntypedAssetId& id, const AssetPath& path, const std::string& error) {
  (void)w.write_message(AssetLoadFailedEvent<A>{id.typed<A>(), path, error});
}

}  // namespace detail

// Processes dropped strong handles: Unused, then Removed, slot freed.
template <class A>
void track_assets(World& world) {
  auto store = world.resource_mut<Assets<A>>();
  Assets<A>& assets = store.bypass_change_detection();
  const AssetServer* server = world.get_resource<AssetServer>();
  bool any = false;
  while (auto ev = assets.handle_provider()->drops().try_recv()) {
    if (ev->server_managed && server) server->process_handle_drop(ev->id);
    assets.remove_dropped(ev->id.template typed<A>());
    any = true;
  }
  if (any) store.set_changed();
}

// Writes the store's queued events as messages, in queue order.
template <class A>
void flush_asset_events(World& world) {
  auto store = world.resource_mut<Assets<A>>();
  auto& queued = store.bypass_change_detection().queued_events();
  if (queued.empty()) return;
  auto messages = world.resource_mut<Messages<AssetEvent<A>>>();
  for (const auto& e : queued) messages.write().write(e);
  queued.clear();
}

template <class A>
void AssetServer::register_asset(const Assets<A>& assets) const {
  register_type(TypeId::of<A>(), AssetTypeOps{std::string(type_path<A>()), assets.handle_provider(),
                                               &detail::insert_erased_asset<A>,
                                               &detail::queue_loaded_with_dependencies<A>,
                                               &detail::write_load_failed<A>});
}

// Registers the store Assets<A>, the messages AssetEvent<A> and
// AssetLoadFailedEvent<A>, and the tracking and flush systems. Needs
// AssetPlugin (fatal otherwise). A second call is a no-op.
template <class A>
void init_asset(App& app) {
  World& w = app.world();
  const AssetServer* server = w.get_resource<AssetServer>();
  if (!server) detail::fatal_no_asset_server("init_asset");
  if (w.contains_resource<Assets<A>>()) return;
  w.insert_resource(Assets<A>{});
  server->register_asset(w.resource<Assets<A>>());
  app.add_message<AssetEvent<A>>();
  app.add_message<AssetLoadFailedEvent<A>>();
  const std::string path(type_path<A>());
  app.add_systems(PostUpdate{}, chain(system("fw::track_assets<" + path + ">", &track_assets<A>),
                                      system("fw::flush_asset_events<" + path + ">", &flush_asset_events<A>))
                                    .in_set(label<AssetEventSystems>()));
}

template <AssetLoaderType L>
void register_asset_loader(App& app, L loader) {
  const AssetServer* server = app.world().get_resource<AssetServer>();
  if (!server) detail::fatal_no_asset_server("register_asset_loader");
  server->register_loader(std::move(loader));
}

}  // namespace fw
