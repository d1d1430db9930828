/*
 * Turns a camera's reflection settings into the GPU record and picks the shader definitions for
 * the pass. Extraction converts the settings with `ssr_uniform` and puts the result on the linked
 * render-world entity. The upload then writes one record per extracted view into the shared buffer
 * and leaves the returned offset on that entity. `write_gpu` finds each member's place by name in
 * one lazily built layout, which `gpu_layout` also hands out.
 */
#include "kelvo/lit_renderer/ssr/ssr.hpp"

#include "fw/core/fatal.hpp"
#include "kelvo/gpu_core/layout/layout_set.hpp"

namespace kelvo::lit_renderer::ssr {

namespace {

// Keeps the set together with the type pointer obtained from it, so both last as long as the
// static in `record_layout`.
struct RecordLayout {
  gpu_core::layout::LayoutSet set;
  const gpu_core::layout::Type* record = nullptr;

  RecordLayout() {
    record = set.record("ScreenSpaceReflectionsSettings",
                        {{"min_perceptual_roughness", set.f32()},
                         {"min_perceptual_roughness_fully_active", set.f32()},
                         {"max_perceptual_roughness_starts_to_fade", set.f32()},
                         {"max_perceptual_roughness", set.f32()},
                         {"edge_fadeout_fully_active", set.f32()},
                         {"edge_fadeout_no_longer_active", set.f32()},
                         {"thickness", set.f32()},
                         {"linear_steps", set.u32()},
                         {"linear_march_exponent", set.f32()},
                         {"bisection_steps", set.u32()},
                         {"use_secant", set.u32()}});
    // Eleven members of four bytes each make 44. A member added here without changing
    // SSR_RECORD_SIZE stops the program on the first use of the layout.
    if (gpu_core::layout::size_of(record) != SSR_RECORD_SIZE) fw::fatal("The reflection record changed size");
  }
};

const RecordLayout& record_layout() {
  // Built on the first call and shared afterwards; C++ makes this initialisation happen once even
  // when threads race to it.
  static const RecordLayout layout;
  return layout;
}

}  // namespace

const gpu_core::layout::Type* ScreenSpaceReflectionsUniform::gpu_layout() { return record_layout().record; }

void ScreenSpaceReflectionsUniform::write_gpu(gpu_core::layout::RecordWriter out) const {
  const auto* r = record_layout().record;
  // The names must match those given in RecordLayout; a member renamed there has to be renamed
  // here too.
  auto at = [&](const char* name) { return gpu_core::layout::offset_of(r, name); };
  out.put_f32(at("min_perceptual_roughness"), min_perceptual_roughness);
  out.put_f32(at("min_perceptual_roughness_fully_active"), min_perceptual_roughness_fully_active);
  out.put_f32(at("max_perceptual_roughness_starts_to_fade"), max_perceptual_roughness_starts_to_fade);
  out.put_f32(at("max_perceptual_roughness"), max_perceptual_roughness);
  out.put_f32(at("edge_fadeout_fully_active"), edge_fadeout_fully_active);
  out.put_f32(at("edge_fadeout_no_longer_active"), edge_fadeout_no_longer_active);
  out.put_f32(at("thickness"), thickness);
  out.put_u32(at("linear_steps"), linear_steps);
  out.put_f32(at("linear_march_exponent"), linear_march_exponent);
  out.put_u32(at("bisection_steps"), bisection_steps);
  out.put_u32(at("use_secant"), use_secant);
}

ScreenSpaceReflectionsUniform ssr_uniform(const ScreenSpaceReflections& s) {
  // The initialiser is positional and must follow the member order of the struct. Neighbouring
  // floats exchanged by mistake would still compile. With an `edge_fadeout` of 0.1 to 0.3, the
  // fifth value is 0.3 and the sixth 0.1.
  return {s.min_perceptual_roughness.start,
          s.min_perceptual_roughness.end,
          s.max_perceptual_roughness.start,
          s.max_perceptual_roughness.end,
          s.edge_fadeout.end,    // swapped: fully active from the end
          s.edge_fadeout.start,  // no longer active at the start
          s.thickness,
          s.linear_steps,
          s.linear_march_exponent,
          s.bisection_steps,
          s.use_secant ? 1u : 0u};
}

void extract_ssr_settings(
    fw::Commands commands,
    fw::Extract<fw::Query<std::tuple<fw::Option<const fw::SubEntity&>, const ScreenSpaceReflections&>>> cameras) {
  for (auto [link, settings] : *cameras) {
    if (!link) continue;  // not synced to the render world: nothing draws it
    commands.entity(link->entity).insert(ssr_uniform(settings));
  }
}

void upload_ssr_settings(
    fw::Commands commands, fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
    fw::ResMut<SsrSettingsBuffer> buffer,
    fw::Query<std::tuple<fw::Entity, const ScreenSpaceReflectionsUniform&>, fw::With<render::ExtractedView>> views) {
  // Counted from the same query that is iterated below, so the writer is sized for exactly the
  // records written.
  const std::uint64_t n = views.count();
  auto writer = buffer.write().buffer.get_writer(n, *device, *queue);
  // Without a writer no view is given an offset in this run.
  if (!writer) return;
  for (auto [entity, record] : views)
    commands.entity(entity).insert(ViewScreenSpaceReflectionsUniformOffset{writer->write(record)});
}

std::vector<std::string> ssr_shader_definitions(std::uint32_t flags, bool binding_arrays, bool depth_samplers) {
  const MeshViewLayoutKey key{flags};
  // These three are unconditional because a view is specialised only with both prepasses and the
  // reflections bit in its key.
  std::vector<std::string> out{"DEPTH_PREPASS", "DEFERRED_PREPASS", "SCREEN_SPACE_REFLECTIONS"};
  if (key.contains(MeshViewLayoutKey::ENVIRONMENT_MAP)) out.emplace_back("ENVIRONMENT_MAP");
  // Follows the device alone, so it is defined even for a view without an environment map.
  if (binding_arrays) out.emplace_back("MULTIPLE_LIGHT_PROBES_IN_ARRAY");
  if (key.contains(MeshViewLayoutKey::ATMOSPHERE)) out.emplace_back("ATMOSPHERE");
  out.emplace_back("DFG_LUT");
  // A 32-bit depth is linearly filterable only with FLOAT32_FILTERABLE;
  // without it the march interpolates loaded texels instead.
  if (depth_samplers) out.emplace_back("USE_DEPTH_SAMPLERS");
  // With only the environment map flag set, no binding arrays and depth samplers on, the list
  // holds six names: the three fixed ones, ENVIRONMENT_MAP, DFG_LUT and USE_DEPTH_SAMPLERS.
  return out;
}

}  // namespace kelvo::lit_renderer::ssr
