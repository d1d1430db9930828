/*
 * Builds the starting motion state for a set of guides: rest points are carried through the head
 * matrix, and current and previous values start equal, so no movement shows between them.
 */
#include "kelvo/digitaltwin/hair/hair_physics_records.hpp"

#include "kelvo/digitaltwin/hair/card_geometry.hpp"

namespace kelvo::digitaltwin::hair::hair_physics {

HairGuideMotion HairGuideMotion::from_rest(const HairGuideRest& rest, const fw::Mat4& head, HairGuideStatus status) {
  HairGuideMotion m;
  m.positions = transform_guide_points(rest.guides, head);
  m.previous = m.positions;
  m.guides = rest.guides;
  m.head_pose = head;
  m.step_pose = head;
  m.prev_step_pose = head;
  m.revision = rest.revision;
  m.force_cpu = true;
  m.status = status;
  return m;
}

}  // namespace kelvo::digitaltwin::hair::hair_physics
