/*
 * Moves a point of the face by a sum of small offsets, each scaled by one of eleven face
 * parameters and faded in and out by smooth windows around the eyes, brows, nose and lower face.
 * The windows use the absolute x, so both halves move as mirror images. face_jacobian_column
 * differentiates the same displacement numerically, so a change to the windows carries over to it.
 */
#include "kelvo/digitaltwin/scan_character/face_shape.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/digitaltwin/scan_character/locomotion/smoothstep.hpp"

namespace kelvo::digitaltwin::scan_character {

namespace {

struct FaceLines {
  float eye_y, brow_y, nose_y;
};
FaceLines face_lines(BodySex sex) {
  return sex == BodySex::Male ? FaceLines{-0.0105f, 0.0105f, -0.039f} : FaceLines{-0.0065f, 0.0145f, -0.035f};
}

float c(float v) { return clamp01(v); }
float S(float t) { return smooth01(t); }
float clamp_pm1(float v) { return std::clamp(v, -1.0f, 1.0f); }

}  // namespace

fw::Vec3 face_displacement(const ScanFace& face, BodySex sex, fw::Vec3 r) {
  const auto fields = face.fields();
  float f[11];
  // Parameters are in thousandths: 5 becomes an offset of 0.005. Those multiplied by 10 below act
  // as stretch factors instead, so 5 there means 0.05 per unit of distance from the centre line.
  for (int k = 0; k < 11; ++k) f[k] = static_cast<float>(fields[k]) * 0.001f;
  const FaceLines lines = face_lines(sex);
  const float x = r.x, y = r.y, z = r.z;
  const float big_x = std::fabs(x);
  // The sign flips at the midline without tearing the mesh, because each window that feeds d.x is
  // zero at x = 0.
  const float sigma = x >= 0.0f ? 1.0f : -1.0f;

  // Zero up to z = 0.02 and full from 0.058, so points further back do not move at all.
  const float zf = S(c((z - 0.02f) / 0.038f));
  const float q0 = clamp_pm1((big_x - 0.037f) / 0.024f);
  const float q1 = clamp_pm1((big_x - 0.033f) / 0.012f);
  const float q2 = c((big_x - 0.018f) / 0.042f);
  const float q3 = c((y + 0.091f) / 0.044f);
  const float n0 = c((big_x - 0.004f) / 0.013f);
  const float n1 = c((big_x - 0.002f) / 0.009f);
  const float n2 = c((std::fabs(y - lines.nose_y) - 0.009f) / 0.026f);
  const float n3 = c((big_x - 0.01f) / 0.012f);
  const float ua = c((y + 0.14f) / 0.036f);
  const float ub = c((y + 0.04f) / 0.024f);

  const float brow = lines.brow_y + 0.003f * (1.0f - q0 * q0);
  const float r0 = (1.0f - S(c((std::fabs(y - lines.eye_y) - 0.0045f) / 0.0095f))) *
                   (1.0f - S(c((std::fabs(big_x - 0.033f) - 0.01f) / 0.013f)));
  const float w = y > brow ? 0.021f : 0.013f;
  const float r1 = (1.0f - S(c((std::fabs(y - brow) - 0.004f) / w))) *
                   (1.0f - S(c((std::fabs(big_x - 0.037f) - 0.019f) / 0.015f)));
  const float m0 = S(n1) * (1.0f - S(n2)) * (1.0f - S(n3));
  const float m1 = (1.0f - S(n0)) * (1.0f - S(n2)) * (1.0f - S(n3));
  const float lower = S(q2) * S(ua) * (1.0f - S(ub));

  fw::Vec3 d;
  d.x = zf * sigma *
        (lower * (f[0] * (1.0f - S(q3)) + f[1] * S(q3)) + 10.0f * f[5] * (big_x - 0.033f) * r0 + f[3] * m0);
  d.y = zf * (r0 * (10.0f * f[6] * (y - lines.eye_y) + f[7] * q1) +
              r1 * (f[8] + f[9] * (1.0f - q0 * q0) + 10.0f * f[10] * (y - brow)) + f[4] * m1);
  d.z = zf * f[2] * m1;
  return d;
}

// Column k of the Jacobian of r plus its displacement, by a forward difference. The caller must
// pass d as the displacement at this same r, face and sex; adding e accounts for the undisplaced
// point.
fw::Vec3 face_jacobian_column(const ScanFace& face, BodySex sex, fw::Vec3 r, fw::Vec3 d, int k) {
  constexpr float H = 0.0005f;
  fw::Vec3 e{};
  e[k] = 1.0f;
  const fw::Vec3 q = r + e * H;
  return (face_displacement(face, sex, q) - d) / H + e;
}

}  // namespace kelvo::digitaltwin::scan_character
