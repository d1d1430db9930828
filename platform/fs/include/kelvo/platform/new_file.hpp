#pragma once
// Writing a file that must not replace anything: the file is created
// exclusively (an existing file, or a symbolic link, under the name makes
// the call fail and stays untouched), every byte is written, and data and
// metadata are flushed to the disk before it is closed.
//
// write_whole is the loop both this and write_atomic use: interrupted
// writes are retried, a write that accepts no bytes fails with "failed to
// write whole buffer".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "kelvo/platform/io_error.hpp"

namespace kelvo::platform {

// Writes all of `bytes` to `fd` at its position, at most `chunk` bytes a
// call; `after_chunk` runs after each accepted write.
std::optional<IoError> write_whole(int fd, std::span<const std::byte> bytes, std::size_t chunk,
                                   const std::function<void()>& after_chunk = {});

enum class NewFileStep : std::uint8_t { Create, Write, Sync };

struct NewFileError {
  NewFileStep step = NewFileStep::Create;
  IoError error;
};

// Creates `path` new, writes `bytes` whole and syncs it. The folder must
// exist. On a write or sync failure the partly written file is left as it is.
std::optional<NewFileError> write_new_file(const std::filesystem::path& path, std::span<const std::byte> bytes);

}  // namespace kelvo::platform
