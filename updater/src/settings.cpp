/*
 * Builds the updater's settings from compiled-in hosts, each of which an environment variable can
 * replace, as can the path of an extra certificate file, empty by default.
 */
#include "kelvo/updater/settings.hpp"

#include <cstdlib>

namespace kelvo::updater {
namespace {

void override_from_environment(std::string& value, const char* name) {
  const char* text = std::getenv(name);
  // A variable set to empty text counts as unset, so it cannot blank out a host.
  if (text != nullptr && *text != '\0') value = text;
}

}  // namespace

Settings default_settings() {
  return Settings{
      .api_host = KELVO_UPDATER_DEFAULT_API_HOST,
      .download_host = KELVO_UPDATER_DEFAULT_DOWNLOAD_HOST,
      .extra_ca_file = {},
  };
}

Settings settings_from_environment() {
  Settings settings = default_settings();
  override_from_environment(settings.api_host, "KELVO_UPDATER_API_HOST");
  override_from_environment(settings.download_host, "KELVO_UPDATER_DOWNLOAD_HOST");
  override_from_environment(settings.extra_ca_file, "KELVO_UPDATER_EXTRA_CA");
  return settings;
}

}  // namespace kelvo::updater
