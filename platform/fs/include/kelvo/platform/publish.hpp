#pragma once
// Publishing a finished file under its final name without ever replacing a
// file that already has that name.
//
// A plain rename replaces its target silently, so "check the name, then
// rename" loses a file that appears between the two steps. This publishes
// with renameat2(RENAME_NOREPLACE); where the file system refuses that
// flag it falls back to link (which fails when the name exists) and then
// unlink of the temporary name. Either way an existing final name is
// reported as Exists and left untouched, and the temporary file stays.
//
// Both paths must be on one file system (a rename cannot cross devices).

#include <cstdint>
#include <filesystem>
#include <optional>

#include "kelvo/platform/io_error.hpp"

namespace kelvo::platform {

struct PublishError {
  enum class Kind : std::uint8_t { Exists, Other };
  Kind kind = Kind::Other;
  IoError error;
};

// Moves `from` to `to` unless `to` exists.
std::optional<PublishError> publish_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kelvo::platform
