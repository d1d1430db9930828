/*
 * Keeps assets in memory in one map behind a reader-writer lock and serves them through the same
 * reader interface as files on disk. The registry writes to the map, and the readers it makes
 * share that map, so an asset inserted later is visible to a reader made earlier. Paths pass
 * through one normalising function on the way in and on lookup. Directories are not stored: they
 * exist only as prefixes of the keys.
 */
#include "fw/asset/embedded.hpp"

#include "fw/app/app.hpp"
#include "fw/core/fatal.hpp"

namespace fw {

namespace {

// Works on the text of the path alone, so "ui/./a.png" and "ui/x/../a.png" both become the key
// "ui/a.png".
std::string key_of(const std::filesystem::path& p) { return p.lexically_normal().generic_string(); }

// Serves from the shared map; the reader keeps each blob alive while it is
// being read, so removing an entry mid-load is harmless.
class EmbeddedReader final : public AssetReader {
public:
  using Map = std::map<std::string, std::shared_ptr<const std::vector<std::byte>>>;
  explicit EmbeddedReader(std::shared_ptr<RwLock<Map>> map) : map_(std::move(map)) {}

  Expected<std::unique_ptr<Reader>, AssetReaderError> read(const std::filesystem::path& path) override {
    auto blob = find(path);
    if (!blob) return unexpected(AssetReaderError::not_found(path));
    return std::unique_ptr<Reader>(std::make_unique<BlobReader>(std::move(blob)));
  }
  Expected<std::unique_ptr<Reader>, AssetReaderError> read_meta(const std::filesystem::path& path) override {
    std::filesystem::path meta = path;
    meta += ".meta";
    return read(meta);
  }
  Expected<std::vector<std::filesystem::path>, AssetReaderError> read_directory(
      const std::filesystem::path& path) override {
    // The trailing slash keeps siblings apart: "ui/" matches "ui/a.png" but not "ui2/a.png".
    const std::string prefix = key_of(path) + "/";
    std::vector<std::filesystem::path> out;
    auto map = map_->read().unwrap();
    // The map is sorted, so the keys sharing the prefix form one run starting at lower_bound, and
    // the first key without it ends the walk.
    for (auto it = map->lower_bound(prefix); it != map->end() && it->first.starts_with(prefix); ++it) {
      const std::string rest = it->first.substr(prefix.size());
      const auto slash = rest.find('/');
      // Without a slash, find gives npos and substr keeps the whole rest, which is a direct child.
      // With one, only the first component is kept.
      std::filesystem::path child = path / rest.substr(0, slash);
      // Keys below one subdirectory are neighbours, so comparing with the last entry is enough:
      // "ui/icons/a.png" and "ui/icons/b.png" list "ui/icons" once.
      if (out.empty() || out.back() != child) out.push_back(child);
    }
    if (out.empty()) return unexpected(AssetReaderError::not_found(path));
    return out;
  }
  Expected<bool, AssetReaderError> is_directory(const std::filesystem::path& path) override {
    // A stored blob is a file. Otherwise the path counts as a directory only if some key lies
    // below it, and the not-found error of the listing is passed on.
    if (find(path)) return false;
    auto listing = read_directory(path);
    if (!listing) return unexpected(std::move(listing).error());
    return true;
  }

private:
  class BlobReader final : public Reader {
  public:
    // The order of the members matters: blob_ is initialised first, and inner_ then views the
    // bytes through it, not through the moved-from parameter.
    explicit BlobReader(std::shared_ptr<const std::vector<std::byte>> blob) : blob_(std::move(blob)), inner_(*blob_) {}
    Expected<std::size_t, AssetReaderError> read(std::span<std::byte> buf) override { return inner_.read(buf); }
    Expected<std::size_t, AssetReaderError> read_to_end(std::vector<std::byte>& out) override {
      return inner_.read_to_end(out);
    }

  private:
    std::shared_ptr<const std::vector<std::byte>> blob_;
    SliceReader inner_;
  };

  std::shared_ptr<const std::vector<std::byte>> find(const std::filesystem::path& path) const {
    auto map = map_->read().unwrap();
    auto it = map->find(key_of(path));
    // The pointer is copied while the read lock is held, so the blob outlives the lock.
    return it == map->end() ? nullptr : it->second;
  }

  std::shared_ptr<RwLock<Map>> map_;
};

}  // namespace

EmbeddedAssetRegistry::EmbeddedAssetRegistry() : map_(std::make_shared<RwLock<Map>>()) {}

// An existing entry gets a new blob instead of having its bytes changed, so a reader already open
// finishes with the old content.
void EmbeddedAssetRegistry::insert_asset(const std::filesystem::path& path, std::vector<std::byte> bytes) const {
  auto map = map_->write().unwrap();
  (*map)[key_of(path)] = std::make_shared<const std::vector<std::byte>>(std::move(bytes));
}

std::optional<std::vector<std::byte>> EmbeddedAssetRegistry::get(const std::filesystem::path& path) const {
  auto map = map_->read().unwrap();
  auto it = map->find(key_of(path));
  if (it == map->end()) return std::nullopt;
  // Copies the bytes, so the caller's vector is independent of the map.
  return *it->second;
}

bool EmbeddedAssetRegistry::remove(const std::filesystem::path& path) const {
  auto map = map_->write().unwrap();
  return map->erase(key_of(path)) > 0;
}

std::unique_ptr<AssetReader> EmbeddedAssetRegistry::make_reader() const {
  return std::make_unique<EmbeddedReader>(map_);
}

void embedded_asset(App& app, std::string_view crate_name, std::string_view path, std::vector<std::byte> bytes) {
  auto* registry = app.world().get_resource<EmbeddedAssetRegistry>();
  if (!registry) fatal("embedded_asset needs AssetPlugin: add it first");
  registry->insert_asset(std::filesystem::path(std::string(crate_name)) / std::string(path), std::move(bytes));
}

void embedded_asset(App& app, std::string_view crate_name, std::string_view path, std::string_view text) {
  std::vector<std::byte> bytes(text.size());
  // One byte per char; no terminating zero is added.
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<std::byte>(text[i]);
  embedded_asset(app, crate_name, path, std::move(bytes));
}

}  // namespace fw
