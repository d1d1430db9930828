#pragma once
// What the world does with a command that failed because its target entity
// is dead. Insert this resource to replace the default warning; the handler
// runs on the thread applying commands, inside the apply.

#include <functional>
#include <string_view>

#include "fw/ecs/entity.hpp"

namespace fw {

// The world's handler for commands that failed (a target entity that is dead).
struct CommandErrorHandler {
  // (command name, target entity); the default logs at warn level, target
  // fw::ecs: "Could not {command} on entity {e}: entity does not exist".
  std::function<void(std::string_view command, Entity entity)> handle;
};

}  // namespace fw
