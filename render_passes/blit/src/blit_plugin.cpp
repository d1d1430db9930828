#include "kelvo/render_passes/blit/blit_plugin.hpp"

#include <cstring>
#include <string>

#include "fw/asset/embedded.hpp"
#include "kelvo/render_passes/blit/blit_pipeline_key.hpp"

namespace kelvo::render_passes {

void BlitPlugin::build(fw::App& app) {
  const auto& registry = app.world().resource<fw::EmbeddedAssetRegistry>();
  for (const render::EmbeddedShader& m : blit_shader_library()) {
    std::vector<std::byte> bytes(m.text.size());
    if (!bytes.empty()) std::memcpy(bytes.data(), m.text.data(), m.text.size());
    registry.insert_asset(std::string(m.path), std::move(bytes));
  }
}

}  // namespace kelvo::render_passes
