#pragma once
// The cache as the framework's default asset source. The cache reader keeps
// its own small reader interface; this thin adapter hands it to the asset
// server. Reads of manifest names go to the cache reader; every other read,
// and every metadata and folder request, goes to the framework's file reader
// on the asset root (which also refuses paths that climb out of the root).
// A served blob is handed over as the cache's own buffer: the loader reads
// straight from it, with no copy on the way.

#include <filesystem>
#include <memory>

#include "fw/app/app.hpp"
#include "fw/asset/reader.hpp"
#include "kelvo/game/asset_cache/cache_reader.hpp"
#include "kelvo/game/asset_cache/install.hpp"

namespace kelvo::game::asset_cache {

// The framework's error for a cache read error (same kind, path and text).
fw::AssetReaderError to_asset_reader_error(ReadError e);

// A framework byte stream over a cache byte stream.
class CacheByteReader final : public fw::Reader {
public:
  explicit CacheByteReader(std::unique_ptr<ByteReader> inner) : inner_(std::move(inner)) {}
  fw::Expected<std::size_t, fw::AssetReaderError> read(std::span<std::byte> buf) override;
  fw::Expected<std::size_t, fw::AssetReaderError> read_to_end(std::vector<std::byte>& out) override;

private:
  std::unique_ptr<ByteReader> inner_;
};

class CacheAssetReader final : public fw::AssetReader {
public:
  CacheAssetReader(std::unique_ptr<NativeCacheReader> cache, std::filesystem::path asset_root);

  fw::Expected<std::unique_ptr<fw::Reader>, fw::AssetReaderError> read(const std::filesystem::path& path) override;
  fw::Expected<std::unique_ptr<fw::Reader>, fw::AssetReaderError> read_meta(const std::filesystem::path& path) override;
  fw::Expected<std::vector<std::filesystem::path>, fw::AssetReaderError> read_directory(
      const std::filesystem::path& path) override;
  fw::Expected<bool, fw::AssetReaderError> is_directory(const std::filesystem::path& path) override;

private:
  std::unique_ptr<NativeCacheReader> cache_;
  fw::FileAssetReader files_;
};

// Registers the cache's reader as the default asset source (before the asset
// plugin is added: it fatals afterwards) and adds the changed-asset reload
// step to the update schedule, calling the asset server's reload. The app's
// asset source then owns the factory, so the worker runs as long as the
// asset server lives.
void add_native_cache(fw::App& app, const NativeCache& cache);

}  // namespace kelvo::game::asset_cache
