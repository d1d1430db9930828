/*
 * Finds the installer extension for a platform key by exact match and builds the slug a release
 * must carry, such as "kelvo-game-linux".
 */
#include "kelvo/updater/platform.hpp"

namespace kelvo::updater {

std::optional<std::string_view> installer_extension(std::string_view platform_key) {
  for (const InstallerKind& kind : INSTALLER_KINDS) {
    if (kind.platform_key == platform_key) return kind.extension;
  }
  return std::nullopt;
}

std::string release_slug(std::string_view platform_key) {
  return "kelvo-game-" + std::string(platform_key);
}

}  // namespace kelvo::updater
