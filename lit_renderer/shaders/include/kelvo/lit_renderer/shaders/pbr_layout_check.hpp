#pragma once
// What the layout check of the `volmar_pbr` library compares: every shader
// variant the host can ask for (the definitions the standard material's key
// can produce, each alone, none and all, with and without BINDLESS), a root
// module per variant that reaches every record and binding of the library,
// and the host tables (records from the layout engine, material bindings
// from the layout entries) the linked shaders must match.

#include <cstdint>
#include <string>
#include <vector>

#include "kelvo/gpu_core/shader/module_set.hpp"
#include "kelvo/gpu_core/shader/shader_def.hpp"

namespace kelvo::lit_renderer {

// The material bind group's number, as the material pipeline defines it.
inline constexpr std::uint32_t MATERIAL_BIND_GROUP = 3;

struct PbrCheckVariant {
  std::string name;
  gpu_core::shader::ShaderDefs defs;  // MATERIAL_BIND_GROUP included
  bool bindless = false;
};
std::vector<PbrCheckVariant> pbr_check_variants();

// The check root (a module of the own package) importing the library.
std::string pbr_check_root();

// A binding the host lays out: "uniform", "storage", "texture", "sampler",
// with the array length of binding arrays (0 otherwise).
struct HostBinding {
  std::uint32_t group = 0;
  std::uint32_t binding = 0;
  std::string kind;
  std::uint32_t count = 0;
};
std::vector<HostBinding> pbr_host_bindings(bool bindless);

// The embedded libraries (volmar_render with its globals and mesh metadata
// modules, volmar_pbr) and the check root.
gpu_core::shader::ModuleSet pbr_check_module_set();

// {"library", "records", "variants": [{"name", "conditions", "constants",
//  "bindless", "bindings", "ours"}]}: the host tables and our linked text of
// every variant. `broken` moves one member of the host tables on purpose, to
// prove the check can fail.
std::string pbr_layout_tables_json(bool broken);

}  // namespace kelvo::lit_renderer
