#pragma once
// The blit pipeline family: one key per target (format, blending, sample
// count, the colour space the source is stored in) and the shader
// definitions a key compiles with. Linear and absent compositing spaces
// compile the same shader but stay two keys (two cache entries, two ids).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "fw/gpu_types/blend_state.hpp"
#include "fw/gpu_types/descriptors.hpp"
#include "fw/gpu_types/texture_format.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/gpu_core/shader/shader_def.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"

namespace kelvo::render_passes {

struct BlitPipelineKey {
  fw::TextureFormat texture_format = fw::TextureFormat::Rgba8UnormSrgb;
  std::optional<fw::BlendState> blend_state;  // absent: the target is overwritten
  std::uint32_t samples = 1;
  std::optional<fw::CompositingSpace> compositing_space;  // absent: no conversion
  friend bool operator==(const BlitPipelineKey&, const BlitPipelineKey&) = default;
};

struct BlitPipelineKeyHash {
  std::size_t operator()(const BlitPipelineKey& k) const noexcept;
};

// Srgb: "SRGB_TO_LINEAR"; Oklab: "OKLAB_TO_LINEAR"; Linear or absent: none.
gpu_core::shader::ShaderDefs blit_shader_defs(const BlitPipelineKey& key);

inline constexpr std::string_view BLIT_SHADER_PATH = "volmar_core_pipeline/blit/blit.wesl";
inline constexpr std::string_view BLIT_FRAGMENT_ENTRY_POINT = "fs_main";
inline constexpr std::string_view BLIT_BIND_GROUP_LAYOUT_LABEL = "blit_bind_group_layout";

// The source's sampler: the device defaults (clamp-to-edge, nearest
// filters, no label), so a same-sized copy reproduces every texel.
fw::SamplerDescriptor blit_sampler();

// The module "volmar_core_pipeline/blit/blit.wesl".
std::span<const render::EmbeddedShader> blit_shader_library();

}  // namespace kelvo::render_passes
