#pragma once
// Whole-file replacement that readers and crashes never see half done: the
// bytes go to a temporary file beside the target (the target's extension
// replaced by "part", or ".part" appended when it has none), are flushed to
// the disk, and the temporary file is renamed over the target. A reader
// sees the old file or the new one; a crash at any point leaves the target
// as it was or fully replaced, and at worst a stale ".part" file that the
// next write of the same target removes. Whatever sits under the temporary
// name is removed, never opened: a symbolic link there cannot redirect the
// write, and the temporary file is created exclusively.
//
// Cost: one fsync per write (milliseconds on a rotating disk), which is why
// this is for records and downloaded blobs, not for hot paths.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "kelvo/platform/io_error.hpp"

namespace kelvo::platform {

// The points between the steps of a write; a test probe may stop the
// process at any of them to show that no step leaves a torn target.
enum class AtomicWriteStep {
  FolderReady,  // parent folders exist
  TempOpened,   // temporary file created (anything of that name removed first)
  ChunkWritten, // after each write call (at most ATOMIC_WRITE_CHUNK bytes)
  Flushed,      // data flushed to the disk
  Closed,       // temporary file closed, not yet renamed
  Renamed,      // target replaced
};

inline constexpr std::size_t ATOMIC_WRITE_CHUNK = 1u << 20;

using AtomicWriteProbe = std::function<void(AtomicWriteStep)>;

// "records/a.kom.json" -> "records/a.kom.part"; "blobs/x/abc" -> "blobs/x/abc.part".
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Creates the parent folder and its missing ancestors, writes, flushes and
// renames. Interrupted writes are retried; a write that accepts no bytes
// fails with "failed to write whole buffer". On failure the target is
// unchanged. The target must name a file (have a file name component).
std::optional<IoError> write_atomic(const std::filesystem::path& target, std::span<const std::byte> bytes,
                                    const AtomicWriteProbe& probe = {});

// The same with the temporary file named by the caller (it must sit in the
// target's folder, or the rename is not atomic).
std::optional<IoError> write_atomic(const std::filesystem::path& target, const std::filesystem::path& temp,
                                    std::span<const std::byte> bytes, const AtomicWriteProbe& probe = {});

}  // namespace kelvo::platform
