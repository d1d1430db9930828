#pragma once
// Reflection of the entity-component types of the ECS (entity ids, names and
// the parent/child links). The ECS itself knows nothing of reflection; the
// descriptions live here, the lowest module that sees both.

#include "fw/ecs/entity.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/reflect/reflect.hpp"
#include "fw/reflect/type_registry.hpp"

namespace fw {

// Copied whole: an id means nothing outside the world that made it, so
// scene code maps it rather than looking inside.
FW_REFLECT_OPAQUE(Entity, "fw::Entity");
// The text and its cached hash belong together: whole.
FW_REFLECT_OPAQUE(Name, "fw::Name");
FW_REFLECT_TUPLE_STRUCT(ChildOf, "fw::ChildOf", parent);
// Kept by the ChildOf hooks; written only through them.
FW_REFLECT_OPAQUE(Children, "fw::Children");

// Entity, Name, ChildOf and Children, with their component reflection (not
// for Entity, which is no component).
void register_ecs_types(TypeRegistry& registry);

}  // namespace fw
