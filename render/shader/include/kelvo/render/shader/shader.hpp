#pragma once
// Shaders as assets. A Shader keeps its source text and the import path other
// shaders reach it by ("volmar_render::view" for "volmar_render/view.wesl");
// linking happens later, through the preprocessor, when a pipeline asks for
// it. The loader takes .wgsl and .wesl; there is no SPIR-V form.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/asset/asset_server.hpp"
#include "fw/asset/handle.hpp"
#include "kelvo/gpu_core/shader/shader_def.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"

namespace kelvo::render {

enum class ShaderLanguage : std::uint8_t { Wgsl, Wesl };

struct Shader {
  std::string path;         // the asset path's file part
  std::string import_path;  // "a::b" for "a/b.wesl"
  ShaderLanguage language = ShaderLanguage::Wesl;
  std::string source;
  // Definitions every link of this shader starts with (a pipeline stage's
  // own definitions come after them and win on a repeated name). The render
  // world appends the device's base definitions here.
  gpu_core::shader::ShaderDefs shader_defs;
};

struct ShaderLoaderError {
  std::string message;
};
void fw_display(std::string& out, const ShaderLoaderError& e);

class ShaderLoader {
public:
  using Asset = Shader;
  struct Settings {};
  using Error = ShaderLoaderError;
  static std::span<const std::string_view> extensions();
  fw::Expected<Shader, ShaderLoaderError> load(fw::Reader& reader, const Settings& settings,
                                               fw::LoadContext& ctx) const;
};

// "a::b" for "a/b.wesl" (and for "a/b.wgsl").
std::string shader_import_path(std::string_view file_path);

// Registers the Shader asset type and its loader (once).
void init_shader_assets(fw::App& app);

// Main-world resource: the handles of shader libraries loaded at start-up,
// held for the program's life so their modules stay importable.
struct ShaderLibraryHandles {
  std::vector<fw::Handle<Shader>> handles;
};

// Puts every module into the embedded source under its path and loads it
// from there, in table order, keeping the handles.
void load_shader_library(fw::App& app, std::span<const EmbeddedShader> modules);

// The render core's five modules: utils, view, maths, color_operations,
// bindless (in that loading order) under "volmar_render/".
std::span<const EmbeddedShader> render_core_shader_library();
std::vector<EmbeddedShader> render_core_shader_library_in_load_order();

}  // namespace kelvo::render
