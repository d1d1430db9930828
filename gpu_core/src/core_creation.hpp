#pragma once
// What every creation call of the core shares: the one shape of a creation
// (look the device up, take an injected fault, validate, register the object
// or an invalid entry) and the hash the pipeline caches digest with. Under
// the global lock, on any thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "global_state.hpp"

namespace kelvo::gpu_core {

// Common shape of every creation: look the device up, take an injected
// fault, validate, and register either the object or an invalid entry.
template <class T, ObjectKind K, class Build>
Created<Id<K>> create_object(Global& g, Registry<T>& reg, DeviceId device, const std::string& label, const char* op,
                             Build build) {
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto dev = device_of(g, device, err);
  if (!err) err = g.take_fault(op);
  Id<K> id;
  std::shared_ptr<T> obj;
  if (!err) {
    obj = g.make(reg, id, label);
    obj->device = device;
    err = build(*dev, *obj);
  }
  if (err) {
    if (obj) {
      reg.put(id.raw, nullptr, label);
    } else {
      id = g.register_invalid<T, K>(reg, label);
    }
    g.write_log(std::string(op) + " " + to_string(device) + " '" + label + "' -> " + to_string(id) + " invalid: " +
                err->message);
    return Created<Id<K>>{id, err};
  }
  g.register_object(reg, id, obj, label);
  g.write_log_with([&](LogText& t) { t << op << ' ' << device << " '" << label << "' -> " << id; });
  return Created<Id<K>>{id, std::nullopt};
}

inline std::uint64_t fnv1a(std::uint64_t h, std::string_view s) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace kelvo::gpu_core
