#pragma once
// The ECS's own log lines (command errors, dropped messages, system errors).
// They go through one replaceable sink so that tests can capture them and the
// application can route them into its logger.

#include <functional>
#include <string>
#include <string_view>

namespace fw {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

using EcsLogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

// Installs a sink and returns the previous one. The default writes
// "{LEVEL} {target}: {message}" to stderr.
EcsLogSink set_ecs_log_sink(EcsLogSink sink);
void ecs_log(LogLevel level, std::string_view target, std::string_view message);

}  // namespace fw
