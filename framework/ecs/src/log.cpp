/*
 * Checks the level and target first, so a disabled message is never copied.
 */
#include "fw/ecs/log.hpp"

#include <string>

namespace fw {

void ecs_log(LogLevel level, std::string_view target, std::string_view message) {
  if (!log_enabled(level, target)) return;
  detail::log_write(level, target, {}, std::string(message));
}

}  // namespace fw
