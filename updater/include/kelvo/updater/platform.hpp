#pragma once
// The operating system the updater was built for, as the release API names
// it. Every platform-dependent choice (installer extension, dialog, opener,
// whether the game is launched) is keyed by this short text.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::updater {

struct InstallerKind {
  std::string_view platform_key;
  std::string_view extension;  // compared byte for byte: "exe" is not "EXE"
};

inline constexpr std::array<InstallerKind, 3> INSTALLER_KINDS{{
    {"windows", "exe"},
    {"macos", "dmg"},
    {"linux", "AppImage"},
}};

// The key of the build target. An unknown target gets an empty key, which the
// release query refuses before anything is sent.
constexpr std::string_view build_platform_key() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#else
  return "";
#endif
}

// On macOS and Linux the updater is the game's launcher too; on Windows the
// game is started by the HUD host.
constexpr bool launches_game(std::string_view platform_key) {
  return platform_key == "macos" || platform_key == "linux";
}

// Nothing for a key outside the table.
std::optional<std::string_view> installer_extension(std::string_view platform_key);

// The release channel asked for: "kelvo-game-" + key.
std::string release_slug(std::string_view platform_key);

}  // namespace kelvo::updater
