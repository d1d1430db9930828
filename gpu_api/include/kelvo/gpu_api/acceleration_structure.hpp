#pragma once
// Ray-tracing acceleration structures: bottom-level structures (geometry) and
// top-level structures (instance slots placing bottom-level ones).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fw/core/unique_function.hpp"
#include "kelvo/gpu_api/buffer.hpp"
#include "kelvo/gpu_api/core_records.hpp"

namespace kelvo::gpu_api {

struct BlasCompactFailed {};
using BlasCompactResult = fw::Expected<void, BlasCompactFailed>;
using BlasCompactCallback = fw::UniqueFunction<void(BlasCompactResult)>;

class Blas {
public:
  Blas(std::optional<std::uint64_t> handle, std::shared_ptr<const CoreBlas> inner)
      : handle_(handle), inner_(std::move(inner)) {}
  std::optional<std::uint64_t> handle() const { return handle_; }
  gpu_core::BlasId id() const { return inner_->id; }
  const std::shared_ptr<const CoreBlas>& inner() const { return inner_; }

  // The callback hears success or a bare failure, once.
  void prepare_compact_async(BlasCompactCallback callback, CallSite site = CallSite::current()) const;
  bool ready_for_compaction(CallSite site = CallSite::current()) const;

private:
  std::optional<std::uint64_t> handle_;
  std::shared_ptr<const CoreBlas> inner_;
};

struct BlasInstance {
  std::shared_ptr<const CoreBlas> blas;  // keeps the placed structure alive
  std::array<float, 12> transform{};     // three rows of four
  std::uint32_t custom_index = 0;
  std::uint8_t mask = 0xFF;
};

class Tlas {
public:
  Tlas(std::shared_ptr<const CoreTlas> inner, std::uint32_t max_instances)
      : inner_(std::move(inner)), instances_(max_instances) {}
  gpu_core::TlasId id() const { return inner_->id; }
  const std::shared_ptr<const CoreTlas>& inner() const { return inner_; }

  // The slots start..end for change; raises the lowest unchanged slot index
  // to `end`. The caller keeps the range within the slots.
  std::span<std::optional<BlasInstance>> slots_mut(std::uint32_t start, std::uint32_t end);
  std::span<const std::optional<BlasInstance>> slots() const { return instances_; }
  std::uint32_t lowest_unmodified() const { return lowest_unmodified_; }

private:
  std::shared_ptr<const CoreTlas> inner_;
  std::vector<std::optional<BlasInstance>> instances_;
  std::uint32_t lowest_unmodified_ = 0;
};

struct TriangleGeometry {
  const gpu_core::BlasTriangleSize* size = nullptr;
  const Buffer* vertex_buffer = nullptr;
  std::uint32_t first_vertex = 0;
  std::uint64_t vertex_stride = 0;
  const Buffer* index_buffer = nullptr;
  std::optional<std::uint32_t> first_index;
  const Buffer* transform_buffer = nullptr;
  std::optional<std::uint64_t> transform_buffer_offset;
};

struct AabbGeometry {
  const gpu_core::BlasAabbSize* size = nullptr;
  const Buffer* aabb_buffer = nullptr;
  std::uint64_t stride = 0;
  std::uint32_t primitive_offset = 0;
};

struct BlasBuildInput {
  const Blas* blas = nullptr;
  std::vector<TriangleGeometry> triangles;
  std::vector<AabbGeometry> aabbs;
};

}  // namespace kelvo::gpu_api
