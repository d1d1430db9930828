/*
 * Chains the platform check, a single HTTPS request and the answer checks, where a failure at any
 * stage returns nothing.
 */
#include "kelvo/updater/find_update.hpp"

#include <string>

#include "kelvo/updater/platform.hpp"
#include "kelvo/updater/release_checks.hpp"
#include "kelvo/updater/release_query.hpp"

namespace kelvo::updater {

std::optional<Release> find_update(std::string_view platform_key, const Settings& settings) {
  // An unknown platform is refused before anything is sent.
  if (!installer_extension(platform_key)) return std::nullopt;
  const std::string url = "https://" + settings.api_host + std::string(RELEASE_QUERY_PATH) + release_slug(platform_key);
  const std::optional<HttpReply> reply = https_get(url, settings);
  // Redirects are not followed, so a 302 arrives as a reply and stops here with its body
  // undecoded.
  if (!reply || reply->status != 200) return std::nullopt;
  return check_answer(reply->body, platform_key, settings.download_host);
}

}  // namespace kelvo::updater
