#pragma once
// Screen-space reflections, CPU side. A camera's ScreenSpaceReflections goes
// to its render-world entity as the 44-byte record the shaders read
// (ScreenSpaceReflectionsSettings); the records of all views share one
// dynamic uniform buffer, each view keeping its offset.
//
// The edge members are the range swapped: the end of `edge_fadeout` goes to
// offset 16 (`edge_fadeout_fully_active`), its start to offset 20.

#include <cstdint>
#include <string>
#include <vector>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/gpu_core/layout/record_writer.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/render_resource/uniform_buffer.hpp"
#include "kelvo/render/view/extracted_view.hpp"

namespace kelvo::lit_renderer::ssr {

inline constexpr std::uint64_t SSR_RECORD_SIZE = 44;

struct ScreenSpaceReflectionsUniform {
  float min_perceptual_roughness = 0;
  float min_perceptual_roughness_fully_active = 0;
  float max_perceptual_roughness_starts_to_fade = 0;
  float max_perceptual_roughness = 0;
  float edge_fadeout_fully_active = 0;
  float edge_fadeout_no_longer_active = 0;
  float thickness = 0;
  std::uint32_t linear_steps = 0;
  float linear_march_exponent = 0;
  std::uint32_t bisection_steps = 0;
  std::uint32_t use_secant = 0;

  static const gpu_core::layout::Type* gpu_layout();
  void write_gpu(gpu_core::layout::RecordWriter out) const;
  friend bool operator==(const ScreenSpaceReflectionsUniform&, const ScreenSpaceReflectionsUniform&) = default;
};

ScreenSpaceReflectionsUniform ssr_uniform(const ScreenSpaceReflections& settings);

// Render-world component: the byte offset of the view's record.
struct ViewScreenSpaceReflectionsUniformOffset {
  std::uint32_t offset = 0;
};

// Render-world resource, empty at creation.
struct SsrSettingsBuffer {
  render::DynamicUniformBuffer<ScreenSpaceReflectionsUniform> buffer;
};

// Extraction: every camera with ScreenSpaceReflections gets the record on
// its render-world entity.
void extract_ssr_settings(
    fw::Commands commands,
    fw::Extract<fw::Query<std::tuple<fw::Option<const fw::SubEntity&>, const ScreenSpaceReflections&>>> cameras);

// PrepareResources: one record per view with ExtractedView and the record.
void upload_ssr_settings(
    fw::Commands commands, fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
    fw::ResMut<SsrSettingsBuffer> buffer,
    fw::Query<std::tuple<fw::Entity, const ScreenSpaceReflectionsUniform&>, fw::With<render::ExtractedView>> views);

// The reflection pipeline's definitions, in order, for the mesh-view
// layout flags of a view (0x200 environment map, 0x40 atmosphere) and
// whether binding arrays of textures are usable.
inline constexpr std::uint32_t SSR_ENVIRONMENT_MAP_FLAG = 0x200;
inline constexpr std::uint32_t SSR_ATMOSPHERE_FLAG = 0x40;
std::vector<std::string> ssr_shader_definitions(std::uint32_t layout_flags, bool binding_arrays);

}  // namespace kelvo::lit_renderer::ssr
