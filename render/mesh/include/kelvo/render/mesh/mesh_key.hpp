#pragma once
// The mesh allocator's key: a mesh asset and which of its data (element
// class). The class is also the class byte of the element layouts, so the
// classes never share a slab.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "fw/asset/asset_id.hpp"
#include "fw/scene/mesh.hpp"

namespace kelvo::render {

enum class ElementClass : std::uint8_t {
  Metadata = 0,      // one 64-byte MeshMetadata record
  Vertex = 1,        // the interleaved vertex data
  Index = 2,         // the index data
  MorphTargets = 3,  // the 48-byte morph-target attribute records
};

struct MeshKey {
  fw::AssetId<fw::Mesh> mesh;
  ElementClass element_class = ElementClass::Vertex;
  friend bool operator==(const MeshKey&, const MeshKey&) = default;
};

struct MeshKeyHash {
  std::size_t operator()(const MeshKey& k) const noexcept {
    return std::hash<fw::AssetId<fw::Mesh>>{}(k.mesh) * 4 + static_cast<std::size_t>(k.element_class);
  }
};

}  // namespace kelvo::render
