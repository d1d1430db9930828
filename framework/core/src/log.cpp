/*
 * Filters log records by target and level, formats them into lines and hands them to spdlog sinks
 * and to registered listeners. One process-wide LogState, built on first use, holds the filter,
 * sinks and listeners. Filters are swapped through an atomic pointer, so level checks take no
 * lock, while the mutex covers changes and the writing itself. Every filter or listener change
 * must end in update_max(), which refreshes the cached level bounds.
 */
#include "fw/core/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "fw/core/env.hpp"

namespace fw {
namespace detail {
// Starts at Trace, the widest setting, so nothing is ruled out before the first state() call
// publishes a filter and update_max() stores the real bound.
std::atomic<std::uint8_t> g_log_max_level{static_cast<std::uint8_t>(LogLevel::Trace)};
}  // namespace detail

namespace {

struct Directive {
  std::string target;  // empty: the default
  LogLevel level;
};

// Immutable once published; replaced filters are kept alive for the process
// because a reader may still be scanning one (filters change a handful of
// times per run at most).
struct Filter {
  LogLevel default_level = LogLevel::Info;
  std::vector<Directive> directives;  // longest target first
  // The most verbose level that the default or some directive lets through.
  LogLevel max_level = LogLevel::Info;
};

std::optional<LogLevel> parse_level(std::string_view s) {
  std::string l;
  for (char c : s) l += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (l == "off") return LogLevel::Off;
  if (l == "error") return LogLevel::Error;
  if (l == "warn") return LogLevel::Warn;
  if (l == "info") return LogLevel::Info;
  if (l == "debug") return LogLevel::Debug;
  if (l == "trace") return LogLevel::Trace;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads a comma-separated spec. "warn,net=debug,net::tcp=off" gives default warn, net::tcp off
// ahead of net debug, and max_level debug. An item with an unknown level after '=' is dropped, the
// last bare level wins, and an empty spec leaves the default at info. The caller takes ownership
// of the result.
Filter* parse_filter(std::string_view spec) {
  auto* f = new Filter();
  while (!spec.empty()) {
    auto comma = spec.find(',');
    std::string_view item = trim(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(item)) f->default_level = *level;
      else f->directives.push_back({std::string(item), LogLevel::Trace});  // a bare target: everything
    } else if (auto level = parse_level(trim(item.substr(eq + 1)))) {
      f->directives.push_back({std::string(trim(item.substr(0, eq))), *level});
    }
  }
  // filter_level() takes the first match, so the longest target has to come first for the most
  // specific directive to win. The stable sort lets the earlier of two equal targets win.
  std::stable_sort(f->directives.begin(), f->directives.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  f->max_level = f->default_level;
  for (const auto& d : f->directives) f->max_level = std::max(f->max_level, d.level);
  return f;
}

// Matches whole path segments: prefix "net" covers "net" and "net::tcp" but not "network".
bool target_matches(std::string_view target, std::string_view prefix) {
  if (target.size() < prefix.size() || target.compare(0, prefix.size(), prefix) != 0) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

LogLevel filter_level(const Filter& f, std::string_view target) {
  for (const auto& d : f.directives)
    if (target_matches(target, d.target)) return d.level;
  return f.default_level;
}

struct Listener {
  std::uint64_t id;
  LogLevel max_level;
  std::function<void(const LogRecord&)> fn;
};

struct LogState {
  std::atomic<Filter*> filter{nullptr};
  // Owns every filter ever published, the current one included; the atomic pointer only borrows.
  std::vector<std::unique_ptr<Filter>> retired;

  std::mutex mutex;  // guards listeners, sinks and the retired list
  std::vector<Listener> listeners;
  // Copy of the widest listener level, readable without the mutex; 0 when there are no listeners.
  std::atomic<std::uint8_t> listener_max{0};
  std::uint64_t next_listener = 1;

  std::shared_ptr<spdlog::sinks::stderr_sink_mt> stderr_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  bool to_stderr = true;
  std::vector<std::shared_ptr<spdlog::sinks::basic_file_sink_mt>> files;
  std::shared_ptr<spdlog::logger> logger = std::make_shared<spdlog::logger>("fw", stderr_sink);

  // Lines arrive already formatted and filtered, so spdlog adds nothing, drops nothing by level
  // and flushes after each line.
  LogState() {
    logger->set_pattern("%v");
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
  }

  // Takes ownership of f. The release store pairs with the readers' acquire load, so they see a
  // fully built filter.
  void publish(Filter* f) {
    std::lock_guard lock(mutex);
    retired.emplace_back(f);
    filter.store(f, std::memory_order_release);
    update_max();
  }

  // Call with the mutex held and a filter published. The global bound is the wider of the two:
  // with filter warn and a debug listener it is debug, or the listener would miss records.
  void update_max() {
    auto m = static_cast<std::uint8_t>(filter.load()->max_level);
    std::uint8_t lm = 0;
    for (const auto& l : listeners) lm = std::max(lm, static_cast<std::uint8_t>(l.max_level));
    listener_max.store(lm, std::memory_order_relaxed);
    detail::g_log_max_level.store(std::max(m, lm), std::memory_order_relaxed);
  }

  // Call with the mutex held. With stderr off and no files the list is empty and lines reach
  // listeners only.
  void rebuild_sinks() {
    std::vector<spdlog::sink_ptr> sinks;
    if (to_stderr) sinks.push_back(stderr_sink);
    for (auto& f : files) sinks.push_back(f);
    logger->sinks() = sinks;
  }
};

Filter* filter_from_env() {
  EnvValue v = env_var("DROVAN_LOG");
  // An unset variable and one that is not valid UTF-8 both fall back to "info".
  return parse_filter(v.is_value() ? std::string_view(v.value()) : std::string_view("info"));
}

// Leaked on purpose: logging must work from static destructors and from
// threads still running at exit.
LogState& state() {
  // Initialised once even when threads race here, and the filter is published before the pointer
  // is returned, so callers never load a null filter.
  static LogState* s = [] {
    auto* st = new LogState();
    st->publish(filter_from_env());
    return st;
  }();
  return *s;
}

spdlog::level::level_enum to_spdlog(LogLevel l) {
  switch (l) {
    case LogLevel::Off: return spdlog::level::off;
    case LogLevel::Error: return spdlog::level::err;
    case LogLevel::Warn: return spdlog::level::warn;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Trace: return spdlog::level::trace;
  }
  return spdlog::level::info;
}

void append_utc_now(std::string& out) {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto secs = time_point_cast<seconds>(now);
  // Only the part below one second, which the six-digit field expects.
  auto micros = duration_cast<microseconds>(now - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

}  // namespace

std::string_view log_level_label(LogLevel level) {
  switch (level) {
    case LogLevel::Off: return "OFF";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  return "?";
}

void set_log_filter(std::string_view spec) { state().publish(parse_filter(spec)); }
void reset_log_filter() { state().publish(filter_from_env()); }

void set_log_to_stderr(bool enabled) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.to_stderr = enabled;
  s.rebuild_sinks();
}

Expected<void, std::string> add_log_file(const std::string& path) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  try {
    // false appends to an existing file. If opening throws, nothing has been added and the current
    // sinks stay as they were.
    s.files.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false));
  } catch (const spdlog::spdlog_ex& e) {
    return unexpected(std::string(e.what()));
  }
  s.rebuild_sinks();
  return {};
}

void remove_log_files() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.files.clear();
  s.rebuild_sinks();
}

namespace detail {

bool log_enabled_slow(LogLevel level, std::string_view target) {
  auto& s = state();
  // Listeners have a level but no target, so one that is wide enough enables every target.
  if (static_cast<std::uint8_t>(level) <= s.listener_max.load(std::memory_order_relaxed)) return true;
  return level <= filter_level(*s.filter.load(std::memory_order_acquire), target);
}

void log_write(LogLevel level, std::string_view target, std::span<const LogField> fields, std::string message) {
  if (level == LogLevel::Off) return;
  std::string line;
  line.reserve(48 + target.size() + message.size());
  append_utc_now(line);
  line += ' ';
  line += log_level_label(level);
  line += ' ';
  line += target;
  line += ": ";
  line += message;
  for (const auto& f : fields) {
    line += ' ';
    line += f.key;
    line += '=';
    line += f.value;
  }
  auto& s = state();
  // Decided separately for each destination: with filter info and a debug listener, a debug record
  // goes to the listener but not to the sinks.
  const bool to_sinks = level <= filter_level(*s.filter.load(std::memory_order_acquire), target);
  const bool to_listeners = s.listener_max.load(std::memory_order_relaxed) >= static_cast<std::uint8_t>(level);
  if (!to_sinks && !to_listeners) return;
  // One lock per emitted line: the sink list can change under a running
  // program (a file added at start-up while threads already log).
  std::lock_guard lock(s.mutex);
  // The line is passed as an argument, not as the format string, so braces in a message are
  // printed as they are.
  if (to_sinks) s.logger->log(to_spdlog(level), "{}", line);
  if (to_listeners) {
    // Callbacks run with the mutex held, so they must not log or add or remove listeners, and a
    // slow one holds up other logging threads.
    LogRecord rec{level, target, message, fields, line};
    for (const auto& l : s.listeners)
      if (level <= l.max_level) l.fn(rec);
  }
}

std::uint64_t add_log_listener(LogLevel max_level, std::function<void(const LogRecord&)> fn) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Ids start at 1 and are not reused, so an old id cannot remove a newer listener.
  auto id = s.next_listener++;
  s.listeners.push_back({id, max_level, std::move(fn)});
  s.update_max();
  return id;
}

void remove_log_listener(std::uint64_t id) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // An unknown id removes nothing. Since callbacks run under this same mutex, the removed one is
  // no longer running on another thread once this returns.
  std::erase_if(s.listeners, [&](const Listener& l) { return l.id == id; });
  s.update_max();
}

}  // namespace detail
}  // namespace fw
