#include "kelvo/platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace kelvo::platform {

UniqueFd open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and is
  // then refused by its type. O_NOFOLLOW: a final symbolic link fails (ELOOP).
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd{};
  // Reads of a regular file never block anyway; clear the flag so the
  // descriptor behaves like any other.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return UniqueFd{};
  return fd;
}

}  // namespace kelvo::platform
