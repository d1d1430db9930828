#pragma once
// Captures log records for the lifetime of the object, whatever the filter
// says (up to the given level). Lines keep their full format, so a test can
// compare the text after the time stamp.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/log.hpp"

namespace fw::testing {

struct CapturedLog {
  LogLevel level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string line;

  // The line without its time stamp: "WARN target: message k=v".
  std::string_view without_time() const {
    auto sp = line.find(' ');
    return sp == std::string::npos ? std::string_view(line) : std::string_view(line).substr(sp + 1);
  }
};

class LogCapture {
public:
  explicit LogCapture(LogLevel max_level = LogLevel::Trace)
      : id_(detail::add_log_listener(max_level, [this](const LogRecord& r) {
          CapturedLog c{r.level, std::string(r.target), std::string(r.message), {}, std::string(r.line)};
          for (const auto& f : r.fields) c.fields.emplace_back(std::string(f.key), f.value);
          std::lock_guard lock(mutex_);
          records_.push_back(std::move(c));
        })) {}
  ~LogCapture() { detail::remove_log_listener(id_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedLog> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_) out.push_back(r.message);
    return out;
  }
  // True when some captured message contains `text`.
  bool contains(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return std::any_of(records_.begin(), records_.end(),
                       [&](const CapturedLog& r) { return r.message.find(text) != std::string::npos; });
  }
  std::size_t count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(), [&](const CapturedLog& r) {
      return r.message.find(text) != std::string::npos;
    }));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::vector<CapturedLog> records_;
  std::uint64_t id_;
};

}  // namespace fw::testing
