#pragma once
// The main world's side of the change notices: each frame at most four
// names are taken from the worker's notice queue; shader sources and images
// are reloaded in place, every other kind is simply read anew the next time
// it is loaded. A burst of notices spreads over the following frames.

#include <functional>
#include <string>
#include <string_view>

#include "fw/core/channel.hpp"
#include "fw/core/mutex.hpp"

namespace kelvo::game::asset_cache {

inline constexpr int MAX_CHANGE_NOTICES_PER_FRAME = 4;

// Ends with ".wgsl", ".wesl", ".jpg", ".png" or ".webp" (case-sensitive).
bool reloads_in_place(std::string_view name);

class ChangedAssetReloader {
public:
  explicit ChangedAssetReloader(fw::Receiver<std::string> notices) : notices_(std::move(notices)) {}

  // Once per frame; `reload` asks the asset system to reload the asset at
  // that path of the default source. A poisoned lock stops the program.
  void run(const std::function<void(const std::string& path)>& reload);

private:
  fw::Mutex<fw::Receiver<std::string>> notices_;
};

}  // namespace kelvo::game::asset_cache
