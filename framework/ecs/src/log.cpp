#include "fw/ecs/log.hpp"

#include <cstdio>
#include <mutex>

namespace fw {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

const char* level_text(LogLevel l) {
  switch (l) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  return "?";
}

EcsLogSink& sink() {
  static EcsLogSink s;
  return s;
}

}  // namespace

EcsLogSink set_ecs_log_sink(EcsLogSink s) {
  std::lock_guard lock(sink_mutex());
  auto old = std::move(sink());
  sink() = std::move(s);
  return old;
}

void ecs_log(LogLevel level, std::string_view target, std::string_view message) {
  EcsLogSink current;
  {
    std::lock_guard lock(sink_mutex());
    current = sink();
  }
  if (current) {
    current(level, target, message);
    return;
  }
  if (level > LogLevel::Info) return;
  std::fprintf(stderr, "%s %.*s: %.*s\n", level_text(level), static_cast<int>(target.size()), target.data(),
               static_cast<int>(message.size()), message.data());
}

}  // namespace fw
