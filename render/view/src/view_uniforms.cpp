/*
 * Fills the per-view uniform buffer that shaders read. view_uniform computes one record on the CPU
 * from an extracted view and its optional companions, and write_gpu copies it to byte offsets
 * taken from a layout that is built once. prepare_view_uniforms writes one record per view and
 * stores the resulting offset on the view's entity.
 */
#include "kelvo/render/view/view_uniforms.hpp"

#include <cstring>

#include "fw/core/fatal.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::render {

namespace {

using gpu_core::layout::FieldSlot;
using gpu_core::layout::LayoutSet;

// Byte offsets of the members, looked up once.
struct GradingOffsets {
  std::uint32_t balance, saturation, contrast, gamma, gain, lift, midtone_range, exposure, hue, post_saturation;
};
struct ViewOffsets {
  std::uint32_t clip_from_world, unjittered_clip_from_world, world_from_clip, world_from_view, view_from_world,
      clip_from_view, view_from_clip, world_position, exposure, viewport, main_pass_viewport, frustum,
      lod_view_world_position, color_grading, mip_bias, frame_count;
};

// The type pointers come from set and the offsets are derived from them, so all are kept together
// and built in one go.
struct ViewLayout {
  LayoutSet set;
  const gpu_core::layout::Type* grading = nullptr;
  const gpu_core::layout::Type* view = nullptr;
  GradingOffsets g{};
  ViewOffsets v{};
  std::uint32_t grading_size = 0;

  ViewLayout() {
    const auto* f = set.f32();
    const auto* v2 = set.vec(2, f);
    const auto* v3 = set.vec(3, f);
    const auto* v4 = set.vec(4, f);
    const auto* m4 = set.mat(4, 4, f);
    grading = set.record("ColorGrading", {{"balance", set.mat(3, 3, f)},
                                          {"saturation", v3},
                                          {"contrast", v3},
                                          {"gamma", v3},
                                          {"gain", v3},
                                          {"lift", v3},
                                          {"midtone_range", v2},
                                          {"exposure", f},
                                          {"hue", f},
                                          {"post_saturation", f}});
    // The order of the fields here fixes their place in the buffer, so it has to match the record
    // the shaders declare.
    view = set.record("View", {{"clip_from_world", m4},
                               {"unjittered_clip_from_world", m4},
                               {"world_from_clip", m4},
                               {"world_from_view", m4},
                               {"view_from_world", m4},
                               {"clip_from_view", m4},
                               {"view_from_clip", m4},
                               {"world_position", v3},
                               {"exposure", f},
                               {"viewport", v4},
                               {"main_pass_viewport", v4},
                               {"frustum", set.array(v4, 6)},
                               {"lod_view_world_position", v3},
                               {"color_grading", grading},
                               {"mip_bias", f},
                               {"frame_count", set.u32()}});
    // The stride is computed from VIEW_UNIFORM_SIZE, so a changed record has to stop the program
    // here before records overlap or get misread.
    if (gpu_core::layout::size_of(view) != VIEW_UNIFORM_SIZE) fw::fatal("The view record changed size");
    auto at = [](const gpu_core::layout::Type* r, std::string_view name) { return gpu_core::layout::offset_of(r, name); };
    // Positional initialization: the order must follow the struct's members exactly, as all are of
    // one type and a swap would compile silently.
    g = {at(grading, "balance"),  at(grading, "saturation"),    at(grading, "contrast"), at(grading, "gamma"),
         at(grading, "gain"),     at(grading, "lift"),          at(grading, "midtone_range"),
         at(grading, "exposure"), at(grading, "hue"),           at(grading, "post_saturation")};
    v = {at(view, "clip_from_world"), at(view, "unjittered_clip_from_world"), at(view, "world_from_clip"),
         at(view, "world_from_view"), at(view, "view_from_world"),            at(view, "clip_from_view"),
         at(view, "view_from_clip"),  at(view, "world_position"),             at(view, "exposure"),
         at(view, "viewport"),        at(view, "main_pass_viewport"),         at(view, "frustum"),
         at(view, "lod_view_world_position"), at(view, "color_grading"),      at(view, "mip_bias"),
         at(view, "frame_count")};
    grading_size = static_cast<std::uint32_t>(gpu_core::layout::size_of(grading));
  }
};

const ViewLayout& view_layout() {
  static const ViewLayout layout;
  return layout;
}

// Rows as the colour science writes them; the matrices act on column vectors.
fw::Mat3 from_rows(fw::Vec3 r0, fw::Vec3 r1, fw::Vec3 r2) { return fw::Mat3::from_cols(r0, r1, r2).transpose(); }

ColorGradingUniform color_grading_uniform_uncached(const ColorGrading& g);

// The views of a frame nearly always share one grading, and its white
// balance costs two 3x3 products and three divisions per view: the last
// grading's uniform is kept per thread, keyed by the grading's bytes (a
// different bit pattern only costs a recomputation).
const ColorGradingUniform& shared_color_grading_uniform(const ColorGrading& g) {
  // The size check also rules out padding, whose bytes would make memcmp unreliable.
  static_assert(sizeof(ColorGrading) == 22 * sizeof(float), "ColorGrading is compared byte for byte");
  thread_local ColorGrading last_input;
  // Computed from a default grading to match last_input, so the pair agrees before the first
  // comparison.
  thread_local ColorGradingUniform last = color_grading_uniform_uncached(ColorGrading{});
  if (std::memcmp(&last_input, &g, sizeof g) != 0) {
    last = color_grading_uniform_uncached(g);
    last_input = g;
  }
  return last;
}

}  // namespace

const gpu_core::layout::Type* ColorGradingUniform::gpu_layout() { return view_layout().grading; }

void ColorGradingUniform::write_gpu(gpu_core::layout::RecordWriter out) const {
  const GradingOffsets& o = view_layout().g;
  out.put_mat3(o.balance, balance);
  out.put_vec3(o.saturation, saturation);
  out.put_vec3(o.contrast, contrast);
  out.put_vec3(o.gamma, gamma);
  out.put_vec3(o.gain, gain);
  out.put_vec3(o.lift, lift);
  out.put_vec2(o.midtone_range, midtone_range);
  out.put_f32(o.exposure, exposure);
  out.put_f32(o.hue, hue);
  out.put_f32(o.post_saturation, post_saturation);
}

const gpu_core::layout::Type* ViewUniform::gpu_layout() { return view_layout().view; }

void ViewUniform::write_gpu(gpu_core::layout::RecordWriter out) const {
  const ViewLayout& l = view_layout();
  const ViewOffsets& o = l.v;
  out.put_mat4(o.clip_from_world, clip_from_world);
  out.put_mat4(o.unjittered_clip_from_world, unjittered_clip_from_world);
  out.put_mat4(o.world_from_clip, world_from_clip);
  out.put_mat4(o.world_from_view, world_from_view);
  out.put_mat4(o.view_from_world, view_from_world);
  out.put_mat4(o.clip_from_view, clip_from_view);
  out.put_mat4(o.view_from_clip, view_from_clip);
  out.put_vec3(o.world_position, world_position);
  out.put_f32(o.exposure, exposure);
  out.put_vec4(o.viewport, viewport);
  out.put_vec4(o.main_pass_viewport, main_pass_viewport);
  // A vec4 takes 16 bytes, so the sixth plane starts 80 bytes after the first.
  for (std::size_t i = 0; i < frustum.size(); ++i) out.put_vec4(o.frustum + 16 * i, frustum[i]);
  out.put_vec3(o.lod_view_world_position, lod_view_world_position);
  // The nested record writes through a window that starts at its own offset, so its offsets stay
  // relative to the grading.
  color_grading.write_gpu(out.sub(o.color_grading, l.grading_size));
  out.put_f32(o.mip_bias, mip_bias);
  out.put_u32(o.frame_count, frame_count);
}

// Returns a copy, because the cached object changes when the same thread asks for another grading.
ColorGradingUniform color_grading_uniform(const ColorGrading& g) { return shared_color_grading_uniform(g); }

namespace {

ColorGradingUniform color_grading_uniform_uncached(const ColorGrading& g) {
  // The neutral chromaticity, shifted by temperature and tint. y is a divisor below, so tint must
  // not bring it to zero.
  const float x = 0.31272f - g.global.temperature;
  const float y = 0.32903f + g.global.tint;
  // Converts the chromaticity to cone responses at unit luminance. With temperature and tint 0, l
  // is 0.701634 + 0.273904 = 0.975538, the very number that is divided by l below, so the scale is
  // 1 and the balance comes out nearly as the identity.
  const float l = 0.701634f + (0.452749f * x - 0.051461f) / y;
  const float m = 1.15856f + (0.045854f - 0.296122f * x) / y;
  const float s = -0.904175f + (0.953127f - 0.955206f * x) / y;
  const fw::Mat3 w = fw::Mat3::from_cols({0.975538f / l, 0.0f, 0.0f}, {0.0f, 1.01648f / m, 0.0f},
                                         {0.0f, 0.0f, 1.08475f / s});
  const fw::Mat3 rgb_to_lms = from_rows({0.311692f, 0.652085f, 0.0362225f}, {0.0905138f, 0.901341f, 0.00814478f},
                                        {0.00764433f, 0.0486554f, 0.9437f});
  const fw::Mat3 lms_to_rgb = from_rows({4.06305f, -2.93241f, -0.130646f}, {-0.40791f, 1.40437f, 0.0035363f},
                                        {-0.0118812f, -0.0486532f, 1.0605344f});
  ColorGradingUniform u;
  // Read right to left: to cone space, scaled there, and back to RGB.
  u.balance = lms_to_rgb * w * rgb_to_lms;
  // Each vector gathers one setting across the tonal ranges: x for shadows, y for midtones, z for
  // highlights.
  auto sections = [&](float ColorGradingSection::*field) {
    return fw::Vec3{g.shadows.*field, g.midtones.*field, g.highlights.*field};
  };
  u.saturation = sections(&ColorGradingSection::saturation);
  u.contrast = sections(&ColorGradingSection::contrast);
  u.gamma = sections(&ColorGradingSection::gamma);
  u.gain = sections(&ColorGradingSection::gain);
  u.lift = sections(&ColorGradingSection::lift);
  u.midtone_range = {g.global.midtones_range.start, g.global.midtones_range.end};
  u.exposure = g.global.exposure;
  u.hue = g.global.hue;
  u.post_saturation = g.global.post_saturation;
  return u;
}

}  // namespace

ViewUniforms ViewUniforms::from_world(fw::World& render) { return from_device(render.resource<RenderDevice>()); }

ViewUniforms ViewUniforms::from_device(const RenderDevice& device) {
  ViewUniforms out;
  out.uniforms.set_label("view_uniforms_buffer");
  // Storage usage is asked for only where shaders may bind storage buffers at all; a device with a
  // limit of 0 goes without it.
  if (device.device.limits().max_storage_buffers_per_shader_stage > 0)
    out.uniforms.add_usages(gpu_core::buffer_usage::STORAGE);
  return out;
}

ViewUniform view_uniform(const ViewUniformInputs& in) {
  const ExtractedView& view = *in.view;
  ViewUniform u;
  u.viewport = fw::Vec4{float(view.viewport.x), float(view.viewport.y), float(view.viewport.width),
                        float(view.viewport.height)};
  // The override replaces only the size; the origin stays that of the viewport.
  u.main_pass_viewport = u.viewport;
  if (in.resolution_override) {
    u.main_pass_viewport.z = float(in.resolution_override->size.x);
    u.main_pass_viewport.w = float(in.resolution_override->size.y);
  }
  // Both projections are kept, since unjittered_clip_from_world below must not pick up the jitter.
  const fw::Mat4 unjittered = view.clip_from_view;
  fw::Mat4 projection = unjittered;
  if (in.jitter) {
    // Turns a pixel offset into clip units, which span 2 across the viewport, with y flipped. An
    // offset of 0.5, 0.5 in 1000 by 500 pixels gives 0.001 and -0.002. The size is a divisor, so
    // it must not be zero when jitter is set.
    fw::Vec2 j{2.0f * in.jitter->offset.x / u.main_pass_viewport.z, -2.0f * in.jitter->offset.y / u.main_pass_viewport.w};
    if (projection.w_axis.w == 1.0f) {  // orthographic
      // The offset is scaled by half the projection's own x and y scale: with x_axis.x at 0.1, an
      // offset of 0.001 becomes 0.00005.
      j.x *= 0.5f * projection.x_axis.x;
      j.y *= 0.5f * projection.y_axis.y;
    }
    projection.z_axis.x += j.x;
    projection.z_axis.y += j.y;
  }
  u.clip_from_view = projection;
  u.view_from_clip = projection.inverse();
  u.world_from_view = view.world_from_view.to_matrix();
  u.view_from_world = u.world_from_view.inverse();
  // A ready-made clip_from_world knows nothing of the jitter, so it is used only when there is
  // none.
  if (in.jitter || !view.clip_from_world) {
    u.clip_from_world = projection * u.view_from_world;
  } else {
    u.clip_from_world = *view.clip_from_world;
  }
  u.unjittered_clip_from_world = unjittered * u.view_from_world;
  u.world_from_clip = u.world_from_view * u.view_from_clip;
  const fw::Vec3A& t = view.world_from_view.value.translation;
  u.world_position = fw::Vec3{t.x, t.y, t.z};
  u.exposure = in.camera ? in.camera->exposure : VIEW_DEFAULT_EXPOSURE;
  if (in.frustum)
    for (std::size_t i = 0; i < 6; ++i) u.frustum[i] = in.frustum->half_spaces[i].normal_d;
  u.color_grading = color_grading_uniform(view.color_grading);
  // Cameras measure level of detail from themselves. Other views use the position of their
  // auxiliary view if one was found, otherwise the shared origin; without that origin they too use
  // their own position.
  if (in.camera || !in.lod_origin) {
    u.lod_view_world_position = u.world_position;
  } else if (in.auxiliary_position) {
    u.lod_view_world_position = *in.auxiliary_position;
  } else {
    u.lod_view_world_position = in.lod_origin->position;
  }
  u.mip_bias = in.mip_bias ? in.mip_bias->value : 0.0f;
  u.frame_count = in.frame_count;
  return u;
}

void prepare_view_uniforms(fw::Commands commands, fw::Res<RenderDevice> device, fw::Res<RenderQueue> queue,
                           fw::Option<fw::ResMut<ViewUniforms>> view_uniforms, ViewUniformQuery views,
                           fw::Option<fw::Res<fw::FrameCount>> frame_count,
                           fw::Option<fw::Res<RenderShadowLodOrigin>> lod_origin) {
  // The resource is created through deferred commands, so this run writes nothing and a later one
  // that finds it starts filling it.
  if (!view_uniforms) {
    commands.insert_resource(ViewUniforms::from_device(*device));
    return;
  }
  const std::size_t count = views.count();
  ViewUniforms& out = (*view_uniforms).write();
  auto writer = out.uniforms.get_writer(count, *device, *queue);
  // Without a writer no offset is touched, so views keep those from earlier runs.
  if (!writer) return;
  // Each record starts on a multiple of the alignment: a size of 700 with an alignment of 256
  // would give a stride of 768.
  out.stride = detail::round_up(VIEW_UNIFORM_SIZE, writer->alignment());
  const std::uint32_t frame = frame_count ? (**frame_count).value : 0;
  const RenderShadowLodOrigin* origin = lod_origin ? &**lod_origin : nullptr;
  views.for_each([&](fw::Entity entity, fw::Option<const ExtractedCamera&> camera, const ExtractedView& view,
                     fw::Option<const fw::Frustum&> frustum, fw::Option<const TemporalJitter&> jitter,
                     fw::Option<const MipBias&> mip_bias,
                     fw::Option<const fw::MainPassResolutionOverride&> resolution_override,
                     fw::Option<fw::Mut<ViewUniformOffset>> kept_offset) {
    ViewUniformInputs in;
    in.camera = camera ? &*camera : nullptr;
    in.view = &view;
    in.frustum = frustum ? &*frustum : nullptr;
    in.jitter = jitter ? &*jitter : nullptr;
    in.mip_bias = mip_bias ? &*mip_bias : nullptr;
    in.resolution_override = resolution_override ? &*resolution_override : nullptr;
    in.lod_origin = origin;
    in.frame_count = frame;
    // Looked up only where view_uniform would use it: for a view without a camera, while a shadow
    // origin exists.
    if (!in.camera && origin && view.retained_view_entity.auxiliary_entity) {
      // Only a view of this query lends its position.
      const fw::Entity aux = *view.retained_view_entity.auxiliary_entity;
      if (aux != entity) {
        auto other = views.get(aux);
        if (other.has_value()) {
          const fw::Vec3A& t = std::get<2>(*other).world_from_view.value.translation;
          in.auxiliary_position = fw::Vec3{t.x, t.y, t.z};
        }
      } else {
        const fw::Vec3A& t = view.world_from_view.value.translation;
        in.auxiliary_position = fw::Vec3{t.x, t.y, t.z};
      }
    }
    const std::uint32_t offset = writer->write(view_uniform(in));
    // The first time, the component has to be inserted; a kept one is opened for writing only when
    // its offset differs.
    if (!kept_offset) {
      commands.entity(entity).insert(ViewUniformOffset{offset});
    } else if ((*kept_offset)->offset != offset) {
      (*kept_offset).write().offset = offset;
    }
  });
}

}  // namespace kelvo::render
