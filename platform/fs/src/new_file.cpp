/*
 * Writes a buffer to a descriptor piece by piece until nothing is left, and uses that loop to fill
 * and sync a newly created file, tagging each failure with the step that hit it.
 */
#include "kelvo/platform/new_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kelvo/platform/unique_fd.hpp"

namespace kelvo::platform {

namespace {
constexpr std::size_t NEW_FILE_CHUNK = 1u << 20;
}  // namespace

std::optional<IoError> write_whole(int fd, std::span<const std::byte> bytes, std::size_t chunk,
                                   const std::function<void()>& after_chunk) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take less than asked, so done moves by n alone: 10 bytes with a chunk of 4 ask for
    // 4, 4 and then 2.
    const std::size_t want = std::min(bytes.size() - done, chunk);
    const ssize_t n = ::write(fd, bytes.data() + done, want);
    if (n < 0) {
      // A signal came before any byte was taken; done is unchanged, so the same piece is tried
      // again.
      if (errno == EINTR) continue;
      return IoError::from_errno(errno);
    }
    // Without this, a write that takes nothing would repeat forever.
    if (n == 0) return IoError{0, "failed to write whole buffer"};
    done += static_cast<std::size_t>(n);
    if (after_chunk) after_chunk();
  }
  return std::nullopt;
}

std::optional<NewFileError> write_new_file(const std::filesystem::path& path, std::span<const std::byte> bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return NewFileError{NewFileStep::Create, IoError::from_errno(errno)};
  if (auto e = write_whole(fd.get(), bytes, NEW_FILE_CHUNK)) return NewFileError{NewFileStep::Write, std::move(*e)};
  if (::fsync(fd.get()) != 0) return NewFileError{NewFileStep::Sync, IoError::from_errno(errno)};
  // Data and metadata are on the disk; a close error cannot lose them.
  return std::nullopt;
}

}  // namespace kelvo::platform
