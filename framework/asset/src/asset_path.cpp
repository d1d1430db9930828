#include "fw/asset/asset_path.hpp"

#include <algorithm>
#include <cctype>

namespace fw {

AssetPath::AssetPath(std::string_view text) {
  if (auto sep = text.find("://"); sep != std::string_view::npos) {
    source_ = AssetSourceId::Name(std::string(text.substr(0, sep)));
    text.remove_prefix(sep + 3);
  }
  if (auto hash = text.find('#'); hash != std::string_view::npos) {
    label_ = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  path_ = std::string(text);
}

AssetPath AssetPath::from_parts(AssetSourceId source, std::string path, std::optional<std::string> label) {
  AssetPath p;
  p.source_ = std::move(source);
  p.path_ = std::move(path);
  p.label_ = std::move(label);
  return p;
}

// Starts at the first dot of the file name, so dots in directories do not count:
// "maps.v2/Tree.scn.RON" gives "scn.ron".
std::string AssetPath::full_extension() const {
  const auto slash = path_.find_last_of('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(path_) : std::string_view(path_).substr(slash + 1);
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

std::string AssetPath::to_string() const {
  std::string out;
  if (source_.name()) {
    out += *source_.name();
    out += "://";
  }
  out += path_;
  if (label_) {
    out += '#';
    out += *label_;
  }
  return out;
}

void fw_display(std::string& out, const AssetPath& p) { out += p.to_string(); }
void fw_debug(std::string& out, const AssetPath& p) {
  out += '"';
  out += p.to_string();
  out += '"';
}

}  // namespace fw
