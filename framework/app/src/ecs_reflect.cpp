/*
 * Registers Entity as a plain reflected type, and Name, ChildOf and Children with component
 * reflection as well.
 */
#include "fw/app/ecs_reflect.hpp"

#include "fw/app/reflect_component.hpp"

namespace fw {

void register_ecs_types(TypeRegistry& registry) {
  registry.register_type<Entity>();
  register_component_type<Name>(registry);
  register_component_type<ChildOf>(registry);
  register_component_type<Children>(registry);
}

}  // namespace fw
