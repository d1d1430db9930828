#pragma once
// Caches of specialised pipelines: a pipeline description built once per
// key and queued once, its id remembered.
//
// SpecializedRenderPipelines<P> / SpecializedComputePipelines<P>: P builds a
// description from a key (`P::Key`, hashable with `Hash`):
//   RenderPipelineDescriptor specialize(const Key&) const;
//   ComputePipelineDescriptor specialize(const Key&) const;
//
// SpecializedMeshPipelines<S>: S builds a render description from a key and
// a mesh's interned vertex-buffer layout, or reports a missing attribute:
//   static constexpr std::string_view TYPE_PATH;  // named in errors
//   fw::Expected<RenderPipelineDescriptor, MissingVertexAttributeError>
//       specialize(Key, const fw::MeshVertexBufferLayoutRef&) const;
// Mesh layouts that give the same GPU vertex-buffer layout share one queued
// pipeline per key, which keeps the number of pipelines down.
//
// Threads: the owning system holds a cache exclusively; queueing goes
// through the pipeline cache's own lock. A hit is one hash lookup; the
// specializer runs only on a miss.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "fw/core/expected.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"

namespace kelvo::render {

// Queues a description of either kind (the overload picks the id kind).
inline CachedRenderPipelineId queue_pipeline(const PipelineCache& cache, RenderPipelineDescriptor d) {
  return cache.queue_render_pipeline(std::move(d));
}
inline CachedComputePipelineId queue_pipeline(const PipelineCache& cache, ComputePipelineDescriptor d) {
  return cache.queue_compute_pipeline(std::move(d));
}

template <class P, class Hash = std::hash<typename P::Key>>
class SpecializedPipelines {
public:
  using Key = typename P::Key;
  using Id = decltype(queue_pipeline(std::declval<const PipelineCache&>(), std::declval<const P&>().specialize(std::declval<const Key&>())));

  Id specialize(const PipelineCache& cache, const P& pipeline, const Key& key) {
    if (auto it = ids_.find(key); it != ids_.end()) return it->second;
    const Id id = queue_pipeline(cache, pipeline.specialize(key));
    ids_.emplace(key, id);
    return id;
  }
  std::size_t len() const { return ids_.size(); }

private:
  std::unordered_map<Key, Id, Hash> ids_;
};

template <class P, class Hash = std::hash<typename P::Key>>
using SpecializedRenderPipelines = SpecializedPipelines<P, Hash>;
template <class P, class Hash = std::hash<typename P::Key>>
using SpecializedComputePipelines = SpecializedPipelines<P, Hash>;

// A mesh lacks an attribute that a pipeline needs.
struct MissingVertexAttributeError {
  std::optional<std::string> pipeline_type;  // filled by the cache
  fw::MeshVertexAttributeId id;
  std::string name;
  // "Mesh is missing requested attribute: {name} ({id}, pipeline type: {type})"
  std::string display() const;
};

template <class S, class Hash = std::hash<typename S::Key>>
class SpecializedMeshPipelines {
public:
  using Key = typename S::Key;

  fw::Expected<CachedRenderPipelineId, MissingVertexAttributeError> specialize(
      const PipelineCache& cache, const S& specializer, const Key& key, const fw::MeshVertexBufferLayoutRef& layout) {
    if (auto it = by_mesh_layout_.find(MeshKey{layout, key}); it != by_mesh_layout_.end()) return it->second;
    return specialize_uncached(cache, specializer, key, layout);
  }

  // The id cached for (layout, key), without specialising on a miss.
  std::optional<CachedRenderPipelineId> find(const Key& key, const fw::MeshVertexBufferLayoutRef& layout) const {
    if (auto it = by_mesh_layout_.find(MeshKey{layout, key}); it != by_mesh_layout_.end()) return it->second;
    return std::nullopt;
  }

  std::size_t len() const { return by_mesh_layout_.size(); }
  std::size_t vertex_layout_count() const { return by_vertex_layout_.size(); }

private:
  struct MeshKey {
    fw::MeshVertexBufferLayoutRef layout;  // interned: identity is the pointer
    Key key;
    friend bool operator==(const MeshKey& a, const MeshKey& b) { return a.layout == b.layout && a.key == b.key; }
  };
  struct MeshKeyHash {
    std::size_t operator()(const MeshKey& k) const noexcept {
      return std::hash<const void*>{}(k.layout.get()) * 31u ^ Hash{}(k.key);
    }
  };

  [[gnu::noinline]] fw::Expected<CachedRenderPipelineId, MissingVertexAttributeError> specialize_uncached(
      const PipelineCache& cache, const S& specializer, const Key& key, const fw::MeshVertexBufferLayoutRef& layout) {
    auto descriptor = specializer.specialize(Key(key), layout);
    if (!descriptor) {
      MissingVertexAttributeError e = std::move(descriptor.error());
      e.pipeline_type = std::string(S::TYPE_PATH);
      return fw::unexpected(std::move(e));
    }
    CachedRenderPipelineId id;
    if (descriptor->vertex.buffers.empty()) {
      // Nothing to share by: queued on its own.
      id = cache.queue_render_pipeline(std::move(*descriptor));
    } else {
      auto& by_key = by_vertex_layout_[descriptor->vertex.buffers.front()];
      if (auto it = by_key.find(key); it != by_key.end()) {
        id = it->second;
      } else {
        id = cache.queue_render_pipeline(std::move(*descriptor));
        by_key.emplace(key, id);
      }
    }
    by_mesh_layout_.emplace(MeshKey{layout, key}, id);
    return id;
  }

  std::unordered_map<MeshKey, CachedRenderPipelineId, MeshKeyHash> by_mesh_layout_;
  std::unordered_map<gpu_core::VertexBufferLayout, std::unordered_map<Key, CachedRenderPipelineId, Hash>,
                     VertexBufferLayoutHash, VertexBufferLayoutEq>
      by_vertex_layout_;
};

}  // namespace kelvo::render
