/*
 * Serves asset reads from the on-disk cache for names in the manifest and hands other paths to the
 * fallback reader. A read tries the stored blob first; when none verifies and the asset is not
 * withdrawn, it waits for the worker to fetch and then reads the disk again. Readers and worker
 * share the request channel and the store's files, and the asset bytes travel through the disk,
 * not the channel.
 */
#include "kelvo/game/asset_cache/cache_reader.hpp"

#include <algorithm>

#include "fw/core/env.hpp"
#include "fw/core/text.hpp"
#include "kelvo/game/asset_cache/store.hpp"

namespace kelvo::game::asset_cache {

namespace {

// Refusing the empty segment also refuses a leading, doubled or trailing slash: "a//b" has an
// empty segment between its slashes.
bool segment_ok(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

std::unique_ptr<ByteReader> serve(Bytes bytes) { return std::make_unique<MemoryReader>(std::move(bytes)); }

}  // namespace

// Backslashes count as separators, so "ui\icon.png" gives the name "ui/icon.png", while "../x"
// gives nothing. The store builds record and blob paths from this name, so a looser check would
// let a path step out of the cache root.
std::optional<std::string> asset_name_of(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  if (!fw::is_valid_utf8(raw)) return std::nullopt;
  std::string name = raw;
  std::replace(name.begin(), name.end(), '\\', '/');
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = name.find('/', at);
    const std::string_view seg = std::string_view(name).substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (!segment_ok(seg)) return std::nullopt;
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return name;
}

NativeCacheReader::NativeCacheReader(fw::Sender<CacheRequest> requests, std::filesystem::path cache_root,
                                     std::unique_ptr<SourceReader> fallback, std::shared_ptr<QueuedRefreshes> queued,
                                     std::shared_ptr<const AssetManifest> manifest)
    : requests_(std::move(requests)),
      cache_root_(std::move(cache_root)),
      fallback_(std::move(fallback)),
      queued_(std::move(queued)),
      manifest_(std::move(manifest)) {}

bool NativeCacheReader::serves_from_cache(const std::filesystem::path& path) const {
  const std::optional<std::string> name = asset_name_of(path);
  return name && manifest_->contains(*name);
}

ReadResult<std::unique_ptr<ByteReader>> NativeCacheReader::read(const std::filesystem::path& path) {
  const std::optional<std::string> name = asset_name_of(path);
  if (!name || !manifest_->contains(*name)) return fallback_->read(path);

  const Record record = load_record(cache_root_, *name);
  std::optional<Bytes> blob = read_verified_blob(cache_root_, *name, record);
  // Only an asset that is not withdrawn is worth the wait. A revoked one falls through to not
  // found but still registers a refresh, so the worker can notice its return.
  if (!blob && !record.revoked) return fetch_on_demand(path, *name);

  register_refresh(*name);
  if (blob) return serve(std::move(*blob));
  return fw::unexpected(ReadError::not_found(path));
}

ReadResult<std::unique_ptr<ByteReader>> NativeCacheReader::fetch_on_demand(const std::filesystem::path& path,
                                                                           const std::string& name) {
  auto [reply_tx, reply_rx] = fw::oneshot<FetchReply>();
  // A full queue does not block here: the failed try_send becomes an I/O error at once. The wait
  // comes later, in recv().
  if (auto sent = requests_.try_send(FetchRequest{name, std::move(reply_tx)}); !sent) {
    return fw::unexpected(ReadError::io(path, fw::display(sent.error())));
  }
  auto reply = reply_rx.recv();
  if (!reply) return fw::unexpected(ReadError::io(path, fw::display(reply.error())));
  if (!*reply) return fw::unexpected(ReadError::io(path, reply->error().message));

  // The worker has scheduled the name after its fetch: no Refresh here.
  const Record record = load_record(cache_root_, name);
  // A reply without error does not promise a blob: after a 404 or 410 the fetch succeeds with a
  // revoked record, which ends below as not found.
  if (std::optional<Bytes> blob = read_verified_blob(cache_root_, name, record)) return serve(std::move(*blob));
  return fw::unexpected(ReadError::not_found(path));
}

void NativeCacheReader::register_refresh(const std::string& name) {
  // The lock covers insert, send and erase, so no other reader skips its own send because of a
  // name whose send then fails. After a successful send the name stays in the set.
  auto set = queued_->lock().unwrap();
  if (!set->insert(name).second) return;
  // A failed send (queue full or worker gone) is forgotten, so that a later
  // read of the name tries again.
  if (!requests_.try_send(RefreshRequest{name})) set->erase(name);
}

ReadResult<std::unique_ptr<ByteReader>> NativeCacheReader::read_meta(const std::filesystem::path& path) {
  return fallback_->read_meta(path);
}

ReadResult<std::vector<std::filesystem::path>> NativeCacheReader::read_directory(const std::filesystem::path& path) {
  return fallback_->read_directory(path);
}

ReadResult<bool> NativeCacheReader::is_directory(const std::filesystem::path& path) {
  return fallback_->is_directory(path);
}

CacheReaderFactory::CacheReaderFactory(fw::Sender<CacheRequest> requests, std::filesystem::path asset_root,
                                       std::filesystem::path cache_root, std::shared_ptr<QueuedRefreshes> queued,
                                       std::shared_ptr<const AssetManifest> manifest)
    : requests_(std::move(requests)),
      asset_root_(std::move(asset_root)),
      cache_root_(std::move(cache_root)),
      queued_(std::move(queued)),
      manifest_(std::move(manifest)) {}

// Each reader gets its own copy of the sender, so the request channel stays connected while the
// factory or one of its readers lives.
std::unique_ptr<NativeCacheReader> CacheReaderFactory::make_cache_reader() const {
  return std::make_unique<NativeCacheReader>(requests_, cache_root_, std::make_unique<FileSourceReader>(asset_root_),
                                             queued_, manifest_);
}

}  // namespace kelvo::game::asset_cache
