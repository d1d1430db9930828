/*
 * Exercises how card vertices follow guides that have left their rest shape. The position pass
 * adds the bound guide's limited displacement to a vertex, while the tangent pass replaces the
 * tangent's direction and keeps its w. Both take the moved guides as an optional; when it is
 * empty, or a binding points at an unusable guide, the input value comes back unchanged.
 * Positions, normals, tangents and bindings are parallel lists matched by vertex index, and a
 * binding selects its guide by number.
 */
#include "kelvo/digitaltwin/hair/card_follow.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kelvo::digitaltwin::hair {
namespace {

// A straight guide of 0.1 m with equal segments, so along = 0.5 falls exactly on the middle point.
const GuidePoints REST{{0.0f, 0.0f, 0.0f}, {0.0f, -0.05f, 0.0f}, {0.0f, -0.1f, 0.0f}};

GuidePoints shifted(const GuidePoints& g, fw::Vec3 by) {
  GuidePoints out;
  for (const fw::Vec3& p : g) out.push_back(p + by);
  return out;
}

void expect_near(fw::Vec3 a, fw::Vec3 b, float tol = 1e-6f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Compares bytes instead of values, so even a change from 0.0 to -0.0 counts. Rest tangents must
// be copied through, not recomputed.
bool same_bits(const fw::Vec4& a, const fw::Vec4& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The second tangent has w = -1 so that a lost or fixed handedness sign shows up.
struct Fixture {
  std::vector<fw::Vec3> positions{{0.01f, -0.02f, 0.0f}, {0.0f, -0.05f, 0.01f}, {0.02f, -0.09f, 0.0f}};
  std::vector<fw::Vec3> normals{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  std::vector<fw::Vec4> tangents{{1, 0, 0, 1}, {0.6f, 0.8f, 0, -1}, {1, 0, 0, 1}};
  std::vector<GuidePoints> rest{REST};
};

TEST(CardFollow, without_moved_guides_everything_stays_at_rest) {
  Fixture f;
  const std::vector<GuideBinding> b{{0, 0.2f}, {0, 0.5f}, {0, 0.9f}};
  const auto pos = displace_card_positions(f.positions, b, std::nullopt, f.rest, fw::Quat::IDENTITY);
  EXPECT_EQ(pos, f.positions);
  const auto tan = bend_card_tangents(b, f.tangents, f.normals, std::nullopt, f.rest, fw::Quat::IDENTITY);
  ASSERT_EQ(tan.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(same_bits(tan[i], f.tangents[i]));
}

TEST(CardFollow, rigid_guide_moves_are_followed_up_to_the_limit) {
  Fixture f;
  // The bindings cover root, middle and tip. A rigid shift moves the guide points equally, so the
  // three vertices must get the same offset wherever they sit.
  const std::vector<GuideBinding> b{{0, 0.0f}, {0, 0.5f}, {0, 1.0f}};
  struct Case {
    const char* what;
    GuidePoints rest;
    fw::Vec3 move, expected;
  };
  // Only 0.02 m from root to tip, which brings the limit down to 6 mm, against 12 mm for the 0.1 m
  // guide.
  const GuidePoints short_rest{{0, 0, 0}, {0, -0.01f, 0}, {0, -0.02f, 0}};
  const Case cases[] = {
      {"5 mm is followed", REST, {0.005f, 0, 0}, {0.005f, 0, 0}},
      {"50 mm is clamped to 12 mm", REST, {0.05f, 0, 0}, {0.012f, 0, 0}},
      {"short guide: at most 6 mm", short_rest, {0.05f, 0, 0}, {0.006f, 0, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<GuidePoints> rest{c.rest};
    const std::vector<GuidePoints> moved{shifted(c.rest, c.move)};
    const auto pos = displace_card_positions(f.positions, b, std::span<const GuidePoints>(moved), rest,
                                             fw::Quat::IDENTITY);
    ASSERT_EQ(pos.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) expect_near(pos[i] - f.positions[i], c.expected, 1e-6f);
  }
}

TEST(CardFollow, offsets_turn_into_the_mesh_frame_by_the_conjugate) {
  Fixture f;
  const std::vector<GuideBinding> b{{0, 0.5f}};
  const std::vector<GuidePoints> moved{shifted(REST, {0.01f, 0, 0})};
  // This rotation takes +X to -Z, and its conjugate takes +X to +Z. The expected +0.01 in z
  // therefore fails if the quaternion is applied directly. The 10 mm move stays below the 12 mm
  // limit, so clamping plays no part.
  const fw::Quat plus_90_about_y{0.0f, 0.70710677f, 0.0f, 0.70710677f};
  const auto pos = displace_card_positions(std::span(f.positions).first(1), b, std::span<const GuidePoints>(moved),
                                           f.rest, plus_90_about_y);
  ASSERT_EQ(pos.size(), 1u);
  expect_near(pos[0] - f.positions[0], {0.0f, 0.0f, 0.01f}, 1e-6f);
}

TEST(CardFollow, unusable_guides_keep_rest_data) {
  Fixture f;
  // Guide 1 has two points in both lists, and guide 2 has three rest points but four moved ones.
  // Either is enough to leave a vertex at rest.
  std::vector<GuidePoints> rest{REST, {{0, 0, 0}, {0, -0.1f, 0}}, REST};
  std::vector<GuidePoints> moved{shifted(REST, {0.005f, 0, 0}), shifted(rest[1], {0.005f, 0, 0}),
                                 {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
  const std::vector<GuideBinding> b{
      {3, 0.5f},  // equal to the number of moved guides
      {0, 0.5f},  // usable, next to it
      {1, 0.5f},  // two-point guides
  };
  const auto pos = displace_card_positions(f.positions, b, std::span<const GuidePoints>(moved), rest,
                                           fw::Quat::IDENTITY);
  EXPECT_EQ(pos[0], f.positions[0]);
  expect_near(pos[1] - f.positions[1], {0.005f, 0, 0});
  EXPECT_EQ(pos[2], f.positions[2]);
  const auto tan = bend_card_tangents(b, f.tangents, f.normals, std::span<const GuidePoints>(moved), rest,
                                      fw::Quat::IDENTITY);
  EXPECT_TRUE(same_bits(tan[0], f.tangents[0]));
  // A purely shifted guide still changes the tangent, because the strand direction, here -Y,
  // replaces the stored (0.6, 0.8, 0).
  EXPECT_FALSE(same_bits(tan[1], f.tangents[1]));
  EXPECT_TRUE(same_bits(tan[2], f.tangents[2]));
  // A four-point moved guide is not usable either.
  const std::vector<GuideBinding> four{{2, 0.5f}};
  const auto p4 = displace_card_positions(std::span(f.positions).first(1), four, std::span<const GuidePoints>(moved),
                                          rest, fw::Quat::IDENTITY);
  EXPECT_EQ(p4[0], f.positions[0]);
}

TEST(CardFollow, tangent_pass_keeps_w_and_bends_along_the_strand) {
  Fixture f;
  // Tip swung towards +X: the strand near the tip leans to +X.
  GuidePoints swung = REST;
  // The last segment now runs along (0.01, -0.05, 0), about (0.196, -0.981, 0) when normalised,
  // hence the signs expected for x and y below.
  swung[2].x += 0.01f;
  const std::vector<GuidePoints> moved{swung};
  const std::vector<GuideBinding> b{{0, 0.9f}, {0, 0.9f}, {0, 0.9f}};
  const auto tan = bend_card_tangents(b, f.tangents, f.normals, std::span<const GuidePoints>(moved), f.rest,
                                      fw::Quat::IDENTITY);
  ASSERT_EQ(tan.size(), 3u);
  EXPECT_EQ(tan[0].w, 1.0f);
  EXPECT_EQ(tan[1].w, -1.0f);
  EXPECT_GT(tan[0].x, 0.0f);
  EXPECT_LT(tan[0].y, 0.0f);
  EXPECT_NEAR(fw::Vec3(tan[0].x, tan[0].y, tan[0].z).length(), 1.0f, 1e-5f);
  EXPECT_NEAR(tan[0].z, 0.0f, 1e-6f);  // perpendicular to the +Z normal
}

TEST(CardFollow, lists_are_cut_to_the_shortest) {
  std::vector<fw::Vec3> ten(10, fw::Vec3{1, 2, 3});
  // The odd value sits past the eight bindings, so it must not appear in the result.
  ten[9] = {9, 9, 9};
  const std::vector<GuideBinding> eight(8, GuideBinding{0, 0.5f});
  const std::vector<GuidePoints> rest{REST};
  // The cut applies even without moved guides: ten positions with eight bindings give 8, and eight
  // bindings with six tangents and seven normals give 6.
  EXPECT_EQ(displace_card_positions(ten, eight, std::nullopt, rest, fw::Quat::IDENTITY).size(), 8u);
  const std::vector<fw::Vec4> six(6, fw::Vec4{1, 0, 0, 1});
  const std::vector<fw::Vec3> seven(7, fw::Vec3{0, 0, 1});
  EXPECT_EQ(bend_card_tangents(eight, six, seven, std::nullopt, rest, fw::Quat::IDENTITY).size(), 6u);
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair
