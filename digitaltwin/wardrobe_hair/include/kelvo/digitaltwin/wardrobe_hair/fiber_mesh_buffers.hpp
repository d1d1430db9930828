#pragma once
// Vertex and index lists of one groomed hair mesh while it is built: the
// strand fibres, or the scalp coverage. Positions are in the head frame of
// the scalp chart, metres.

#include <cstdint>
#include <span>
#include <vector>

#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/digitaltwin/hair/strand_polyline.hpp"

namespace kelvo::digitaltwin::hair::groom {

struct FiberMeshBuffers {
  std::vector<fw::Vec3> positions;
  std::vector<fw::Vec3> normals;   // unit, or zero where degenerate
  std::vector<fw::Vec4> tangents;  // unit direction along the strand, w = 1
  std::vector<fw::Vec2> uvs;
  std::vector<fw::Vec4> colours;   // grey shade and alpha
  std::vector<std::uint32_t> indices;
  // Set for a deformation pass: uvs, colours and indices are not written,
  // the existing mesh keeps its own.
  bool positions_only = false;

  // One flat ribbon along `count` points with their frames (at least as
  // many as points): two vertices per point, `twist` turning the ribbon
  // about the strand, the root end darker than the tip.
  void push_ribbon(std::span<const fw::Vec3> points, std::span<const StrandFrame> frames, std::uint32_t count,
                   float width, float shade, float twist);

  // A triangle-list mesh kept in both worlds, attributes POSITION, NORMAL,
  // TANGENT, UV_0, COLOR and u32 indices.
  fw::Mesh into_mesh() &&;
};

}  // namespace kelvo::digitaltwin::hair::groom
