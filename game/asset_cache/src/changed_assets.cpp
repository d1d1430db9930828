/*
 * Passes queued names of changed shader and image assets to a reload callback, a limited number
 * per call.
 */
#include "kelvo/game/asset_cache/changed_assets.hpp"

namespace kelvo::game::asset_cache {

bool reloads_in_place(std::string_view name) {
  for (std::string_view ext : {".wgsl", ".wesl", ".jpg", ".png", ".webp"}) {
    if (name.ends_with(ext)) return true;
  }
  return false;
}

void ChangedAssetReloader::run(const std::function<void(const std::string& path)>& reload) {
  auto notices = notices_.lock().unwrap();
  // Names past the limit stay queued for the next call; names skipped by extension count too.
  for (int i = 0; i < MAX_CHANGE_NOTICES_PER_FRAME; ++i) {
    auto name = notices->try_recv();
    if (!name) break;
    if (reloads_in_place(*name)) reload(*name);
  }
}

}  // namespace kelvo::game::asset_cache
