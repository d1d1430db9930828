#pragma once
// The checks an answer passes before its release is offered to the user.
// Each one guards what the dialog shows or what the browser is told to open.

#include <optional>
#include <string_view>

#include "kelvo/updater/release.hpp"

namespace kelvo::updater {

// Three runs of ASCII digits joined by dots, nothing before or after.
bool is_plain_version(std::string_view version);

// "https://" + download_host + "/kelvo-releases/" + key + "/" + version + "/",
// followed by a single file name ([A-Za-z0-9_-][A-Za-z0-9._-]*) that ends in
// "." + extension. Byte for byte: letter case matters everywhere, and no
// further slash, query, fragment or percent escape can follow the folder.
bool is_release_file_address(std::string_view url, std::string_view download_host,
                             std::string_view platform_key, std::string_view version,
                             std::string_view extension);

// Decodes a 200 answer's body and runs every check for the platform key:
// slug, presence of a release, the code threshold, the version pattern and
// the download address. The release to offer, or nothing.
std::optional<Release> check_answer(std::string_view body, std::string_view platform_key,
                                    std::string_view download_host);

}  // namespace kelvo::updater
