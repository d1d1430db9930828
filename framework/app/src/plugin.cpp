/*
 * Names a plugin by its stored type path, else by its demangled dynamic type.
 */
#include "fw/app/plugin.hpp"

#include <typeinfo>

#include "fw/ecs/type_name.hpp"

namespace fw {

std::string Plugin::name() const {
  return type_path_.empty() ? detail::demangle(typeid(*this).name()) : type_path_;
}

}  // namespace fw
