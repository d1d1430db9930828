/*
 * Prepares the OIT camera settings for the GPU and keeps multisampling off on OIT cameras.
 * Extraction corrects a copy of the settings, and write_gpu puts that copy into a uniform record
 * whose fields are described by gpu_layout.
 */
#include "kelvo/render_passes/oit/oit_settings.hpp"

#include "fw/core/log.hpp"

namespace kelvo::render_passes {

namespace {
constexpr const char* TARGET = "volmar_core_pipeline::oit";
}

std::optional<OrderIndependentTransparencySettings> OrderIndependentTransparencySettings::extract(
    const OrderIndependentTransparencySettings& s) {
  OrderIndependentTransparencySettings out = s;
  // A count of zero is raised to 1 in the copy; the source component keeps its value. The warning
  // appears once, the correction each time.
  if (out.sorted_fragment_max_count == 0) {
    FW_WARN_ONCE(TARGET, "{}", OIT_ZERO_SORTED_COUNT_WARNING);
    out.sorted_fragment_max_count = 1;
  }
  return out;
}

const gpu_core::layout::Type* OrderIndependentTransparencySettings::gpu_layout() {
  static gpu_core::layout::LayoutSet set;
  static const auto* t = set.record("OrderIndependentTransparencySettings", {{"sorted_fragment_max_count", set.u32()},
                                                                            {"fragments_per_pixel_average", set.f32()},
                                                                            {"alpha_threshold", set.f32()}});
  return t;
}

// The offsets 0, 4 and 8 must follow the field order in gpu_layout, with four bytes per field.
void OrderIndependentTransparencySettings::write_gpu(gpu_core::layout::RecordWriter out) const {
  out.put_u32(0, sorted_fragment_max_count);
  out.put_f32(4, fragments_per_pixel_average);
  out.put_f32(8, alpha_threshold);
}

void check_msaa_with_oit(
    fw::Query<fw::Mut<render::Msaa>, fw::With<OrderIndependentTransparencySettings>> cameras) {
  for (fw::Mut<render::Msaa> msaa : cameras) {
    // Cameras with one sample are passed over before write(), so they are not marked as changed.
    if (static_cast<std::uint32_t>(*msaa) <= 1) continue;
    FW_ERROR(TARGET, "{}", OIT_MSAA_REFUSAL);
    msaa.write() = render::Msaa::Off;
  }
}

}  // namespace kelvo::render_passes
