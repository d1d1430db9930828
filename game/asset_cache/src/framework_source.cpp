/*
 * Connects the asset cache to the framework's asset system. CacheAssetReader sends each read
 * either to the cache or to the plain file reader, and wraps the cache's streams and errors in the
 * framework's types. Metadata and directory queries go to the files alone. add_native_cache
 * registers this reader as the default source and adds the system that reloads changed assets.
 */
#include "kelvo/game/asset_cache/framework_source.hpp"

#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/asset_server.hpp"
#include "fw/core/fatal.hpp"
#include "fw/ecs/function_system.hpp"

namespace kelvo::game::asset_cache {

// The framework's not-found error takes only the path, so the message is dropped for that kind.
fw::AssetReaderError to_asset_reader_error(ReadError e) {
  if (e.kind == ReadError::Kind::NotFound) return fw::AssetReaderError::not_found(std::move(e.path));
  return fw::AssetReaderError::io(std::move(e.path), std::move(e.message));
}

// The cache's streams are in memory and cannot fail part-way.
fw::Expected<std::size_t, fw::AssetReaderError> CacheByteReader::read(std::span<std::byte> buf) {
  return inner_->read(buf);
}

fw::Expected<std::size_t, fw::AssetReaderError> CacheByteReader::read_to_end(std::vector<std::byte>& out) {
  // The caller's buffer may already hold data, and only the appended bytes count: from 10 bytes to
  // 15 the result is 5.
  const std::size_t before = out.size();
  inner_->read_to_end(out);
  return out.size() - before;
}

CacheAssetReader::CacheAssetReader(std::unique_ptr<NativeCacheReader> cache, std::filesystem::path asset_root)
    : cache_(std::move(cache)), files_(std::move(asset_root)) {}

fw::Expected<std::unique_ptr<fw::Reader>, fw::AssetReaderError> CacheAssetReader::read(
    const std::filesystem::path& path) {
  // The cache reader applies the same name test in its own read, so calls that pass here do not
  // reach its fallback.
  if (!cache_->serves_from_cache(path)) return files_.read(path);
  auto r = cache_->read(path);
  if (!r) return fw::unexpected(to_asset_reader_error(std::move(r).error()));
  return std::unique_ptr<fw::Reader>(std::make_unique<CacheByteReader>(std::move(r).value()));
}

fw::Expected<std::unique_ptr<fw::Reader>, fw::AssetReaderError> CacheAssetReader::read_meta(
    const std::filesystem::path& path) {
  return files_.read_meta(path);
}

fw::Expected<std::vector<std::filesystem::path>, fw::AssetReaderError> CacheAssetReader::read_directory(
    const std::filesystem::path& path) {
  return files_.read_directory(path);
}

fw::Expected<bool, fw::AssetReaderError> CacheAssetReader::is_directory(const std::filesystem::path& path) {
  return files_.is_directory(path);
}

void add_native_cache(fw::App& app, const NativeCache& cache) {
  FW_ASSERT(cache.factory && cache.reloader, "native cache wired without its reader factory or reload step");
  // The builder keeps its own shared pointer to the factory, so it can still make readers after
  // the caller's NativeCache is gone.
  fw::register_asset_source(app, fw::AssetSourceId::Default(),
                            fw::AssetSourceBuilder{[factory = cache.factory] {
                              return std::unique_ptr<fw::AssetReader>(std::make_unique<CacheAssetReader>(
                                  factory->make_cache_reader(), factory->asset_root()));
                            }});
  // Runs in the Update schedule and turns the worker's notices into reloads on the asset server.
  app.add_systems(fw::Update{}, fw::system("kelvo::asset_cache::reload_changed_assets",
                                           [reloader = cache.reloader](fw::Res<fw::AssetServer> server) {
                                             reloader->run([&](const std::string& path) {
                                               server->reload(fw::AssetPath(path));
                                             });
                                           }));
}

}  // namespace kelvo::game::asset_cache
