/*
 * Builds the running cache: two channels, the worker thread, the reader factory and the reloader.
 * Requests flow from the readers to the worker, and names of changed assets flow from the worker
 * to the reloader. The cache is switched on by an environment variable that holds its root folder.
 */
#include "kelvo/game/asset_cache/install.hpp"

#include "fw/core/env.hpp"
#include "kelvo/game/asset_cache/manifest.hpp"

#ifndef KELVO_ASSET_SERVER
#error "KELVO_ASSET_SERVER must name the asset server's HTTPS origin"
#endif

namespace kelvo::game::asset_cache {

std::string default_asset_server() { return KELVO_ASSET_SERVER; }

NativeCache start_native_cache(std::filesystem::path cache_root, std::filesystem::path asset_root,
                               std::shared_ptr<const AssetManifest> manifest, WorkerSettings settings) {
  auto [request_tx, request_rx] = fw::bounded<CacheRequest>(REQUEST_QUEUE_CAPACITY);
  auto [notice_tx, notice_rx] = fw::unbounded<std::string>();
  auto queued = std::make_shared<QueuedRefreshes>();

  NativeCache cache;
  // The worker copies cache_root here, and the factory takes it by move afterwards. Swapping the
  // two steps would hand the worker a moved-from path.
  cache.worker = fw::spawn_thread(
      "", [rx = std::move(request_rx), tx = std::move(notice_tx), root = cache_root, settings]() mutable {
        run_refresh_worker(std::move(rx), std::move(tx), std::move(root), settings);
      });
  cache.factory = std::make_shared<CacheReaderFactory>(std::move(request_tx), std::move(asset_root),
                                                       std::move(cache_root), std::move(queued), std::move(manifest));
  cache.reloader = std::make_shared<ChangedAssetReloader>(std::move(notice_rx));
  return cache;
}

std::optional<NativeCache> install(std::filesystem::path asset_root) {
  const fw::EnvValue root = fw::env_var(CACHE_ROOT_VARIABLE);
  // Without the variable nothing is started and the manifest is not even parsed, so a broken
  // manifest stops the program only when the cache is on.
  if (root.is_absent()) return std::nullopt;
  auto manifest = std::make_shared<const AssetManifest>(load_builtin_manifest());
  // The root is taken exactly as the environment gives it, also when it is
  // not UTF-8; an empty value makes every path relative to the working
  // directory.
  std::filesystem::path cache_root(root.raw());
  return start_native_cache(std::move(cache_root), std::move(asset_root), std::move(manifest),
                            WorkerSettings{.server_base = default_asset_server(), .extra_ca_pem = {}});
}

}  // namespace kelvo::game::asset_cache
