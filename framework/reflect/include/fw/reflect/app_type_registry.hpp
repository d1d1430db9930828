#pragma once
// A world's reflection type registry as a resource. The registry is neither
// copied nor moved (it guards its table with a lock), so the resource shares
// it; every world that needs one gets its own unless handed the same pointer.

#include <memory>

#include "fw/reflect/type_registry.hpp"

namespace fw {

struct AppTypeRegistry {
  std::shared_ptr<TypeRegistry> registry = std::make_shared<TypeRegistry>();

  TypeRegistry& operator*() const { return *registry; }
  TypeRegistry* operator->() const { return registry.get(); }
};

}  // namespace fw
