#pragma once
// How an application asks to stop: Success, or Error with a non-zero code.
// Runners return the first error written, else Success.

#include <cstdint>
#include <string>

namespace fw {

class AppExit {
public:
  static constexpr AppExit success() noexcept { return AppExit(0); }
  // `code` must be non-zero; 0 is Success.
  static constexpr AppExit error(std::uint8_t code) noexcept { return AppExit(code == 0 ? 1 : code); }
  static const AppExit Success;

  constexpr bool is_success() const noexcept { return code_ == 0; }
  constexpr bool is_error() const noexcept { return code_ != 0; }
  constexpr std::uint8_t code() const noexcept { return code_; }
  friend constexpr bool operator==(AppExit, AppExit) = default;

private:
  constexpr explicit AppExit(std::uint8_t c) noexcept : code_(c) {}
  std::uint8_t code_;
};

inline constexpr AppExit AppExit::Success = AppExit::success();

inline std::string to_string(AppExit e) {
  return e.is_success() ? "Success" : "Error(" + std::to_string(e.code()) + ")";
}

}  // namespace fw
