#include "kelvo/render/shader/shader.hpp"

#include <array>
#include <cstring>

#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/core/fatal.hpp"
#include "kelvo/render/shader/embedded_store.hpp"

namespace kelvo::render {

void fw_display(std::string& out, const ShaderLoaderError& e) { out += e.message; }

std::span<const std::string_view> ShaderLoader::extensions() {
  static constexpr std::array<std::string_view, 3> exts{"wgsl", "wesl", "spv"};
  return exts;
}

std::string shader_import_path(std::string_view file_path) {
  std::string p(file_path);
  // The extension is cut first, then slashes become "::": "volmar_render/view.wesl" gives
  // "volmar_render/view", then "volmar_render::view".
  if (const auto dot = p.rfind('.'); dot != std::string::npos) p.resize(dot);
  std::string out;
  for (char c : p) {
    if (c == '/')
      out += "::";
    else
      out += c;
  }
  return out;
}

fw::Expected<Shader, ShaderLoaderError> ShaderLoader::load(fw::Reader& reader, const Settings&,
                                                          fw::LoadContext& ctx) const {
  const std::string path = ctx.path().path().generic_string();
  const std::string ext = ctx.path().path().extension().string();
  // Since "spv" is among the extensions, such a path gets here and fails with this text before a
  // byte is read.
  if (ext == ".spv")
    return fw::unexpected(
        ShaderLoaderError{"not implemented: Enable feature \"shader_format_spirv\" to use SPIR-V shaders"});
  std::vector<std::byte> bytes;
  if (auto r = reader.read_to_end(bytes); !r) {
    std::string text;
    fw_display(text, r.error());
    return fw::unexpected(ShaderLoaderError{text});
  }
  Shader shader;
  shader.path = path;
  shader.import_path = shader_import_path(path);
  // Wesl is the fallback for an extension other than .wgsl.
  shader.language = ext == ".wgsl" ? ShaderLanguage::Wgsl : ShaderLanguage::Wesl;
  shader.source.resize(bytes.size());
  // An empty file is a valid, empty shader; the test keeps memcpy from getting the null pointer an
  // empty vector may return.
  if (!bytes.empty()) std::memcpy(shader.source.data(), bytes.data(), bytes.size());
  return shader;
}

void init_shader_assets(fw::App& app) {
  if (app.world().contains_resource<fw::Assets<Shader>>()) return;
  fw::init_asset<Shader>(app);
  fw::register_asset_loader(app, ShaderLoader{});
}

void store_embedded_shader(fw::App& app, const EmbeddedShader& module) {
  std::vector<std::byte> bytes(module.text.size());
  if (!bytes.empty()) std::memcpy(bytes.data(), module.text.data(), module.text.size());
  app.world().resource<fw::EmbeddedAssetRegistry>().insert_asset(std::string(module.path), std::move(bytes));
}

void load_shader_library(fw::App& app, std::span<const EmbeddedShader> modules) {
  const auto& server = app.world().resource<fw::AssetServer>();
  ShaderLibraryHandles kept;
  // Starts from the handles already held, so a second call appends; inserting just the new ones
  // would replace the resource and let go of the earlier libraries.
  if (auto* existing = app.world().get_resource<ShaderLibraryHandles>()) kept = *existing;
  for (const EmbeddedShader& m : modules) {
    // The bytes have to be in the registry before the load below asks for this path.
    store_embedded_shader(app, m);
    kept.handles.push_back(server.load<Shader>(fw::AssetPath("embedded://" + std::string(m.path))));
  }
  app.insert_resource(std::move(kept));
}

std::vector<EmbeddedShader> render_core_shader_library_in_load_order() {
  static constexpr std::array<std::string_view, 5> order{
      "volmar_render/utils.wesl", "volmar_render/view.wesl", "volmar_render/maths.wesl",
      "volmar_render/color_operations.wesl", "volmar_render/bindless.wesl"};
  std::vector<EmbeddedShader> out;
  const auto all = render_core_shader_library();
  for (std::string_view p : order) {
    bool found = false;
    // A listed path that the table lacks stops the program, while a table entry missing from the
    // list above is left out of the result.
    for (const auto& m : all)
      if (m.path == p) {
        out.push_back(m);
        found = true;
      }
    if (!found) fw::fatal("the render core's shader library lacks " + std::string(p));
  }
  return out;
}

}  // namespace kelvo::render
