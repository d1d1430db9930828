/*
 * Holds the registry's lookups, which take the read lock for the length of the call, and the
 * process-wide list behind FW_REFLECT_AUTO. Static initialisers fill that list, and
 * register_auto_types later replays it into whichever registry it is given.
 */
#include "fw/reflect/type_registry.hpp"

#include "fw/reflect/math_types.hpp"

namespace fw {

const TypeRegistration* TypeRegistry::get(TypeId id) const {
  auto table = tables_.read().unwrap();
  auto* r = table->by_id.get(id);
  // Returns the address of the heap object rather than of the table slot, so later insertions that
  // move the unique_ptr do not affect it.
  return r ? r->get() : nullptr;
}

const TypeRegistration* TypeRegistry::get_with_type_path(std::string_view path) const {
  auto table = tables_.read().unwrap();
  auto it = table->by_path.find(std::string(path));
  if (it == table->by_path.end()) return nullptr;
  // Dereferenced without a check because add_registration fills all three maps under one write
  // lock, so an id found by path is also in by_id.
  return table->by_id.get(it->second)->get();
}

const TypeRegistration* TypeRegistry::get_with_short_path(std::string_view short_path) const {
  auto table = tables_.read().unwrap();
  auto it = table->by_short_path.find(std::string(short_path));
  if (it == table->by_short_path.end() || it->second.size() != 1) return nullptr;
  return table->by_id.get(it->second.front())->get();
}

std::size_t TypeRegistry::size() const { return tables_.read().unwrap()->by_id.size(); }

std::vector<const TypeRegistration*> TypeRegistry::iter() const {
  auto table = tables_.read().unwrap();
  std::vector<const TypeRegistration*> out;
  for (const auto& [id, reg] : table->by_id) out.push_back(reg.get());
  return out;
}

namespace detail {
namespace {
// A function-local static is built on first use, so initialisers in other source files can append
// whatever order the files start in.
std::vector<AutoRegisterFn>& auto_list() {
  static std::vector<AutoRegisterFn> list;
  return list;
}
}  // namespace

bool add_auto_registration(AutoRegisterFn fn) {
  auto_list().push_back(fn);
  // The value only gives the macro something to initialise its static bool with.
  return true;
}
}  // namespace detail

void register_auto_types(TypeRegistry& registry) {
  for (auto fn : detail::auto_list()) fn(registry);
}

void register_default_types(TypeRegistry& r) {
  r.register_type<bool>();
  r.register_type<std::int8_t>();
  r.register_type<std::int16_t>();
  r.register_type<std::int32_t>();
  r.register_type<std::int64_t>();
  r.register_type<std::uint8_t>();
  r.register_type<std::uint16_t>();
  r.register_type<std::uint32_t>();
  r.register_type<std::uint64_t>();
  r.register_type<float>();
  r.register_type<double>();
  r.register_type<std::string>();
  r.register_type<Vec2>();
  r.register_type<Vec3>();
  r.register_type<Vec3A>();
  r.register_type<Vec4>();
  r.register_type<Quat>();
  r.register_type<Mat3>();
  r.register_type<Mat4>();
  r.register_type<Affine3A>();
  r.register_type<Isometry3>();
}

}  // namespace fw
