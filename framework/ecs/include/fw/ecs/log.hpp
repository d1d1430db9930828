#pragma once
// The ECS's log lines (command errors, dropped messages, system errors) go
// through the framework logger; this is the one entry point the templates use.

#include <string_view>

#include "fw/core/log.hpp"

namespace fw {

void ecs_log(LogLevel level, std::string_view target, std::string_view message);

}  // namespace fw
