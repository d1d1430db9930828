/*
 * Decides whether the update service's answer offers a release that may be shown to the user. The
 * platform key must have an installer kind, then the body is decoded and its slug, version code,
 * version text and download address are checked in turn. The first check that fails ends the work
 * with an empty result, without saying which one it was. The address must match one built from the
 * expected host, platform and version, so the server can choose little more than the file name.
 */
#include "kelvo/updater/release_checks.hpp"

#include <string>

#include "kelvo/updater/answer_decoder.hpp"
#include "kelvo/updater/platform.hpp"

namespace kelvo::updater {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The dot is left out here, so a file name cannot begin with one: "..exe" is refused.
bool is_name_start(char c) {
  return is_ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

bool is_name_char(char c) { return is_name_start(c) || c == '.'; }

// One or more digits from `pos`; the position after them, or npos.
std::size_t skip_digits(std::string_view text, std::size_t pos) {
  // Digits are only scanned and never converted, so a number of any length cannot overflow.
  const std::size_t start = pos;
  while (pos < text.size() && is_ascii_digit(text[pos])) ++pos;
  return pos == start ? std::string_view::npos : pos;
}

// [A-Za-z0-9_-][A-Za-z0-9._-]*\.<extension>, the whole text. Because the
// body class contains the dot, the text matches exactly when it ends in
// "." + extension and what comes before is a non-empty name.
bool is_installer_file_name(std::string_view name, std::string_view extension) {
  // The 2 stands for the dot and at least one character before it. "K.exe" just fits with 5 = 3 +
  // 2, giving the tail ".exe" and the stem "K". The check also keeps the subtraction below from
  // wrapping and `stem[0]` within bounds.
  if (name.size() < extension.size() + 2) return false;
  const std::string_view tail = name.substr(name.size() - extension.size() - 1);
  if (tail[0] != '.' || tail.substr(1) != extension) return false;
  const std::string_view stem = name.substr(0, name.size() - tail.size());
  if (!is_name_start(stem[0])) return false;
  for (char c : stem) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

}  // namespace

bool is_plain_version(std::string_view version) {
  std::size_t pos = 0;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (pos >= version.size() || version[pos] != '.') return false;
      ++pos;
    }
    pos = skip_digits(version, pos);
    if (pos == std::string_view::npos) return false;
  }
  // Anything after the third number is refused: "1.2.3-beta" stops at position 5 of 10.
  return pos == version.size();
}

bool is_release_file_address(std::string_view url, std::string_view download_host,
                             std::string_view platform_key, std::string_view version,
                             std::string_view extension) {
  const std::string folder = "https://" + std::string(download_host) + "/kelvo-releases/" +
                             std::string(platform_key) + "/" + std::string(version) + "/";
  // The comparison is exact, so a port, a user part or another version in the address fails. The
  // rest must be a bare file name, which leaves no room for further folders or a query.
  if (!url.starts_with(folder)) return false;
  return is_installer_file_name(url.substr(folder.size()), extension);
}

std::optional<Release> check_answer(std::string_view body, std::string_view platform_key,
                                    std::string_view download_host) {
  const std::optional<std::string_view> extension = installer_extension(platform_key);
  if (!extension) return std::nullopt;
  std::optional<ServiceAnswer> answer = decode_answer(body);
  if (!answer) return std::nullopt;
  if (answer->slug != release_slug(platform_key)) return std::nullopt;
  if (!answer->latest) return std::nullopt;
  const Release& release = *answer->latest;
  if (release.code < RELEASE_THRESHOLD) return std::nullopt;
  // The version must pass before the address is checked, because it becomes part of the expected
  // folder. Text with slashes in it would otherwise shape that path.
  if (!is_plain_version(release.version)) return std::nullopt;
  if (!is_release_file_address(release.url, download_host, platform_key, release.version, *extension)) {
    return std::nullopt;
  }
  // `release` refers into `answer`, so the value is moved out only after its last use.
  return std::move(answer->latest);
}

}  // namespace kelvo::updater
