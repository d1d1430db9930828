#pragma once
// Asset paths: [source://]path[#label], for example
// "embedded://volmar_render/view.wesl" or "weapon-3.glb#Scene0". The path
// part is relative to its source's root and always uses forward slashes; a
// label names a sub-asset produced by the same load.

#include <compare>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// Which source serves a path: the default source (the asset root, or the
// reader a game installs in its place) or a named one such as "embedded".
class AssetSourceId {
public:
  AssetSourceId() = default;  // the default source
  static AssetSourceId Default() { return AssetSourceId(); }
  static AssetSourceId Name(std::string name) {
    AssetSourceId s;
    s.name_ = std::move(name);
    return s;
  }
  bool is_default() const { return !name_.has_value(); }
  const std::optional<std::string>& name() const { return name_; }
  friend bool operator==(const AssetSourceId&, const AssetSourceId&) = default;
  friend auto operator<=>(const AssetSourceId&, const AssetSourceId&) = default;

private:
  std::optional<std::string> name_;
};

class AssetPath {
public:
  AssetPath() = default;
  // Parses "[source://]path[#label]". Backslashes stay as written: a path is
  // a key first, and readers decide what a backslash means on their side.
  AssetPath(std::string_view text);  // NOLINT: paths are written as text
  AssetPath(const char* text) : AssetPath(std::string_view(text)) {}  // NOLINT
  AssetPath(const std::string& text) : AssetPath(std::string_view(text)) {}  // NOLINT
  static AssetPath from_parts(AssetSourceId source, std::string path, std::optional<std::string> label);

  const AssetSourceId& source() const { return source_; }
  const std::string& path_text() const { return path_; }
  std::filesystem::path path() const { return std::filesystem::path(path_); }
  const std::optional<std::string>& label() const { return label_; }

  AssetPath without_label() const { return from_parts(source_, path_, std::nullopt); }
  AssetPath with_label(std::string label) const { return from_parts(source_, path_, std::move(label)); }
  // The whole file-name extension after the first '.' of the last segment,
  // lower case as written ("scene.gltf.json" gives "gltf.json"): loaders are
  // matched on its longest suffix.
  std::string full_extension() const;

  // "[source://]path[#label]"
  std::string to_string() const;

  friend bool operator==(const AssetPath&, const AssetPath&) = default;
  friend auto operator<=>(const AssetPath&, const AssetPath&) = default;

private:
  AssetSourceId source_;
  std::string path_;
  std::optional<std::string> label_;
};

void fw_display(std::string& out, const AssetPath& p);
void fw_debug(std::string& out, const AssetPath& p);

}  // namespace fw

template <>
struct std::hash<fw::AssetPath> {
  std::size_t operator()(const fw::AssetPath& p) const noexcept { return std::hash<std::string>{}(p.to_string()); }
};
