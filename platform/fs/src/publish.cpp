#include "kelvo/platform/publish.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace kelvo::platform {

namespace {

PublishError error_of(int err) {
  return PublishError{err == EEXIST ? PublishError::Kind::Exists : PublishError::Kind::Other, IoError::from_errno(err)};
}

}  // namespace

std::optional<PublishError> publish_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
  const int err = errno;
  // Only a file system without the flag takes the link path; every other
  // failure (the name exists among them) is the answer.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return error_of(err);
  if (::link(from.c_str(), to.c_str()) != 0) return error_of(errno);
  if (::unlink(from.c_str()) != 0) return error_of(errno);
  return std::nullopt;
}

}  // namespace kelvo::platform
