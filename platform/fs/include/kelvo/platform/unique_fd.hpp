#pragma once
// Sole owner of a POSIX file descriptor: closes it on every path out, so an
// early return never leaks one. A negative value owns nothing.

#include <unistd.h>

#include <utility>

namespace kelvo::platform {

class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Hands the descriptor over without closing it: for a caller that must see
  // close()'s own result.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes what is owned (its error is lost: call release() and close it
  // yourself where that matters) and takes `fd`.
  void reset(int fd = -1) noexcept {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
  }

private:
  int fd_ = -1;
};

}  // namespace kelvo::platform
