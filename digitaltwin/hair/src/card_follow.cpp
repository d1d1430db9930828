/*
 * Moves hair card vertices along with the physics guides they are bound to, and bends their
 * tangents to match. Both functions walk the bindings, look up each vertex's guide in the rest and
 * moved lists and leave the bending itself to guide_displacement and deformed_tangent. A vertex
 * whose guide cannot be used keeps its rest value, so the output has no gaps.
 */
#include "kelvo/digitaltwin/hair/card_follow.hpp"

#include <algorithm>

namespace kelvo::digitaltwin::hair {

namespace {

bool usable(std::uint64_t g, const std::optional<std::span<const GuidePoints>>& moved,
            std::span<const GuidePoints> rest) {
  // The optional is tested before it is dereferenced, and the 64-bit number is bounded before it
  // is narrowed to an index. With 199 guides in both lists, 198 passes and 199 does not.
  if (!moved || g >= moved->size() || g >= rest.size()) return false;
  const auto i = static_cast<std::size_t>(g);
  return (*moved)[i].size() == 3 && rest[i].size() == 3;
}

}  // namespace

std::vector<fw::Vec3> displace_card_positions(std::span<const fw::Vec3> rest_positions,
                                              std::span<const GuideBinding> bindings,
                                              std::optional<std::span<const GuidePoints>> moved_guides,
                                              std::span<const GuidePoints> rest_guides, fw::Quat attachment) {
  const std::size_t n = std::min(rest_positions.size(), bindings.size());
  // For a unit attachment the conjugate is the inverse turn, which takes displacements from the
  // guides' space into the mesh's.
  const fw::Quat to_mesh = attachment.conjugate();
  std::vector<fw::Vec3> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const GuideBinding& b = bindings[i];
    fw::Vec3 d{};
    if (usable(b.guide, moved_guides, rest_guides)) {
      const auto g = static_cast<std::size_t>(b.guide);
      d = guide_displacement(rest_guides[g], (*moved_guides)[g], b.along);
    }
    // An unusable guide leaves d at zero, so the rest position comes out unchanged.
    out.push_back(rest_positions[i] + rotate_by(to_mesh, d));
  }
  return out;
}

std::vector<fw::Vec4> bend_card_tangents(std::span<const GuideBinding> bindings,
                                         std::span<const fw::Vec4> rest_tangents, std::span<const fw::Vec3> normals,
                                         std::optional<std::span<const GuidePoints>> moved_guides,
                                         std::span<const GuidePoints> rest_guides, fw::Quat attachment) {
  const std::size_t n = std::min({bindings.size(), rest_tangents.size(), normals.size()});
  const fw::Quat to_mesh = attachment.conjugate();
  std::vector<fw::Vec4> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const GuideBinding& b = bindings[i];
    if (usable(b.guide, moved_guides, rest_guides)) {
      const auto g = static_cast<std::size_t>(b.guide);
      out.push_back(deformed_tangent(rest_guides[g], (*moved_guides)[g], b.along, to_mesh, normals[i],
                                     rest_tangents[i]));
    } else {
      out.push_back(rest_tangents[i]);
    }
  }
  return out;
}

}  // namespace kelvo::digitaltwin::hair
