#pragma once

#include <optional>
#include <string_view>

#include "kelvo/updater/release.hpp"
#include "kelvo/updater/settings.hpp"

namespace kelvo::updater {

// Asks the release API once for the platform's newest release and returns it
// when every check passes. Every failure gives nothing and reports nothing:
// a user must never be bothered by an unreachable or misbehaving server.
std::optional<Release> find_update(std::string_view platform_key, const Settings& settings);

}  // namespace kelvo::updater
