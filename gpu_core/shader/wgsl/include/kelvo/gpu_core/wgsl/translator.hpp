#pragma once
// The WGSL translator: source text -> typed Module -> validation ->
// reflection and SPIR-V. Every back end compiles shaders through it.
//
//   auto module = wgsl::parse(text);                 // syntax only
//   if (!module) report(module.error());
//   if (auto d = wgsl::validate(*module, options)) report(*d);
//   wgsl::Reflection info = wgsl::reflect(*module);
//   auto words = wgsl::to_spirv(*module, {});          // Vulkan 1.1 / SPIR-V 1.3
//
// Failure: every refusal is a Diagnostic with its kind and the span of the
// source it is about; nothing throws and no input makes the translator read
// outside the text (the parser's nesting depth is capped).
//
// Threads: the functions keep no state; different modules may be translated
// on different threads at once.
//
// Cost: parse and validate are linear in the source; a few thousand lines
// take about a millisecond.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/gpu_core/wgsl/module.hpp"
#include "kelvo/gpu_core/wgsl/reflection.hpp"

namespace kelvo::gpu_core::wgsl {

enum class DiagnosticKind : std::uint8_t {
  Parse,            // the text is not WGSL
  Validation,       // WGSL, but breaks a typing, layout, address-space or uniformity rule
  MissingFeatures,  // `enable`s an extension the device lacks
  BindGroupLimit,   // a bind group index beyond the device's bind-group count
  LimitExceeded,    // workgroup size or storage, or a binding number, beyond the device's limits
  Generation,       // the back end cannot express something valid (reported, never crashes)
};

struct Diagnostic {
  DiagnosticKind kind = DiagnosticKind::Validation;
  std::string message;
  bool has_span = false;
  Span span;
  std::uint32_t line = 0;    // 1-based, with the span
  std::uint32_t column = 0;  // 1-based byte position in the line
};

// What the device offers; validation checks the module against it.
struct DeviceCaps {
  bool shader_f16 = false;
  bool subgroups = false;
  bool primitive_index = false;  // the fragment built-in and its enable
  bool binding_arrays = false;  // binding_array<T, N> and its enable
  // Reading storage images whose format SPIR-V cannot name (bgra8unorm):
  // Vulkan's shaderStorageImageReadWithoutFormat.
  bool storage_image_read_without_format = false;
  // Uniform buffers laid out like storage buffers: Vulkan's
  // uniformBufferStandardLayout. With it the uniform address space takes
  // the storage layout rules (no 16-byte array strides or struct offsets)
  // and the modules validate under spirv-val's --uniform-buffer-standard-layout.
  // Without it matCx2<f32> members of structures need nothing (the writer
  // splits them into vec2 members); a uniform buffer that is such a matrix,
  // arrays of them and f16 matrices are refused.
  bool uniform_buffer_standard_layout = false;
  // `enable dual_source_blending;` and @blend_src: Vulkan's dualSrcBlend.
  bool dual_source_blending = false;
  // The 17 storage texel formats of texture_formats_tier1 (r8snorm,
  // rg16uint, rgba16unorm, rgb10a2uint, ...): Vulkan's
  // shaderStorageImageExtendedFormats with those formats' storage support.
  bool texture_formats_tier1 = false;
  std::uint32_t max_bind_groups = 4;
  std::uint32_t max_bindings_per_bind_group = 1000;
  std::uint32_t max_compute_workgroup_storage_size = 16384;
  std::uint32_t max_compute_invocations_per_workgroup = 256;
  std::uint32_t max_compute_workgroup_size_x = 256;
  std::uint32_t max_compute_workgroup_size_y = 256;
  std::uint32_t max_compute_workgroup_size_z = 64;
  // Resources one entry point may reach, per kind.
  std::uint32_t max_uniform_buffers_per_shader_stage = 12;
  std::uint32_t max_storage_buffers_per_shader_stage = 8;
  std::uint32_t max_sampled_textures_per_shader_stage = 16;
  std::uint32_t max_samplers_per_shader_stage = 16;
  std::uint32_t max_storage_textures_per_shader_stage = 4;
  // Elements of binding arrays of sampled textures (not counted above).
  std::uint32_t max_binding_array_elements_per_shader_stage = 500000;
};

// Turns on one device feature by its name: "f16", "subgroups",
// "primitive_index", "binding_arrays", "storage_image_read_without_format",
// "uniform_buffer_standard_layout", "dual_source_blending",
// "texture_formats_tier1", or "all" for every one. Returns what is wrong with an unknown name.
std::optional<std::string> apply_feature(DeviceCaps& caps, std::string_view name);

// "parse", "validation", "missing_features", "bind_group_limit",
// "limit_exceeded", "generation".
const char* diagnostic_kind_name(DiagnosticKind kind);

fw::Expected<Module, Diagnostic> parse(std::string_view source);
// Resolves names and types, checks every rule; fills the module's types and
// values. Returns the first error.
std::optional<Diagnostic> validate(Module& module, const DeviceCaps& caps);
// parse + validate.
fw::Expected<Module, Diagnostic> translate(std::string_view source, const DeviceCaps& caps);

// Fills line and column of a diagnostic with a span.
void locate(Diagnostic& d, std::string_view source);

}  // namespace kelvo::gpu_core::wgsl
