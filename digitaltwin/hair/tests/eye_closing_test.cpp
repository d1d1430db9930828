/*
 * Runs eye_closing_deltas on a few hand-picked vertices and compares the position deltas with
 * worked numbers. Inputs are given relative to the pivot, and close_eyes turns them into mesh
 * positions, calls the function and hands back the records with a count of face shape lookups.
 * That count shows whether a vertex was masked out before any offset was asked for. Expected
 * heights come from eye_line_m and lid_line_m or from their values written out.
 */
#include "kelvo/digitaltwin/hair/eye_closing.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kelvo::digitaltwin::hair {
namespace {

// Tests write vertices relative to this point, so the female cases can share it: only the distance
// from the pivot enters their expected numbers.
const fw::Vec3 PIVOT{0.0f, 1.5890779f, 0.048f};

struct Closing {
  std::vector<MorphRecord> records;
  int offset_calls = 0;
};

// Without an offset the face shape adds zero, so a delta is the plain closing movement. The
// counting wrapper is passed either way, so offset_calls is valid in both cases.
Closing close_eyes(std::vector<fw::Vec3> pivot_relative, bool female, bool eyeball,
               FaceShapeOffset offset = nullptr) {
  Closing run;
  std::vector<fw::Vec3> positions;
  for (const fw::Vec3& e : pivot_relative) positions.push_back(PIVOT + e);
  const FaceShapeOffset counted = [&](bool f, fw::Vec3 p) {
    ++run.offset_calls;
    return offset ? offset(f, p) : fw::Vec3{};
  };
  run.records.reserve(positions.size());
  eye_closing_deltas(positions, PIVOT, female, eyeball, counted, run.records);
  return run;
}

TEST(EyeClosing, records_are_48_bytes_with_only_the_position_filled) {
  EXPECT_EQ(sizeof(MorphRecord), 48u);
  const Closing run = close_eyes({{0.033f, -0.0105f, 0.08f}}, false, false);
  ASSERT_EQ(run.records.size(), 1u);
  const MorphRecord& r = run.records[0];
  EXPECT_NE(r.position_delta, fw::Vec3{});
  EXPECT_EQ(r.normal_delta, fw::Vec3{});
  EXPECT_EQ(r.tangent_delta, fw::Vec3{});
  EXPECT_EQ(r.extra[0], 0.0f);
  EXPECT_EQ(r.extra[1], 0.0f);
  EXPECT_EQ(r.extra[2], 0.0f);
}

TEST(EyeClosing, head_mesh_masks) {
  // For the male head g is -0.0105 and h is -0.013, which gives the 2.5 mm drop of a vertex on the
  // eye line.
  const float g = eye_line_m(false);
  const float h = lid_line_m(false);
  struct Case {
    const char* what;
    fw::Vec3 e;
    bool moves;
    fw::Vec3 expected_delta;  // checked when it moves fully
    bool full;
  };
  const Case cases[] = {
      {"behind the eyes", {0.033f, g, 0.052f}, false, {}, false},
      {"20 mm beside the eye's centre line", {0.053f, g, 0.08f}, false, {}, false},
      {"at the nose", {0.013f, g, 0.08f}, false, {}, false},
      {"other side at the nose", {-0.01f, g, 0.08f}, false, {}, false},
      {"4 mm above the eye line closes fully", {0.033f, g + 0.004f, 0.08f}, true,
       {0.0f, (h + 0.00024f) - (g + 0.004f), 0.0f}, true},
      {"on the eye line: 2.5 mm down, 1.4 mm forward", {-0.033f, g, 0.08f}, true, {0.0f, -0.0025f, 0.0014f}, true},
  };
  for (const Case& c : cases) {
    const Closing run = close_eyes({c.e}, false, false);
    const fw::Vec3 d = run.records[0].position_delta;
    if (!c.moves) {
      EXPECT_EQ(d, fw::Vec3{}) << c.what;
      EXPECT_EQ(run.offset_calls, 0) << c.what;
      continue;
    }
    // A moving vertex asks for the offset twice, once where it starts and once where it ends. A
    // masked one asks zero times.
    EXPECT_EQ(run.offset_calls, 2) << c.what;
    if (c.full) {
      EXPECT_NEAR(d.x, c.expected_delta.x, 2e-6f) << c.what;
      EXPECT_NEAR(d.y, c.expected_delta.y, 2e-6f) << c.what;
      // At 4 mm from the eye line the forward bulge has partly faded.
      if (c.e.y == g) {
        EXPECT_NEAR(d.z, c.expected_delta.z, 2e-6f) << c.what;
      }
    }
  }
  // 10 mm above the eye line: the height mask is below 1, so only part of the way.
  const Closing part = close_eyes({{0.033f, g + 0.01f, 0.08f}}, false, false);
  // With g = -0.0105 and h = -0.013 a full close would be -0.0124 - (-0.0005) = -0.0119, so the
  // delta must lie between that and zero.
  const float full_move = (h + 0.06f * 0.01f) - (g + 0.01f);
  const float moved = part.records[0].position_delta.y;
  EXPECT_LT(full_move, moved);
  EXPECT_LT(moved, 0.0f);
}

TEST(EyeClosing, eye_mesh_moves_every_vertex) {
  // The second vertex is far from both eyes and behind the pivot, where the head masks would hold
  // it still. With the eyeball flag set it still has to move.
  const Closing run = close_eyes({{0.033f, eye_line_m(false), 0.06f}, {0.5f, 0.3f, -0.4f}}, false, true);
  const fw::Vec3 at_line = run.records[0].position_delta;
  EXPECT_NEAR(at_line.x, 0.0f, 1e-7f);
  EXPECT_NEAR(at_line.y, -0.0025f, 2e-6f);
  EXPECT_NEAR(at_line.z, -0.005f, 2e-6f);
  EXPECT_NE(run.records[1].position_delta, fw::Vec3{});
}

TEST(EyeClosing, sexes_use_their_own_eye_line) {
  // e.y = -0.0105 is on the male eye line and 4 mm below the female one.
  const fw::Vec3 e{0.033f, -0.0105f, 0.06f};
  const Closing male = close_eyes({e}, false, true);
  // The same vertex goes down 2.5 mm on the male head but up on the female one: -0.0091 -
  // (-0.0105) = +0.0014.
  const Closing female = close_eyes({e}, true, true);
  EXPECT_NEAR(male.records[0].position_delta.y, -0.0025f, 2e-6f);
  // female: o.y = h + 0.025 * (-0.004) with h = -0.009.
  EXPECT_NEAR(female.records[0].position_delta.y, (-0.009f - 0.0001f) - (-0.0105f), 2e-6f);
}

TEST(EyeClosing, face_shape_offset_is_taken_on_both_sides) {
  // The offset is linear in y, so its share of the delta is 0.25 times the movement, wherever the
  // origin of y lies.
  const FaceShapeOffset widen = [](bool female, fw::Vec3 p) {
    return fw::Vec3{0.0f, p.y * (female ? 0.5f : 0.25f), 0.0f};
  };
  const float g = eye_line_m(false);
  const Closing run = close_eyes({{0.033f, g, 0.06f}}, false, true, widen);
  // o.y - e.y = -0.0025; with S = 0.25 y on both sides the delta is 1.25 x that.
  EXPECT_NEAR(run.records[0].position_delta.y, -0.0025f * 1.25f, 2e-6f);
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair
