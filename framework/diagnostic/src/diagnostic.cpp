/*
 * Trims the history from the front, so its back is the last measurement appended; both readers
 * return that one, or nothing while the history is empty.
 */
#include "fw/diagnostic/diagnostic.hpp"

namespace fw {

Diagnostic& Diagnostic::with_max_history_length(std::size_t length) {
  max_history_length_ = length;
  while (history_.size() > max_history_length_) history_.pop_front();
  return *this;
}

void Diagnostic::add_measurement(DiagnosticMeasurement m) {
  if (max_history_length_ == 0) return;
  // One pop is enough, as with_max_history_length has already trimmed any excess.
  if (history_.size() >= max_history_length_) history_.pop_front();
  history_.push_back(m);
}

std::optional<DiagnosticMeasurement> Diagnostic::measurement() const {
  if (history_.empty()) return std::nullopt;
  return history_.back();
}

std::optional<double> Diagnostic::value() const {
  if (history_.empty()) return std::nullopt;
  return history_.back().value;
}

}  // namespace fw
