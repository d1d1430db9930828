#pragma once
// What a validated module offers to pipelines: entry points with their
// stage and workgroup size, every resource binding with its kind and the
// smallest buffer it accepts, and the vertex inputs and fragment outputs.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kelvo/gpu_core/wgsl/types.hpp"

namespace kelvo::gpu_core::wgsl {

struct Module;
enum class Stage : std::uint8_t;

enum class BindingKind : std::uint8_t {
  UniformBuffer,
  StorageBuffer,          // read-only
  StorageBufferReadWrite,
  Sampler,
  ComparisonSampler,
  SampledTexture,
  MultisampledTexture,
  DepthTexture,
  StorageTexture,
};

struct BindingInfo {
  std::uint32_t group = 0;
  std::uint32_t binding = 0;
  std::string name;
  BindingKind kind = BindingKind::UniformBuffer;
  std::string type;                   // WGSL spelling of the variable's type
  std::uint64_t min_binding_size = 0; // buffers: size of the type (runtime arrays count one element)
  std::uint32_t array_count = 0;      // binding_array length, 0 when not an array
  std::vector<std::string> used_by;   // entry points that reach the binding
};

// A scalar or vector shader I/O value: "f32", "vec4<f32>", "vec2<u32>".
struct IoInfo {
  std::uint32_t location = 0;
  std::string name;
  std::string type;
};

struct EntryInfo {
  std::string name;
  Stage stage{};
  std::array<std::uint32_t, 3> workgroup_size{1, 1, 1};
  bool workgroup_size_from_override = false;  // the sizes are the overrides' defaults
  std::vector<IoInfo> inputs;   // vertex: vertex attributes; fragment: varyings
  std::vector<IoInfo> outputs;  // vertex: varyings; fragment: colour targets
};

struct Reflection {
  std::vector<EntryInfo> entry_points;
  std::vector<BindingInfo> bindings;  // sorted by (group, binding)
};

Reflection reflect(const Module& module);

}  // namespace kelvo::gpu_core::wgsl
