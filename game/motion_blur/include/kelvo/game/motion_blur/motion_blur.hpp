#pragma once
// Camera-motion blur. The game camera carries MotionBlur (inserted and
// removed by the graphics settings, which also set its strength); every
// frame `update_motion_blur` fills its two matrices from the camera's
// movement, the record is copied into the render world and written into one
// dynamic uniform buffer, and `render_motion_blur` runs one full-screen pass
// per view that has it: five samples along each pixel's reprojected motion.
// Only camera motion blurs; moving objects do not by themselves.
//
// Each view binds its own record at its dynamic offset, so any number of
// cameras may carry the component.

#include <optional>
#include <span>
#include <string_view>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/mat4.hpp"
#include "fw/scene.hpp"
#include "fw/transform.hpp"
#include "kelvo/gpu_core/layout/record_writer.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"

namespace kelvo::game::motion_blur {

inline constexpr std::string_view MOTION_BLUR_SHADER_PATH = "motion_blur.wesl";
inline constexpr std::string_view MOTION_BLUR_LABEL = "kelvo_motion_blur";
inline constexpr std::uint64_t MOTION_BLUR_UNIFORM_BYTES = 144;

// Camera component; the same record is the GPU uniform (144 bytes: the two
// matrices column by column, the strength, padding).
struct MotionBlur {
  fw::Mat4 previous_clip_from_world = fw::Mat4::IDENTITY;  // one frame ago (this frame's without history)
  fw::Mat4 world_from_clip = fw::Mat4::IDENTITY;           // inverse of this frame's clip-from-world
  float strength = 0.0f;                                   // 0 switches the pass off
  friend bool operator==(const MotionBlur&, const MotionBlur&) = default;

  static const gpu_core::layout::Type* gpu_layout();
  void write_gpu(gpu_core::layout::RecordWriter out) const;
};

// One frame of the camera update: `current` is this frame's clip-from-world,
// `map_blend` the HUD's map-camera blend. With the map view blended in the
// history is dropped and nothing blurs.
void update_motion_blur_step(MotionBlur& blur, const fw::Mat4& current, float map_blend,
                             std::optional<fw::Mat4>& history);

// Main world, every frame, for the one GameCamera (none or several: nothing).
void update_motion_blur(
    fw::Query<std::tuple<const fw::Transform&, const fw::Projection&, fw::Option<fw::Mut<MotionBlur>>>,
              fw::With<GameCamera>> cameras,
    fw::Local<std::optional<fw::Mat4>> history);

// ---------------------------------------------------------------- render world

// "kelvo_motion_blur": 0 scene (2D float, filterable), 1 depth, 2 filtering
// sampler, 3 the uniform (dynamic offset, 144 bytes); fragment stage only.
render::BindGroupLayoutDescriptor motion_blur_bind_group_layout();
fw::SamplerDescriptor motion_blur_sampler();

struct BlurPipeline {
  using Key = fw::TextureFormat;
  render::BindGroupLayoutDescriptor layout;
  render_passes::FullscreenShader fullscreen;
  fw::Handle<render::Shader> fragment_shader;
  render::Sampler sampler;
  // "kelvo_motion_blur": the layout, the fullscreen vertex stage, the
  // fragment entry "fragment", one target of `key` without blending.
  render::RenderPipelineDescriptor descriptor(fw::TextureFormat key) const;
  render::RenderPipelineDescriptor specialize(fw::TextureFormat key) const { return descriptor(key); }
};

struct TextureFormatHash {
  std::size_t operator()(fw::TextureFormat f) const noexcept { return static_cast<std::size_t>(f); }
};
using BlurPipelines = render::SpecializedRenderPipelines<BlurPipeline, TextureFormatHash>;

// What one pass reads of a view and of the frame.
struct MotionBlurPassInputs {
  const render::ViewTarget& target;
  const render::TextureView* depth;  // none: skipped
  float strength;
  std::uint32_t uniform_offset;        // the view's record in the buffer
  const render::Buffer* uniforms;      // none yet: skipped
  const render::RenderPipeline* pipeline;  // not ready: skipped
};

// Records the pass, or skips it (returning false) without flipping the
// target: strength exactly 0, no depth view, no pipeline, no uniforms.
bool run_motion_blur_pass(const render::RenderDevice& device, const render::PipelineCache& cache,
                          const BlurPipeline& pipeline, const MotionBlurPassInputs& in, render::RenderContext& context);

std::span<const render::EmbeddedShader> motion_blur_shader_library();

// The embedded shader, the component's extraction and uniform buffer, and in
// the render world the pipeline resources and the per-view pass in Core3d's
// post-process set.
class MotionBlurPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
};

}  // namespace kelvo::game::motion_blur
