#pragma once
// Opening a file for reading only when it is a plain file. A folder that
// other programs can write to (a cache) may hold anything under a known
// name: a symbolic link to a file elsewhere, or a FIFO whose open() waits
// forever for a writer. The name is opened without following a final link
// and without blocking, and anything that is not a regular file is refused.
//
// Cost: one open and one fstat.

#include <filesystem>

#include "kelvo/platform/unique_fd.hpp"

namespace kelvo::platform {

// A read-only descriptor (close-on-exec, blocking reads) of the regular file
// at `path`, or an invalid one when the name is missing, a symbolic link, a
// FIFO, a device, a socket or a folder, or cannot be opened.
UniqueFd open_regular_file(const std::filesystem::path& path);

}  // namespace kelvo::platform
