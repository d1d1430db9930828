/*
 * Fixes the meaning of the prepass colour slots: normals, motion vectors, deferred data and
 * lighting pass id, each left empty when not in use.
 */
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::render_passes {

namespace {
gpu_core::ColorTargetState target(gpu_core::TextureFormat format) {
  gpu_core::ColorTargetState t;
  t.format = format;
  t.blend = std::nullopt;
  t.write_mask = 0xF;
  return t;
}
}  // namespace

std::array<std::optional<gpu_core::ColorTargetState>, 4> prepass_color_targets(bool normal, bool motion_vectors,
                                                                                 bool deferred) {
  // The array keeps four slots whatever is enabled: (false, true, false) gives empty, Rg16Float,
  // empty, empty, so motion vectors never slide into slot 0.
  std::array<std::optional<gpu_core::ColorTargetState>, 4> out;
  if (normal) out[0] = target(gpu_core::TextureFormat::Rgb10a2Unorm);
  if (motion_vectors) out[1] = target(gpu_core::TextureFormat::Rg16Float);
  if (deferred) {
    out[2] = target(gpu_core::TextureFormat::Rgba32Uint);
    out[3] = target(gpu_core::TextureFormat::R8Uint);
  }
  return out;
}

}  // namespace kelvo::render_passes
