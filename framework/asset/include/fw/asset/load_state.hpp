#pragma once
// Load states as the server reports them, and the error of a failed load.

#include <cstdint>
#include <memory>
#include <string>

#include "fw/core/text.hpp"

namespace fw {

// Why a load failed. `message` is the display form that logs, load states
// and AssetLoadFailedEvent carry.
struct AssetLoadError {
  enum class Kind : std::uint8_t {
    MissingLoader,    // "No loader for extension '{ext}'"
    WrongAssetType,   // the loader of the extension makes another type
    UnknownSource,    // "Asset source '{name}' does not exist"
    Read,             // the source could not give the bytes
    Loader,           // the loader returned an error
    MissingLabel,     // "Missing label '{label}' in '{path}'"
    SettingsType,     // load_with_settings gave settings of another loader
    UninitializedAssetType,  // a sub-asset type without init_asset
  };
  Kind kind = Kind::Loader;
  std::string message;
  friend bool operator==(const AssetLoadError&, const AssetLoadError&) = default;
};
FW_ENUM_NAMES(AssetLoadError::Kind, MissingLoader, WrongAssetType, UnknownSource, Read, Loader, MissingLabel,
              SettingsType, UninitializedAssetType)
inline void fw_display(std::string& out, const AssetLoadError& e) { out += e.message; }

enum class LoadStateKind : std::uint8_t { NotLoaded, Loading, Loaded, Failed };
FW_ENUM_NAMES(LoadStateKind, NotLoaded, Loading, Loaded, Failed)

struct LoadState {
  LoadStateKind kind = LoadStateKind::NotLoaded;
  std::shared_ptr<const AssetLoadError> error;  // set when Failed

  static LoadState not_loaded() { return {}; }
  static LoadState loading() { return {LoadStateKind::Loading, nullptr}; }
  static LoadState loaded() { return {LoadStateKind::Loaded, nullptr}; }
  static LoadState failed(std::shared_ptr<const AssetLoadError> e) { return {LoadStateKind::Failed, std::move(e)}; }

  bool is_loaded() const { return kind == LoadStateKind::Loaded; }
  bool is_loading() const { return kind == LoadStateKind::Loading; }
  bool is_failed() const { return kind == LoadStateKind::Failed; }
  friend bool operator==(const LoadState& a, const LoadState& b) {
    if (a.kind != b.kind) return false;
    if (!a.error || !b.error) return a.error == b.error;
    return *a.error == *b.error;
  }
};
void fw_debug(std::string& out, const LoadState& s);

// The state of an asset's direct dependencies, and of everything below it.
enum class DependencyLoadState : std::uint8_t { NotLoaded, Loading, Loaded, Failed };
FW_ENUM_NAMES(DependencyLoadState, NotLoaded, Loading, Loaded, Failed)
enum class RecursiveDependencyLoadState : std::uint8_t { NotLoaded, Loading, Loaded, Failed };
FW_ENUM_NAMES(RecursiveDependencyLoadState, NotLoaded, Loading, Loaded, Failed)

}  // namespace fw
