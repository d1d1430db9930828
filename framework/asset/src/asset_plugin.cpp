/*
 * Builds the asset server from the sources registered beforehand and puts it into the world as a
 * resource. register_asset_source gathers builders in a resource of their own, build takes that
 * resource out and makes a reader from each usable builder, and a PreUpdate system then applies
 * finished loads. Registration therefore has to come before build.
 */
#include "fw/asset/asset_plugin.hpp"

#include <fmt/format.h>

#include "fw/core/fatal.hpp"

namespace fw {

namespace detail {
void fatal_no_asset_server(std::string_view what) {
  fatal(fmt::format("{} needs AssetPlugin: add it first", what));
}
}  // namespace detail

void register_asset_source(App& app, AssetSourceId id, AssetSourceBuilder builder) {
  World& w = app.world();
  if (w.contains_resource<AssetServer>()) fatal("Attempted to register an asset source after AssetPlugin was built");
  if (!w.contains_resource<AssetSourceBuilders>()) w.insert_resource(AssetSourceBuilders{});
  // A later registration under the same id replaces the earlier one.
  w.resource_mut<AssetSourceBuilders>().write().sources.insert_or_assign(std::move(id), std::move(builder));
}

void handle_internal_asset_events(World& world) {
  const AssetServer* server = world.get_resource<AssetServer>();
  if (!server) return;
  // A copy: applying results touches the stores, which are resources too.
  const AssetServer copy = *server;
  copy.apply_load_results(world);
}

void AssetPlugin::build(App& app) {
  World& w = app.world();
  std::map<AssetSourceId, std::unique_ptr<AssetReader>> sources;
  EmbeddedAssetRegistry embedded;
  // Entered first, so that a registered builder with the same id replaces it in the loop below.
  sources[AssetSourceId::Name(std::string(EMBEDDED_SOURCE))] = embedded.make_reader();
  std::shared_ptr<AssetSourceBuilders> factories;
  if (auto builders = w.remove_resource<AssetSourceBuilders>()) {
    factories = std::make_shared<AssetSourceBuilders>(std::move(*builders));
    for (auto& [id, b] : factories->sources) {
      if (b.reader) sources[id] = b.reader();
    }
  }
  // The file reader only fills the gap when no builder supplied the default source.
  if (!sources.count(AssetSourceId::Default()))
    sources[AssetSourceId::Default()] = std::make_unique<FileAssetReader>(file_path);
  // A settings resource already in the world wins over the plugin's own settings.
  const AssetServerSettings settings =
      w.contains_resource<AssetServerSettings>() ? w.resource<AssetServerSettings>() : server_settings;
  // The factories live as long as the server, not just through build.
  w.insert_resource(AssetServer(std::move(sources), settings, std::move(factories)));
  w.insert_resource(std::move(embedded));
  app.add_systems(PreUpdate{}, SystemConfigs(system("fw::handle_internal_asset_events", &handle_internal_asset_events))
                                   .in_set(label<AssetLoadSystems>()));
}

}  // namespace fw
