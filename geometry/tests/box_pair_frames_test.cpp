// The two frames of a box pair, written by whole-register stores over
// one another, must hold every member the member-by-member construction
// gives, bit for bit: the identity frame of box 1 with its half extents
// and its flag set, box 2's centre, axes (Quat::rotate of the unit axes)
// and half extents with the flag clear. Half extents and poses come from
// the ends of the float range (signed zeros, subnormals, huge values,
// infinities, NaNs with payloads), where a lane taken from the wrong
// place or a value passed through arithmetic would show; the frames'
// storage starts filled with a pattern, so a member left unwritten shows
// too.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../src/contact/box_pair_frames.hpp"

namespace kelvo::geometry {
namespace {

using detail::BoxFrame;

constexpr float INF_F = std::numeric_limits<float>::infinity();
const float NAN_PAYLOAD = std::bit_cast<float>(0x7fc12345u);
const float NEG_NAN = std::bit_cast<float>(0xffa00001u);

// The frames as they were built member by member.
void frames_by_members(const Isometry& pos12, Vec3 h1, Vec3 h2, BoxFrame* boxes) {
  boxes[0] = {{}, {Vec3::unit_x(), Vec3::unit_y(), Vec3::unit_z()}, {h1.x, h1.y, h1.z}, true};
  boxes[1] = {pos12.translation, {}, {h2.x, h2.y, h2.z}};
  detail::rotate_unit_axes(pos12.rotation, boxes[1].axis);
}

bool same_bytes(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

::testing::AssertionResult same_frame(const BoxFrame& got, const BoxFrame& want) {
  if (!same_bytes(&got.centre, &want.centre, sizeof(Point3))) return ::testing::AssertionFailure() << "centre";
  for (int k = 0; k < 3; ++k)
    if (!same_bytes(&got.axis[k], &want.axis[k], sizeof(Vec3))) return ::testing::AssertionFailure() << "axis " << k;
  if (!same_bytes(got.half, want.half, sizeof got.half)) return ::testing::AssertionFailure() << "half extents";
  // The flag's byte itself: a bool holding anything but 0 or 1 is not
  // a bool at all.
  if (!same_bytes(&got.aligned, &want.aligned, 1)) return ::testing::AssertionFailure() << "aligned flag";
  return ::testing::AssertionSuccess();
}

TEST(BoxPairFrames, whole_register_stores_give_the_members_bit_for_bit) {
  const Vec3 halves[] = {{0.5f, 0.5f, 0.5f},
                         {0.2f, 0.3f, 0.25f},
                         {-0.f, 1e-45f, 3e38f},
                         {1.2e-38f, -0.f, 7e-42f},
                         {INF_F, -INF_F, 0.f},
                         {NAN_PAYLOAD, NEG_NAN, 1.f},
                         {1.f, 2.f, NAN_PAYLOAD},
                         {0.75f, 0.5f, -0.f}};
  std::vector<Isometry> poses = {
      Isometry::identity(),
      Isometry::from_translation({0.f, 1.f, 0.f}),
      {{-0.f, -0.f, -0.f, 1.f}, {-0.f, -0.f, -0.f}},
      {{1e-20f, 3e-39f, -1e-45f, 1.f}, {1e-30f, 0.99f, -3e-39f}},
      {{0.f, 0.f, 0.f, 1.f}, {1e30f, -1e30f, 3.4e38f}},
      {{NAN_PAYLOAD, 0.f, 0.f, 1.f}, {0.f, 1.f, 0.f}},
      {{0.f, 0.f, 0.f, NEG_NAN}, {NAN_PAYLOAD, 1.f, -INF_F}},
      {{0.f, INF_F, 0.f, 1.f}, {0.f, 1.f, 0.f}},
      {Quat::from_axis_angle(normalize(Vec3{1.f, 2.f, 3.f}), 0.7f), {1.05f, 1.05f, 0.f}},
  };
  std::mt19937 rng(91);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  for (int k = 0; k < 30; ++k)
    poses.push_back({Quat::from_scaled_axis({3.f * u(rng), 3.f * u(rng), 3.f * u(rng)}), {u(rng), u(rng), u(rng)}});
  int case_index = 0;
  for (const Vec3& h1 : halves)
    for (const Vec3& h2 : halves)
      for (const Isometry& pose : poses) {
        const std::string where = "case " + std::to_string(case_index++);
        BoxFrame want[2];
        frames_by_members(pose, h1, h2, want);
        alignas(BoxFrame) unsigned char storage[2 * sizeof(BoxFrame)];
        std::memset(storage, 0xab, sizeof storage);
        BoxFrame* got = reinterpret_cast<BoxFrame*>(storage);
        detail::place_box_pair_frames(pose, h1, h2, got);
        ASSERT_TRUE(same_frame(got[0], want[0])) << where << ", box 1";
        ASSERT_TRUE(same_frame(got[1], want[1])) << where << ", box 2";
      }
}

}  // namespace
}  // namespace kelvo::geometry
