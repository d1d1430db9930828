#pragma once
// Assets compiled into the program, served as the source "embedded". The
// registry is a resource created by AssetPlugin; its reader shares the same
// map, so bytes inserted after start-up are visible to later loads.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/asset/reader.hpp"
#include "fw/core/mutex.hpp"

namespace fw {

class App;

inline constexpr std::string_view EMBEDDED_SOURCE = "embedded";

class EmbeddedAssetRegistry {
public:
  EmbeddedAssetRegistry();

  // Stores (or replaces) the bytes of `path`, e.g. "volmar_render/view.wesl".
  // The registry is a handle to a shared map: these work through const access.
  void insert_asset(const std::filesystem::path& path, std::vector<std::byte> bytes) const;
  std::optional<std::vector<std::byte>> get(const std::filesystem::path& path) const;
  bool remove(const std::filesystem::path& path) const;
  // A reader over this registry (the "embedded" source).
  std::unique_ptr<AssetReader> make_reader() const;

private:
  using Map = std::map<std::string, std::shared_ptr<const std::vector<std::byte>>>;
  std::shared_ptr<RwLock<Map>> map_;
};

// Stores `bytes` under "{crate_name}/{path}", loadable as
// "embedded://{crate_name}/{path}". Needs AssetPlugin.
void embedded_asset(App& app, std::string_view crate_name, std::string_view path, std::vector<std::byte> bytes);
void embedded_asset(App& app, std::string_view crate_name, std::string_view path, std::string_view text);

}  // namespace fw
