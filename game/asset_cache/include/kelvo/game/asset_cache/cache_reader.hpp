#pragma once
// The default asset source's reader while the cache is on. Paths that name
// a manifest asset are served from the cache (fetched on demand when no
// valid copy is held); every other path, and every metadata and folder
// request, goes to the ordinary file reader on the asset root. A manifest
// name is never served from the asset root.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fw/core/channel.hpp"
#include "kelvo/game/asset_cache/manifest.hpp"
#include "kelvo/game/asset_cache/messages.hpp"
#include "kelvo/game/asset_cache/source_reader.hpp"

namespace kelvo::game::asset_cache {

// The name a path stands for, when it is a valid UTF-8 text whose segments
// (after backslashes become slashes) are all non-empty, not "." or "..",
// and made only of A-Z, a-z, 0-9, ".", "_" and "-"; nothing otherwise.
std::optional<std::string> asset_name_of(const std::filesystem::path& path);

class NativeCacheReader final : public SourceReader {
public:
  NativeCacheReader(fw::Sender<CacheRequest> requests, std::filesystem::path cache_root,
                    std::unique_ptr<SourceReader> fallback, std::shared_ptr<QueuedRefreshes> queued,
                    std::shared_ptr<const AssetManifest> manifest);

  ReadResult<std::unique_ptr<ByteReader>> read(const std::filesystem::path& path) override;
  ReadResult<std::unique_ptr<ByteReader>> read_meta(const std::filesystem::path& path) override;
  ReadResult<std::vector<std::filesystem::path>> read_directory(const std::filesystem::path& path) override;
  ReadResult<bool> is_directory(const std::filesystem::path& path) override;

  // True when a read of `path` is served from the cache: its name passes the
  // name rule and the manifest lists it. Every other read goes to the asset
  // root.
  bool serves_from_cache(const std::filesystem::path& path) const;

private:
  ReadResult<std::unique_ptr<ByteReader>> fetch_on_demand(const std::filesystem::path& path, const std::string& name);
  void register_refresh(const std::string& name);

  fw::Sender<CacheRequest> requests_;
  std::filesystem::path cache_root_;
  std::unique_ptr<SourceReader> fallback_;
  std::shared_ptr<QueuedRefreshes> queued_;
  std::shared_ptr<const AssetManifest> manifest_;
};

// What the asset source holds: everything to build a new reader each time
// the asset system asks for one. Alive as long as the asset system; while it
// (or any reader) lives, the request queue stays open and the worker runs.
class CacheReaderFactory {
public:
  CacheReaderFactory(fw::Sender<CacheRequest> requests, std::filesystem::path asset_root,
                     std::filesystem::path cache_root, std::shared_ptr<QueuedRefreshes> queued,
                     std::shared_ptr<const AssetManifest> manifest);

  // A new reader with its own sender, a file reader on the asset root and
  // the shared set and manifest.
  std::unique_ptr<NativeCacheReader> make_cache_reader() const;

  const std::filesystem::path& asset_root() const { return asset_root_; }

private:
  fw::Sender<CacheRequest> requests_;
  std::filesystem::path asset_root_;
  std::filesystem::path cache_root_;
  std::shared_ptr<QueuedRefreshes> queued_;
  std::shared_ptr<const AssetManifest> manifest_;
};

}  // namespace kelvo::game::asset_cache
