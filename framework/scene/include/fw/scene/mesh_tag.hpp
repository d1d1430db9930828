#pragma once
// Two optional components of mesh entities that renderers read as they
// extract instances: a number the game chooses per mesh (shaders read it
// back from the instance record, for example to tint one kind of part), and
// a marker that leaves the mesh's culling to the GPU alone (no per-view
// frustum test on the CPU; views see it by render layers only).

#include <cstdint>

namespace fw {

struct MeshTag {
  std::uint32_t value = 0;
  friend bool operator==(MeshTag, MeshTag) = default;
};

struct NoCpuCulling {};

}  // namespace fw
