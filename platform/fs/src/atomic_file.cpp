#include "kelvo/platform/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "kelvo/platform/new_file.hpp"
#include "kelvo/platform/unique_fd.hpp"

namespace kelvo::platform {

namespace {

void step(const AtomicWriteProbe& probe, AtomicWriteStep s) {
  if (probe) probe(s);
}

}  // namespace

std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  temp.replace_extension("part");
  return temp;
}

std::optional<IoError> write_atomic(const std::filesystem::path& target, std::span<const std::byte> bytes,
                                    const AtomicWriteProbe& probe) {
  return write_atomic(target, atomic_temp_path(target), bytes, probe);
}

std::optional<IoError> write_atomic(const std::filesystem::path& target, const std::filesystem::path& temp,
                                    std::span<const std::byte> bytes, const AtomicWriteProbe& probe) {
  if (!target.has_filename()) return IoError::from_errno(EINVAL);
  const std::filesystem::path parent = target.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return IoError::from_code(ec);
  }
  step(probe, AtomicWriteStep::FolderReady);

  // The temporary name is never opened as found: whatever sits there (a
  // stale ".part", or a symbolic link planted to make the write land outside
  // the folder) is removed, and the file is created anew. O_EXCL|O_NOFOLLOW
  // make anything that reappears under the name in between fail the write
  // instead of being followed; the rename then installs only our own file.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return IoError::from_errno(errno);
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return IoError::from_errno(errno);
  step(probe, AtomicWriteStep::TempOpened);

  if (auto e = write_whole(fd.get(), bytes, ATOMIC_WRITE_CHUNK, [&] { step(probe, AtomicWriteStep::ChunkWritten); }))
    return e;

  if (::fsync(fd.get()) != 0) return IoError::from_errno(errno);
  step(probe, AtomicWriteStep::Flushed);

  // A close error after a successful fsync loses nothing that the rename
  // depends on; it is still reported, since the system said something failed.
  if (::close(fd.release()) != 0) return IoError::from_errno(errno);
  step(probe, AtomicWriteStep::Closed);

  if (::rename(temp.c_str(), target.c_str()) != 0) return IoError::from_errno(errno);
  step(probe, AtomicWriteStep::Renamed);
  return std::nullopt;
}

}  // namespace kelvo::platform
