#include "fw/asset/load_state.hpp"

#include "fw/asset/render_asset_usages.hpp"

namespace fw {

void fw_debug(std::string& out, const LoadState& s) {
  out += enum_name(s.kind);
  if (s.error) {
    out += "(\"";
    out += s.error->message;
    out += "\")";
  }
}

void fw_debug(std::string& out, RenderAssetUsages u) {
  if (u.is_empty()) {
    out += "(empty)";
    return;
  }
  const bool main = u.contains(RenderAssetUsages::MAIN_WORLD());
  const bool render = u.contains(RenderAssetUsages::RENDER_WORLD());
  if (main) out += "MAIN_WORLD";
  if (main && render) out += " | ";
  if (render) out += "RENDER_WORLD";
}

}  // namespace fw
