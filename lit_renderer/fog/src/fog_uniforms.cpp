/*
 * Turns a view's DistanceFog into the 64-byte record the shader reads and uploads one such record
 * per fog view. fog_record converts the settings to plain numbers, and Fog::write_gpu places those
 * numbers at byte offsets taken from a single shared layout table. upload_fog_uniforms obtains a
 * writer for the frame, feeds it a record per view and attaches the returned offset to the view's
 * entity.
 */
#include "kelvo/lit_renderer/fog/fog_uniforms.hpp"

#include <string_view>

#include "fw/core/fatal.hpp"
#include "kelvo/gpu_core/layout/layout_set.hpp"

namespace kelvo::lit_renderer {

namespace {

struct FogLayout {
  gpu_core::layout::LayoutSet set;
  const gpu_core::layout::Type* fog = nullptr;
  std::uint32_t base_color = 0, directional_light_color = 0, be = 0, directional_light_exponent = 0, bi = 0, mode = 0;

  // Offsets are looked up by name from the computed layout rather than written by hand. Each vec3
  // is followed by a 4-byte scalar that fills its 16-byte slot: be takes bytes 32 to 43 and the
  // exponent 44, bi takes 48 to 59 and the mode 60.
  FogLayout() {
    const auto* f = set.f32();
    const auto* v3 = set.vec(3, f);
    const auto* v4 = set.vec(4, f);
    fog = set.record("Fog", {{"base_color", v4},
                             {"directional_light_color", v4},
                             {"be", v3},
                             {"directional_light_exponent", f},
                             {"bi", v3},
                             {"mode", set.u32()}});
    // Adding or reordering fields so that padding appears changes the size and stops the program
    // here, before a record is written with a wrong stride.
    if (gpu_core::layout::size_of(fog) != FOG_RECORD_SIZE) fw::fatal("The fog record changed size");
    auto at = [&](std::string_view name) { return gpu_core::layout::offset_of(fog, name); };
    base_color = at("base_color");
    directional_light_color = at("directional_light_color");
    be = at("be");
    directional_light_exponent = at("directional_light_exponent");
    bi = at("bi");
    mode = at("mode");
  }
};

const FogLayout& fog_layout() {
  // Built on the first call and kept until exit, so the type pointer handed out by gpu_layout
  // stays valid along with the set it came from.
  static const FogLayout layout;
  return layout;
}

fw::Vec4 linear_vec4(const fw::Color& c) {
  const fw::LinearRgba l = c.to_linear();
  return {l.red, l.green, l.blue, l.alpha};
}

}  // namespace

const gpu_core::layout::Type* Fog::gpu_layout() { return fog_layout().fog; }

void Fog::write_gpu(gpu_core::layout::RecordWriter out) const {
  const FogLayout& l = fog_layout();
  out.put_vec4(l.base_color, base_color);
  out.put_vec4(l.directional_light_color, directional_light_color);
  out.put_vec3(l.be, be);
  out.put_f32(l.directional_light_exponent, directional_light_exponent);
  out.put_vec3(l.bi, bi);
  out.put_u32(l.mode, static_cast<std::uint32_t>(mode));
}

Fog fog_record(const DistanceFog& fog) {
  Fog r;
  r.base_color = linear_vec4(fog.color);
  r.directional_light_color = linear_vec4(fog.directional_light_color);
  r.directional_light_exponent = fog.directional_light_exponent;
  const FogFalloff& f = fog.falloff;
  // bi starts at zero and the mode at Off, so only the atmospheric case has to fill both vectors.
  switch (f.kind()) {
    case FogFalloff::Kind::Linear:
      r.mode = FogMode::Linear;
      r.be = {f.start(), f.end(), 0.0f};
      break;
    case FogFalloff::Kind::Exponential:
      r.mode = FogMode::Exponential;
      r.be = {f.density(), 0.0f, 0.0f};
      break;
    case FogFalloff::Kind::ExponentialSquared:
      r.mode = FogMode::ExponentialSquared;
      r.be = {f.density(), 0.0f, 0.0f};
      break;
    case FogFalloff::Kind::Atmospheric:
      r.mode = FogMode::Atmospheric;
      r.be = f.extinction();
      r.bi = f.inscattering();
      break;
  }
  return r;
}

void upload_fog_uniforms(fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
                         fw::ResMut<FogUniformBuffer> fog_buffer, FogViews views, fw::Commands commands,
                         fw::Option<fw::Res<LitViewCounts>> counts) {
  const std::uint64_t n = views.count();
  // Stored before the early return below, so a frame without fog views reports 0 instead of the
  // previous frame's count.
  if (counts) (*counts)->counts->fog.store(n);
  // The writer sizes the buffer (exact growth, re-creation after a label
  // change) and is absent when there is nothing to write or the queue
  // refuses the staging view; the bytes go to the queue when it is dropped.
  auto writer = fog_buffer.write().gpu_fogs.get_writer(n, *device, *queue);
  if (!writer) return;
  for (auto [entity, fog] : views) {
    const std::uint32_t offset = writer->write(fog_record(fog));
    commands.entity(entity).insert(ViewFogUniformOffset{offset});
  }
}

}  // namespace kelvo::lit_renderer
