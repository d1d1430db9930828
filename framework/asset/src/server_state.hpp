#pragma once
// The asset server's shared state, internal to the asset library: the
// record of every asset it knows, the loaders and types registered with it,
// and the channel finished loads travel on to the main world. Loads run on
// the task pool and write only through `results_tx` and the `infos` lock;
// the main world applies them (asset_server_apply.cpp).

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fw/asset/asset_server.hpp"

namespace fw::detail {

inline constexpr std::string_view ASSET_LOG_TARGET = "fw::asset";

// A finished (or refused) load on its way to the main world.
struct LoadResult {
  UntypedAssetId id;
  AssetPath path;
  std::string loader;
  ErasedAsset asset;
  std::vector<LoadContext::Labeled> labeled;
  std::vector<UntypedAssetId> dependencies;
  std::shared_ptr<const AssetLoadError> error;  // set on failure
  // The root of a labelled request, kept alive until the load is applied.
  UntypedHandle keep_alive;
};

struct AssetInfo {
  std::weak_ptr<StrongHandle> weak;
  std::optional<AssetPath> path;
  LoadState state = LoadState::loading();
  DependencyLoadState dep_state = DependencyLoadState::NotLoaded;
  RecursiveDependencyLoadState rec_state = RecursiveDependencyLoadState::NotLoaded;
  std::set<UntypedAssetId> loading_deps;
  std::set<UntypedAssetId> loading_rec_deps;
  std::size_t failed_deps = 0;
  std::size_t failed_rec_deps = 0;
  std::vector<UntypedAssetId> waiting_on_load;  // dependants
  std::vector<UntypedAssetId> waiting_on_rec;   // dependants
  std::string loader;
  Task<void> task;  // dropping it gives up a load that has not started
};

struct Infos {
  std::unordered_map<UntypedAssetId, AssetInfo> infos;
  std::map<std::pair<std::string, TypeId>, UntypedAssetId> by_path;
};

struct ServerState {
  ServerState(std::map<AssetSourceId, std::unique_ptr<AssetReader>> s, AssetServerSettings set,
              std::pair<Sender<LoadResult>, Receiver<LoadResult>> ch)
      : settings(set), sources(std::move(s)), results_tx(std::move(ch.first)), results_rx(std::move(ch.second)) {}

  AssetServerSettings settings;
  std::map<AssetSourceId, std::unique_ptr<AssetReader>> sources;
  std::shared_ptr<void> keep_alive;
  RwLock<std::vector<std::shared_ptr<ErasedLoader>>> loaders;
  RwLock<std::unordered_map<TypeId, AssetTypeOps>> types;
  Mutex<Infos> infos;
  Sender<LoadResult> results_tx;
  Receiver<LoadResult> results_rx;
};

inline std::shared_ptr<const AssetLoadError> make_error(AssetLoadError::Kind kind, std::string message) {
  return std::make_shared<const AssetLoadError>(AssetLoadError{kind, std::move(message)});
}

}  // namespace fw::detail
