#pragma once
// The two per-vertex passes that make a card mesh follow its moved guide
// strands: positions move by their guide's offset, tangents turn along the
// moved strand. Both start from the rest data every time, so the same guides
// always give the same mesh, and both return a new list sized once.
//
// A vertex's guide g is usable when moved guides are given, g is below both
// the moved and the rest guide counts, and rest and moved guide g both have
// exactly three points. A vertex whose guide is not usable keeps its rest
// position and its input tangent; neither pass fails.

#include <optional>
#include <span>
#include <vector>

#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/digitaltwin/hair/card_geometry.hpp"

namespace kelvo::digitaltwin::hair {

// One entry per vertex up to the shorter of `rest_positions` and `bindings`:
// rest position + the guide offset turned into the mesh frame by the
// conjugate of `attachment` (guides live in the head's frame, the mesh in
// the hair root's frame, turned by `attachment` against it).
std::vector<fw::Vec3> displace_card_positions(std::span<const fw::Vec3> rest_positions,
                                              std::span<const GuideBinding> bindings,
                                              std::optional<std::span<const GuidePoints>> moved_guides,
                                              std::span<const GuidePoints> rest_guides, fw::Quat attachment);

// One entry per vertex up to the shortest of `bindings`, `rest_tangents` and
// `normals` (the normals recomputed from the displaced positions): the moved
// strand's direction turned by the conjugate of `attachment`, orthonormal to
// the normal, keeping the input w; unusable guides keep the input tangent
// bit for bit.
std::vector<fw::Vec4> bend_card_tangents(std::span<const GuideBinding> bindings,
                                         std::span<const fw::Vec4> rest_tangents, std::span<const fw::Vec3> normals,
                                         std::optional<std::span<const GuidePoints>> moved_guides,
                                         std::span<const GuidePoints> rest_guides, fw::Quat attachment);

}  // namespace kelvo::digitaltwin::hair
