#pragma once
// One diagnostic: a named series of timed measurements, the newest last,
// keeping at most `max_history_length` of them (120 unless set otherwise).

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "fw/core/instant.hpp"
#include "fw/diagnostic/diagnostic_path.hpp"

namespace fw {

struct DiagnosticMeasurement {
  Instant time;
  double value = 0.0;
};

class Diagnostic {
public:
  static constexpr std::size_t DEFAULT_MAX_HISTORY_LENGTH = 120;

  explicit Diagnostic(DiagnosticPath path, std::string suffix = {})
      : path_(std::move(path)), suffix_(std::move(suffix)) {}

  const DiagnosticPath& path() const noexcept { return path_; }
  const std::string& suffix() const noexcept { return suffix_; }
  Diagnostic& with_suffix(std::string suffix) {
    suffix_ = std::move(suffix);
    return *this;
  }
  // Shortens the history at once when it holds more than `length`.
  Diagnostic& with_max_history_length(std::size_t length);
  std::size_t max_history_length() const noexcept { return max_history_length_; }

  bool is_enabled = true;

  // Appends, dropping the oldest measurement when the history is full. A
  // history length of 0 keeps nothing.
  void add_measurement(DiagnosticMeasurement m);
  const std::deque<DiagnosticMeasurement>& history() const noexcept { return history_; }
  std::optional<DiagnosticMeasurement> measurement() const;
  std::optional<double> value() const;
  void clear_history() { history_.clear(); }

private:
  DiagnosticPath path_;
  std::string suffix_;
  std::deque<DiagnosticMeasurement> history_;
  std::size_t max_history_length_ = DEFAULT_MAX_HISTORY_LENGTH;
};

}  // namespace fw
