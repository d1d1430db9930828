#pragma once
// Turning the cache on at start-up. When KELVO_NATIVE_CACHE is set (an
// empty value counts: the cache root is then the working directory) the
// built-in manifest is parsed, the refresh worker thread starts, and the
// caller receives the reader factory for the default asset source and the
// per-frame reload step. When it is not set, nothing starts and nothing is
// logged: all assets come from the asset root.
//
// The program's entry calls install right after creating the application and
// before the asset plugin is added, then add_native_cache
// (framework_source.hpp), which registers `factory` as the default source's
// reader and adds `reloader.run` to the update schedule with the asset
// server's reload.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "fw/core/thread.hpp"
#include "kelvo/game/asset_cache/cache_reader.hpp"
#include "kelvo/game/asset_cache/changed_assets.hpp"
#include "kelvo/game/asset_cache/refresh_worker.hpp"

namespace kelvo::game::asset_cache {

inline constexpr const char* CACHE_ROOT_VARIABLE = "KELVO_NATIVE_CACHE";

// HTTPS origin of the makers' asset server, fixed at build time.
std::string default_asset_server();

struct NativeCache {
  std::shared_ptr<CacheReaderFactory> factory;
  std::shared_ptr<ChangedAssetReloader> reloader;
  // The worker thread; never joined by the game (it ends once the factory
  // and every reader are gone). Tests join it.
  fw::JoinHandle worker;
};

// Starts the cache on `cache_root` with the given manifest. A worker thread
// that cannot start stops the program ("failed to spawn thread").
NativeCache start_native_cache(std::filesystem::path cache_root, std::filesystem::path asset_root,
                               std::shared_ptr<const AssetManifest> manifest, WorkerSettings settings);

// Reads KELVO_NATIVE_CACHE; nothing when it is not set. A built-in manifest
// that does not parse stops the program ("native package catalog").
std::optional<NativeCache> install(std::filesystem::path asset_root);

}  // namespace kelvo::game::asset_cache
