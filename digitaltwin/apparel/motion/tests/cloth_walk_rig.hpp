#pragma once
// A scripted rig for the cloth tests: the rest body of a sex (male unless
// asked) whose legs swing about the hips (the knees bend a little on the
// back swing) and whose whole body bobs, with the joint matrices and leg
// points the pose system would fill. Swing 0 is the rest pose.

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "fw/math/quat.hpp"
#include "kelvo/digitaltwin/apparel/garment_cloth.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"

namespace kelvo::apparel::testing {

namespace sc = digitaltwin::scan_character;

struct WalkRig {
  Rig rig;

  explicit WalkRig(sc::BodySex sex = sc::BodySex::Male) {
    rig.rest = sc::body_contact_proxies(sex);
    rig.pose_valid = 1;
    pose(0.0f, 0.0f);
  }

  // Legs at `swing` radians about the hips (the right leg forward for a
  // positive value), the body `bob` metres up.
  void pose(float swing, float bob) {
    const sc::BodyProxies& rest = rig.rest;
    const fw::Mat4 lift = fw::Mat4::from_translation({0.0f, bob, 0.0f});
    rig.joint_matrices.fill(lift);
    for (std::size_t k = 0; k < 2; ++k) {
      const sc::LimbJoints& side = sc::LIMB_JOINTS[k];
      const float angle = k == 0 ? swing : -swing;
      const fw::Vec3 hip = rest.joints[side.hip];
      const fw::Vec3 knee = rest.joints[side.knee];
      // A forward swing turns the leg's lower end toward +z.
      const fw::Mat4 thigh = lift * about(hip, fw::Quat::from_rotation_x(-angle));
      const float bend = std::max(0.0f, -angle) * 0.8f;
      const fw::Mat4 shin = thigh * about(knee, fw::Quat::from_rotation_x(bend));
      rig.joint_matrices[side.hip] = thigh;
      rig.joint_matrices[side.knee] = shin;
      rig.joint_matrices[side.ankle] = shin;
      rig.joint_matrices[side.toe] = shin;
      const fw::Vec3 heel = k == 0 ? rest.heel_right : rest.heel_left;
      const fw::Vec3 toe = k == 0 ? rest.toe_tip_right : rest.toe_tip_left;
      fw::Vec3* out = &rig.foot_points[5 * k];
      out[0] = thigh.transform_point3(hip);
      out[1] = thigh.transform_point3(knee);
      out[2] = shin.transform_point3(rest.joints[side.ankle]);
      out[3] = shin.transform_point3(heel + fw::Vec3{0.0f, 0.045f, 0.0f});
      out[4] = shin.transform_point3(toe + fw::Vec3{0.0f, 0.035f, 0.0f});
    }
    rig.seat_weight = 0.0f;
  }

  // The walk at `speed` m/s, `t` seconds in: a stride of about 0.7 m per
  // step, legs swinging up to 0.4 rad.
  void walk(float t, float speed) {
    const float cadence = speed / 1.4f;  // strides per second
    const float phase = 2.0f * std::numbers::pi_v<float> * cadence * t;
    pose(0.4f * std::min(speed / 1.4f, 1.0f) * std::sin(phase), 0.02f * std::abs(std::sin(phase)));
  }

  static fw::Mat4 about(fw::Vec3 pivot, const fw::Quat& q) {
    return fw::Mat4::from_translation(pivot) * fw::Mat4::from_quat(q) * fw::Mat4::from_translation(-pivot);
  }
};

// A garment mesh's vertices as the skinning draws them over the joints.
inline std::vector<fw::Vec3> skinned_positions(const fw::Mesh& mesh, const ClothJointMatrices& joints) {
  const auto& p = *mesh.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
  const auto& index = *mesh.attribute(fw::mesh_attributes::JOINT_INDEX)->as<std::array<std::uint16_t, 4>>();
  const auto& weight = *mesh.attribute(fw::mesh_attributes::JOINT_WEIGHT)->as<fw::Vec4>();
  std::vector<fw::Vec3> out(p.size());
  for (std::size_t v = 0; v < p.size(); ++v)
    for (int i = 0; i < 4; ++i) out[v] += joints[index[v][i]].transform_point3(p[v]) * weight[v][i];
  return out;
}

}  // namespace kelvo::apparel::testing
