#pragma once
// The per-view GPU record (the shader library "view.wesl"'s struct View,
// 784 bytes) and the one dynamic uniform buffer all views' records share.
// prepare_view_uniforms rebuilds every record each frame from the view's
// projection, transform, viewport, jitter, frustum and colour grading, and
// gives each view its ViewUniformOffset.
//
// Threads: render thread, inside the render schedule. Cost: one buffer for
// all views, grown only when too small; one queue write per frame.

#include <array>
#include <cstdint>
#include <optional>

#include "fw/app/app.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/mat3.hpp"
#include "fw/math/mat4.hpp"
#include "fw/scene/bounds.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/render/render_resource/uniform_buffer.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/camera_settings.hpp"
#include "kelvo/render/view/color_grading.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/view_components.hpp"

namespace kelvo::render {

inline constexpr std::uint64_t VIEW_UNIFORM_SIZE = 784;
// The exposure of a view without a camera (ev100 9.7).
inline constexpr float VIEW_DEFAULT_EXPOSURE = 0.001001908f;

// The shader's ColorGrading: white balance as a matrix, the sections'
// values side by side (shadows, midtones, highlights).
struct ColorGradingUniform {
  fw::Mat3 balance = fw::Mat3::IDENTITY;
  fw::Vec3 saturation{1, 1, 1}, contrast{1, 1, 1}, gamma{1, 1, 1}, gain{1, 1, 1}, lift{0, 0, 0};
  fw::Vec2 midtone_range{0.2f, 0.7f};
  float exposure = 0.0f, hue = 0.0f, post_saturation = 1.0f;

  static const gpu_core::layout::Type* gpu_layout();
  void write_gpu(gpu_core::layout::RecordWriter out) const;
};

// The white point shifted by temperature and tint, through LMS, into an RGB
// matrix; zero shifts give the identity up to rounding.
ColorGradingUniform color_grading_uniform(const ColorGrading& grading);

struct ViewUniform {
  fw::Mat4 clip_from_world, unjittered_clip_from_world, world_from_clip, world_from_view, view_from_world,
      clip_from_view, view_from_clip;
  fw::Vec3 world_position{};
  float exposure = 0.0f;
  fw::Vec4 viewport{}, main_pass_viewport{};
  std::array<fw::Vec4, 6> frustum{};
  fw::Vec3 lod_view_world_position{};
  ColorGradingUniform color_grading;
  float mip_bias = 0.0f;
  std::uint32_t frame_count = 0;

  static const gpu_core::layout::Type* gpu_layout();
  void write_gpu(gpu_core::layout::RecordWriter out) const;
};

// Render-world resource, made when the view plugin finishes.
struct ViewUniforms {
  DynamicUniformBuffer<ViewUniform> uniforms;
  // The stride of the last frame's records; none before the first write.
  std::optional<std::uint64_t> stride;

  // The frame's GPU buffer of View records; null before the first write.
  const Buffer* buffer() const noexcept { return uniforms.buffer() ? &*uniforms.buffer() : nullptr; }

  // Label "view_uniforms_buffer", copy-destination and uniform usage, and
  // storage when the device has storage buffers; no GPU buffer yet.
  static ViewUniforms from_world(fw::World& render);
  static ViewUniforms from_device(const RenderDevice& device);
};

// Optional render-world resource the lit renderer inserts: where shadow
// views without an own camera resolve visibility ranges from.
struct RenderShadowLodOrigin {
  fw::Vec3 position{};
};

// One view's record. `auxiliary_position` is the translation of the view
// named by the view's auxiliary entity when that is a view too.
struct ViewUniformInputs {
  const ExtractedCamera* camera = nullptr;
  const ExtractedView* view = nullptr;
  const fw::Frustum* frustum = nullptr;
  const TemporalJitter* jitter = nullptr;
  const MipBias* mip_bias = nullptr;
  const fw::MainPassResolutionOverride* resolution_override = nullptr;
  const RenderShadowLodOrigin* lod_origin = nullptr;
  std::optional<fw::Vec3> auxiliary_position;
  std::uint32_t frame_count = 0;
};
ViewUniform view_uniform(const ViewUniformInputs& in);

using ViewUniformQuery =
    fw::Query<std::tuple<fw::Entity, fw::Option<const ExtractedCamera&>, const ExtractedView&,
                         fw::Option<const fw::Frustum&>, fw::Option<const TemporalJitter&>, fw::Option<const MipBias&>,
                         fw::Option<const fw::MainPassResolutionOverride&>, fw::Option<fw::Mut<ViewUniformOffset>>>>;

// Render world, PrepareResources. A device alignment below 32 is raised to
// 32 (stride 800), the least the record writer serves. A render world that
// got its device after the view plugin finished gets its ViewUniforms here,
// and its views their records from the next frame on. A view that kept its
// ViewUniformOffset from the last frame has it rewritten in place (marked
// changed only when the offset moved); only views without one get an insert
// command, so retained views cost no structural change per frame.
void prepare_view_uniforms(fw::Commands commands, fw::Res<RenderDevice> device, fw::Res<RenderQueue> queue,
                           fw::Option<fw::ResMut<ViewUniforms>> view_uniforms, ViewUniformQuery views,
                           fw::Option<fw::Res<fw::FrameCount>> frame_count,
                           fw::Option<fw::Res<RenderShadowLodOrigin>> lod_origin);

}  // namespace kelvo::render
