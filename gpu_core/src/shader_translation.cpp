/*
 * Turns WGSL source into the module information the core keeps, or into a shader error in the
 * core's own terms. translate_shader first reduces the device's features and limits to the
 * translator's capabilities, then translates, and finally reflects the module to list its entry
 * points and the groups it binds. The small mappings at the top convert the translator's enums, so
 * that its error kinds and stages do not reach callers unconverted.
 */
#include "kelvo/gpu_core/shader_translation.hpp"

namespace kelvo::gpu_core {

namespace {

// Not one to one: an exceeded limit is reported as a validation error, while the bind group limit
// keeps a kind of its own.
ShaderErrorKind error_kind(wgsl::DiagnosticKind k) {
  switch (k) {
    case wgsl::DiagnosticKind::Parse: return ShaderErrorKind::Parse;
    case wgsl::DiagnosticKind::Validation: return ShaderErrorKind::Validation;
    case wgsl::DiagnosticKind::MissingFeatures: return ShaderErrorKind::MissingFeatures;
    case wgsl::DiagnosticKind::BindGroupLimit: return ShaderErrorKind::BindGroupLimit;
    case wgsl::DiagnosticKind::LimitExceeded: return ShaderErrorKind::Validation;
    case wgsl::DiagnosticKind::Generation: return ShaderErrorKind::Generation;
  }
  return ShaderErrorKind::Validation;
}

ShaderStage stage_of(wgsl::Stage s) {
  switch (s) {
    case wgsl::Stage::Vertex: return ShaderStage::Vertex;
    case wgsl::Stage::Fragment: return ShaderStage::Fragment;
    case wgsl::Stage::Compute:
    case wgsl::Stage::None: return ShaderStage::Compute;
  }
  return ShaderStage::Compute;
}

}  // namespace

// Features live in two separate words, `webgpu` and `native`, and each flag must be tested against
// the word it belongs to; in the other word the same bit could mean another feature.
wgsl::DeviceCaps shader_caps(const Features& features, const Limits& limits) {
  wgsl::DeviceCaps c;
  c.shader_f16 = (features.webgpu & feature::SHADER_F16) != 0;
  c.subgroups = (features.native & feature::SUBGROUP) != 0;
  c.primitive_index = (features.native & feature::SHADER_PRIMITIVE_INDEX) != 0;
  c.binding_arrays = (features.native & feature::TEXTURE_BINDING_ARRAY) != 0;
  c.dual_source_blending = (features.webgpu & feature::DUAL_SOURCE_BLENDING) != 0;
  c.texture_formats_tier1 = (features.webgpu & feature::TEXTURE_FORMATS_TIER1) != 0;
  c.storage_image_read_without_format = (features.native & feature::STORAGE_IMAGE_READ_WITHOUT_FORMAT) != 0;
  c.uniform_buffer_standard_layout = (features.native & feature::UNIFORM_BUFFER_STANDARD_LAYOUT) != 0;
  c.max_bind_groups = limits.max_bind_groups;
  c.max_bindings_per_bind_group = limits.max_bindings_per_bind_group;
  c.max_compute_workgroup_storage_size = limits.max_compute_workgroup_storage_size;
  c.max_compute_invocations_per_workgroup = limits.max_compute_invocations_per_workgroup;
  c.max_compute_workgroup_size_x = limits.max_compute_workgroup_size_x;
  c.max_compute_workgroup_size_y = limits.max_compute_workgroup_size_y;
  c.max_compute_workgroup_size_z = limits.max_compute_workgroup_size_z;
  c.max_uniform_buffers_per_shader_stage = limits.max_uniform_buffers_per_shader_stage;
  c.max_storage_buffers_per_shader_stage = limits.max_storage_buffers_per_shader_stage;
  c.max_sampled_textures_per_shader_stage = limits.max_sampled_textures_per_shader_stage;
  c.max_samplers_per_shader_stage = limits.max_samplers_per_shader_stage;
  c.max_storage_textures_per_shader_stage = limits.max_storage_textures_per_shader_stage;
  c.max_binding_array_elements_per_shader_stage = limits.max_binding_array_elements_per_shader_stage;
  return c;
}

fw::Expected<ShaderModuleInfo, CoreError> translate_shader(const std::string& wgsl, const Features& features,
                                                           const Limits& limits) {
  auto module = wgsl::translate(wgsl, shader_caps(features, limits));
  if (!module) {
    const wgsl::Diagnostic& d = module.error();
    std::vector<SourceLocation> spans;
    if (d.has_span) spans.push_back(SourceLocation{d.line, d.column, d.span.offset, d.span.length});
    std::string text = d.message;
    if (d.has_span) text = std::to_string(d.line) + ":" + std::to_string(d.column) + ": " + text;
    return fw::unexpected(shader_error(error_kind(d.kind), std::move(text), std::move(spans)));
  }
  ShaderModuleInfo info;
  // The module moves into shared ownership first and is reflected there, as `*module` is
  // moved-from afterwards. Reflection must also come before `shared` is moved into `info`, which
  // leaves it null.
  auto shared = std::make_shared<wgsl::Module>(std::move(*module));
  info.reflection = wgsl::reflect(*shared);
  info.module = std::move(shared);
  for (const wgsl::EntryInfo& e : info.reflection.entry_points) {
    info.entry_points.push_back(EntryPointInfo{e.name, stage_of(e.stage), e.workgroup_size});
  }
  // Counts every binding the module declares, whether or not an entry point uses it. Bindings in
  // groups 0 and 3 give a max_group_index of at least 3.
  for (const wgsl::BindingInfo& b : info.reflection.bindings) {
    info.uses_groups = true;
    info.max_group_index = std::max(info.max_group_index, b.group);
  }
  return info;
}

// Runs the full translation, so it accepts and refuses exactly what translate_shader does, at the
// same cost.
fw::Expected<ShaderModuleInfo, CoreError> check_wgsl(const std::string& wgsl, const Features& features, const Limits& limits) {
  return translate_shader(wgsl, features, limits);
}

}  // namespace kelvo::gpu_core
