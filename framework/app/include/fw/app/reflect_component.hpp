#pragma once
// Component reflection: type data that lets code holding only a type path
// (scene files, editors, the HUD) insert, apply, remove and read a component
// on an entity. Registered with App::register_component<T>() or
// register_component_type<T>(registry).

#include <functional>
#include <optional>
#include <string>

#include "fw/core/fatal.hpp"
#include "fw/ecs/world.hpp"
#include "fw/reflect/reflect.hpp"
#include "fw/reflect/type_registry.hpp"

namespace fw {

struct ReflectComponent {
  // Builds the component from the value and inserts it (replacing one that is
  // there); false, with the entity unchanged, when the value does not convert.
  std::function<bool(World&, Entity, const DynamicValue&)> insert;
  // Applies the value to the entity's component (apply rules of the type).
  // The entity must carry the component: applying to a missing one is a
  // caller's fault and fatal, as an apply could not say what it changed.
  std::function<Expected<void, ApplyError>(World&, Entity, const DynamicValue&)> apply;
  // Applies when the entity carries the component, else inserts; false when
  // an insert was needed and the value does not convert.
  std::function<Expected<bool, ApplyError>(World&, Entity, const DynamicValue&)> apply_or_insert;
  std::function<void(World&, Entity)> remove;
  std::function<bool(const World&, Entity)> contains;
  // The component's dynamic form; nothing when the entity lacks it.
  std::function<std::optional<DynamicValue>(const World&, Entity)> reflect;
};

template <Reflected T>
ReflectComponent reflect_component_of() {
  ReflectComponent rc;
  rc.insert = [](World& w, Entity e, const DynamicValue& v) {
    std::optional<T> built = from_reflect<T>(v);
    if (!built) return false;
    w.insert(e, std::move(*built));
    return true;
  };
  rc.apply = [](World& w, Entity e, const DynamicValue& v) -> Expected<void, ApplyError> {
    auto target = w.get_mut<T>(e);
    if (!target) fatal("Cannot apply " + std::string(type_path<T>()) + ": the entity does not have the component");
    return fw::apply(target->write(), v);
  };
  rc.apply_or_insert = [](World& w, Entity e, const DynamicValue& v) -> Expected<bool, ApplyError> {
    if (auto target = w.get_mut<T>(e)) {
      auto applied = fw::apply(target->write(), v);
      if (!applied) return unexpected(applied.error());
      return true;
    }
    std::optional<T> built = from_reflect<T>(v);
    if (!built) return false;
    w.insert(e, std::move(*built));
    return true;
  };
  rc.remove = [](World& w, Entity e) { w.remove<T>(e); };
  rc.contains = [](const World& w, Entity e) { return w.get<T>(e) != nullptr; };
  rc.reflect = [](const World& w, Entity e) -> std::optional<DynamicValue> {
    const T* c = w.get<T>(e);
    if (!c) return std::nullopt;
    return to_dynamic(*c);
  };
  return rc;
}

// Registers T (with its field types) and its component reflection.
template <Reflected T>
void register_component_type(TypeRegistry& registry) {
  registry.register_type<T>();
  registry.insert_type_data<T>(reflect_component_of<T>());
}

}  // namespace fw
