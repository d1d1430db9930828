#pragma once
// Resource handles made by the Device: cheap to copy, each copy sharing one
// core record. Descriptors that name other objects take front-end handles;
// the backend replaces them by core ids on the way to the core.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kelvo/gpu_api/buffer.hpp"
#include "kelvo/gpu_api/core_records.hpp"

namespace kelvo::gpu_api {

using gpu_core::BufferDescriptor;
using gpu_core::Extent3d;
using gpu_core::QuerySetDescriptor;
using gpu_core::SamplerDescriptor;
using gpu_core::TextureDescriptor;
using gpu_core::TextureFormat;
using gpu_core::TextureViewDescriptor;

class TextureView;

class Texture {
public:
  Texture(std::shared_ptr<const CoreTexture> inner, TextureDescriptor descriptor)
      : inner_(std::move(inner)), descriptor_(std::move(descriptor)) {}

  gpu_core::TextureId id() const { return inner_->id; }
  const std::shared_ptr<const CoreTexture>& inner() const { return inner_; }
  // The creation descriptor without label and without view formats.
  const TextureDescriptor& descriptor() const { return descriptor_; }
  Extent3d size() const { return descriptor_.size; }
  TextureFormat format() const { return descriptor_.format; }
  std::uint32_t usage() const { return descriptor_.usage; }

  TextureView create_view(const TextureViewDescriptor& desc, CallSite site = CallSite::current()) const;

private:
  std::shared_ptr<const CoreTexture> inner_;
  TextureDescriptor descriptor_;
};

// Keeps its parent texture alive.
class TextureView {
public:
  TextureView(std::shared_ptr<const CoreTextureView> inner, Texture texture)
      : inner_(std::move(inner)), texture_(std::move(texture)) {}
  TextureView(const TextureView&) = default;
  TextureView(TextureView&&) noexcept = default;
  TextureView& operator=(const TextureView&) = default;
  TextureView& operator=(TextureView&&) noexcept = default;
  // The view's record first, then the parent texture.
  ~TextureView() { inner_.reset(); }

  gpu_core::TextureViewId id() const { return inner_->id; }
  const Texture& texture() const { return texture_; }

private:
  std::shared_ptr<const CoreTextureView> inner_;
  Texture texture_;
};

// A handle that holds its shared core record and nothing else.
template <class Record>
class SimpleHandle {
public:
  explicit SimpleHandle(std::shared_ptr<const Record> inner) : inner_(std::move(inner)) {}
  auto id() const { return inner_->id; }
  const std::shared_ptr<const Record>& inner() const { return inner_; }

private:
  std::shared_ptr<const Record> inner_;
};

class Sampler : public SimpleHandle<CoreSampler> { using SimpleHandle::SimpleHandle; };
class BindGroupLayout : public SimpleHandle<CoreBindGroupLayout> { using SimpleHandle::SimpleHandle; };
class BindGroup : public SimpleHandle<CoreBindGroup> { using SimpleHandle::SimpleHandle; };
class PipelineLayout : public SimpleHandle<CorePipelineLayout> { using SimpleHandle::SimpleHandle; };
class RenderPipeline : public SimpleHandle<CoreRenderPipeline> { using SimpleHandle::SimpleHandle; };
class ComputePipeline : public SimpleHandle<CoreComputePipeline> { using SimpleHandle::SimpleHandle; };

class PipelineCache : public SimpleHandle<CorePipelineCache> {
public:
  using SimpleHandle::SimpleHandle;
  // The cache's data, or none when the core has none (an invalid cache).
  std::optional<std::vector<std::uint8_t>> get_data() const;
};

class ShaderModule : public SimpleHandle<CoreShaderModule> {
public:
  using SimpleHandle::SimpleHandle;
  const CompilationInfo& compilation_info() const { return inner()->compilation_info; }
};

class QuerySet : public SimpleHandle<CoreQuerySet> {
public:
  QuerySet(std::shared_ptr<const CoreQuerySet> inner, std::uint32_t count, gpu_core::QueryType type)
      : SimpleHandle(std::move(inner)), count_(count), type_(type) {}
  std::uint32_t count() const { return count_; }
  gpu_core::QueryType query_type() const { return type_; }

private:
  std::uint32_t count_;
  gpu_core::QueryType type_;
};

class Tlas;

// ---- descriptors that name other objects

struct BufferBinding {
  const Buffer* buffer = nullptr;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> size;
};

struct BindingResource {
  std::variant<BufferBinding, std::vector<BufferBinding>, const Sampler*, std::vector<const Sampler*>,
               const TextureView*, std::vector<const TextureView*>, const Tlas*, std::vector<const Tlas*>>
      value;
};

struct BindGroupEntry {
  std::uint32_t binding = 0;
  BindingResource resource;
};

struct BindGroupDescriptor {
  std::string label;
  const BindGroupLayout* layout = nullptr;
  std::vector<BindGroupEntry> entries;
};

// The device's bind-group limit as the front end enforces it.
inline constexpr std::size_t MAX_BIND_GROUPS = 8;
// Vertex buffer slots a render pipeline may name.
inline constexpr std::size_t MAX_VERTEX_BUFFERS = 16;

struct PipelineLayoutDescriptor {
  std::string label;
  std::vector<const BindGroupLayout*> bind_group_layouts;  // null: an empty slot
  std::uint32_t immediate_size = 0;
};

enum class ShaderSourceKind : std::uint8_t { Wgsl, Dummy };

struct ShaderModuleDescriptor {
  std::string label;
  ShaderSourceKind kind = ShaderSourceKind::Wgsl;
  std::string wgsl;
};

struct ProgrammableStage {
  const ShaderModule* module = nullptr;
  std::optional<std::string> entry_point;
  std::vector<std::pair<std::string, double>> constants;
  bool zero_initialize_workgroup_memory = true;
};

struct VertexState {
  ProgrammableStage stage;
  std::vector<std::optional<gpu_core::VertexBufferLayout>> buffers;
};

struct FragmentState {
  ProgrammableStage stage;
  std::vector<std::optional<gpu_core::ColorTargetState>> targets;
};

struct RenderPipelineDescriptor {
  std::string label;
  const PipelineLayout* layout = nullptr;
  VertexState vertex;
  std::uint32_t primitive_topology = 3;
  std::optional<fw::IndexFormat> strip_index_format;  // strips only: the restart index's format
  gpu_core::FrontFace front_face = gpu_core::FrontFace::Ccw;
  std::optional<gpu_core::Face> cull_mode;  // none: both faces drawn
  bool unclipped_depth = false;             // needs DEPTH_CLIP_CONTROL
  std::optional<gpu_core::DepthStencilState> depth_stencil;
  std::uint32_t sample_count = 1;
  bool alpha_to_coverage = false;  // output alpha as sample coverage
  std::optional<FragmentState> fragment;
  std::uint32_t multiview = 0;
  const PipelineCache* cache = nullptr;
};

struct MeshPipelineDescriptor {
  std::string label;
  const PipelineLayout* layout = nullptr;
  std::optional<ProgrammableStage> task;
  ProgrammableStage mesh;
  std::uint32_t primitive_topology = 3;
  std::optional<fw::IndexFormat> strip_index_format;  // strips only: the restart index's format
  gpu_core::FrontFace front_face = gpu_core::FrontFace::Ccw;
  std::optional<gpu_core::Face> cull_mode;  // none: both faces drawn
  bool unclipped_depth = false;             // needs DEPTH_CLIP_CONTROL
  std::optional<gpu_core::DepthStencilState> depth_stencil;
  std::uint32_t sample_count = 1;
  bool alpha_to_coverage = false;  // output alpha as sample coverage
  std::optional<FragmentState> fragment;
  std::uint32_t multiview = 0;
  const PipelineCache* cache = nullptr;
};

struct ComputePipelineDescriptor {
  std::string label;
  const PipelineLayout* layout = nullptr;
  ProgrammableStage stage;
  const PipelineCache* cache = nullptr;
};

struct PipelineCacheDescriptor {
  std::string label;
  std::optional<std::vector<std::uint8_t>> data;
  bool fallback = true;
};

}  // namespace kelvo::gpu_api
