#pragma once
// What a renderer asks the pipeline cache for: bind-group layout
// descriptions and render, compute and mesh-shading pipeline descriptions.
//
// Layout descriptions are compared and hashed field by field: equal ones
// share one GPU layout and one BindGroupLayoutId. Pipeline descriptions name
// shaders by asset handle plus the definitions each stage is processed with;
// the cache links and compiles them later, off the render thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fw/asset/handle.hpp"
#include "kelvo/gpu_api/resources.hpp"
#include "kelvo/render/render_resource/bind_group.hpp"
#include "kelvo/render/shader/shader_cache.hpp"

namespace kelvo::render {

namespace shader_stage {
inline constexpr std::uint32_t VERTEX = 1;
inline constexpr std::uint32_t FRAGMENT = 2;
inline constexpr std::uint32_t COMPUTE = 4;
}  // namespace shader_stage

// Sample type of a texture binding.
enum class TextureSampleType : std::uint8_t { FloatFilterable, FloatUnfilterable, Depth, Sint, Uint };

// One entry of a bind-group layout. The GPU core reads binding, visibility,
// kind, dynamic offset and count; the rest states what the shader declares
// (minimum buffer size, sampler and texture types) and takes part in the
// layout's identity.
struct BindGroupLayoutEntry {
  std::uint32_t binding = 0;
  std::uint32_t visibility = 0;  // shader_stage bits
  gpu_core::BindingKind kind = gpu_core::BindingKind::UniformBuffer;
  bool has_dynamic_offset = false;
  std::optional<std::uint64_t> min_binding_size;
  SamplerBindingType sampler_type = SamplerBindingType::Filtering;
  gpu_core::TextureViewDimension view_dimension = gpu_core::TextureViewDimension::D2;
  TextureSampleType sample_type = TextureSampleType::FloatFilterable;
  bool multisampled = false;
  std::optional<std::uint32_t> count;  // binding array length

  gpu_core::BindGroupLayoutEntry to_core() const;
  friend bool operator==(const BindGroupLayoutEntry&, const BindGroupLayoutEntry&) = default;
};

// An entry with the defaults above for everything but its place and kind.
BindGroupLayoutEntry layout_entry(std::uint32_t binding, std::uint32_t visibility, gpu_core::BindingKind kind);

struct BindGroupLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;
  friend bool operator==(const BindGroupLayoutDescriptor&, const BindGroupLayoutDescriptor&) = default;
};

struct BindGroupLayoutDescriptorHash {
  std::size_t operator()(const BindGroupLayoutDescriptor& d) const noexcept;
};

// One shader stage of a pipeline.
struct ShaderStageDescriptor {
  fw::Handle<Shader> shader;
  std::optional<std::string> entry_point;
  ShaderDefs shader_defs;
  std::vector<std::pair<std::string, double>> constants;  // pipeline-overridable constants
};

struct VertexStateDescriptor {
  ShaderStageDescriptor stage;
  std::vector<gpu_core::VertexBufferLayout> buffers;
};

struct FragmentStateDescriptor {
  ShaderStageDescriptor stage;
  std::vector<std::optional<gpu_core::ColorTargetState>> targets;
};

// How vertices become primitives and which faces are drawn. A material's
// specialization sets the cull mode; the depth bias lives with the depth
// test in the depth-stencil state.
struct PrimitiveState {
  std::uint32_t topology = 3;  // triangle list
  // Strips drawn indexed: the index format whose all-ones value restarts
  // the strip. None: no restart (and no strip may be drawn indexed with one).
  std::optional<fw::IndexFormat> strip_index_format;
  fw::FrontFace front_face = fw::FrontFace::Ccw;
  std::optional<fw::Face> cull_mode;  // none: both faces drawn
  // Depth clamped instead of clipped; only on devices with DEPTH_CLIP_CONTROL.
  bool unclipped_depth = false;
  friend bool operator==(const PrimitiveState&, const PrimitiveState&) = default;
};

struct RenderPipelineDescriptor {
  std::string label;
  std::vector<BindGroupLayoutDescriptor> layout;
  std::uint32_t immediate_size = 0;
  VertexStateDescriptor vertex;
  PrimitiveState primitive;
  std::optional<gpu_core::DepthStencilState> depth_stencil;
  std::uint32_t sample_count = 1;
  // Multisampled targets: the fragment's output alpha becomes sample coverage.
  bool alpha_to_coverage = false;
  std::optional<FragmentStateDescriptor> fragment;
  bool zero_initialize_workgroup_memory = true;
};

struct ComputePipelineDescriptor {
  std::string label;
  std::vector<BindGroupLayoutDescriptor> layout;
  std::uint32_t immediate_size = 0;
  ShaderStageDescriptor stage;
  bool zero_initialize_workgroup_memory = true;
};

struct MeshPipelineDescriptor {
  std::string label;
  std::vector<BindGroupLayoutDescriptor> layout;
  std::uint32_t immediate_size = 0;
  std::optional<ShaderStageDescriptor> task;
  ShaderStageDescriptor mesh;
  std::optional<FragmentStateDescriptor> fragment;
  PrimitiveState primitive;
  std::optional<gpu_core::DepthStencilState> depth_stencil;
  std::uint32_t sample_count = 1;
  // Multisampled targets: the fragment's output alpha becomes sample coverage.
  bool alpha_to_coverage = false;
  bool zero_initialize_workgroup_memory = true;
};

// Field-by-field equality and hash of GPU vertex-buffer layouts (the key
// under which specialised mesh pipelines are shared).
bool vertex_layouts_equal(const gpu_core::VertexBufferLayout& a, const gpu_core::VertexBufferLayout& b);
struct VertexBufferLayoutHash {
  std::size_t operator()(const gpu_core::VertexBufferLayout& l) const noexcept;
};
struct VertexBufferLayoutEq {
  bool operator()(const gpu_core::VertexBufferLayout& a, const gpu_core::VertexBufferLayout& b) const noexcept {
    return vertex_layouts_equal(a, b);
  }
};

// One stage for the verbose shader-error log: "{path}:{entry}\nshader defs:
// {defs}", a true boolean written as its name, a false one left out, an
// integer as "{name} = {value}".
std::string describe_shader_stage(const ShaderStageDescriptor& stage);

}  // namespace kelvo::render
