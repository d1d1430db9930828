#pragma once
// Logging with levels and targets. A line reads
//   {utc time} {LEVEL} {target}: {message} {key=value ...}
// The filter comes from the environment variable DROVAN_LOG, for example
// "info,drovan_engine::lighting=debug" (default "info"): a bare level sets the
// default, `target=level` sets it for a target and the targets below it
// (`a::b` covers `a::b::c`), the longest matching target wins, `off` silences.
//
// The macros check fw::log_enabled before they format anything, so a filtered
// call costs one relaxed atomic load and, for levels the filter could let
// through, a short scan of the directives.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "fw/core/expected.hpp"
#include "fw/core/text.hpp"

namespace fw {

// Off silences a target; it is never the level of a record.
enum class LogLevel : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };
FW_ENUM_NAMES(LogLevel, Off, Error, Warn, Info, Debug, Trace)

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" (and "OFF").
std::string_view log_level_label(LogLevel level);

inline bool log_enabled(LogLevel level, std::string_view target);

// Replaces the filter (same syntax as DROVAN_LOG); unknown levels in a
// directive make that directive ignored.
void set_log_filter(std::string_view spec);
// Reads DROVAN_LOG again (tests that changed the filter put it back with this).
void reset_log_filter();

// Output: stderr is on by default; a file sink appends to the given path.
void set_log_to_stderr(bool enabled);
Expected<void, std::string> add_log_file(const std::string& path);
void remove_log_files();

// A structured field, printed as key=value (value in display form).
struct LogField {
  std::string_view key;
  std::string value;

  template <class T>
  LogField(std::string_view k, const T& v) : key(k), value(display(v)) {}
};

struct LogRecord {
  LogLevel level;
  std::string_view target;
  std::string_view message;
  std::span<const LogField> fields;
  std::string_view line;  // the whole formatted line, without newline
};

namespace detail {

// Highest level any filter directive or listener lets through; the cheap
// first test of log_enabled.
extern std::atomic<std::uint8_t> g_log_max_level;

bool log_enabled_slow(LogLevel level, std::string_view target);

void log_write(LogLevel level, std::string_view target, std::span<const LogField> fields, std::string message);

template <class... Args>
void log_format(LogLevel level, std::string_view target, std::initializer_list<LogField> fields,
                fmt::format_string<format_arg_t<Args>...> f, const Args&... args) {
  log_write(level, target, std::span<const LogField>(fields.begin(), fields.size()),
            fmt::vformat(f, fmt::make_format_args(format_arg(args)...)));
}

// Listeners see every record up to their level, whatever the filter says
// (LogCapture is one). Returns an id for remove_log_listener.
std::uint64_t add_log_listener(LogLevel max_level, std::function<void(const LogRecord&)> fn);
void remove_log_listener(std::uint64_t id);

}  // namespace detail

inline bool log_enabled(LogLevel level, std::string_view target) {
  if (static_cast<std::uint8_t>(level) > detail::g_log_max_level.load(std::memory_order_relaxed)) return false;
  return detail::log_enabled_slow(level, target);
}

}  // namespace fw

#define FW_LOG_AT(level, target, ...)                                      \
  do {                                                                     \
    if (::fw::log_enabled(level, target))                                  \
      ::fw::detail::log_format(level, target, {}, __VA_ARGS__);            \
  } while (false)

#define FW_LOG_F_AT(level, target, ...)                                    \
  do {                                                                     \
    if (::fw::log_enabled(level, target))                                  \
      ::fw::detail::log_format(level, target, __VA_ARGS__);                \
  } while (false)

// The latch is consumed on the first pass even when the level is filtered
// out, so a message that was off once stays off.
#define FW_LOG_ONCE_AT(level, target, ...)                                        \
  do {                                                                            \
    static ::std::atomic<bool> fw_log_once_{false};                               \
    if (!fw_log_once_.exchange(true, ::std::memory_order_relaxed))                \
      FW_LOG_AT(level, target, __VA_ARGS__);                                      \
  } while (false)

#define FW_ERROR(target, ...) FW_LOG_AT(::fw::LogLevel::Error, target, __VA_ARGS__)
#define FW_WARN(target, ...) FW_LOG_AT(::fw::LogLevel::Warn, target, __VA_ARGS__)
#define FW_INFO(target, ...) FW_LOG_AT(::fw::LogLevel::Info, target, __VA_ARGS__)
#define FW_DEBUG(target, ...) FW_LOG_AT(::fw::LogLevel::Debug, target, __VA_ARGS__)
#define FW_TRACE(target, ...) FW_LOG_AT(::fw::LogLevel::Trace, target, __VA_ARGS__)

// FW_WARN_F(target, {{"entity", e}, {"ssao", s}}, "text {}", x)
#define FW_ERROR_F(target, ...) FW_LOG_F_AT(::fw::LogLevel::Error, target, __VA_ARGS__)
#define FW_WARN_F(target, ...) FW_LOG_F_AT(::fw::LogLevel::Warn, target, __VA_ARGS__)
#define FW_INFO_F(target, ...) FW_LOG_F_AT(::fw::LogLevel::Info, target, __VA_ARGS__)
#define FW_DEBUG_F(target, ...) FW_LOG_F_AT(::fw::LogLevel::Debug, target, __VA_ARGS__)
#define FW_TRACE_F(target, ...) FW_LOG_F_AT(::fw::LogLevel::Trace, target, __VA_ARGS__)

#define FW_ERROR_ONCE(target, ...) FW_LOG_ONCE_AT(::fw::LogLevel::Error, target, __VA_ARGS__)
#define FW_WARN_ONCE(target, ...) FW_LOG_ONCE_AT(::fw::LogLevel::Warn, target, __VA_ARGS__)
#define FW_INFO_ONCE(target, ...) FW_LOG_ONCE_AT(::fw::LogLevel::Info, target, __VA_ARGS__)
#define FW_DEBUG_ONCE(target, ...) FW_LOG_ONCE_AT(::fw::LogLevel::Debug, target, __VA_ARGS__)
#define FW_TRACE_ONCE(target, ...) FW_LOG_ONCE_AT(::fw::LogLevel::Trace, target, __VA_ARGS__)
