/*
 * Answers mesh placement queries from maps that a test fills in through proxies, so exact ranges
 * can be set up by hand. Lookups go by index alone, and the rest of a MeshId plays no part. A mesh
 * without an entry has no slice at all.
 */
#pragma once
// Exact mesh placements for the instance tests, without a device.

#include <map>
#include <optional>

#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"

namespace kelvo::lit_renderer::testing_support {

inline render::MeshId mesh_id(std::uint32_t index) { return render::MeshId::from_index(index, 0); }

struct SliceRange {
  std::uint32_t start = 0, end = 0;
};

class FakePlacement final : public MeshPlacement {
public:
  std::map<std::uint32_t, SliceRange> vertices_by_index, indices_by_index, metadata_by_index;
  std::map<std::uint32_t, render::MeshSlabs> slabs_by_index;
  // The buffer every slice names (draw tests bind it).
  const render::Buffer* buffer = nullptr;

  // Indexed by the mesh id's index.
  struct Proxy {
    std::map<std::uint32_t, SliceRange>& m;
    // Writing through an unseen index inserts the range 0..0, which the slice methods then report
    // as a real, empty slice, unlike a missing entry.
    SliceRange& operator[](render::MeshId id) { return m[id.index()->index]; }
  };
  // Each proxy refers to a map of this object, so a write through one is what the matching slice
  // method reads.
  Proxy vertices{vertices_by_index}, indices{indices_by_index}, metadata{metadata_by_index};

  std::optional<render::SlabSlice> vertex_slice(render::MeshId id) const override { return find(vertices_by_index, id); }
  std::optional<render::SlabSlice> index_slice(render::MeshId id) const override { return find(indices_by_index, id); }
  std::optional<render::SlabSlice> metadata_slice(render::MeshId id) const override {
    return find(metadata_by_index, id);
  }
  std::optional<render::MeshSlabs> slabs(render::MeshId id) const override {
    auto it = slabs_by_index.find(id.index()->index);
    if (it == slabs_by_index.end()) return std::nullopt;
    return it->second;
  }

private:
  std::optional<render::SlabSlice> find(const std::map<std::uint32_t, SliceRange>& m, render::MeshId id) const {
    auto it = m.find(id.index()->index);
    if (it == m.end()) return std::nullopt;
    return render::SlabSlice{buffer, it->second.start, it->second.end};
  }
};

}  // namespace kelvo::lit_renderer::testing_support
