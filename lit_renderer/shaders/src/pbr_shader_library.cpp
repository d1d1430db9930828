/*
 * Fixes the order in which the lit renderer's embedded shader modules are loaded and finds single
 * modules by path. One constant path table drives it: its head is handed out as a span of names,
 * and the full list is built by resolving each table entry through the by-path lookup. A table
 * path that the library does not hold, or a library larger than the table, ends in a fatal error
 * instead of a partial list.
 */
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"

#include <array>
#include <string>
#include <string_view>

#include "fw/core/fatal.hpp"

namespace kelvo::lit_renderer {

namespace {

// Every module in registration order; the first PLUGIN_MODULES are the
// ones the lit renderer's top plugin registers itself.
constexpr std::array<std::string_view, 40> ORDER = {
    "volmar_pbr/render/pbr_types.wesl",
    "volmar_pbr/render/pbr_bindings.wesl",
    "volmar_pbr/cluster.wesl",
    "volmar_pbr/lightmap.wesl",
    "volmar_pbr/ssr.wesl",
    "volmar_pbr/transmission.wesl",
    "volmar_pbr/light_probe.wesl",
    "volmar_pbr/render/utils.wesl",
    "volmar_pbr/render/clustered_forward.wesl",
    "volmar_pbr/render/pbr_lighting.wesl",
    "volmar_pbr/render/shadows.wesl",
    "volmar_pbr/deferred/types.wesl",
    "volmar_pbr/deferred/functions.wesl",
    "volmar_pbr/render/shadow_sampling.wesl",
    "volmar_pbr/render/pbr_functions.wesl",
    "volmar_pbr/render/rgb9e5.wesl",
    "volmar_pbr/render/pbr_ambient.wesl",
    "volmar_pbr/render/pbr_fragment.wesl",
    "volmar_pbr/render/pbr.wesl",
    "volmar_pbr/render/pbr_prepass_functions.wesl",
    "volmar_pbr/render/pbr_prepass.wesl",
    "volmar_pbr/render/parallax_mapping.wesl",
    "volmar_pbr/render/view_transformations.wesl",
    "volmar_pbr/render/forward_io.wesl",
    "volmar_pbr/render/mesh_view_types.wesl",
    "volmar_pbr/render/mesh_view_bindings.wesl",
    "volmar_pbr/render/mesh_types.wesl",
    "volmar_pbr/render/mesh_functions.wesl",
    "volmar_pbr/render/skinning.wesl",
    "volmar_pbr/render/morph.wesl",
    "volmar_pbr/render/occlusion_culling.wesl",
    "volmar_pbr/render/mesh.wesl",
    "volmar_pbr/render/mesh_bindings.wesl",
    "volmar_pbr/prepass/bindings.wesl",
    "volmar_pbr/prepass/utils.wesl",
    "volmar_pbr/prepass/io.wesl",
    "volmar_pbr/prepass/prepass.wesl",
    // Registered by the clustered and forward decal plugins and the
    // reflections plugin, after the library.
    "volmar_pbr/decal/clustered.wesl",
    "volmar_pbr/decal/forward.wesl",
    "volmar_pbr/ssr/raymarch.wesl"};
// The prefix ends with view_transformations.wesl; forward_io.wesl is the first entry past it.
// Inserting or removing a path above that point means changing this number too.
constexpr std::size_t PLUGIN_MODULES = 23;

}  // namespace

// The span points into the constant table, so it stays valid for the whole run and nothing is
// copied.
std::span<const std::string_view> pbr_plugin_module_paths() { return std::span(ORDER).first(PLUGIN_MODULES); }

std::vector<render::EmbeddedShader> pbr_shader_library_in_load_order() {
  const auto all = pbr_shader_library();
  std::vector<render::EmbeddedShader> out;
  for (std::string_view path : ORDER) out.push_back(pbr_shader_module(path));
  // The lookups above already stop on a table path without a module; the count covers the other
  // direction. A module added to the library but not to ORDER gives 40 against 41.
  if (out.size() != all.size()) fw::fatal("the lit renderer's shader library has modules without a load place");
  return out;
}

// Linear scan in which the first equal path wins. No match is fatal, so callers get a usable
// reference without a check.
const render::EmbeddedShader& pbr_shader_module(std::string_view path) {
  for (const auto& m : pbr_shader_library())
    if (m.path == path) return m;
  fw::fatal("the lit renderer's shader library lacks " + std::string(path));
}

}  // namespace kelvo::lit_renderer
