#pragma once
// Distance fog in the application: the fog laws' shader module
// ("volmar_pbr/fog.wesl", imported by the lit shaders' fog step as
// `package::fog`), DistanceFog copied from every camera that has it onto its
// render-world view each frame, and the per-view record upload
// (upload_fog_uniforms) into FogUniformBuffer in PrepareResources. Views
// with DistanceFog get "DISTANCE_FOG" in their mesh pipelines through the
// view key; a view that loses the component gets no record from the next
// frame on.
//
// Without a render sub-application only the extraction is added (which
// then does nothing) and the shader module is still registered.

#include <span>
#include <string>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"

namespace kelvo::lit_renderer {

// The fog shader module, as compiled in.
std::span<const render::EmbeddedShader> fog_shader_library();

inline constexpr const char* UPLOAD_FOG_UNIFORMS_SYSTEM = "volmar_pbr::render::fog::upload_fog_uniforms";

class FogPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  std::string name() const override { return "volmar_pbr::render::fog::FogPlugin"; }
};

}  // namespace kelvo::lit_renderer
